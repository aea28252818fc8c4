// Private-socket events of a Bybit account turned into the order service's rows.
#include <cmath>

#include <QDebug>

#include "common/services/bybit/bybit_account_rows.h"
#include "common/services/bybit/bybit_service.h"
#include "common/services/order_service.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace bybit;

namespace {

constexpr double kTolerance = 1e-8;

bj::array items(const bj::object& frame)
{
    const auto* data = field(frame, "data");
    bj::array out;
    if (data && data->is_array()) {
        for (const bj::value& e : data->get_array())
            if (e.is_object())
                out.push_back(e);
    } else if (data && data->is_object()) {
        out.push_back(*data);
    }
    return out;
}

QString categoryOf(const bj::object& item, const QString& topic)
{
    const QString c = text(item, "category").toLower();
    if (!c.isEmpty())
        return c;
    return topic.toLower().contains(QLatin1String("inverse")) ? QStringLiteral("inverse") : QStringLiteral("linear");
}

QString positionKey(const OrderRow& row)
{
    return text(row, "symbol").toUpper() + u'|' + text(row, "positionSide").toUpper();
}

bool isPlanLike(const OrderRow& row)
{
    const auto* isPlan = field(row, "isPlan");
    const auto* stop = field(row, "stopPrice");
    const double trigger = num(stop && !stop->is_null() ? stop : field(row, "triggerPrice"));
    return (isPlan && isPlan->is_bool() && isPlan->get_bool()) || trigger > 0
        || text(row, "type").toUpper().contains(QLatin1String("STOP"));
}

OrderRows rowsOf(const OrderRowList& list, const QString& accountKey)
{
    OrderRows out;
    for (const OrderRow& r : list.accountRows(accountKey))
        out.push_back(r);
    return out;
}

void startDetached(QCoro::Task<void>&& task)
{
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception& e) {
            qDebug().noquote() << "[Bybit][WS][position][fallback] failed: " + QString::fromUtf8(e.what());
        }
    }(std::move(task));
}

} // namespace

// Rows of the account that an ended order leaves behind by a loose match: same symbol, side,
// quantity, trigger and kind. A row that carries another order's id is never taken.
OrderRows BybitService::removeOpenOrderByFallback(const OrderRows& rows, const OrderRow& ended)
{
    const QString orderId = text(ended, "orderId");
    const QString clientId = text(ended, "clientOrderId");
    const QString symbol = text(ended, "symbol").toUpper();
    const QString side = text(ended, "side").toUpper();
    const double qty = num(field(ended, "qty"));
    const double trigger = num(field(ended, "stopPrice"));
    const bool plan = isPlanLike(ended);
    OrderRows kept;
    for (const OrderRow& row : rows) {
        const QString rowId = text(row, "orderId");
        const QString rowClient = text(row, "clientOrderId");
        bool match = (!orderId.isEmpty() && rowId == orderId) || (!clientId.isEmpty() && rowClient == clientId);
        const bool otherId = (!rowId.isEmpty() && !orderId.isEmpty() && rowId != orderId)
            || (!rowClient.isEmpty() && !clientId.isEmpty() && rowClient != clientId);
        if (!match && !otherId) {
            const double rowTrigger = num(field(row, "stopPrice"));
            match = text(row, "symbol").toUpper() == symbol && text(row, "side").toUpper() == side
                && std::abs(num(field(row, "qty")) - qty) <= kTolerance
                && (!(trigger > 0 || rowTrigger > 0) || std::abs(trigger - rowTrigger) <= kTolerance)
                && isPlanLike(row) == plan;
        }
        if (!match)
            kept.push_back(row);
    }
    return kept;
}

void BybitService::handleUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText, bool isFutures)
{
    auto* orders = tryFind<OrderService>();
    if (!orders || accountKey.trimmed().isEmpty())
        return;
    const bj::value decoded = decodeWsPayload(frame, isText);
    const auto* msg = decoded.if_object();
    if (!msg)
        return;
    const QString topic = text(*msg, "topic");
    if (topic.isEmpty())
        return;
    if (topic.startsWith(QLatin1String("order")))
        handleOrderEvent(*orders, accountKey, *msg, isFutures);
    else if (isFutures && topic.startsWith(QLatin1String("position")))
        handlePositionEvent(*orders, accountKey, *msg, topic);
    else if (isFutures && topic.startsWith(QLatin1String("execution")))
        handleExecutionEvent(accountKey, *msg);
    else if (isFutures && topic == QLatin1String("wallet")) {
        // The balance was read before this handler; the margin ratios follow it.
        OrderRows rows = rowsOf(orders->futuresPositions, accountKey);
        if (rows.empty())
            return;
        for (OrderRow& r : rows)
            orders->applyEquityMarginRatio(r, accountKey);
        orders->wsReplaceByAccount(orders->futuresPositions, accountKey, std::move(rows));
    }
}

void BybitService::handleOrderEvent(OrderService& orders, const QString& accountKey, const bj::object& msg,
                                    bool isFutures)
{
    const bj::array list = items(msg);
    if (list.empty())
        return;
    const QString label = orders.wsResolveAccountLabel(accountKey);
    const QString platform = QString::fromLatin1(kPlatform);
    bool futuresTouched = false;
    bool needFallback = false;
    for (const bj::value& v : list) {
        const bj::object& item = v.get_object();
        const QString category = text(item, "category").toLower();
        // Spot orders go to the spot lists, whichever socket brought them.
        if (category == QLatin1String("spot") || (!isFutures && category.isEmpty())) {
            const OrderRow row = orders.wsDecorateOrders({mapSpotOrder(item)}, accountKey, label, platform).front();
            if (isActiveSpotStatus(text(row, "status"))) {
                orders.wsUpsertOrderByAccount(orders.spotOpenOrders, accountKey, row);
            } else {
                orders.wsRemoveOrderByAccount(orders.spotOpenOrders, accountKey, row);
                orders.wsUpsertOrderByAccount(orders.spotOrderHistory, accountKey, row);
            }
            continue;
        }
        futuresTouched = true;
        const QString cat = category.isEmpty() ? QStringLiteral("linear") : category;
        const OrderRow row = orders.wsDecorateOrders({mapFuturesOrder(item, cat, false)}, accountKey, label, platform).front();
        const QString status = text(row, "status");
        if (status.contains(QLatin1String("FILLED")))
            needFallback = true;
        if (isActiveOrderStatus(status)) {
            orders.wsUpsertOrderByAccount(orders.futuresOpenOrders, accountKey, row);
            continue;
        }
        orders.wsRemoveOrderByAccount(orders.futuresOpenOrders, accountKey, row);
        const OrderRows current = rowsOf(orders.futuresOpenOrders, accountKey);
        const OrderRows kept = removeOpenOrderByFallback(current, row);
        if (kept.size() != current.size())
            orders.wsReplaceByAccount(orders.futuresOpenOrders, accountKey, kept);
        orders.wsUpsertOrderByAccount(orders.futuresOrderHistory, accountKey, row);
        orders.wsScheduleFuturesSnapshotRefresh(accountKey, true);
    }
    if (!futuresTouched)
        return;
    orders.wsSyncPositionsTpSl(accountKey, true);
    orders.wsScheduleFuturesOpenOrdersRefresh(accountKey);
    if (needFallback)
        schedulePositionFallbackRefresh(accountKey);
}

void BybitService::handlePositionEvent(OrderService& orders, const QString& accountKey, const bj::object& msg,
                                       const QString& topic)
{
    m_lastPositionWsAtMs[accountKey] = Clock::instance().epochMs();
    orders.wsMarkPositionUpdated(accountKey);
    const bj::array list = items(msg);
    if (list.empty())
        return;
    // A frame is a delta: rows it does not name stay.
    std::vector<std::pair<QString, OrderRow>> byKey;
    auto find = [&byKey](const QString& k) {
        return std::find_if(byKey.begin(), byKey.end(), [&k](const auto& p) { return p.first == k; });
    };
    QSet<QString> existingPositive;
    for (const OrderRow& r : rowsOf(orders.futuresPositions, accountKey)) {
        if (num(field(r, "qty")) > 0)
            existingPositive.insert(text(r, "symbol").toUpper());
        byKey.emplace_back(positionKey(r), r);
    }
    QSet<QString> batchPositive;
    std::vector<OrderRow> batch;
    for (const bj::value& v : list) {
        OrderRow row = mapFuturesPosition(v.get_object(), categoryOf(v.get_object(), topic));
        if (num(field(row, "qty")) > 0)
            batchPositive.insert(text(row, "symbol").toUpper());
        batch.push_back(std::move(row));
    }
    for (OrderRow& row : batch) {
        const QString key = positionKey(row);
        auto it = find(key);
        if (num(field(row, "qty")) > 0) {
            if (it == byKey.end()) {
                byKey.emplace_back(key, row);
                continue;
            }
            OrderRow merged = it->second;
            for (const auto& kv : row)
                merged[kv.key()] = kv.value();
            for (const char* k : {"takeProfitPrice", "stopLossPrice"})
                if (!(num(field(row, k)) > 0))
                    merged[k] = num(field(it->second, k));
            it->second = std::move(merged);
            continue;
        }
        const QString symbol = text(row, "symbol").toUpper();
        const QString ps = text(row, "positionSide").toUpper();
        const bool oneWay = ps == QLatin1String("BOTH") || ps.isEmpty();
        if (!symbol.isEmpty() && oneWay && text(row, "side").isEmpty()
            && (batchPositive.contains(symbol) || existingPositive.contains(symbol))) {
            // A zero placeholder of a one-way position that still has a live row.
            qDebug().noquote() << "[Bybit][WS][position][skip-zero-placeholder] accountKey=" + accountKey
                                      + " symbol=" + symbol + " hasPositiveInBatch=" + QString::number(batchPositive.contains(symbol))
                                      + " hasExistingPositive=" + QString::number(existingPositive.contains(symbol));
            if (existingPositive.contains(symbol) && !batchPositive.contains(symbol))
                orders.wsScheduleFuturesPositionFastRefresh(accountKey, true);
            continue;
        }
        std::erase_if(byKey, [&](const auto& p) {
            return text(p.second, "symbol").toUpper() == symbol
                && (oneWay || text(p.second, "positionSide").toUpper() == ps);
        });
    }
    OrderRows rows;
    for (auto& [k, r] : byKey) {
        const QString symbol = text(r, "symbol");
        if (!symbol.isEmpty()) {
            orders.ensurePositionKlineSubscribed(QString::fromLatin1(kPlatform), symbol);
            if (const auto close = orders.lastKlineClose(symbol); close && *close > 0)
                orders.applyPriceToPosition(r, *close);
            orders.applyEquityMarginRatio(r, accountKey);
        }
        rows.push_back(std::move(r));
    }
    const QString label = orders.wsResolveAccountLabel(accountKey);
    orders.wsReplaceByAccount(orders.futuresPositions, accountKey,
                              orders.wsDecorateOrders(rows, accountKey, label, QString::fromLatin1(kPlatform)));
    orders.wsSyncPositionsTpSl(accountKey, true);
}

void BybitService::handleExecutionEvent(const QString& accountKey, const bj::object& msg)
{
    for (const bj::value& v : items(msg)) {
        if (!(num(field(v.get_object(), "closedSize")) > 0)) {
            schedulePositionFallbackRefresh(accountKey);
            return;
        }
    }
}

void BybitService::schedulePositionFallbackRefresh(const QString& accountKey)
{
    if (accountKey.isEmpty() || m_positionFallbackAccounts.contains(accountKey))
        return;
    m_positionFallbackAccounts.insert(accountKey);
    const qint64 startedAt = Clock::instance().epochMs();
    startDetached([](BybitService* self, QString key, qint64 start) -> QCoro::Task<void> {
        // The account leaves the set however the series ends.
        struct Leave
        {
            BybitService* self;
            QString key;
            ~Leave() { self->m_positionFallbackAccounts.remove(key); }
        } leave{self, key};
        for (qint64 delay : kPositionFallbackDelaysMs) {
            co_await sleepFor(delay);
            if (self->m_lastPositionWsAtMs.value(key, 0) >= start)
                break;
            if (auto* orders = tryFind<OrderService>())
                orders->wsScheduleFuturesPositionFastRefresh(key, false);
        }
    }(this, accountKey, startedAt));
}

} // namespace morvi
