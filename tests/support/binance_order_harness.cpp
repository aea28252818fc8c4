/*
 * Drives the real order service and Binance adapters against a fake exchange, and compares the
 * rows the app shows with the fake's ledger. A step scripts a fault, submits or cancels through
 * the app, runs the event loop until the task ends, and returns a line of text. Time is manual: it
 * moves when the loop has gone quiet while a task still waits, or when settle() and the destructor
 * push it on. Orders placed here are remembered as intents, which violations() later checks
 * against the service's pending outcomes. The usual order of calls is construct, check ready(),
 * run steps, settle(), then violations().
 */
#include "support/binance_order_harness.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/binance/binance_time_sync.h"
#include "common/services/config_service.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/web_socket_service.h"
#include "common/utils/account_key_utils.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/http_client_setup.h"

namespace morvi::test {

namespace {

constexpr const char* kHarnessKey = "hK3yQ7mZ2pL9xV4cN8bT1rW6sD5fG0aJ3eU7iO2yP9qA4zX8kM1nB6vC5";
constexpr const char* kHarnessSecret = "sR7sA3oL0lT3mT4wY1vP2rA3wS5mN8kQ5vM9vJ9uD8cX7fE7jA9jL1fH3";

} // namespace

// Both early returns leave m_ready false and the service pointers null, so a test has to check
// ready() before it runs a step.
BinanceOrderHarness::BinanceOrderHarness()
{
    Translation::ensureRegistered();
    // The manual clock starts at the real present and is installed before the services are built,
    // so none of them is constructed against the real clock.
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
    // The catalogue is read again once the endpoints file is in place and before the services
    // exist, so they start with the fake's addresses.
    TradePlatform::reload();
    BinanceTimeSync::resetForTests();
    auto& reg = ServiceRegistry::instance();
    reg.put(std::make_unique<ConfigService>());
    reg.put(std::make_unique<WebSocketService>());
    putDirectHttpService();
    m_service = &reg.put(std::make_unique<BinanceService>());
    m_orders = &reg.put(std::make_unique<OrderService>());
    // The main account is stored like any other, so the service's own scheduled refreshes find it.
    JsonObject main{{"id", 1}, {"platform", "Binance"}, {"name", "main"}, {"status", 1},
                    {"apiKey", kHarnessKey}, {"apiSecret", kHarnessSecret}};
    // The accounts handed to the order service are read from m_records at call time, so one added
    // later by addAccount() is seen without setting the source again.
    m_records.append(Json(main));
    m_orders->setAccountSource({.records = [this] { return m_records; },
                                .currentLoggedIn = {},
                                .withCredentials = [](Json record) -> QCoro::Task<std::optional<Json>> {
                                    co_return record;
                                }});
    TradePlatformRouter::bindService(QStringLiteral("Binance"), [this] { return m_service; });
    m_account.platform = QStringLiteral("Binance");
    m_account.apiKey = QString::fromLatin1(kHarnessKey);
    m_account.apiSecret = QString::fromLatin1(kHarnessSecret);
    // The key is resolved from the stored record itself, so the rows looked up by the harness and
    // those filed for the stored account come under one key.
    m_account.accountKey = AccountKeyUtils::resolve(Json(main));
    // Orders go through the service, with the harness's adapter instances.
    m_orders->registerAdapter(std::shared_ptr<OrderPlatformAdapter>(&m_futures, [](OrderPlatformAdapter*) {}),
                              OrderMarketType::futures);
    m_orders->registerAdapter(std::shared_ptr<OrderPlatformAdapter>(&m_spot, [](OrderPlatformAdapter*) {}),
                              OrderMarketType::spot);
    // The account's user-data streams, as the sessions would hand them over.
    m_fake->userEventTap = [this](const QString& apiKey, bool isFutures, const QByteArray& frame) {
        QString accountKey = m_account.accountKey;
        for (const auto& [key, added] : m_addedAccounts)
            if (key == apiKey)
                accountKey = added;
        m_service->handleUserWsEvent(accountKey, frame, true, isFutures);
    };
    // The conditional-order scan asks the symbols of the rows the app holds.
    m_service->setFuturesOpenOrderRowsSource([this] {
        QList<Json> rows;
        for (const OrderRow& row : m_orders->futuresOpenOrders())
            rows.append(Json(row));
        return rows;
    });
    // Set last, so a true value means that every step above has run.
    m_ready = true;
}

BinanceOrderHarness::~BinanceOrderHarness()
{
    // A look-up of an unknown outcome may still be waiting (on the clock or on an answer): let it end
    // before the order service it runs in goes.
    if (m_ready && m_orders && m_fake) {
        // Faults and held answers are let go first, since a look-up that waits on an answer would
        // not end by moving the clock alone.
        m_fake->clearWsFaults();
        m_fake->releaseHeldReplies();
        // At most 40 rounds of 2000 ms, so 80 s of manual time but little real time. The bound
        // keeps a look-up that never ends from hanging the test run.
        for (int i = 0; i < 40 && !m_orders->pendingOutcomeClientIds().isEmpty(); ++i) {
            m_clock->advance(2000);
            spinUntil([] { return false; }, 10);
        }
        spinUntil([] { return false; }, 10);
    }
    // The tap uses m_service and m_orders' account state, so it is removed before the registry
    // frees the services; an event the fake sends later then has nowhere to go.
    if (m_fake)
        m_fake->userEventTap = nullptr;
    TradePlatformRouter::unbindService(QStringLiteral("Binance"));
    // The services go while the clock and the fake still exist, because work they hold may use
    // either one as it ends. The fake follows, and the clock is uninstalled after both.
    ServiceRegistry::instance().reset();
    BinanceTimeSync::resetForTests();
    m_fake.reset();
    Clock::setInstance(nullptr);
    // The environment variable has to be gone before the reload, or the catalogue would be read
    // from the harness's temporary file again.
    qunsetenv("MORVI_ENDPOINTS_FILE");
    TradePlatform::reload();
}

namespace {

// Runs the event loop until done() holds (true) or the loop has had nothing to do for a while (false): the
// manual clock may then move on. Quiet is counted in rounds of the loop, not in wall time, so that a loaded
// machine that keeps the process off the processor while an answer is on its way is not taken for quiet (and
// the time limit of that answer does not run out on the manual clock); the wall-time bound keeps a loop
// woken by something else all along from holding the clock for good.
template <class Done>
bool spinUntilQuiet(Done done)
{
    // This is the dispatcher of the calling thread, so a Qt application object must exist before a
    // step runs.
    auto* dispatcher = QAbstractEventDispatcher::instance();
    QElapsedTimer wall;
    wall.start();
    int quietRounds = 0;
    while (!done()) {
        if (dispatcher->processEvents(QEventLoop::AllEvents)) {
            // One handled event starts the count again, so the 30 quiet rounds must be
            // consecutive. With the 1 ms sleep between them, quiet takes roughly 30 ms or more of
            // real time.
            quietRounds = 0;
        } else if (++quietRounds >= 30) {
            return false;
        } else {
            QThread::msleep(1);
        }
        // Checked after busy rounds as well as quiet ones; a loop that is never idle would
        // otherwise keep the caller from moving the clock.
        if (wall.elapsed() >= 2000)
            return false;
    }
    return true;
}

} // namespace

// Runs a task to its end and returns its value. The template is defined in this source file, so
// tests in other files go through the non-template run() overloads. An exception thrown inside the
// task is rethrown to the caller.
template <class T>
T BinanceOrderHarness::runTask(QCoro::Task<T> task)
{
    // The task may finish during this call or later in the loop; the shared state s carries its
    // done flag, value and error in both cases.
    auto s = start(std::move(task));
    // Time passes only while the step waits on it (a held reply, the 8 s wait, the look-up back-off).
    for (int i = 0; i < 600 && !s->done; ++i) {
        if (!spinUntilQuiet([&] { return s->done; }))
            m_clock->advance(500);
    }
    // The limit is 600 rounds of 500 ms, so up to 300 s of manual time. A task still waiting after
    // that is reported as stuck instead of blocking the run.
    if (!s->done)
        throw std::runtime_error("order step did not finish");
    if (s->error)
        std::rethrow_exception(s->error);
    return std::move(*s->value);
}

// The same loop and limit as runTask(), for tasks without a value, such as the refreshes in
// settle().
void BinanceOrderHarness::runVoid(QCoro::Task<void> task)
{
    auto s = startVoid(std::move(task));
    for (int i = 0; i < 600 && !s->done; ++i) {
        if (!spinUntilQuiet([&] { return s->done; }))
            m_clock->advance(500);
    }
    if (!s->done)
        throw std::runtime_error("refresh did not finish");
}

bool BinanceOrderHarness::connectTradingSocket(bool isFutures)
{
    const OrderMarketType market = isFutures ? OrderMarketType::futures : OrderMarketType::spot;
    // The key and the address both come from the adapter that will send the orders, so the
    // connection opened here is filed under the key that adapter uses.
    const QString key = isFutures ? BinanceFuturesAdapter::wsKey(m_account) : BinanceSpotAdapter::wsKey(m_account);
    const QString url = (isFutures ? static_cast<const OrderWsAdapterBase&>(m_futures)
                                   : static_cast<const OrderWsAdapterBase&>(m_spot))
                            .resolveWsUrl(market);
    auto s = startVoid(WebSocketService::to().connect(key, url));
    // The wait is bounded by 10000 ms of real time, and the result tells whether the connect task
    // ended within it.
    return spinUntil([&] { return s->done; }, 10000);
}

OrderResult BinanceOrderHarness::runOrder(QCoro::Task<OrderResult> task)
{
    return runTask(std::move(task));
}

// The orders that steps may pick for a fill or a cancel: plain ones. Conditional orders and
// members of an order list (those with a list id of 0 or more) are left out.
QList<FakeBinance::LedgerOrder> BinanceOrderHarness::live(bool isFutures) const
{
    QList<FakeBinance::LedgerOrder> out;
    for (const auto& o : m_fake->liveOrders(isFutures))
        if (!o.algo && o.orderListId < 0)
            out.append(o);
    return out;
}

OrderAccount BinanceOrderHarness::addAccount()
{
    // Id 1 belongs to the main account, which is already in m_records, so the first added account
    // gets 1 + 2 = 3 and the next 4. Key, secret and name are built from the id and so differ
    // between accounts.
    const int id = int(m_records.size()) + 2;
    FakeBinance::Account a;
    a.secret = QStringLiteral("sEcReT%1").arg(id).repeated(6);
    const QString apiKey = QStringLiteral("kEy%1").arg(id).repeated(8);
    m_fake->addAccount(apiKey, a);
    JsonObject r{{"id", id}, {"platform", "Binance"}, {"name", toStd(QStringLiteral("acct%1").arg(id))}, {"status", 1}};
    m_records.append(Json(r));
    OrderAccount out;
    out.platform = QStringLiteral("Binance");
    out.apiKey = apiKey;
    out.apiSecret = a.secret;
    out.accountKey = AccountKeyUtils::resolve(Json(r));
    // Without this entry the event tap would file the new account's stream events under the main
    // account.
    m_addedAccounts.emplace_back(apiKey, out.accountKey);
    return out;
}

// Builds a limit order whose values follow from m_seq, so a sequence is repeatable without random
// draws. With m_seq at 9 a futures request is a sell of 0.1 + 0.01 * 2 = 0.12 at 100 + 9 = 109,
// with client id hf_10.
OrderRequest BinanceOrderHarness::limitRequest(bool isFutures)
{
    OrderRequest r;
    r.platform = QStringLiteral("Binance");
    r.symbol = QStringLiteral("BTCUSDT");
    r.marketType = isFutures ? OrderMarketType::futures : OrderMarketType::spot;
    r.side = (m_seq % 2) ? OrderSide::sell : OrderSide::buy;
    r.type = OrderTypeKind::limit;
    r.quantity = 0.1 + 0.01 * (m_seq % 7);
    r.price = 100 + m_seq % 13;
    // The counter is raised here, after side, quantity and price were taken from the old value. It
    // is shared by both markets and by protectPosition(), so client ids do not repeat within one
    // harness.
    r.clientOrderId = QStringLiteral("h%1_%2").arg(isFutures ? 'f' : 's').arg(++m_seq);
    return r;
}

// Submits, records the intent and describes the result. The request must carry a client order id,
// as it is read without a check.
QString BinanceOrderHarness::submit(const OrderRequest& r, const OrderAccount& into, const QString& label)
{
    const OrderResult out = runOrder(m_orders->submitOrder(into, r));
    // An answer the fake still holds belongs to this order; letting it go now keeps it out of the
    // next step.
    m_fake->releaseHeldReplies();
    // The service marks an unknown outcome in requestId, so that field is compared, not the
    // message text.
    const bool unknown = out.requestId == QLatin1String(OrderReason::outcomeUnknown);
    m_intents.append({*r.clientOrderId, r.isFutures(), unknown});
    return QStringLiteral("place %1 %2 -> %3")
        .arg(*r.clientOrderId, label, out.success ? QStringLiteral("ok") : out.message.value_or(QString()));
}

OrderResult BinanceOrderHarness::submitRequest(const OrderRequest& request)
{
    const OrderResult out = runOrder(m_orders->submitOrder(m_account, request));
    m_fake->releaseHeldReplies();
    // An intent is tracked by client order id, so a request without one is sent but leaves no
    // intent for violations() to check.
    if (request.clientOrderId)
        m_intents.append({*request.clientOrderId, request.isFutures(),
                          out.requestId == QLatin1String(OrderReason::outcomeUnknown)});
    return out;
}

QString BinanceOrderHarness::placeLimit(bool isFutures, std::optional<FakeBinance::WsOrderFault> fault,
                                        const OrderAccount* account)
{
    const OrderAccount& into = account ? *account : m_account;
    // The fault is queued before the order is sent, so that it is there when the order's socket
    // request arrives. The label shows -1 when there is none.
    if (fault)
        m_fake->enqueueWsFault(*fault);
    return submit(limitRequest(isFutures), into, QStringLiteral("fault=%1").arg(fault ? int(*fault) : -1));
}

QString BinanceOrderHarness::placeUnknown(bool isFutures, int kind)
{
    using F = FakeBinance::WsOrderFault;
    using RF = FakeBinance::RestWriteFault;
    // Kinds 0 and 1 use the socket and keep the asked market. The others build a conditional
    // futures order, whatever isFutures says.
    if (kind <= 1)
        return placeLimit(isFutures, kind == 0 ? F::lateAnswerPlacedLate : F::serverErrorLive);
    // Conditional orders go over REST.
    OrderRequest r = limitRequest(true);
    // The limit request supplies symbol, quantity and a fresh client id; the lines below turn it
    // into a closing stop.
    r.type = OrderTypeKind::marketStopLoss;
    r.side = OrderSide::sell;
    // limitRequest() has already raised m_seq, so the first order of a harness gets 50 + 1 = 51.
    // The range is 50 to 56, well under the limit prices of 100 to 112.
    r.triggerPrice = 50.0 + m_seq % 7;
    r.reduceOnly = true;
    r.extra["closePosition"] = true;
    // The fault is tied to the conditional-order path, so a REST write to another path does not
    // use it up. Kind 2 drops the write; any higher kind answers with a server error.
    m_fake->enqueueRestWriteFault(QStringLiteral("/fapi/v1/algoOrder"), kind == 2 ? RF::dropPlacedLater : RF::serverErrorLive);
    return submit(r, m_account, QStringLiteral("rest-fault=%1").arg(kind));
}

// Sends three orders at once, closes the socket on the third and checks that none of them sits out
// the full reply timeout. It throws if one does not finish or ends with an exception.
QString BinanceOrderHarness::placeThreeThenDrop(bool isFutures)
{
    using F = FakeBinance::WsOrderFault;
    // The connection is open before the three go out together.
    if (isFutures)
        runTask(m_futures.warmupConnection(m_account, OrderMarketType::futures));
    else
        submit(limitRequest(false), m_account, QStringLiteral("opens the socket"));
    // One fault per order, in sending order: the first two answers are held, and the third request
    // closes the socket, so all three are unanswered at the drop. They are queued after the
    // opening step, which would otherwise take the first one.
    for (F f : {F::holdReply, F::holdReply, F::closeAfterAck})
        m_fake->enqueueWsFault(f);
    std::vector<OrderRequest> requests;
    std::vector<std::shared_ptr<Started<OrderResult>>> runs;
    for (int i = 0; i < 3; ++i) {
        requests.push_back(limitRequest(isFutures));
        // The orders are started without waiting for each other; runTask() here would finish the
        // first before the second was sent.
        runs.push_back(start(m_orders->submitOrder(m_account, requests.back())));
    }
    // The drop reaches every request at once: no 8 s wait passes before their look-ups begin.
    const qint64 before = m_clock->nowMs();
    for (int i = 0; i < 600; ++i) {
        if (std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r->done; }))
            break;
        // The clock moves by 250 ms, half of runTask()'s step, so the time measured below
        // overshoots the true wait by less.
        if (!spinUntilQuiet([&] { return std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r->done; }); }))
            m_clock->advance(250);
    }
    QStringList parts;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (!runs[i]->done || runs[i]->error)
            throw std::runtime_error("order step did not finish");
        const OrderResult& out = *runs[i]->value;
        const bool unknown = out.requestId == QLatin1String(OrderReason::outcomeUnknown);
        // Each request is recorded even when its outcome is unknown, so violations() can later ask
        // whether the app still shows it.
        m_intents.append({*requests[i].clientOrderId, isFutures, unknown});
        parts << *requests[i].clientOrderId + u'=' + (out.success ? QStringLiteral("ok") : out.message.value_or(QString()));
    }
    m_fake->releaseHeldReplies();
    const qint64 took = m_clock->nowMs() - before;
    QString line = QStringLiteral("three in flight, socket dropped: ") + parts.join(u' ');
    // The finding is put into the returned text and not thrown, so a random run goes on and its
    // log keeps the steps before and after it.
    if (took >= OrderWsAdapterBase::kReplyTimeoutMs)
        line = QStringLiteral("VIOLATION the dropped socket's requests waited %1 ms: ").arg(took) + line;
    return line;
}

// Fault 4 of cancelOne(): a futures cancel has its socket answer held, a spot cancel loses its
// REST answer after the fake has read the request.
QString BinanceOrderHarness::cancelLateAnswer(bool isFutures, int pick)
{
    return cancelOne(isFutures, pick, 4);
}

// Cancels one live order under a scripted fault: 0 none, 1 an answer without the success mark, 2
// one refusal, 3 the socket closed before the answer, 4 the late or lost answer. It then checks
// the result against the exchange.
QString BinanceOrderHarness::cancelOne(bool isFutures, int pick, int cancelFault)
{
    const auto orders = live(isFutures);
    if (orders.isEmpty())
        return QStringLiteral("cancel: none live");
    // The modulo maps any pick of 0 or more onto the list, so callers need not know its length:
    // pick 7 with 3 live orders takes index 1. The list is a local copy, so the reference holds
    // while the ledger changes.
    const auto& o = orders[pick % orders.size()];
    if (cancelFault == 1)
        m_fake->cancelWithoutSuccessMark = true;
    else if (cancelFault == 2)
        m_fake->refuseCancels = 1;
    else if (cancelFault == 3)
        m_fake->enqueueWsFault(FakeBinance::WsOrderFault::closeBeforeAck);
    else if (cancelFault == 4 && isFutures)
        m_fake->enqueueWsFault(FakeBinance::WsOrderFault::holdReply);
    else if (cancelFault == 4)
        m_fake->dropAfterRead(QStringLiteral("/api/v3/order"));  // spot cancels go over REST
    // Just the fields that name the order, in the form of an app row, with the order id as text.
    JsonObject row{{"symbol", o.symbol.toStdString()},
                   {"orderId", std::to_string(o.orderId)},
                   {"clientOrderId", o.clientOrderId.toStdString()}};
    // The fake's count covers the order's whole life, and an earlier step may have tried to cancel
    // the same order. With 1 before and 3 after, this step sent 2, which is allowed.
    const int cancelsBefore = m_fake->cancelsOf(o.clientOrderId);
    JsonObject out = isFutures ? runTask(m_futures.cancelOrderByContext(m_account, row, m_service))
                               : runTask(m_spot.cancelOrderByContext(m_account, row, m_service));
    // Faults this cancel did not use are cleared, or they would strike a later step and its
    // description would name the wrong cause.
    m_fake->cancelWithoutSuccessMark = false;
    m_fake->refuseCancels = 0;
    m_fake->releaseHeldReplies();
    // A socket fault a REST cancel did not take would land on a later request.
    m_fake->clearWsFaults();
    // A missing or non-boolean success field counts as failure, so an unclear answer is not held
    // to the check below.
    const bool success = out.contains("success") && out.at("success").is_bool() && out.at("success").as_bool();
    // Looked up again because o is the copy taken before the cancel and still has the old state.
    const auto* after = m_fake->orderByClientId(o.clientOrderId);
    // A cancel reported as done must be done on the exchange.
    if (success && after && after->live())
        return QStringLiteral("VIOLATION cancel of %1 reported success but the order is live").arg(o.clientOrderId);
    // One cancel is repeated at most once (over REST, or after a look-up); never a third.
    if (const int sent = m_fake->cancelsOf(o.clientOrderId) - cancelsBefore; sent > 2)
        return QStringLiteral("VIOLATION one cancel of %1 sent %2 requests").arg(o.clientOrderId).arg(sent);
    return QStringLiteral("cancel %1 fault=%2 -> %3")
        .arg(o.clientOrderId)
        .arg(cancelFault)
        .arg(success ? QStringLiteral("ok") : binance::text(out, "message"));
}

// Fills a live order on the exchange side, so the app learns of it through the event stream. With
// nothing live the step does nothing and says so, which lets a random run continue.
QString BinanceOrderHarness::fillOne(bool isFutures, int pick)
{
    const auto orders = live(isFutures);
    if (orders.isEmpty())
        return QStringLiteral("fill: none live");
    const QString cid = orders[pick % orders.size()].clientOrderId;
    m_fake->fill(cid);
    // The loop runs briefly so the fill's event can reach the service before the next step.
    pumpFor(2);
    return QStringLiteral("fill ") + cid;
}

// Ends an order at the exchange without a cancel from the app, so its row has to go because of an
// event or a refresh.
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
    // Other accounts' positions are skipped, and an amount within 1e-12 of zero is treated as
    // closed, since sums of fills in floating point may not end at exactly 0.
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
    // A protecting order trades against the position: a long (positive amount) is closed by a
    // sell, a short by a buy.
    r.side = p.amount > 0 ? OrderSide::sell : OrderSide::buy;
    r.type = OrderTypeKind::marketStopLoss;
    r.quantity = std::abs(p.amount);
    // The stop lies 10% on the losing side, rounded down to a whole price. With an entry of 105 a
    // long gets 94 (from 94.5) and a short 115 (from 115.5).
    r.triggerPrice = std::floor(p.entryPrice * (p.amount > 0 ? 0.9 : 1.1));
    r.reduceOnly = true;
    r.extra["closePosition"] = true;
    r.clientOrderId = QStringLiteral("h_sl_%1").arg(++m_seq);
    const OrderResult out = runOrder(m_orders->submitOrder(m_account, r));
    m_intents.append({*r.clientOrderId, true, out.requestId == QLatin1String(OrderReason::outcomeUnknown)});
    return QStringLiteral("protect %1 at %2 -> %3").arg(p.symbol).arg(*r.triggerPrice).arg(out.success);
}

// Scripts the fault for the three snapshot paths. Kind 1 sets a counter shared by the whole fake,
// so the loop leaves it at 3, not 9; kinds 2 to 4 are set for each path.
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

// Runs a seeded sequence and returns one line per step. The draws come from a single generator, so
// adding a draw, reordering the cases or changing a modulus gives existing seeds a different
// sequence. It neither settles nor checks; the caller does both.
QStringList BinanceOrderHarness::runRandom(quint32 seed, int steps)
{
    std::mt19937 rng(seed);
    QStringList log;
    using F = FakeBinance::WsOrderFault;
    // No fault is listed twice, so 2 of the 9 entries give a plain order and a run also builds up
    // ordinary state.
    const std::optional<F> faults[] = {std::nullopt, std::nullopt, F::closeBeforeAck, F::closeAfterAck, F::holdReply,
                                       F::otherIdFirst, F::replyWithoutSuccess, F::unsupportedMethod, F::rejectWithCode};
    for (int i = 0; i < steps; ++i) {
        const bool isFutures = rng() % 2;
        // Of the 11 values, 0 and 1 both place a limit order and 6 falls to the snapshot fault in
        // the default branch. New orders are favoured because fills and cancels need something
        // live.
        switch (rng() % 11) {
        case 8: log << placeUnknown(isFutures, int(rng() % 4)); break;
        case 9: log << placeThreeThenDrop(isFutures); break;
        case 10: log << cancelLateAnswer(isFutures, int(rng() % 16)); break;
        case 7: log << protectPosition(int(rng() % 4)); break;
        case 0:
        case 1: log << placeLimit(isFutures, faults[rng() % std::size(faults)]); break;
        // The fault is drawn from 0 to 3; fault 4 has its own step, case 10.
        case 2: log << cancelOne(isFutures, int(rng() % 16), int(rng() % 4)); break;
        case 3: log << fillOne(isFutures, int(rng() % 16)); break;
        case 4: log << cancelOnExchange(isFutures, int(rng() % 16)); break;
        case 5: {
            const auto f = FakeBinance::EventFault(rng() % 4);
            // The event fault stays in force for the steps that follow, until another draw
            // replaces it or settle() ends it.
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

// Brings app and exchange to rest so that violations() can compare them. Event faults end and
// delayed events are delivered first, then time windows are crossed, then REST refreshes run; a
// refresh taken before the events would compare against a state still changing.
void BinanceOrderHarness::settle()
{
    m_fake->releaseHeldReplies();
    m_fake->eventFault = FakeBinance::EventFault::none;
    // A stale answer cannot be told from a true one; the exchange answers afresh once it settles.
    // Scripted failures stay: a failed read must keep the rows.
    m_fake->staleAnswers = 0;
    m_fake->flushPendingEvents();
    pumpFor(5);
    // The windows are crossed one by one from short to long, with the loop run in between so that
    // work due in one can finish before the next. The extra 1 ms puts the clock past the limit,
    // not on it. The steps add up to about 26 hours.
    for (qint64 window : {5000, 12000, 20000, 30000, 60000, 120000, 7200000, 86400000}) {
        m_clock->advance(window + 1);
        pumpFor(2);
    }
    // The service's own refreshes, until one reads every list (a failed read keeps the rows).
    OrderRefreshOptions options;
    // After fills and cancels the exchange may truly hold no orders or positions, so an empty
    // answer has to be acceptable here.
    options.allowEmptyOpenOrders = true;
    options.allowEmptyPositions = true;
    options.bypassGlobalLimiter = true;
    for (const bool isFutures : {true, false}) {
        const QString task = OrderService::resolveRefreshTaskKey(m_account, isFutures);
        // Scripted read failures are still queued, and a failed attempt can use some up. The loop
        // ends when the market's task is no longer among the failures, and gives up after 24
        // attempts without throwing; rows left wrong then show in violations().
        for (int attempt = 0; attempt < 24; ++attempt) {
            runVoid(m_orders->refreshOrdersForAccount(m_account, false, isFutures, options));
            if (!m_orders->refreshFailures().value().contains(task))
                break;
        }
    }
    // Pending outcomes past their window are settled by the refresh after the one that found them.
    for (const bool isFutures : {true, false})
        runVoid(m_orders->refreshOrdersForAccount(m_account, false, isFutures, options));
}

QStringList BinanceOrderHarness::violations()
{
    return violations(m_account);
}

// Collects every mismatch between the app's rows and the exchange instead of stopping at the
// first, so one failure message gives the whole picture. Orders are compared in both directions:
// live orders missing from the rows, and rows with no live order. Call it after settle(), as
// events on their way would look like mismatches.
QStringList BinanceOrderHarness::violations(const OrderAccount& account)
{
    QStringList out;
    // One exchange order per intent.
    for (const auto& o : m_fake->ledger())
        if (m_fake->submissionsOf(o.clientOrderId) > 1)
            out << QStringLiteral("client id %1 submitted %2 times").arg(o.clientOrderId).arg(m_fake->submissionsOf(o.clientOrderId));
    const QStringList pending = m_orders->pendingOutcomeClientIds();
    // A row stands for an unknown outcome only if the mark is present, boolean and true.
    auto isPendingRow = [](const OrderRow& r) {
        const auto* v = r.if_contains("__outcomeUnknown");
        return v && v->is_bool() && v->get_bool();
    };
    // Every unknown outcome resolved or shown as unknown.
    if (account.accountKey == m_account.accountKey) {
        for (const Intent& i : m_intents) {
            // Intents whose outcome has been resolved need no check here; the ledger comparison
            // below covers them.
            if (!pending.contains(i.clientOrderId))
                continue;
            int shown = 0;
            // The comparison adds 1 for each matching row, so the sum catches both a missing row
            // (0) and a duplicate (2).
            for (const OrderRow& r : (i.futures ? m_orders->futuresOpenOrders() : m_orders->spotOpenOrders()).accountRows(account.accountKey))
                shown += isPendingRow(r) && binance::text(r, "clientOrderId") == i.clientOrderId;
            if (shown != 1)
                out << QStringLiteral("unknown outcome %1 shown %2 times").arg(i.clientOrderId).arg(shown);
        }
    }
    // Copies the rows filed under the checked account's key.
    auto rowsOf = [&](const OrderRowList& list) {
        QList<OrderRow> rows;
        for (const OrderRow& r : list.accountRows(account.accountKey))
            rows.append(r);
        return rows;
    };
    for (const bool isFutures : {true, false}) {
        const auto rows = rowsOf(isFutures ? m_orders->futuresOpenOrders() : m_orders->spotOpenOrders());
        // Conditional orders are listed too.
        QList<FakeBinance::LedgerOrder> orders;
        for (const auto& o : m_fake->liveOrders(isFutures))
            if (o.orderListId < 0 && o.apiKey == account.apiKey)
                orders.append(o);
        const OrderRowList& list = isFutures ? m_orders->futuresOpenOrders() : m_orders->spotOpenOrders();
        for (const auto& o : orders) {
            int shown = 0;
            // A row matches by exchange id, or by client id while its outcome is unknown. One row
            // that meets both tests counts once, but a pending row left beside the confirmed row
            // of the same order gives 2 and is reported.
            for (const OrderRow& r : rows)
                shown += binance::text(r, "orderId") == QString::number(o.orderId)
                    || (isPendingRow(r) && binance::text(r, "clientOrderId") == o.clientOrderId);
            if (shown != 1)
                out << QStringLiteral("live order %1 shown %2 times").arg(o.clientOrderId).arg(shown);
            // Under one account key: no copy under another form of the key.
            int anywhere = 0;
            // This looks at the rows of all accounts, unlike the count above, which a copy under
            // another key would not change.
            for (const OrderRow& r : list.rows())
                anywhere += binance::text(r, "orderId") == QString::number(o.orderId);
            if (anywhere > 1)
                out << QStringLiteral("live order %1 listed %2 times across account keys").arg(o.clientOrderId).arg(anywhere);
        }
        for (const OrderRow& r : rows) {
            // An outcome still pending may have no order on the exchange, so its row is allowed.
            // Once the service no longer lists it as pending, a row that keeps the mark must match
            // a live order like any other.
            if (isPendingRow(r) && pending.contains(binance::text(r, "clientOrderId")))
                continue;
            bool isLive = false;
            for (const auto& o : orders)
                isLive = isLive || binance::text(r, "orderId") == QString::number(o.orderId);
            // Members of an order list rest too (the pending legs as PENDING_NEW).
            for (const auto& o : m_fake->ledger())
                isLive = isLive
                    || (o.orderListId >= 0 && (o.live() || o.status == QLatin1String("PENDING_NEW"))
                        && binance::text(r, "orderId") == QString::number(o.orderId));
            // This catches rows that outlived their order, for example after a fill whose event
            // was lost.
            if (!isLive)
                out << QStringLiteral("row %1 shown but not live").arg(binance::text(r, "clientOrderId"));
        }
    }
    if (account.accountKey != m_account.accountKey)
        return out;
    const auto positions = rowsOf(m_orders->futuresPositions());
    int heldPositions = 0;
    for (const auto& p : m_fake->positions()) {
        // The same threshold as in protectPosition(), so a position too small to protect is also
        // not expected to have a row.
        if (p.apiKey != m_account.apiKey || std::abs(p.amount) < 1e-12)
            continue;
        ++heldPositions;
        int shown = 0;
        for (const OrderRow& r : positions) {
            // Side is compared as well as symbol and size: a positive amount must be shown as BUY,
            // a negative one as SELL with its absolute quantity.
            const bool sameSide = binance::text(r, "side") == (p.amount > 0 ? QLatin1String("BUY") : QLatin1String("SELL"));
            // A quantity that cannot be read becomes 0, which matches no held position and so is
            // reported.
            const double qty = binance::toDouble(r.at("qty")).value_or(0);
            shown += binance::text(r, "symbol") == p.symbol && sameSide && std::abs(qty - std::abs(p.amount)) < 1e-9;
        }
        if (shown != 1)
            out << QStringLiteral("position %1 %2 shown %3 times").arg(p.symbol).arg(p.amount).arg(shown);
        // Its stop-loss as the exchange holds it: one of the live close-position stops of that symbol
        // (none: no stop-loss).
        QList<double> stops;
        // A stop counts if it is conditional, closes or reduces, is not a take-profit, and trades
        // against the position.
        for (const auto& o : m_fake->liveOrders(true))
            if (o.algo && o.symbol == p.symbol && (o.closePosition || o.reduceOnly)
                && !o.type.startsWith(QLatin1String("TAKE_PROFIT"))
                && o.side == (p.amount > 0 ? QLatin1String("SELL") : QLatin1String("BUY")))
                stops.append(o.stopPrice);
        for (const OrderRow& r : positions) {
            if (binance::text(r, "symbol") != p.symbol)
                continue;
            const double shownStop = OrderRowRules::resolvePositionStopLossPrice(r);
            // With no stop on the exchange the row must show 0. With several, any one of them will
            // do: for stops at 94 and 51 a row showing 51 passes. The message below names just the
            // first.
            const bool held = stops.isEmpty() ? shownStop == 0
                                              : std::any_of(stops.begin(), stops.end(), [&](double s) { return std::abs(s - shownStop) < 1e-9; });
            if (!held)
                out << QStringLiteral("position %1 stop-loss %2, the exchange holds %3")
                           .arg(p.symbol)
                           .arg(shownStop)
                           .arg(stops.isEmpty() ? QStringLiteral("none") : QString::number(stops.front()));
        }
    }
    // The loop above starts from held positions, so it cannot see a row whose position is closed.
    // Comparing the totals does: 2 rows for 1 position is reported.
    if (positions.size() != heldPositions)
        out << QStringLiteral("%1 position rows for %2 positions").arg(positions.size()).arg(heldPositions);
    return out;
}

} // namespace morvi::test
