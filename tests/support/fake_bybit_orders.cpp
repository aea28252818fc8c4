// The fake Bybit's account ledger: orders, positions and the lists that read them, paged by cursor.
#include <QUrlQuery>
#include <QWebSocket>

#include <boost/json.hpp>

#include "global/clock.h"
#include "support/fake_bybit.h"

namespace morvi::test {

namespace bj = boost::json;

namespace {

// Plain decimal text with up to 8 decimals and no exponent. Trailing zeros go only while a point
// is still there, so 43000.50000000 becomes "43000.5" and 100.00000000 becomes "100", keeping its
// own zeros.
QString num(double v)
{
    QString t = QString::number(v, 'f', 8);
    while (t.contains(u'.') && (t.endsWith(u'0') || t.endsWith(u'.')))
        t.chop(1);
    return t;
}

// Reads an argument as text whether the client sent it as a string, an integer or a boolean. A
// missing key, null, a fractional JSON number, an array or an object gives an empty string, which
// the callers then read as 0 or as absent.
QString argText(const bj::object& o, const char* key)
{
    auto it = o.find(key);
    if (it == o.end())
        return {};
    if (it->value().is_string())
        return QString::fromStdString(std::string(it->value().get_string()));
    if (it->value().is_int64())
        return QString::number(it->value().get_int64());
    if (it->value().is_bool())
        return it->value().get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

// The settle coin narrows linear lists only, and is matched as the symbol's suffix: BTCUSDT
// belongs to USDT but not to USDC. Other categories, or a request without a coin, let the symbol
// through.
bool settledIn(const QString& symbol, const QString& category, const QString& settleCoin)
{
    if (category != u"linear" || settleCoin.isEmpty())
        return true;
    return symbol.endsWith(settleCoin);
}

// One page of the items; the cursor is the offset of the next page.
QByteArray page(const QList<QByteArray>& items, const FakeHttpServer::Request& r, const QString& category)
{
    // An absent or unreadable limit reads as 0 and is raised to 1, so such a request gets one item
    // per page.
    const int limit = std::clamp(r.query.queryItemValue(QStringLiteral("limit")).toInt(), 1, 200);
    // The offset counts into a list rebuilt for each request, so items added in front between two
    // pages shift what the next page shows.
    const int offset = std::max(0, r.query.queryItemValue(QStringLiteral("cursor")).toInt());
    QList<QByteArray> slice = items.mid(offset, limit);
    // An empty cursor marks the last page. With 120 items and a limit of 50 the cursors are "50",
    // "100" and then empty.
    const QString next = offset + limit < items.size() ? QString::number(offset + limit) : QString();
    QByteArray list;
    for (const QByteArray& i : slice)
        list += (list.isEmpty() ? "" : ",") + i;
    // The items are appended after arg() has run, so a percent sign inside them cannot be taken
    // for a placeholder.
    return QStringLiteral(R"({"category":"%1","nextPageCursor":"%2","list":[)").arg(category, next).toUtf8() + list + "]}";
}

} // namespace

// Only these three states can still be amended, cancelled or filled; the open and ended order
// lists are split by the same test.
bool FakeBybit::LedgerOrder::live() const
{
    return status == u"New" || status == u"PartiallyFilled" || status == u"Untriggered";
}

// The order as the REST lists show it and, with a category added by emitOrderEvent, as the private
// socket pushes it. Prices, quantities and times are strings, while positionIdx, triggerDirection
// and the flags keep their JSON types.
QByteArray FakeBybit::LedgerOrder::toJson() const
{
    bj::object o;
    o["orderId"] = orderId.toStdString();
    o["orderLinkId"] = orderLinkId.toStdString();
    o["symbol"] = symbol.toStdString();
    o["side"] = side.toStdString();
    o["orderType"] = orderType.toStdString();
    o["orderStatus"] = status.toStdString();
    o["price"] = num(price).toStdString();
    o["qty"] = num(qty).toStdString();
    o["cumExecQty"] = num(cumExecQty).toStdString();
    // Empty until something is filled. After that it falls back to the order's price when no
    // average was set, and cumExecValue uses the same fallback: 2 filled at price 100 gives "200".
    o["avgPrice"] = cumExecQty > 0 ? num(avgPrice > 0 ? avgPrice : price).toStdString() : "";
    o["cumExecValue"] = num(cumExecQty * (avgPrice > 0 ? avgPrice : price)).toStdString();
    o["triggerPrice"] = num(triggerPrice).toStdString();
    o["triggerDirection"] = triggerDirection;
    o["stopOrderType"] = stopOrderType.toStdString();
    o["reduceOnly"] = reduceOnly;
    o["closeOnTrigger"] = false;
    o["positionIdx"] = positionIdx;
    o["timeInForce"] = orderType == u"Market" ? "IOC" : "GTC";
    // An order without an attached take-profit or stop-loss shows an empty string here, whereas a
    // position shows "0".
    o["takeProfit"] = takeProfit > 0 ? num(takeProfit).toStdString() : "";
    o["stopLoss"] = stopLoss > 0 ? num(stopLoss).toStdString() : "";
    o["createdTime"] = QString::number(createdTime).toStdString();
    // An order that was never touched reports its creation time as its last update.
    o["updatedTime"] = QString::number(updatedTime ? updatedTime : createdTime).toStdString();
    return QByteArray::fromStdString(bj::serialize(o));
}

// Size is held unsigned and the direction sits in side, so the amounts below use the absolute
// size, and only the profit needs a sign.
QByteArray FakeBybit::LedgerPosition::toJson() const
{
    bj::object o;
    o["positionIdx"] = positionIdx;
    o["symbol"] = symbol.toStdString();
    // A flat position stays in the ledger and is still listed, with size "0" and no side.
    o["side"] = size == 0 ? "" : side.toStdString();
    o["size"] = num(std::abs(size)).toStdString();
    o["avgPrice"] = num(avgPrice).toStdString();
    o["markPrice"] = num(markPrice > 0 ? markPrice : avgPrice).toStdString();
    o["positionValue"] = num(std::abs(size) * avgPrice).toStdString();
    o["leverage"] = num(leverage).toStdString();
    o["tradeMode"] = 0;
    // Leverage below 1 counts as 1, which also keeps a zero leverage from dividing by zero. Size 2
    // at 100 with leverage 10 gives a margin of 20.
    o["positionIM"] = num(std::abs(size) * avgPrice / std::max(1.0, leverage)).toStdString();
    o["positionMM"] = num(std::abs(size) * avgPrice * 0.005).toStdString();
    // The exchange's profit at its mark price.
    const double mark = markPrice > 0 ? markPrice : avgPrice;
    // A short gains when the mark falls: Sell 2 at 100 with the mark at 90 gives 2 * (90 - 100) *
    // -1 = 20. Without a mark price the entry price stands in and the profit is 0.
    o["unrealisedPnl"] = num(std::abs(size) * (mark - avgPrice) * (side == u"Sell" ? -1 : 1)).toStdString();
    o["liqPrice"] = "";
    o["takeProfit"] = num(takeProfit).toStdString();
    o["stopLoss"] = num(stopLoss).toStdString();
    o["createdTime"] = "1700000000000";
    o["updatedTime"] = QString::number(updatedTime > 0 ? updatedTime : 1700000000000).toStdString();
    return QByteArray::fromStdString(bj::serialize(o));
}

// The order comes by value, so the caller's copy does not receive the id or time filled in here.
// Appending can move the list's storage, so references and pointers into orders taken earlier must
// not be used afterwards.
QString FakeBybit::addOrder(LedgerOrder o)
{
    // The counter is raised before use, so the first generated id is bb-5001.
    if (o.orderId.isEmpty())
        o.orderId = QStringLiteral("bb-%1").arg(++m_nextOrderId);
    if (o.createdTime == 0)
        o.createdTime = serverTimeMs();
    orders.append(o);
    return o.orderId;
}

// Serves both order lists. The signature is checked first, so a badly signed request gets its
// error without using up a scripted stale answer.
FakeHttpServer::Reply FakeBybit::orderList(const Request& r, bool history)
{
    QString key;
    if (auto bad = checkSigned(r, &key))
        return *bad;
    // A stale answer: the orders as they stood when it was scripted.
    QList<LedgerOrder> orders = this->orders;
    // The snapshot replaces the local list only; the ledger itself is untouched. Each answer
    // lowers the count and the last one erases the entry: with times = 1 the first request sees
    // the old orders and the second the current ones.
    if (auto it = m_staleOrders.find(r.path); it != m_staleOrders.end()) {
        orders = it->first;
        if (--it->second <= 0)
            m_staleOrders.erase(it);
    }
    const QString category = r.query.queryItemValue(QStringLiteral("category"));
    if (category.isEmpty())
        return Reply::json(bybitEnvelope(10001, QStringLiteral("params error: category")));
    const QString settle = r.query.queryItemValue(QStringLiteral("settleCoin"));
    const QString symbol = r.query.queryItemValue(QStringLiteral("symbol"));
    // Taken fully encoded and then decoded once, because the default form of queryItemValue can
    // leave some characters percent-encoded, and such an id would not equal the stored one.
    const QString linkId = QUrl::fromPercentEncoding(r.query.queryItemValue(QStringLiteral("orderLinkId"), QUrl::FullyEncoded).toUtf8());
    const QString orderId = r.query.queryItemValue(QStringLiteral("orderId"));
    // The realtime path answers live orders, or any order asked by id; history the ended ones.
    const bool byId = !linkId.isEmpty() || !orderId.isEmpty();
    QList<QByteArray> items;
    // Walked backwards so that the order added last comes first.
    for (auto it = orders.crbegin(); it != orders.crend(); ++it) {
        const LedgerOrder& o = *it;
        if (o.apiKey != key || o.category != category || !settledIn(o.symbol, category, settle))
            continue;
        if (!symbol.isEmpty() && o.symbol != symbol)
            continue;
        if (!linkId.isEmpty() && o.orderLinkId != linkId)
            continue;
        if (!orderId.isEmpty() && o.orderId != orderId)
            continue;
        // An empty filter means "Order" on both sides of the comparison, so a plain spot list
        // leaves out orders placed as StopOrder or tpslOrder until the client asks for that
        // filter.
        if (classicSpotFilters && category == u"spot") {
            const QString asked = r.query.queryItemValue(QStringLiteral("orderFilter"));
            if ((asked.isEmpty() ? QStringLiteral("Order") : asked) != (o.orderFilter.isEmpty() ? QStringLiteral("Order") : o.orderFilter))
                continue;
        }
        // Asking by either id lifts this test on both paths; otherwise realtime drops ended orders
        // and history drops live ones.
        if (!byId && (history ? o.live() : !o.live()))
            continue;
        items << o.toJson();
    }
    return Reply::json(bybitEnvelope(0, QStringLiteral("OK"), page(items, r, category)));
}

FakeHttpServer::Reply FakeBybit::positionList(const Request& r) const
{
    QString key;
    if (auto bad = checkSigned(r, &key))
        return *bad;
    const QString category = r.query.queryItemValue(QStringLiteral("category"));
    const QString settle = r.query.queryItemValue(QStringLiteral("settleCoin"));
    // A linear request must narrow the list by symbol or settle coin; the other categories need
    // only the category itself.
    if (category.isEmpty() || (category == u"linear" && settle.isEmpty() && r.query.queryItemValue(QStringLiteral("symbol")).isEmpty()))
        return Reply::json(bybitEnvelope(10001, QStringLiteral("params error: symbol or settleCoin")));
    QList<QByteArray> items;
    for (const LedgerPosition& p : positions)
        if (p.apiKey == key && p.category == category && settledIn(p.symbol, category, settle))
            items << p.toJson();
    return Reply::json(bybitEnvelope(0, QStringLiteral("OK"), page(items, r, category)));
}

// Pages through items that a test supplied as raw JSON for the account that signed the request.
// They are parsed only to read the category and go out byte for byte as given.
FakeHttpServer::Reply FakeBybit::rawList(const Request& r, const QMap<QString, QList<QByteArray>>& items) const
{
    QString key;
    if (auto bad = checkSigned(r, &key))
        return *bad;
    const QString category = r.query.queryItemValue(QStringLiteral("category"));
    QList<QByteArray> mine;
    for (const QByteArray& i : items.value(key)) {
        // This form of parse throws on malformed text, so the supplied items must be valid JSON
        // objects.
        const auto v = bj::parse(std::string_view(i.constData(), std::size_t(i.size())));
        const auto* c = v.as_object().if_contains("category");
        // An item without a category field appears under whichever category is asked.
        if (!c || (c->is_string() && QString::fromStdString(std::string(c->get_string())) == category))
            mine << i;
    }
    return Reply::json(bybitEnvelope(0, QStringLiteral("OK"), page(mine, r, category)));
}

// The handlers capture this and read the ledger at the time of the request, so orders, positions
// and raw items added after the routes are installed are served too.
void FakeBybit::installAccountRoutes()
{
    rest.route(QStringLiteral("/v5/order/realtime"), [this](const Request& r) { return orderList(r, false); });
    rest.route(QStringLiteral("/v5/order/history"), [this](const Request& r) { return orderList(r, true); });
    rest.route(QStringLiteral("/v5/position/list"), [this](const Request& r) { return positionList(r); });
    rest.route(QStringLiteral("/v5/position/closed-pnl"), [this](const Request& r) { return rawList(r, closedPnl); });
    rest.route(QStringLiteral("/v5/execution/list"), [this](const Request& r) { return rawList(r, executions); });
    // Sets the take-profit and stop-loss of an open position. A field left out of the body keeps
    // its value, and 0 clears it.
    rest.route(QStringLiteral("/v5/position/trading-stop"), [this](const Request& r) {
        QString key;
        if (auto bad = checkSigned(r, &key))
            return *bad;
        boost::system::error_code ec;
        const bj::value body = bj::parse(std::string_view(r.body.constData(), std::size_t(r.body.size())), ec);
        if (ec || !body.is_object())
            return Reply::json(bybitEnvelope(10001, QStringLiteral("params error")));
        const bj::object& b = body.get_object();
        const QString symbol = argText(b, "symbol");
        const int idx = argText(b, "positionIdx").toInt();
        for (LedgerPosition& p : positions) {
            // A flat position is passed over like a missing one, so both end in the zero position
            // refusal below.
            if (p.apiKey != key || p.symbol != symbol || p.positionIdx != idx || p.size == 0)
                continue;
            const bool longSide = p.side == u"Buy";
            const double base = p.markPrice > 0 ? p.markPrice : p.avgPrice;
            if (b.contains("takeProfit")) {
                const double tp = argText(b, "takeProfit").toDouble();
                // A take-profit must lie beyond the base price on the winning side. For a long
                // with the mark at 100, 95 is refused and 105 accepted; 0 skips the test because
                // it clears the level. The refusal returns before anything is written, so a
                // stop-loss in the same body is not applied either.
                if (tp > 0 && (longSide ? tp <= base : tp >= base))
                    return Reply::json(bybitEnvelope(
                        10001, QStringLiteral("TakeProfit:%1 set for %2 position should %3 than base_price:%4??LastPrice")
                                   .arg(qint64(tp * 1e8))
                                   .arg(p.side, longSide ? QStringLiteral("greater") : QStringLiteral("lower"))
                                   .arg(qint64(base * 1e8))));
                p.takeProfit = tp;
            }
            if (b.contains("stopLoss"))
                p.stopLoss = argText(b, "stopLoss").toDouble();
            return Reply::json(bybitEnvelope(0, QStringLiteral("OK")));
        }
        return Reply::json(bybitEnvelope(10001, QStringLiteral("can not set tp/sl/ts for zero position")));
    });
    rest.route(QStringLiteral("/v5/order/amend"), [this](const Request& r) {
        QString key;
        if (auto bad = checkSigned(r, &key))
            return *bad;
        // Recorded before the body is parsed, so malformed and refused amends are kept as well; a
        // request that fails the signature check is not.
        amendsReceived << r.body;
        boost::system::error_code ec;
        const bj::value body = bj::parse(std::string_view(r.body.constData(), std::size_t(r.body.size())), ec);
        if (ec || !body.is_object())
            return Reply::json(bybitEnvelope(10001, QStringLiteral("params error")));
        const bj::object& b = body.get_object();
        const QString id = argText(b, "orderId");
        const QString link = argText(b, "orderLinkId");
        for (LedgerOrder& o : orders) {
            // The order id decides when it is given, and the link id counts only without one.
            // Ended orders are skipped, so amending one gives the 110001 answer.
            if (o.apiKey != key || !o.live() || (!id.isEmpty() ? o.orderId != id : o.orderLinkId != link))
                continue;
            if (b.contains("price"))
                o.price = argText(b, "price").toDouble();
            if (b.contains("triggerPrice"))
                o.triggerPrice = argText(b, "triggerPrice").toDouble();
            if (b.contains("takeProfit"))
                o.takeProfit = argText(b, "takeProfit").toDouble();
            if (b.contains("stopLoss"))
                o.stopLoss = argText(b, "stopLoss").toDouble();
            // The time must move before the event goes out, since the pushed frame carries
            // updatedTime.
            touch(o);
            emitOrderEvent(o);
            return Reply::json(bybitEnvelope(0, QStringLiteral("OK"),
                                             QStringLiteral(R"({"orderId":"%1","orderLinkId":"%2"})").arg(o.orderId, o.orderLinkId).toUtf8()));
        }
        return Reply::json(bybitEnvelope(110001, QStringLiteral("order not exists or too late to replace")));
    });
    for (const char* path : {"/v5/order/create", "/v5/order/cancel"}) {
        const bool create = QByteArray(path).endsWith("create");
        // The flag is captured by value because it lives for one pass of the loop only, while the
        // handler runs later.
        rest.route(QString::fromLatin1(path), [this, create](const Request& r) {
            QString key;
            if (auto bad = checkSigned(r, &key))
                return *bad;
            boost::system::error_code ec;
            const bj::value body = bj::parse(std::string_view(r.body.constData(), std::size_t(r.body.size())), ec);
            if (ec || !body.is_object() || r.method != "POST")
                return Reply::json(bybitEnvelope(10001, QStringLiteral("params error")));
            return Reply::json(create ? createOrder(key, body.get_object()) : cancelOrder(key, body.get_object()));
        });
    }
}

} // namespace morvi::test

namespace morvi::test {


// The first match in any account, or null. The pointer leads into orders, so it must be fetched
// again after an order is added.
const FakeBybit::LedgerOrder* FakeBybit::orderByLinkId(const QString& orderLinkId) const
{
    for (const LedgerOrder& o : orders)
        if (o.orderLinkId == orderLinkId)
            return &o;
    return nullptr;
}

// Returns copies, so they stay as they were when the ledger changes later.
QList<FakeBybit::LedgerOrder> FakeBybit::liveOrders(const QString& apiKey) const
{
    QList<LedgerOrder> out;
    for (const LedgerOrder& o : orders)
        if (o.apiKey == apiKey && o.live())
            out << o;
    return out;
}

// Shared by the REST route and the trade socket. The checks run in a fixed order: parameters,
// refused suffix, duplicate link id, queued refusal. A request stopped by an earlier check
// therefore leaves the queued refusal for the next one.
QByteArray FakeBybit::createOrder(const QString& apiKey, const bj::object& a)
{
    const QString link = argText(a, "orderLinkId");
    // Counted before any check, so refused submissions count too.
    ++m_submissions[link];
    const QString category = argText(a, "category");
    const QString symbol = argText(a, "symbol");
    const QString side = argText(a, "side");
    const QString type = argText(a, "orderType");
    bool ok = false;
    const double qty = argText(a, "qty").toDouble(&ok);
    if (category.isEmpty() || symbol.isEmpty() || (side != u"Buy" && side != u"Sell") || !ok || !(qty > 0)
        || argText(a, "qty").contains(u'e'))
        return bybitEnvelope(10001, QStringLiteral("params error: qty"));
    if (type == u"Limit" && !(argText(a, "price").toDouble() > 0))
        return bybitEnvelope(10001, QStringLiteral("params error: price"));
    if (!refuseLinkSuffix.isEmpty() && link.endsWith(refuseLinkSuffix))
        return bybitEnvelope(170131, QStringLiteral("Insufficient balance."));
    // Ended orders still hold their link id, so an id cannot be used again within an account.
    // Orders without a link id never clash.
    for (const LedgerOrder& o : orders)
        if (!link.isEmpty() && o.apiKey == apiKey && o.orderLinkId == link)
            return bybitEnvelope(110072, QStringLiteral("OrderLinkedID is duplicate"));
    if (!m_tradeRefusals.empty()) {
        const auto [code, text] = m_tradeRefusals.front();
        m_tradeRefusals.pop_front();
        return bybitEnvelope(code, text);
    }
    LedgerOrder o;
    o.apiKey = apiKey;
    o.category = category;
    o.symbol = symbol;
    o.side = side;
    o.orderType = type;
    o.qty = qty;
    o.price = argText(a, "price").toDouble();
    o.triggerPrice = argText(a, "triggerPrice").toDouble();
    o.triggerDirection = argText(a, "triggerDirection").toInt();
    o.takeProfit = argText(a, "takeProfit").toDouble();
    o.stopLoss = argText(a, "stopLoss").toDouble();
    // argText turns a JSON true into text, so the boolean and the string "true" both count.
    o.reduceOnly = argText(a, "reduceOnly") == u"true";
    o.positionIdx = argText(a, "positionIdx").toInt();
    o.orderLinkId = link;
    // A trigger price parks the order as Untriggered, and a market order with a trigger is not
    // filled here either.
    o.status = o.triggerPrice > 0 ? QStringLiteral("Untriggered") : QStringLiteral("New");
    o.stopOrderType = argText(a, "orderFilter") == u"tpslOrder" ? QStringLiteral("TakeProfit") : QString();
    o.orderFilter = argText(a, "orderFilter");
    const bool fillNow = type == u"Market" && o.triggerPrice <= 0;
    const QString id = addOrder(o);
    // The ledger's own entry, not the local o, must be changed from here on. The reference holds
    // only while nothing more is appended to orders.
    LedgerOrder& placed = orders.last();
    touch(placed);
    emitOrderEvent(placed);
    // The placed state is pushed first, so with order events on a market order shows as New and
    // then as Filled. It fills at the reference price of the symbol, or at 100 when none is set.
    if (fillNow)
        applyFill(placed, qty, referencePrice ? referencePrice(symbol) : 100);
    return bybitEnvelope(0, QStringLiteral("OK"),
                         QStringLiteral(R"({"orderId":"%1","orderLinkId":"%2"})").arg(id, link).toUtf8());
}

// Each call is counted, also one that finds nothing. An order that has already ended gets the same
// 110001 answer as an unknown one.
QByteArray FakeBybit::cancelOrder(const QString& apiKey, const bj::object& a)
{
    ++m_cancelRequests;
    const QString id = argText(a, "orderId");
    const QString link = argText(a, "orderLinkId");
    for (LedgerOrder& o : orders) {
        if (o.apiKey != apiKey || (!id.isEmpty() ? o.orderId != id : o.orderLinkId != link))
            continue;
        if (!o.live())
            break;
        // A cancel after a partial fill gets a status of its own, and the filled quantity stays on
        // the order.
        o.status = o.cumExecQty > 0 ? QStringLiteral("PartiallyFilledCanceled") : QStringLiteral("Cancelled");
        touch(o);
        emitOrderEvent(o);
        return bybitEnvelope(0, QStringLiteral("OK"),
                             QStringLiteral(R"({"orderId":"%1","orderLinkId":"%2"})").arg(o.orderId, o.orderLinkId).toUtf8());
    }
    return bybitEnvelope(110001, QStringLiteral("order not exists or too late to cancel"));
}

// Makes updatedTime strictly rising for each order, even for changes within one millisecond or
// after the server offset is set back. Created at 1000 with the server still at 1000, two touches
// give 1001 and 1002. Execution ids are built from this time and rely on it to differ between
// fills.
void FakeBybit::touch(LedgerOrder& o)
{
    o.updatedTime = std::max(serverTimeMs(), std::max(o.createdTime, o.updatedTime) + 1);
}

// The empty cursor tells a client that reads page by page that the list ends here.
void FakeBybit::answerEmpty(const QString& path, const QString& category)
{
    rest.enqueue(path, Reply::json(bybitEnvelope(
                           0, QStringLiteral("OK"),
                           QStringLiteral(R"({"category":"%1","nextPageCursor":"","list":[]})").arg(category).toUtf8())));
}

// Sends one private frame and spends at most one queued fault on it. A stale fault that reaches
// this point through an execution or position frame is used up and the frame goes out normally.
void FakeBybit::emitFrame(const QString& apiKey, const QString& topic, const QByteArray& dataJson)
{
    std::optional<EventFault> fault;
    if (!m_eventFaults.empty()) {
        fault = m_eventFaults.front();
        m_eventFaults.pop_front();
    }
    // The held frame is taken out before a new one can be stored, so two reorder faults in a row
    // do not lose a frame: with A held and B also marked reorder, B is held and A goes out now.
    // With B unmarked the order is B, then A.
    const auto held = std::exchange(m_heldEvent, std::nullopt);
    if (fault == EventFault::reorder) {
        m_heldEvent = std::make_tuple(apiKey, topic, dataJson);
    } else {
        pushPrivate(apiKey, topic, dataJson);
        if (fault == EventFault::duplicate)
            pushPrivate(apiKey, topic, dataJson);
    }
    if (held)
        pushPrivate(std::get<0>(*held), std::get<1>(*held), std::get<2>(*held));
}

void FakeBybit::flushEvents()
{
    m_eventFaults.clear();
    // Emptying the slot while reading it keeps a second call from sending the same frame again.
    if (const auto held = std::exchange(m_heldEvent, std::nullopt))
        pushPrivate(std::get<0>(*held), std::get<1>(*held), std::get<2>(*held));
}

// Pushes the current state of an order and remembers it, so that a stale fault can repeat the
// state before it.
void FakeBybit::emitOrderEvent(const LedgerOrder& o)
{
    if (!pushOrderEvents)
        return;
    bj::value item = bj::parse(o.toJson().toStdString());
    // toJson leaves the category out because the lists carry it beside the items; a pushed item
    // needs its own.
    item.as_object()["category"] = o.category.toStdString();
    const QByteArray now = "[" + QByteArray::fromStdString(bj::serialize(item)) + "]";
    const QByteArray before = m_lastOrderEvent.value(o.orderId);
    m_lastOrderEvent[o.orderId] = now;
    // Handled here because emitFrame does not know the earlier state. The fault is removed first,
    // so emitFrame may apply the next queued one to the same event.
    const bool stale = !m_eventFaults.empty() && m_eventFaults.front() == EventFault::stale;
    if (stale)
        m_eventFaults.pop_front();
    emitFrame(o.apiKey, QStringLiteral("order"), now);
    // A late copy of the state before this one.
    if (stale && !before.isEmpty())
        pushPrivate(o.apiKey, QStringLiteral("order"), before);
}

// Does nothing when no live order has the link id. The quantity is capped at the rest: with 2 of 5
// filled, asking for 4 fills 3.
void FakeBybit::fillOrder(const QString& orderLinkId, double qty, double price)
{
    for (LedgerOrder& o : orders)
        if (o.orderLinkId == orderLinkId && o.live()) {
            applyFill(o, qty > 0 ? std::min(qty, o.qty - o.cumExecQty) : o.qty - o.cumExecQty, price > 0 ? price : o.price);
            return;
        }
}

// Books a fill on the order, then on the position, and only then pushes the order, execution and
// position frames, so the ledger is already complete when a client reacts to the first one.
void FakeBybit::applyFill(LedgerOrder& o, double qty, double price)
{
    if (!(qty > 0))
        return;
    o.cumExecQty += qty;
    // The tolerance absorbs rounding: fills of 0.7 and 0.1 add up to 0.7999999999999999 in binary
    // and must still complete an order of 0.8.
    o.status = o.cumExecQty + 1e-12 >= o.qty ? QStringLiteral("Filled") : QStringLiteral("PartiallyFilled");
    // A market order has no price of its own, so it takes that of its first fill; its average
    // price and executed value are reported from it.
    if (o.price <= 0)
        o.price = price;
    touch(o);
    // The one-way position of the symbol moves by the signed fill; a reduce-only fill never flips it.
    LedgerPosition* pos = nullptr;
    for (LedgerPosition& p : positions)
        if (p.apiKey == o.apiKey && p.category == o.category && p.symbol == o.symbol && p.positionIdx == 0)
            pos = &p;
    if (!pos) {
        LedgerPosition p;
        p.apiKey = o.apiKey;
        p.category = o.category;
        p.symbol = o.symbol;
        positions.append(p);
        // Taken after the append, since the append can move the list's storage.
        pos = &positions.last();
    }
    // Long counts as positive and short as negative, so one addition covers opening, adding,
    // reducing and flipping.
    const double signedNow = pos->side == u"Sell" ? -pos->size : pos->size;
    const double delta = o.side == u"Buy" ? qty : -qty;
    double next = signedNow + delta;
    // A reduce-only sell of 3 against a long of 2 would end at -1 and is cut to 0. On a flat
    // position it opens nothing.
    if (o.reduceOnly && (signedNow == 0 || (signedNow > 0) != (next > 0)))
        next = 0;
    // Growing blends the entry price: a long of 1 at 100 plus 1 at 110 gives 105, and from flat
    // the result is the fill price. A flip, such as selling 3 at 90 against a long of 1, starts a
    // short of 2 at 90. A pure reduction leaves the average alone.
    if (std::abs(next) > std::abs(signedNow) && (signedNow == 0 || (signedNow > 0) == (next > 0)))
        pos->avgPrice = (std::abs(signedNow) * pos->avgPrice + qty * price) / std::abs(next);
    else if ((signedNow > 0) != (next > 0) && next != 0)
        pos->avgPrice = price;
    // A rest below 1e-12 is rounding left over from closing and counts as flat.
    pos->size = std::abs(next) < 1e-12 ? 0 : std::abs(next);
    pos->side = next > 0 ? QStringLiteral("Buy") : next < 0 ? QStringLiteral("Sell") : QString();
    pos->updatedTime = o.updatedTime;
    // The order frame goes first, then execution, then position. Each passes through emitFrame, so
    // queued faults fall on them in that order.
    emitOrderEvent(o);
    if (!pushOrderEvents)
        return;
    bj::object exec;
    exec["category"] = o.category.toStdString();
    exec["symbol"] = o.symbol.toStdString();
    exec["orderId"] = o.orderId.toStdString();
    exec["orderLinkId"] = o.orderLinkId.toStdString();
    exec["execId"] = QStringLiteral("e-%1-%2").arg(o.orderId).arg(o.updatedTime).toStdString();
    exec["side"] = o.side.toStdString();
    exec["execQty"] = QString::number(qty, 'f', 8).toStdString();
    exec["execPrice"] = QString::number(price, 'f', 8).toStdString();
    exec["closedSize"] = o.reduceOnly ? QString::number(qty, 'f', 8).toStdString() : "0";
    exec["execTime"] = QString::number(o.updatedTime).toStdString();
    emitFrame(o.apiKey, QStringLiteral("execution"), "[" + QByteArray::fromStdString(bj::serialize(exec)) + "]");
    bj::value item = bj::parse(pos->toJson().toStdString());
    item.as_object()["category"] = pos->category.toStdString();
    emitFrame(o.apiKey, QStringLiteral("position"), "[" + QByteArray::fromStdString(bj::serialize(item)) + "]");
}

// Handles one order request from a trade socket. A scripted fault can end it before the ledger is
// touched, or after, when only the reply is lost. The frame must be a valid JSON object, since
// parse throws on malformed text.
void FakeBybit::onTradeFrame(const std::shared_ptr<Connection>& c, const QByteArray& data)
{
    const bj::value v = bj::parse(std::string_view(data.constData(), std::size_t(data.size())));
    const bj::object& o = v.as_object();
    const QString op = argText(o, "op");
    const QString reqId = argText(o, "reqId");
    const bj::value* args = o.if_contains("args");
    // A named empty object gives the reference below something to bind to when args is missing,
    // empty or not a list of objects; the fields then read as absent.
    const bj::object empty;
    const bj::object& a = args && args->is_array() && !args->get_array().empty() && args->get_array()[0].is_object()
        ? args->get_array()[0].get_object()
        : empty;
    std::optional<TradeFault> fault;
    // Taken before the login and the operation are looked at, so each frame that gets here uses up
    // one fault, even if the fault does not apply to it.
    if (!m_tradeFaults.empty()) {
        fault = m_tradeFaults.front();
        m_tradeFaults.pop_front();
    }
    if (c->apiKey.isEmpty()) {
        c->socket->sendTextMessage(QString::fromUtf8(
            "{\"reqId\":\"" + reqId.toUtf8() + "\",\"retCode\":10003,\"retMsg\":\"Request not authorized\",\"op\":\"" + op.toUtf8() + "\"}"));
        return;
    }
    if (fault == TradeFault::closeBeforeAck) {
        // createOrder normally does the counting. The paths that leave before calling it count the
        // submission themselves, so submissionsOf also covers orders that were never placed.
        if (op == u"order.create")
            ++m_submissions[argText(a, "orderLinkId")];
        c->socket->abort();
        return;
    }
    // The socket stays open and the client hears nothing, so only its own timeout or a later order
    // query can tell it that the order does not exist.
    if (op == u"order.create" && !silentLinkSuffix.isEmpty() && argText(a, "orderLinkId").endsWith(silentLinkSuffix)) {
        ++m_submissions[argText(a, "orderLinkId")];
        return;
    }
    // These two faults act on creates only; a cancel that draws one is carried out normally. The
    // current price in the text is fixed at 100, so a trigger of 95 gives "expect Rising,
    // trigger_price:95 <= current:100".
    if (op == u"order.create" && (fault == TradeFault::expectRising || fault == TradeFault::expectFalling)) {
        ++m_submissions[argText(a, "orderLinkId")];
        const QString msg = fault == TradeFault::expectRising ? QStringLiteral("expect Rising, trigger_price:%1 <= current:%2")
                                                              : QStringLiteral("expect Falling, trigger_price:%1 >= current:%2");
        c->socket->sendTextMessage(QStringLiteral(R"({"reqId":"%1","retCode":110092,"retMsg":"%2","op":"order.create","data":{}})")
                                       .arg(reqId, msg.arg(argText(a, "triggerPrice"), QStringLiteral("100"))));
        return;
    }
    // The request is carried out before the last two faults are looked at, so the order exists, or
    // is cancelled, although the client gets no answer.
    const QByteArray body = op == u"order.create" ? createOrder(c->apiKey, a)
                            : op == u"order.cancel" ? cancelOrder(c->apiKey, a)
                                                    : bybitEnvelope(10001, QStringLiteral("unknown op"));
    if (fault == TradeFault::closeAfterAck) {
        c->socket->abort();
        return;
    }
    if (fault == TradeFault::holdReply)
        return;
    // The body is the envelope REST would return. The socket reply also carries reqId and op,
    // which let the client match it to its request.
    bj::value reply = bj::parse(std::string_view(body.constData(), std::size_t(body.size())));
    bj::object& r = reply.as_object();
    r["reqId"] = reqId.toStdString();
    r["op"] = op.toStdString();
    r["data"] = r["result"];
    r.erase("result");
    c->socket->sendTextMessage(QString::fromStdString(bj::serialize(reply)));
}

} // namespace morvi::test
