#include "support/binance_order_harness.h"

#include <QCoreApplication>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/binance/binance_time_sync.h"
#include "common/services/config_service.h"
#include "common/services/web_socket_service.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/http_client_setup.h"

namespace morvi::test {

namespace {

constexpr const char* kHarnessKey = "hK3yQ7mZ2pL9xV4cN8bT1rW6sD5fG0aJ3eU7iO2yP9qA4zX8kM1nB6vC5";
constexpr const char* kHarnessSecret = "sR7tY2uI9oP4aS1dF6gH3jK8lZ5xC0vB7nM2qW9eE4rT1yU6iO3pA8sD5";

} // namespace

BinanceOrderHarness::BinanceOrderHarness()
{
    Translation::ensureRegistered();
    m_clock = std::make_unique<ManualClock>(QDateTime::currentMSecsSinceEpoch());
    Clock::setInstance(m_clock.get());
    m_fake = std::make_unique<FakeBinance>();
    if (!m_fake->start())
        return;
    m_fake->strictOrders = true;
    FakeBinance::Account a;
    a.secret = QString::fromLatin1(kHarnessSecret);
    m_fake->addAccount(QString::fromLatin1(kHarnessKey), a);
    if (!m_fake->installEndpoints(m_dir.filePath(QStringLiteral("endpoints.json"))))
        return;
    TradePlatform::reload();
    BinanceTimeSync::resetForTests();
    auto& reg = ServiceRegistry::instance();
    reg.put(std::make_unique<ConfigService>());
    reg.put(std::make_unique<WebSocketService>());
    putDirectHttpService();
    m_service = &reg.put(std::make_unique<BinanceService>());
    m_orders = &reg.put(std::make_unique<OrderService>());
    m_account.platform = QStringLiteral("Binance");
    m_account.apiKey = QString::fromLatin1(kHarnessKey);
    m_account.apiSecret = QString::fromLatin1(kHarnessSecret);
    m_account.accountKey = QStringLiteral("harness-1");
    // The account's user-data streams, as the sessions would hand them over.
    m_fake->userEventTap = [this](const QString&, bool isFutures, const QByteArray& frame) {
        m_service->handleUserWsEvent(m_account.accountKey, frame, true, isFutures);
    };
    // The conditional-order scan asks the symbols of the rows the app holds.
    m_service->setFuturesOpenOrderRowsSource([this] {
        QList<Json> rows;
        for (const OrderRow& row : m_orders->futuresOpenOrders)
            rows.append(Json(row));
        return rows;
    });
    m_ready = true;
}

BinanceOrderHarness::~BinanceOrderHarness()
{
    if (m_fake)
        m_fake->userEventTap = nullptr;
    ServiceRegistry::instance().reset();
    BinanceTimeSync::resetForTests();
    m_fake.reset();
    Clock::setInstance(nullptr);
    qunsetenv("MORVI_ENDPOINTS_FILE");
    TradePlatform::reload();
}

template <class T>
T BinanceOrderHarness::runTask(QCoro::Task<T> task)
{
    auto s = start(std::move(task));
    // A reply that does not come: cross the 8 s wait.
    if (!spinUntil([&] { return s->done; }, 400)) {
        m_clock->advance(8001);
        spinUntil([&] { return s->done; }, 15000);
    }
    if (!s->done)
        throw std::runtime_error("order step did not finish");
    if (s->error)
        std::rethrow_exception(s->error);
    return std::move(*s->value);
}

OrderResult BinanceOrderHarness::runOrder(QCoro::Task<OrderResult> task)
{
    return runTask(std::move(task));
}

QList<FakeBinance::LedgerOrder> BinanceOrderHarness::live(bool isFutures) const
{
    QList<FakeBinance::LedgerOrder> out;
    for (const auto& o : m_fake->liveOrders(isFutures))
        if (!o.algo && o.orderListId < 0)
            out.append(o);
    return out;
}

QString BinanceOrderHarness::placeLimit(bool isFutures, std::optional<FakeBinance::WsOrderFault> fault)
{
    if (fault)
        m_fake->enqueueWsFault(*fault);
    OrderRequest r;
    r.platform = QStringLiteral("Binance");
    r.symbol = QStringLiteral("BTCUSDT");
    r.marketType = isFutures ? OrderMarketType::futures : OrderMarketType::spot;
    r.side = (m_seq % 2) ? OrderSide::sell : OrderSide::buy;
    r.type = OrderTypeKind::limit;
    r.quantity = 0.1 + 0.01 * (m_seq % 7);
    r.price = 100 + m_seq % 13;
    r.clientOrderId = QStringLiteral("h%1_%2").arg(isFutures ? 'f' : 's').arg(++m_seq);
    const OrderResult out = isFutures ? runOrder(m_futures.submitOrder(m_account, r)) : runOrder(m_spot.submitOrder(m_account, r));
    m_fake->releaseHeldReplies();
    return QStringLiteral("place %1 fault=%2 -> %3")
        .arg(*r.clientOrderId)
        .arg(fault ? int(*fault) : -1)
        .arg(out.success ? QStringLiteral("ok") : out.message.value_or(QString()));
}

QString BinanceOrderHarness::cancelOne(bool isFutures, int pick, int cancelFault)
{
    const auto orders = live(isFutures);
    if (orders.isEmpty())
        return QStringLiteral("cancel: none live");
    const auto& o = orders[pick % orders.size()];
    if (cancelFault == 1)
        m_fake->cancelWithoutSuccessMark = true;
    else if (cancelFault == 2)
        m_fake->refuseCancels = 1;
    else if (cancelFault == 3)
        m_fake->enqueueWsFault(FakeBinance::WsOrderFault::closeBeforeAck);
    JsonObject row{{"symbol", o.symbol.toStdString()},
                   {"orderId", std::to_string(o.orderId)},
                   {"clientOrderId", o.clientOrderId.toStdString()}};
    JsonObject out = isFutures ? runTask(m_futures.cancelOrderByContext(m_account, row, m_service))
                               : runTask(m_spot.cancelOrderByContext(m_account, row, m_service));
    m_fake->cancelWithoutSuccessMark = false;
    m_fake->refuseCancels = 0;
    const bool success = out.contains("success") && out.at("success").is_bool() && out.at("success").as_bool();
    const auto* after = m_fake->orderByClientId(o.clientOrderId);
    // A cancel reported as done must be done on the exchange.
    if (success && after && after->live())
        return QStringLiteral("VIOLATION cancel of %1 reported success but the order is live").arg(o.clientOrderId);
    return QStringLiteral("cancel %1 fault=%2 -> %3").arg(o.clientOrderId).arg(cancelFault).arg(success);
}

QString BinanceOrderHarness::fillOne(bool isFutures, int pick)
{
    const auto orders = live(isFutures);
    if (orders.isEmpty())
        return QStringLiteral("fill: none live");
    const QString cid = orders[pick % orders.size()].clientOrderId;
    m_fake->fill(cid);
    pumpFor(2);
    return QStringLiteral("fill ") + cid;
}

QString BinanceOrderHarness::cancelOnExchange(bool isFutures, int pick)
{
    const auto orders = live(isFutures);
    if (orders.isEmpty())
        return QStringLiteral("expire: none live");
    const QString cid = orders[pick % orders.size()].clientOrderId;
    m_fake->cancelOnExchange(cid);
    pumpFor(2);
    return QStringLiteral("expire ") + cid;
}

QString BinanceOrderHarness::protectPosition(int pick)
{
    QList<FakeBinance::Position> held;
    for (const auto& p : m_fake->positions())
        if (p.apiKey == m_account.apiKey && std::abs(p.amount) > 1e-12)
            held.append(p);
    if (held.isEmpty())
        return QStringLiteral("protect: no position");
    const auto& p = held[pick % held.size()];
    OrderRequest r;
    r.platform = QStringLiteral("Binance");
    r.symbol = p.symbol;
    r.marketType = OrderMarketType::futures;
    r.side = p.amount > 0 ? OrderSide::sell : OrderSide::buy;
    r.type = OrderTypeKind::marketStopLoss;
    r.quantity = std::abs(p.amount);
    r.triggerPrice = std::floor(p.entryPrice * (p.amount > 0 ? 0.9 : 1.1));
    r.reduceOnly = true;
    r.extra["closePosition"] = true;
    r.clientOrderId = QStringLiteral("h_sl_%1").arg(++m_seq);
    const OrderResult out = runOrder(m_futures.submitOrder(m_account, r));
    return QStringLiteral("protect %1 at %2 -> %3").arg(p.symbol).arg(*r.triggerPrice).arg(out.success);
}

void BinanceOrderHarness::snapshotFault(int kind)
{
    for (const char* p : {"/fapi/v1/openOrders", "/fapi/v3/positionRisk", "/api/v3/openOrders"}) {
        const QString path = QString::fromLatin1(p);
        switch (kind) {
        case 1: m_fake->staleAnswers = 3; break;
        case 2: m_fake->answerNonJson(path); break;
        case 3: m_fake->failWithStatus(path, 502, "<html>bad gateway</html>"); break;
        case 4: m_fake->dropAfterRead(path); break;
        default: break;
        }
    }
}

QStringList BinanceOrderHarness::runRandom(quint32 seed, int steps)
{
    std::mt19937 rng(seed);
    QStringList log;
    using F = FakeBinance::WsOrderFault;
    const std::optional<F> faults[] = {std::nullopt, std::nullopt, F::closeBeforeAck, F::closeAfterAck, F::holdReply,
                                       F::otherIdFirst, F::replyWithoutSuccess, F::unsupportedMethod, F::rejectWithCode};
    for (int i = 0; i < steps; ++i) {
        const bool isFutures = rng() % 2;
        switch (rng() % 8) {
        case 7: log << protectPosition(int(rng() % 4)); break;
        case 0:
        case 1: log << placeLimit(isFutures, faults[rng() % std::size(faults)]); break;
        case 2: log << cancelOne(isFutures, int(rng() % 16), int(rng() % 4)); break;
        case 3: log << fillOne(isFutures, int(rng() % 16)); break;
        case 4: log << cancelOnExchange(isFutures, int(rng() % 16)); break;
        case 5: {
            const auto f = FakeBinance::EventFault(rng() % 4);
            setEventFault(f);
            log << QStringLiteral("events fault=%1").arg(int(f));
            break;
        }
        default: {
            const int kind = int(rng() % 5);
            snapshotFault(kind);
            log << QStringLiteral("snapshot fault=%1").arg(kind);
            break;
        }
        }
    }
    return log;
}

void BinanceOrderHarness::settle()
{
    m_fake->releaseHeldReplies();
    m_fake->eventFault = FakeBinance::EventFault::none;
    // A stale answer cannot be told from a true one; the exchange answers afresh once it settles.
    // Scripted failures stay: a failed read must keep the rows.
    m_fake->staleAnswers = 0;
    m_fake->flushPendingEvents();
    pumpFor(5);
    for (qint64 window : {5000, 12000, 20000, 30000, 60000, 120000, 7200000, 86400000}) {
        m_clock->advance(window + 1);
        pumpFor(2);
    }
    // REST snapshots replace the rows only when they were read; a failed read keeps them.
    const QString label = m_orders->wsResolveAccountLabel(m_account.accountKey);
    const QString platform = QStringLiteral("Binance");
    auto decorate = [&](const QList<Json>& rows) {
        OrderRows out;
        for (const Json& r : rows)
            out.push_back(r.as_object());
        return m_orders->wsDecorateOrders(out, m_account.accountKey, label, platform);
    };
    struct Snapshot
    {
        std::function<QCoro::Task<binance::BinanceRowsResult>()> fetch;
        OrderRowList* list;
    };
    const QString key = m_account.apiKey;
    const QString secret = m_account.apiSecret;
    const Snapshot snapshots[] = {
        {[=, this] { return m_service->fetchFuturesOpenOrdersResult(key, secret); }, &m_orders->futuresOpenOrders},
        {[=, this] { return m_service->fetchFuturesPositionsResult(key, secret); }, &m_orders->futuresPositions},
        {[=, this] { return m_service->fetchSpotOpenOrdersResult(key, secret); }, &m_orders->spotOpenOrders},
    };
    for (const Snapshot& s : snapshots) {
        for (int attempt = 0; attempt < 24; ++attempt) {
            binance::BinanceRowsResult r = runTask(s.fetch());
            if (!r.ok)
                continue;
            m_orders->wsReplaceByAccount(*s.list, m_account.accountKey, decorate(r.rows));
            break;
        }
    }
    m_orders->wsSyncPositionsTpSl(m_account.accountKey, false);
}

QStringList BinanceOrderHarness::violations()
{
    QStringList out;
    for (const auto& o : m_fake->ledger())
        if (m_fake->submissionsOf(o.clientOrderId) > 1)
            out << QStringLiteral("client id %1 submitted %2 times").arg(o.clientOrderId).arg(m_fake->submissionsOf(o.clientOrderId));
    auto rowsOf = [&](const OrderRowList& list) {
        QList<OrderRow> rows;
        for (const OrderRow& r : list)
            if (binance::text(r, "accountKey") == m_account.accountKey)
                rows.append(r);
        return rows;
    };
    for (const bool isFutures : {true, false}) {
        const auto rows = rowsOf(isFutures ? m_orders->futuresOpenOrders : m_orders->spotOpenOrders);
        // Conditional orders are listed too.
        QList<FakeBinance::LedgerOrder> orders;
        for (const auto& o : m_fake->liveOrders(isFutures))
            if (o.orderListId < 0)
                orders.append(o);
        for (const auto& o : orders) {
            int shown = 0;
            for (const OrderRow& r : rows)
                shown += binance::text(r, "orderId") == QString::number(o.orderId);
            if (shown != 1)
                out << QStringLiteral("live order %1 shown %2 times").arg(o.clientOrderId).arg(shown);
        }
        for (const OrderRow& r : rows) {
            bool isLive = false;
            for (const auto& o : orders)
                isLive = isLive || binance::text(r, "orderId") == QString::number(o.orderId);
            if (!isLive)
                out << QStringLiteral("row %1 shown but not live").arg(binance::text(r, "clientOrderId"));
        }
    }
    const auto positions = rowsOf(m_orders->futuresPositions);
    int heldPositions = 0;
    for (const auto& p : m_fake->positions()) {
        if (p.apiKey != m_account.apiKey || std::abs(p.amount) < 1e-12)
            continue;
        ++heldPositions;
        int shown = 0;
        for (const OrderRow& r : positions) {
            const bool sameSide = binance::text(r, "side") == (p.amount > 0 ? QLatin1String("BUY") : QLatin1String("SELL"));
            const double qty = binance::toDouble(r.at("qty")).value_or(0);
            shown += binance::text(r, "symbol") == p.symbol && sameSide && std::abs(qty - std::abs(p.amount)) < 1e-9;
        }
        if (shown != 1)
            out << QStringLiteral("position %1 %2 shown %3 times").arg(p.symbol).arg(p.amount).arg(shown);
        // Its stop-loss as the exchange holds it: one of the live close-position stops of that symbol
        // (none: no stop-loss).
        QList<double> stops;
        for (const auto& o : m_fake->liveOrders(true))
            if (o.algo && o.symbol == p.symbol && o.closePosition && o.side == (p.amount > 0 ? QLatin1String("SELL") : QLatin1String("BUY")))
                stops.append(o.stopPrice);
        for (const OrderRow& r : positions) {
            if (binance::text(r, "symbol") != p.symbol)
                continue;
            const double shownStop = OrderService::resolvePositionStopLossPrice(r);
            const bool held = stops.isEmpty() ? shownStop == 0
                                              : std::any_of(stops.begin(), stops.end(), [&](double s) { return std::abs(s - shownStop) < 1e-9; });
            if (!held)
                out << QStringLiteral("position %1 stop-loss %2, the exchange holds %3")
                           .arg(p.symbol)
                           .arg(shownStop)
                           .arg(stops.isEmpty() ? QStringLiteral("none") : QString::number(stops.front()));
        }
    }
    if (positions.size() != heldPositions)
        out << QStringLiteral("%1 position rows for %2 positions").arg(positions.size()).arg(heldPositions);
    return out;
}

} // namespace morvi::test
