// The order side of the fake Binance: a matching-free exchange that keeps every order in a ledger,
// answers the REST order paths and the trading sockets, and pushes user-data events.
#include "support/fake_binance.h"

#include <cmath>

#include <QUrl>
#include <QWebSocket>

#include <boost/json.hpp>

#include "global/clock.h"

namespace morvi::test {

namespace bj = boost::json;

namespace {

// Copies the text as UTF-8 into a JSON string that owns its bytes, so a temporary such as the
// result of num() can be passed.
bj::value jt(const QString& s)
{
    return bj::string(s.toStdString());
}

QByteArray dump(const bj::value& v)
{
    return QByteArray::fromStdString(bj::serialize(v));
}

// Builds the code and msg object used for refusals on both transports: REST sends it as the body,
// and the socket handler parses it back and nests it under "error".
QByteArray err(int code, const QString& msg)
{
    bj::object o;
    o["code"] = code;
    o["msg"] = jt(msg);
    return dump(o);
}

// Writes a number with at most eight decimals and no padding: 0.5 becomes "0.50000000" and then
// "0.5", 100 becomes "100." and then "100". The decimal point stops the loop, so zeros of the
// whole part survive.
QString num(double v)
{
    QString t = QString::number(v, 'f', 8);
    while (t.endsWith(u'0'))
        t.chop(1);
    if (t.endsWith(u'.'))
        t.chop(1);
    return t;
}

// Turns the decoded query into the parameter map the order methods share with the socket. The
// signature is left out because it is no order field. The timestamp and recvWindow may stay, since
// those methods look parameters up by name. A repeated key keeps its last value.
QMap<QString, QString> restParams(const FakeHttpServer::Request& r)
{
    QMap<QString, QString> out;
    for (const auto& [k, v] : r.query.queryItems(QUrl::FullyDecoded))
        if (k != QLatin1String("signature"))
            out[k] = v;
    return out;
}

// Brings a JSON parameter into the text form a REST query would have, so both transports feed the
// same order methods. Strings lose their quotes, and a boolean becomes "true" or "false", which is
// what placeOrder compares reduceOnly with. The integer 1000 becomes "1000", as findOrder compares
// order ids as text.
QString valueText(const bj::value& v)
{
    if (v.is_string())
        return QString::fromStdString(std::string(v.get_string()));
    if (v.is_bool())
        return v.get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString::fromStdString(bj::serialize(v));
}

// Renders a ledger entry in the shape of its kind. Conditional orders have their own names for id,
// status, type and quantity, and futures and spot differ in the tail. Queries, lists and placement
// replies all use it, so they agree on the same entry.
bj::object orderJson(const FakeBinance::LedgerOrder& o)
{
    bj::object j;
    j["symbol"] = jt(o.symbol);
    if (o.algo) {
        j["algoId"] = o.orderId;
        j["clientAlgoId"] = jt(o.clientOrderId);
        j["algoType"] = "CONDITIONAL";
        j["orderType"] = jt(o.type);
        j["algoStatus"] = jt(o.status);
        j["triggerPrice"] = jt(num(o.stopPrice));
        j["quantity"] = jt(num(o.qty));
        j["actualQty"] = jt(num(o.executedQty));
    } else {
        j["orderId"] = o.orderId;
        j["clientOrderId"] = jt(o.clientOrderId);
        j["type"] = jt(o.type);
        j["status"] = jt(o.status);
        j["origQty"] = jt(num(o.qty));
        j["executedQty"] = jt(num(o.executedQty));
        j["stopPrice"] = jt(num(o.stopPrice));
    }
    j["side"] = jt(o.side);
    j["price"] = jt(num(o.price));
    j["timeInForce"] = "GTC";
    if (o.futures) {
        j["positionSide"] = jt(o.positionSide);
        j["reduceOnly"] = o.reduceOnly;
        j["closePosition"] = o.closePosition;
        // applyFill stores the fill price in the order's price, so the average price can be read
        // from there once something has executed. An executed 0.5 at 100 gives avgPrice "100" and
        // cumQuote "50".
        j["avgPrice"] = jt(o.executedQty > 0 ? num(o.price) : QStringLiteral("0"));
        j["cumQuote"] = jt(num(o.executedQty * o.price));
    } else {
        // An order outside a list keeps the default -1 here, and the list's client id is then left
        // out.
        j["orderListId"] = o.orderListId;
        j["cummulativeQuoteQty"] = jt(num(o.executedQty * o.price));
        if (!o.listClientOrderId.isEmpty())
            j["listClientOrderId"] = jt(o.listClientOrderId);
    }
    j["time"] = o.time;
    j["updateTime"] = o.updateTime;
    return j;
}

} // namespace

// Returns copies across all accounts. Conditional orders are included, while a PENDING_NEW leg is
// not, since live() covers NEW and PARTIALLY_FILLED alone.
QList<FakeBinance::LedgerOrder> FakeBinance::liveOrders(bool futures) const
{
    QList<LedgerOrder> out;
    for (const auto& o : m_ledger)
        if (o.futures == futures && o.live())
            out.append(o);
    return out;
}

// Returns the oldest entry with that id, whatever its account, market or status. An ended order
// therefore hides a later one under the same id, which matters to cancelReplace when an id is used
// again. Null means there is no such entry.
const FakeBinance::LedgerOrder* FakeBinance::orderByClientId(const QString& clientOrderId) const
{
    for (const auto& o : m_ledger)
        if (o.clientOrderId == clientOrderId)
            return &o;
    return nullptr;
}

QList<FakeBinance::LedgerOrder> FakeBinance::ordersByClientId(const QString& clientOrderId) const
{
    QList<LedgerOrder> out;
    for (const auto& o : m_ledger)
        if (o.clientOrderId == clientOrderId)
            out.append(o);
    return out;
}

// Account, symbol and position side together identify a position. A match is replaced as a whole,
// leverage included, and no event is pushed.
void FakeBinance::setPosition(Position p)
{
    for (auto& q : m_positions) {
        if (q.apiKey == p.apiKey && q.symbol == p.symbol && q.positionSide == p.positionSide) {
            q = p;
            return;
        }
    }
    m_positions.append(p);
}

// Bypasses the checks in placeOrder: no submission is counted and no event is pushed. The order id
// and both times are overwritten, while the status and the other fields stay as the caller set
// them.
qint64 FakeBinance::seedOrder(LedgerOrder o)
{
    o.orderId = m_nextOrderId++;
    o.time = o.updateTime = serverTimeMs();
    m_ledger.push_back(o);
    return o.orderId;
}

// Finds an order of one account and market by number or client id, for queries, cancels and
// modifications alike. A symbol narrows the search only when the request has one. The algo flag is
// not looked at, so a caller that needs a conditional order tests it on the result. The pointer
// leads into the ledger, so changes made through it last.
FakeBinance::LedgerOrder* FakeBinance::findOrder(const QString& apiKey, bool futures,
                                                 const QMap<QString, QString>& params, const QString& idKey,
                                                 const QString& clientKey)
{
    const QString id = params.value(idKey);
    const QString cid = params.value(clientKey);
    const QString symbol = params.value(QStringLiteral("symbol"));
    for (auto& o : m_ledger) {
        if (o.apiKey != apiKey || o.futures != futures)
            continue;
        if (!symbol.isEmpty() && o.symbol != symbol)
            continue;
        // The number wins: once it is given, the client id is not tried, even if the number
        // matches nothing. Empty values never match, so a request without either finds no order.
        if ((!id.isEmpty() && QString::number(o.orderId) == id) || (id.isEmpty() && !cid.isEmpty() && o.clientOrderId == cid))
            return &o;
    }
    return nullptr;
}

// Places an order for either transport: count the submission, check the parameters, append to the
// ledger, then fill a market order or announce a resting one. The status starts at 400, so each
// early return is a refusal, and it turns 200 once the order is in the ledger. Events go out from
// here, before the caller sends the reply.
QByteArray FakeBinance::placeOrder(const QString& apiKey, bool futures, bool algo,
                                   const QMap<QString, QString>& params, int* status)
{
    const QString cid = algo ? params.value(QStringLiteral("clientAlgoId"), params.value(QStringLiteral("newClientOrderId")))
                             : params.value(QStringLiteral("newClientOrderId"));
    // Counted ahead of the checks, so refused and duplicate submissions show up in submissionsOf()
    // as well.
    if (!cid.isEmpty())
        m_submissions[cid] += 1;
    *status = 400;
    // Conditional orders are exempt because the algoOrder route has its own refusal counter.
    if (!algo && refuseOrderPlacements > 0) {
        --refuseOrderPlacements;
        return err(refuseCode, refuseMsg);
    }
    const QString symbol = params.value(QStringLiteral("symbol"));
    if (symbol.isEmpty() || !knownSymbols.contains(symbol))
        return err(-1121, QStringLiteral("Invalid symbol."));
    // An id stays taken after its order has ended, within the same account and market. Futures and
    // spot answer a duplicate with different codes. cancelReplace renames the old entry first to
    // get past this check.
    if (!cid.isEmpty()) {
        for (const auto& o : m_ledger)
            if (o.clientOrderId == cid && o.futures == futures && o.apiKey == apiKey)
                return futures ? err(-4116, QStringLiteral("ClientOrderId is duplicated."))
                               : err(-2010, QStringLiteral("Duplicate order sent."));
    }
    LedgerOrder o;
    o.futures = futures;
    o.algo = algo;
    o.apiKey = apiKey;
    o.symbol = symbol;
    o.side = params.value(QStringLiteral("side"));
    o.type = params.value(QStringLiteral("type"));
    o.positionSide = params.value(QStringLiteral("positionSide"), futures ? QStringLiteral("BOTH") : QString());
    // The counter has not moved yet, so a generated id carries the number the order is about to
    // get: with 1007 next, the order is 1007 and its id "x-auto-1007".
    o.clientOrderId = cid.isEmpty() ? QStringLiteral("x-auto-%1").arg(m_nextOrderId) : cid;
    o.price = params.value(QStringLiteral("price")).toDouble();
    o.qty = params.value(QStringLiteral("quantity")).toDouble();
    o.stopPrice = params.value(algo ? QStringLiteral("triggerPrice") : QStringLiteral("stopPrice")).toDouble();
    o.reduceOnly = params.value(QStringLiteral("reduceOnly")) == QLatin1String("true");
    o.closePosition = params.value(QStringLiteral("closePosition")) == QLatin1String("true");
    const double quote = params.value(QStringLiteral("quoteOrderQty")).toDouble();
    if (o.side != QLatin1String("BUY") && o.side != QLatin1String("SELL"))
        return err(-1102, QStringLiteral("Mandatory parameter 'side' was not sent, was empty/null, or malformed."));
    // A quote amount or closePosition can stand in for the quantity, so the request is refused
    // only when all three are missing.
    if (o.qty <= 0 && quote <= 0 && !o.closePosition)
        return err(-1102, QStringLiteral("Mandatory parameter 'quantity' was not sent, was empty/null, or malformed."));
    const bool isMarket = o.type == QLatin1String("MARKET");
    // Matches any type with LIMIT in its name, such as STOP_LOSS_LIMIT. Market and conditional
    // orders pass without a price.
    if (!isMarket && !algo && o.type.contains(QLatin1String("LIMIT")) && o.price <= 0)
        return err(-1102, QStringLiteral("Mandatory parameter 'price' was not sent, was empty/null, or malformed."));
    // Numbers are handed out after the last check, so a request refused above uses none up.
    o.orderId = m_nextOrderId++;
    o.time = o.updateTime = serverTimeMs();
    // The price has to be settled before the quantity, which may be derived from it. A market
    // order with quoteOrderQty 50 and no price gets price 100 and quantity 0.5.
    if (isMarket) {
        if (o.price <= 0)
            o.price = 100;
        if (o.qty <= 0)
            o.qty = quote / o.price;
    }
    // The order goes into the ledger before it is filled or announced. From here on the stored
    // entry is used and not the local copy, because applyFill changes the order it is given and
    // tells it apart from its siblings by address.
    m_ledger.push_back(o);
    *status = 200;
    if (isMarket) {
        applyFill(m_ledger.back(), o.price);
    } else {
        orderChanged(m_ledger.back());
    }
    // Rendered after the fill, so the reply to a market order already says FILLED.
    bj::object reply = orderJson(m_ledger.back());
    if (!futures)
        reply["transactTime"] = o.time;
    return dump(reply);
}

// Cancels one order for either transport. The attempt is counted first, then scripted refusals
// apply, then the order's own state decides. The order of these steps is what lets the counters
// cover requests that were refused.
QByteArray FakeBinance::cancelOrder(const QString& apiKey, bool futures, bool algo,
                                    const QMap<QString, QString>& params, int* status)
{
    *status = 400;
    LedgerOrder* o = algo ? findOrder(apiKey, futures, params, QStringLiteral("algoId"), QStringLiteral("clientAlgoId"))
                          : findOrder(apiKey, futures, params, QStringLiteral("orderId"), QStringLiteral("origClientOrderId"));
    // Counts the attempt even when it is refused further down. If an earlier cancel of this id was
    // already confirmed, the id is also recorded, which shows a client that goes on cancelling
    // after it was told the order is gone.
    if (o) {
        m_cancels[o->clientOrderId] += 1;
        if (m_cancelConfirmed.contains(o->clientOrderId))
            m_cancelsAfterConfirmed << o->clientOrderId;
    }
    if (refuseCancels > 0) {
        --refuseCancels;
        return err(-2011, QStringLiteral("Unknown order sent."));
    }
    // Without strictOrders an unknown order is reported as cancelled, so a caller can cancel ids
    // the ledger never held. The id "404" is refused in both modes, and a request without an order
    // number is answered with 1.
    if (!o) {
        const QString id = params.value(QStringLiteral("orderId"));
        if (strictOrders || id == QLatin1String("404"))
            return err(-2011, QStringLiteral("Unknown order sent."));
        *status = 200;
        return QStringLiteral("{\"orderId\":%1,\"symbol\":\"%2\",\"status\":\"CANCELED\"}")
            .arg(id.isEmpty() ? QStringLiteral("1") : id, params.value(QStringLiteral("symbol")))
            .toUtf8();
    }
    // Success status with an empty body while the order stays live. It is not marked as confirmed,
    // so a repeated cancel does not count as one too many.
    if (cancelWithoutSuccessMark) {
        cancelWithoutSuccessMark = false;
        *status = 200;
        return {};
    }
    // An order that has ended, or a leg still in PENDING_NEW, is refused with the same answer as
    // an unknown one.
    if (!o->live())
        return err(-2011, QStringLiteral("Unknown order sent."));
    // Status and time must be set before orderChanged, which builds the event from the entry as it
    // stands.
    o->status = QStringLiteral("CANCELED");
    o->updateTime = serverTimeMs();
    orderChanged(*o);
    *status = 200;
    // Reached only by a cancel that really ended the order, so cancelsAfterConfirmed() starts
    // counting from this point.
    m_cancelConfirmed.insert(o->clientOrderId);
    bj::object reply = orderJson(*o);
    if (algo) {
        reply["code"] = "200";
        reply["msg"] = "success";
    }
    return dump(reply);
}

// Ended orders are found as well and come back with their final status. A forgotten order is not,
// because its account no longer matches.
QByteArray FakeBinance::queryOrder(const QString& apiKey, bool futures, const QMap<QString, QString>& params,
                                   int* status)
{
    if (LedgerOrder* o = findOrder(apiKey, futures, params, QStringLiteral("orderId"), QStringLiteral("origClientOrderId"))) {
        *status = 200;
        return dump(orderJson(*o));
    }
    *status = 400;
    return err(-2013, QStringLiteral("Order does not exist."));
}

// Changes a futures order in place, so it keeps its number and client id and stays in the same
// ledger slot. The total counts each request, while the count per id needs an order that was
// found, live or not.
QByteArray FakeBinance::modifyOrder(const QString& apiKey, const QMap<QString, QString>& params, int* status)
{
    *status = 400;
    LedgerOrder* o = findOrder(apiKey, true, params, QStringLiteral("orderId"), QStringLiteral("origClientOrderId"));
    ++m_modifyRequests;
    if (o)
        m_modifies[o->clientOrderId] += 1;
    if (!o || !o->live())
        return err(-2013, QStringLiteral("Order does not exist."));
    // Price and quantity are both taken from the request, and the event that follows carries the
    // new values.
    o->price = params.value(QStringLiteral("price")).toDouble();
    o->qty = params.value(QStringLiteral("quantity")).toDouble();
    o->updateTime = serverTimeMs();
    orderChanged(*o);
    *status = 200;
    return dump(orderJson(*o));
}

// Cancels one spot order and places another in a single answer. A failed cancel gives 400 and
// nothing is placed. A cancel that worked with a refused new order gives 409, with the old order
// already gone. Both working gives 200. The inner answers are nested so the client can tell these
// cases apart.
QByteArray FakeBinance::cancelReplace(const QString& apiKey, const QMap<QString, QString>& params, int* status)
{
    QMap<QString, QString> cancel{{QStringLiteral("symbol"), params.value(QStringLiteral("symbol"))}};
    if (params.contains(QStringLiteral("cancelOrderId")))
        cancel[QStringLiteral("orderId")] = params.value(QStringLiteral("cancelOrderId"));
    else
        cancel[QStringLiteral("origClientOrderId")] = params.value(QStringLiteral("cancelOrigClientOrderId"));
    // The lenient mode of cancelOrder would report a missing order as cancelled, and the
    // replacement would then be placed beside nothing. Strictness is forced for this one call and
    // the caller's setting put back afterwards.
    const bool strict = strictOrders;
    strictOrders = true;
    int cancelStatus = 0;
    const QByteArray cancelBody = cancelOrder(apiKey, false, false, cancel, &cancelStatus);
    strictOrders = strict;
    bj::object data;
    // Parses an inner answer so that it is nested as JSON and not as quoted text. An empty body
    // does not parse and becomes null.
    auto body = [](const QByteArray& b) {
        boost::system::error_code ec;
        bj::value v = bj::parse(std::string_view(b.constData(), std::size_t(b.size())), ec);
        return ec ? bj::value() : v;
    };
    if (cancelStatus != 200) {
        data["cancelResult"] = "FAILURE";
        data["newOrderResult"] = "NOT_ATTEMPTED";
        data["cancelResponse"] = body(cancelBody);
        data["newOrderResponse"] = nullptr;
        *status = 400;
        bj::object e;
        e["code"] = -2022;
        e["msg"] = "Order cancel-replace failed.";
        e["data"] = std::move(data);
        return dump(e);
    }
    data["cancelResult"] = "SUCCESS";
    data["cancelResponse"] = body(cancelBody);
    // The old order is already cancelled here. The new one never reaches placeOrder, so no
    // submission is counted for its client id.
    if (failNextReplaceNewOrder) {
        failNextReplaceNewOrder = false;
        data["newOrderResult"] = "FAILURE";
        data["newOrderResponse"] = body(err(-2010, QStringLiteral("Account has insufficient balance for requested action.")));
        *status = 409;
        bj::object e;
        e["code"] = -2021;
        e["msg"] = "Order cancel-replace partially failed.";
        e["data"] = std::move(data);
        return dump(e);
    }
    // The remaining parameters describe the new order, so the two that name the old one are taken
    // out.
    QMap<QString, QString> place = params;
    place.remove(QStringLiteral("cancelOrderId"));
    place.remove(QStringLiteral("cancelOrigClientOrderId"));
    // The new order may carry the old one's client id once that one is cancelled.
    // The cancelled order and what was counted for it move aside under its new name.
    const QString reused = place.value(QStringLiteral("newClientOrderId"));
    // placeOrder refuses an id that any earlier order of the account holds, ended ones too, so the
    // old entry has to give its name up first: "abc" becomes "abc~replaced". An old order that is
    // still live keeps its name, and the new one is then refused as a duplicate.
    if (const auto* old = orderByClientId(reused); old && !old->live()) {
        const QString aside = reused + QStringLiteral("~replaced");
        for (auto& o : m_ledger)
            if (o.clientOrderId == reused)
                o.clientOrderId = aside;
        // The counts follow the old order, so submissionsOf("abc") is 1 after the replacement and
        // not 2. The confirmed mark has to move as well, or the first cancel of the new order
        // would be recorded as coming after a confirmed one.
        if (m_submissions.contains(reused))
            m_submissions[aside] += m_submissions.take(reused);
        if (m_cancels.contains(reused))
            m_cancels[aside] += m_cancels.take(reused);
        if (m_cancelConfirmed.remove(reused))
            m_cancelConfirmed.insert(aside);
    }
    // A separate status is needed because a refused placement is reported as 409 for the pair,
    // with the refusal itself inside newOrderResponse.
    int placeStatus = 0;
    const QByteArray placed = placeOrder(apiKey, false, false, place, &placeStatus);
    data["newOrderResult"] = placeStatus == 200 ? "SUCCESS" : "FAILURE";
    data["newOrderResponse"] = body(placed);
    *status = placeStatus == 200 ? 200 : 409;
    return dump(data);
}

// Places a spot order list: one working order that is live at once and one pending leg, or two
// with otoco, held in PENDING_NEW. applyFill releases them when the working order fills. All
// checks come before the first leg is stored, so a refused list leaves nothing in the ledger.
QByteArray FakeBinance::placeOrderList(const QString& apiKey, bool otoco, const QMap<QString, QString>& params,
                                       int* status)
{
    *status = 400;
    const QString listCid = params.value(QStringLiteral("listClientOrderId"));
    const QString workingCid = params.value(QStringLiteral("workingClientOrderId"));
    // Submissions are counted for the working order's id alone; the pending legs' ids are not
    // counted.
    if (!workingCid.isEmpty())
        m_submissions[workingCid] += 1;
    const QString symbol = params.value(QStringLiteral("symbol"));
    if (!knownSymbols.contains(symbol))
        return err(-1121, QStringLiteral("Invalid symbol."));
    // The whole list is refused, working order included, and the flag clears itself, so the next
    // list goes through.
    if (rejectNextPendingLeg) {
        rejectNextPendingLeg = false;
        return err(-2010, QStringLiteral("Order would immediately trigger."));
    }
    for (const auto& o : m_ledger)
        if (!workingCid.isEmpty() && o.clientOrderId == workingCid)
            return err(-2010, QStringLiteral("Duplicate order sent."));
    // The list takes its number from the same counter as orders. With 1000 next, an otoco list is
    // 1000 and its legs are 1001, 1002 and 1003. One time is read for all of them, so the legs
    // carry equal stamps.
    const qint64 listId = m_nextOrderId++;
    const qint64 now = serverTimeMs();
    // Stores a leg and returns a copy. The reply is built from these copies, so it shows the legs
    // as they were when placed.
    auto leg = [&](const QString& side, const QString& type, const QString& cid, double price, double stop,
                   double qty, bool pending) {
        LedgerOrder o;
        o.apiKey = apiKey;
        o.symbol = symbol;
        o.side = side;
        o.type = type;
        o.clientOrderId = cid;
        o.price = price;
        o.stopPrice = stop;
        o.qty = qty;
        o.orderId = m_nextOrderId++;
        o.orderListId = listId;
        o.listClientOrderId = listCid;
        o.status = pending ? QStringLiteral("PENDING_NEW") : QStringLiteral("NEW");
        o.time = o.updateTime = now;
        m_ledger.push_back(o);
        return o;
    };
    // The working quantity is used for the pending legs too, so an exit leg covers the full entry.
    const double qty = params.value(QStringLiteral("workingQuantity")).toDouble();
    QList<LedgerOrder> legs;
    legs << leg(params.value(QStringLiteral("workingSide")), params.value(QStringLiteral("workingType")), workingCid,
                params.value(QStringLiteral("workingPrice")).toDouble(), 0, qty, false);
    const QString pendingSide = params.value(QStringLiteral("pendingSide"));
    if (otoco) {
        // Builds the parameter names for both sides, such as "pendingAboveType" and
        // "pendingBelowStopPrice". The legs carry a stop price and a price of 0.
        for (const char* where : {"Above", "Below"}) {
            const QString w = QString::fromLatin1(where);
            legs << leg(pendingSide, params.value(QStringLiteral("pending") + w + QStringLiteral("Type")),
                        params.value(QStringLiteral("pending") + w + QStringLiteral("ClientOrderId")), 0,
                        params.value(QStringLiteral("pending") + w + QStringLiteral("StopPrice")).toDouble(), qty, true);
        }
    } else {
        legs << leg(pendingSide, params.value(QStringLiteral("pendingType")),
                    params.value(QStringLiteral("pendingClientOrderId")), 0,
                    params.value(QStringLiteral("pendingStopPrice")).toDouble(), qty, true);
    }
    // Announces the working order alone, after all legs are stored. The pending legs get their
    // first event when they are released or cancelled.
    orderChanged(legs.front());
    bj::object reply;
    reply["orderListId"] = listId;
    reply["contingencyType"] = "OTO";
    reply["listStatusType"] = "EXEC_STARTED";
    reply["listOrderStatus"] = "EXECUTING";
    reply["listClientOrderId"] = jt(listCid);
    reply["transactionTime"] = now;
    reply["symbol"] = jt(symbol);
    bj::array orders;
    bj::array reports;
    // The reply names each leg twice: briefly under "orders" and in full under "orderReports".
    for (const auto& l : legs) {
        bj::object o;
        o["symbol"] = jt(symbol);
        o["orderId"] = l.orderId;
        o["clientOrderId"] = jt(l.clientOrderId);
        orders.push_back(std::move(o));
        reports.push_back(orderJson(l));
    }
    reply["orders"] = std::move(orders);
    reply["orderReports"] = std::move(reports);
    *status = 200;
    return dump(reply);
}

// Ends all open legs of one spot list, with an event for each. The per-order cancel counters stay
// untouched, so cancelsOf() reflects single cancels and not list cancels.
QByteArray FakeBinance::cancelOrderList(const QString& apiKey, const QMap<QString, QString>& params, int* status)
{
    *status = 400;
    const QString id = params.value(QStringLiteral("orderListId"));
    const QString cid = params.value(QStringLiteral("listClientOrderId"));
    bj::array reports;
    for (auto& o : m_ledger) {
        if (o.apiKey != apiKey || o.futures || o.orderListId < 0)
            continue;
        // As in findOrder, the number decides when it is given, and the list's client id is used
        // only without one.
        if (!((!id.isEmpty() && QString::number(o.orderListId) == id) || (id.isEmpty() && o.listClientOrderId == cid)))
            continue;
        // live() would miss PENDING_NEW, so the states are spelled out. A list whose working order
        // still rests must lose its waiting legs too.
        if (o.status == QLatin1String("NEW") || o.status == QLatin1String("PENDING_NEW")
            || o.status == QLatin1String("PARTIALLY_FILLED")) {
            o.status = QStringLiteral("CANCELED");
            o.updateTime = serverTimeMs();
            orderChanged(o);
            reports.push_back(orderJson(o));
        }
    }
    // Nothing was open, either because the list is unknown or because its legs have all ended;
    // both are refused alike.
    if (reports.empty())
        return err(-2011, QStringLiteral("Unknown order list sent."));
    *status = 200;
    bj::object reply;
    reply["orderListId"] = id.isEmpty() ? bj::value(-1) : bj::value(id.toLongLong());
    reply["listClientOrderId"] = jt(cid);
    reply["listStatusType"] = "ALL_DONE";
    reply["orderReports"] = std::move(reports);
    return dump(reply);
}

// Fills an order completely; there are no partial fills. Futures fills move the position, and spot
// list fills release or end the other legs. The order's own event comes last, because for a
// futures fill orderChanged also reports the position, which must be up to date by then.
void FakeBinance::applyFill(LedgerOrder& o, double price)
{
    o.executedQty = o.qty;
    o.status = QStringLiteral("FILLED");
    // A price of 0 means the order fills at the price it already has.
    if (price > 0)
        o.price = price;
    o.updateTime = serverTimeMs();
    if (o.futures) {
        const double signedQty = o.side == QLatin1String("BUY") ? o.qty : -o.qty;
        Position* p = nullptr;
        for (auto& q : m_positions)
            if (q.apiKey == o.apiKey && q.symbol == o.symbol && q.positionSide == o.positionSide)
                p = &q;
        // The first fill opens the position at the leverage set earlier for the symbol, or 20. The
        // pointer is taken after the append because appending may move the list's elements.
        if (!p) {
            Position n;
            n.apiKey = o.apiKey;
            n.symbol = o.symbol;
            n.positionSide = o.positionSide.isEmpty() ? QStringLiteral("BOTH") : o.positionSide;
            n.leverage = leverageOf(o.apiKey, o.symbol);
            m_positions.append(n);
            p = &m_positions.back();
        }
        const double next = p->amount + signedQty;
        // Sums of decimal fractions rarely meet exactly: buying 0.1 and 0.2 and selling 0.3 leaves
        // about 5.6e-17. Anything below the limit counts as flat, so a closed position disappears
        // from positionRisk, which tests for exactly 0.
        if (std::abs(next) < 1e-12) {
            p->amount = 0;
            p->entryPrice = 0;
        } else if (p->amount == 0 || (p->amount > 0) == (signedQty > 0)) {
            // Adding in the same direction averages the entry price by quantity: 1 at 100 plus 1
            // at 110 gives 2 at 105. Selling 1 of these takes the branch below, which leaves the
            // entry at 105.
            p->entryPrice = (std::abs(p->amount) * p->entryPrice + std::abs(signedQty) * o.price) / std::abs(next);
            p->amount = next;
        } else {
            p->amount = next;
        }
    } else if (o.orderListId >= 0) {
        // The working order releases its pending legs; a filled leg ends its sibling.
        for (auto& l : m_ledger) {
            if (&l == &o || l.orderListId != o.orderListId)
                continue;
            // A waiting leg becomes live and gets its first event. For an otoco list, filling the
            // LIMIT working order turns both legs from PENDING_NEW to NEW.
            if (l.status == QLatin1String("PENDING_NEW")) {
                l.status = QStringLiteral("NEW");
                orderChanged(l);
            } else if (l.live() && o.type != QLatin1String("LIMIT")) {
                l.status = QStringLiteral("EXPIRED");
                orderChanged(l);
            }
        }
    }
    orderChanged(o);
}

// Fills the first live order with this id and skips ended ones, so a reused id reaches the current
// order. False means that none is live, which includes a leg still waiting in PENDING_NEW.
bool FakeBinance::fill(const QString& clientOrderId, double price)
{
    for (auto& o : m_ledger) {
        if (o.clientOrderId == clientOrderId && o.live()) {
            applyFill(o, price);
            return true;
        }
    }
    return false;
}

// Ends a live order without a request from the client. Unlike cancelOrder it neither counts a
// cancel nor marks one as confirmed, so a client's own cancel arriving afterwards is not recorded
// as one too many.
bool FakeBinance::cancelOnExchange(const QString& clientOrderId)
{
    for (auto& o : m_ledger) {
        if (o.clientOrderId == clientOrderId && o.live()) {
            o.status = QStringLiteral("CANCELED");
            o.updateTime = serverTimeMs();
            orderChanged(o);
            return true;
        }
    }
    return false;
}

// The listen key follows this prefix in the socket's path. The account plays no part here, because
// pushUserEvent checks the key's owner.
QString FakeBinance::userStreamPrefix(const QString&, bool futures) const
{
    return futures ? QStringLiteral("/private/ws/") : QStringLiteral("/ws/");
}

// Sends what the reorder fault still holds, in the order it was held. The list is emptied before
// sending. The last letter of each entry's name gives the market: "keyF" is futures for account
// "key". Frames go straight to pushUserEvent, so they are not held again.
void FakeBinance::flushPendingEvents()
{
    const auto pending = std::move(m_pendingEvents);
    m_pendingEvents.clear();
    for (const auto& [who, frame] : pending)
        pushUserEvent(who.chopped(1), who.endsWith(u'F'), frame);
}

// Sends a frame to the sockets whose listen key belongs to the account. The tap is called first
// and does not depend on an open socket, so it also sees events that reach no client.
void FakeBinance::pushUserEvent(const QString& apiKey, bool futures, const QByteArray& frame)
{
    if (userEventTap)
        userEventTap(apiKey, futures, frame);
    const QString prefix = userStreamPrefix(apiKey, futures);
    for (const auto& c : m_connections) {
        if (!c->path.startsWith(prefix))
            continue;
        // For "/private/ws/abc" the key is "abc". A socket with a key that is not on record, or
        // that belongs to another account, gets nothing.
        const QString key = c->path.mid(prefix.size());
        auto owner = m_listenKeyOwner.find(key);
        if (owner == m_listenKeyOwner.end() || owner->second != apiKey)
            continue;
        c->socket->sendTextMessage(QString::fromUtf8(frame));
    }
}

// Announces the state an order has now, so callers must finish changing the order, and the
// position on a futures fill, before the call. It builds the event for the order's kind, applies
// the scripted event fault, and after a futures fill adds the account update.
void FakeBinance::orderChanged(const LedgerOrder& o)
{
    const qint64 now = serverTimeMs();
    bj::object ev;
    if (o.futures) {
        bj::object x;
        x["s"] = jt(o.symbol);
        x["S"] = jt(o.side);
        x["X"] = jt(o.status);
        x["q"] = jt(num(o.qty));
        x["p"] = jt(num(o.price));
        x["ps"] = jt(o.positionSide);
        x["R"] = o.reduceOnly;
        x["cp"] = o.closePosition;
        // Conditional orders have their own event type and field names. They carry the trigger
        // price but no executed quantities.
        if (o.algo) {
            ev["e"] = "ALGO_UPDATE";
            x["aid"] = o.orderId;
            x["caid"] = jt(o.clientOrderId);
            x["at"] = "CONDITIONAL";
            x["o"] = jt(o.type);
            x["tp"] = jt(num(o.stopPrice));
        } else {
            ev["e"] = "ORDER_TRADE_UPDATE";
            x["i"] = o.orderId;
            x["c"] = jt(o.clientOrderId);
            x["o"] = jt(o.type);
            x["f"] = "GTC";
            x["sp"] = jt(num(o.stopPrice));
            x["z"] = jt(num(o.executedQty));
            // Fills are complete, so the last filled quantity is the whole order quantity; for
            // other states it is 0.
            x["l"] = jt(num(o.status == QLatin1String("FILLED") ? o.qty : 0));
            x["L"] = jt(num(o.price));
            // Names what happened, while "X" holds the resulting status. A released or modified
            // order that is live reports NEW, and an expired one reports CANCELED here with
            // EXPIRED in "X".
            x["x"] = o.status == QLatin1String("FILLED") ? "TRADE" : (o.live() ? "NEW" : "CANCELED");
            x["T"] = now;
        }
        ev["E"] = now;
        ev["T"] = now;
        ev["o"] = std::move(x);
    } else {
        // Spot events keep the order's fields at the top level, where futures events nest them
        // under "o".
        ev["e"] = "executionReport";
        ev["E"] = now;
        ev["s"] = jt(o.symbol);
        ev["c"] = jt(o.clientOrderId);
        ev["S"] = jt(o.side);
        ev["o"] = jt(o.type);
        ev["f"] = "GTC";
        ev["q"] = jt(num(o.qty));
        ev["p"] = jt(num(o.price));
        ev["P"] = jt(num(o.stopPrice));
        ev["x"] = o.status == QLatin1String("FILLED") ? "TRADE" : (o.live() ? "NEW" : "CANCELED");
        ev["X"] = jt(o.status);
        ev["i"] = o.orderId;
        ev["l"] = jt(num(o.status == QLatin1String("FILLED") ? o.qty : 0));
        ev["z"] = jt(num(o.executedQty));
        ev["L"] = jt(num(o.price));
        ev["n"] = "0";
        ev["N"] = "USDT";
        ev["T"] = now;
        // The order number doubles as the trade id, and the trade list route uses the same number,
        // so a fill seen on the stream can be matched with its row there. Without a trade the id
        // is -1.
        ev["t"] = o.status == QLatin1String("FILLED") ? bj::value(o.orderId) : bj::value(-1);
        ev["O"] = o.time;
        ev["g"] = o.orderListId;
    }
    const QByteArray frame = dump(ev);
    // Filled, cancelled and expired orders all count as removals, since each leaves the list of
    // open orders. Returning here also drops the account update that would follow a futures fill.
    const bool removal = !o.live() && o.status != QLatin1String("PENDING_NEW");
    if (eventFault == EventFault::loseRemovals && removal)
        return;
    QList<QByteArray> frames;
    // The first event waits until a second one arrives, and then both go out newest first: A then
    // B is delivered as B, A. A single event stays held until flushPendingEvents(). The added
    // letter keeps the market with the frame. Under this fault no account update is sent.
    if (eventFault == EventFault::reorder) {
        m_pendingEvents.append({o.apiKey + (o.futures ? u'F' : u'S'), frame});
        if (m_pendingEvents.size() < 2)
            return;
        // Newest first.
        for (auto it = m_pendingEvents.crbegin(); it != m_pendingEvents.crend(); ++it)
            pushUserEvent(it->first.chopped(1), it->first.endsWith(u'F'), it->second);
        m_pendingEvents.clear();
        return;
    }
    frames << frame;
    if (eventFault == EventFault::duplicate)
        frames << frame;
    for (const QByteArray& f : frames)
        pushUserEvent(o.apiKey, o.futures, f);
    // The account update follows the order event. Each position of the symbol gets its own frame,
    // so an account with separate LONG and SHORT sides receives two.
    if (o.futures && o.status == QLatin1String("FILLED")) {
        for (const auto& p : m_positions) {
            if (p.apiKey != o.apiKey || p.symbol != o.symbol)
                continue;
            bj::object pos;
            pos["s"] = jt(p.symbol);
            pos["pa"] = jt(num(p.amount));
            pos["ep"] = jt(num(p.entryPrice));
            pos["up"] = "0";
            pos["mt"] = "cross";
            pos["iw"] = "0";
            pos["ps"] = jt(p.positionSide);
            bj::object a;
            a["m"] = "ORDER";
            a["B"] = bj::array();
            a["P"] = bj::array{pos};
            bj::object acc;
            acc["e"] = "ACCOUNT_UPDATE";
            acc["E"] = now;
            acc["T"] = now;
            acc["a"] = std::move(a);
            pushUserEvent(o.apiKey, true, dump(acc));
        }
    }
}

// Sends the held replies in the order their requests came. The queue holds weak references, so a
// connection that has gone in the meantime is skipped and its reply dropped.
void FakeBinance::releaseHeldReplies()
{
    auto held = std::move(m_held);
    m_held.clear();
    for (auto& [weak, frame] : held)
        if (auto c = weak.lock())
            c->socket->sendTextMessage(QString::fromUtf8(frame));
}

// Handles one request on a trading socket: parse it, check the signature, take at most one
// scripted fault, act, and answer. Where a fault takes effect relative to acting decides whether
// the ledger changed, which is what a client has to find out after a lost reply.
void FakeBinance::onOrderWsFrame(const std::shared_ptr<Connection>& c, const QByteArray& data)
{
    boost::system::error_code ec;
    bj::value v = bj::parse(std::string_view(data.constData(), std::size_t(data.size())), ec);
    // A frame that is not a JSON object has no id to answer to, so it is dropped without a reply.
    if (ec || !v.is_object())
        return;
    const bj::object& o = v.get_object();
    // The id is kept as a JSON value so that it goes back with the same type: a number stays a
    // number and does not become a string.
    const bj::value id = o.contains("id") ? o.at("id") : bj::value();
    const QString method = o.contains("method") ? valueText(o.at("method")) : QString();
    // The market comes from the socket's path: "/ws-fapi/v1" is futures, and other paths are
    // treated as spot.
    const bool futures = c->path.startsWith(QLatin1String("/ws-fapi"));
    QMap<QString, QString> params;
    QString signature;
    if (const auto* p = o.if_contains("params"); p && p->is_object()) {
        for (const auto& kv : p->get_object()) {
            const QString key = QString::fromStdString(std::string(kv.key()));
            if (key == QLatin1String("signature"))
                signature = valueText(kv.value());
            else
                params[key] = valueText(kv.value());
        }
    }
    auto send = [c](const bj::object& reply) { c->socket->sendTextMessage(QString::fromStdString(bj::serialize(reply))); };
    bj::object reply;
    reply["id"] = id;
    QString apiKey;
    // Comes before the fault queue, so a request that fails the check does not use up a fault
    // meant for a real order request.
    if (const auto problem = checkSignedParams(params, signature, &apiKey)) {
        reply["status"] = 400;
        reply["error"] = bj::parse(std::string_view(problem->constData(), std::size_t(problem->size())));
        send(reply);
        return;
    }
    std::optional<WsOrderFault> fault;
    if (!m_wsFaults.empty()) {
        fault = m_wsFaults.front();
        m_wsFaults.pop_front();
    }
    // Nothing has been placed or cancelled yet, so a client that looks the order up afterwards
    // finds its state unchanged.
    if (fault == WsOrderFault::closeBeforeAck) {
        c->socket->abort();
        return;
    }
    if (fault == WsOrderFault::unsupportedMethod || fault == WsOrderFault::rejectWithCode) {
        reply["status"] = 400;
        bj::object e;
        e["code"] = fault == WsOrderFault::unsupportedMethod ? -1000 : wsFaultCode;
        e["msg"] = fault == WsOrderFault::unsupportedMethod ? bj::value("Unknown method.") : jt(wsFaultMsg);
        reply["error"] = std::move(e);
        send(reply);
        return;
    }
    // Only the order's own parameters go on; the signature was already set apart while reading.
    QMap<QString, QString> action = params;
    for (const char* k : {"apiKey", "timestamp", "recvWindow"})
        action.remove(QString::fromLatin1(k));
    if (fault == WsOrderFault::lateAnswerPlacedLate) {
        // The request waits at the exchange; it is acted on and answered late.
        std::weak_ptr<Connection> weak = c;
        // The action itself runs when the timer fires, so until then a query does not know the new
        // order. It goes ahead even if the socket has closed, and only the reply needs the
        // connection, hence the weak reference. Placing and cancelling are handled here; another
        // method is answered with status 400 and an empty error.
        m_lateTimers.push_back(Clock::singleShot(lateAnswerMs, this, [this, weak, id, method, apiKey, futures, action] {
            int st = 400;
            QByteArray b;
            if (method == QLatin1String("order.place"))
                b = placeOrder(apiKey, futures, false, action, &st);
            else if (method == QLatin1String("order.cancel"))
                b = cancelOrder(apiKey, futures, false, action, &st);
            auto conn = weak.lock();
            if (!conn || !conn->socket)
                return;
            bj::object late;
            late["id"] = id;
            late["status"] = st;
            boost::system::error_code e2;
            bj::value parsed = b.isEmpty() ? bj::value(bj::object()) : bj::parse(std::string_view(b.constData(), std::size_t(b.size())), e2);
            late[st == 200 ? "result" : "error"] = parsed;
            conn->socket->sendTextMessage(QString::fromStdString(bj::serialize(late)));
        }));
        return;
    }
    int status = 400;
    QByteArray body;
    // Modifying and cancelling conditional orders exist on the futures socket alone, and
    // cancel-replace on the spot one. A method on the wrong market falls through to the
    // unknown-method error, with the status still at 400.
    if (method == QLatin1String("order.place"))
        body = placeOrder(apiKey, futures, false, action, &status);
    else if (method == QLatin1String("order.modify") && futures)
        body = modifyOrder(apiKey, action, &status);
    else if (method == QLatin1String("order.cancel"))
        body = cancelOrder(apiKey, futures, false, action, &status);
    else if (method == QLatin1String("algoOrder.cancel") && futures)
        body = cancelOrder(apiKey, true, true, action, &status);
    else if (method == QLatin1String("order.cancelReplace") && !futures)
        body = cancelReplace(apiKey, action, &status);
    else
        body = err(-1000, QStringLiteral("Unknown method."));
    // The order has been acted on and its events pushed, so the ledger has changed while the
    // client sees only a broken connection.
    if (fault == WsOrderFault::closeAfterAck) {
        c->socket->abort();
        return;
    }
    // Sent whatever the action returned, so the client cannot tell from it whether the order
    // exists and has to ask.
    if (fault == WsOrderFault::serverErrorLive) {
        bj::object busy;
        busy["id"] = id;
        busy["status"] = 503;
        bj::object e;
        e["code"] = -1007;
        e["msg"] = "Timeout waiting for response from backend server. Send status unknown; execution status unknown.";
        busy["error"] = std::move(e);
        send(busy);
        return;
    }
    reply["status"] = status;
    // An empty body, as left by cancelWithoutSuccessMark, is not valid JSON and is replaced with
    // an empty object.
    bj::value parsed = body.isEmpty() ? bj::value(bj::object()) : bj::parse(std::string_view(body.constData(), std::size_t(body.size())), ec);
    if (status == 200)
        reply["result"] = parsed;
    else
        reply["error"] = parsed;
    // The request was acted on, but the reply holds its id alone, which is no proof of success or
    // failure.
    if (fault == WsOrderFault::replyWithoutSuccess) {
        bj::object bare;
        bare["id"] = id;
        send(bare);
        return;
    }
    // The foreign reply is followed by the real one, so a client that does not match ids would
    // take the wrong answer for its own.
    if (fault == WsOrderFault::otherIdFirst) {
        bj::object other;
        other["id"] = "Binance-1-1";
        other["status"] = 200;
        other["result"] = bj::object();
        send(other);
    }
    // The complete reply is stored as text, so later changes to the order do not alter it.
    if (fault == WsOrderFault::holdReply) {
        m_held.emplace_back(c, QByteArray::fromStdString(bj::serialize(reply)));
        return;
    }
    send(reply);
}

// Registers the signed REST paths for orders, positions, trades and order lists. Writes go through
// the same methods as the socket, and lists are read from the ledger on each request, so both
// transports show one state.
void FakeBinance::installOrderRoutes()
{
    // Puts the signature check in front of a handler and passes on the account it found. A request
    // that fails gets the check's reply and never reaches the handler, so it consumes no fault.
    // The handler is captured by value because the route outlives this function.
    auto signedRoute = [this](const QString& path, std::function<Reply(const QString&, const Request&)> handler) {
        rest.route(path, [this, handler](const Request& r) {
            QString key;
            if (auto bad = checkSigned(r, &key))
                return *bad;
            return handler(key, r);
        });
    };
    auto answer = [](const QByteArray& body, int status) { return Reply::json(body, status); };
    // A list answer; a stale one repeats the previous answer of the path.
    auto listAnswer = [this](const QString& path, const QString& key, const QByteArray& fresh) {
        const QString slot = path + u'|' + key;
        auto it = m_lastAnswer.find(slot);
        // Answers are remembered per path and account, so accounts do not see each other's rows. A
        // repeated answer is not stored anew: with staleAnswers at 2, two requests both get the
        // last fresh list. A first request has nothing to repeat and leaves the counter alone.
        // Open orders and positions share that counter.
        if (staleAnswers > 0 && it != m_lastAnswer.end()) {
            --staleAnswers;
            return Reply::json(it->second);
        }
        m_lastAnswer[slot] = fresh;
        return Reply::json(fresh);
    };
    for (const bool futures : {true, false}) {
        const QString orderPath = futures ? QStringLiteral("/fapi/v1/order") : QStringLiteral("/api/v3/order");
        signedRoute(orderPath, [this, futures, answer, orderPath](const QString& key, const Request& r) {
            int status = 0;
            const auto params = restParams(r);
            QByteArray body;
            if (r.method == "POST") {
                // Faults are taken by POST alone, so a query or cancel in between does not use up
                // one meant for a placement.
                if (auto fault = takeRestWriteFault(orderPath))
                    return restWriteFaultReply(*fault, key, futures, false, params);
                body = placeOrder(key, futures, false, params, &status);
            }
            else if (r.method == "DELETE")
                body = cancelOrder(key, futures, false, params, &status);
            else
                body = queryOrder(key, futures, params, &status);
            return answer(body, status);
        });
        const QString openPath = futures ? QStringLiteral("/fapi/v1/openOrders") : QStringLiteral("/api/v3/openOrders");
        signedRoute(openPath, [this, futures, openPath, listAnswer](const QString& key, const Request& r) {
            const QString symbol = r.query.queryItemValue(QStringLiteral("symbol"));
            bj::array rows;
            // Conditional orders are left out here because they have their own list path.
            for (const auto& o : m_ledger)
                if (o.apiKey == key && o.futures == futures && !o.algo && o.live() && (symbol.isEmpty() || o.symbol == symbol))
                    rows.push_back(orderJson(o));
            return listAnswer(openPath, key, dump(rows));
        });
        const QString allPath = futures ? QStringLiteral("/fapi/v1/allOrders") : QStringLiteral("/api/v3/allOrders");
        // Needs a symbol and, unlike the open list, includes ended orders, so a client can learn
        // how an order finished.
        signedRoute(allPath, [this, futures](const QString& key, const Request& r) {
            const QString symbol = r.query.queryItemValue(QStringLiteral("symbol"));
            if (symbol.isEmpty())
                return FakeHttpServer::Reply::json(err(-1102, QStringLiteral("Mandatory parameter symbol was not sent.")), 400);
            bj::array rows;
            for (const auto& o : m_ledger)
                if (o.apiKey == key && o.futures == futures && !o.algo && o.symbol == symbol)
                    rows.push_back(orderJson(o));
            return Reply::json(dump(rows));
        });
    }
    signedRoute(QStringLiteral("/fapi/v1/algoOrder"), [this, answer](const QString& key, const Request& r) {
        int status = 0;
        const auto params = restParams(r);
        if (r.method == "GET") {
            // Placing and cancelling go on working while queries fail, so a client can lose an
            // answer and then be unable to look the order up.
            if (failAlgoQueries)
                return answer(err(-1001, QStringLiteral("Internal error; unable to process your request.")), 503);
            // The algo-order query by algoId or clientAlgoId.
            QMap<QString, QString> q = params;
            // The symbol is removed so that the id alone decides. findOrder also matches plain
            // orders, so the result has to be tested for being conditional.
            q.remove(QStringLiteral("symbol"));
            if (LedgerOrder* o = findOrder(key, true, q, QStringLiteral("algoId"), QStringLiteral("clientAlgoId")); o && o->algo)
                return answer(dump(orderJson(*o)), 200);
            return answer(err(-2013, QStringLiteral("Order does not exist.")), 400);
        }
        if (r.method == "POST") {
            // The checks run in a fixed order: a queued write fault first, then the suffix that
            // drops the connection, then the refusals. A request that meets an earlier one leaves
            // the later counter as it is.
            if (auto fault = takeRestWriteFault(QStringLiteral("/fapi/v1/algoOrder")))
                return restWriteFaultReply(*fault, key, true, true, params);
            if (const QString caid = params.value(QStringLiteral("clientAlgoId"));
                !dropAlgoClientIdSuffix.isEmpty() && caid.endsWith(dropAlgoClientIdSuffix)) {
                // placeOrder does not run in this case, so the submission is counted by hand;
                // otherwise submissionsOf() would miss an attempt the client did make.
                m_submissions[caid] += 1;
                return Reply::withFault(FakeHttpServer::Fault::closeWithoutAnswer);
            }
            const QString refusedId = params.value(QStringLiteral("clientAlgoId"));
            // Either reason is enough. A request refused for its suffix also lowers the counter
            // while that is above 0.
            if (refuseAlgoOrders > 0
                || (!refuseAlgoClientIdSuffix.isEmpty() && refusedId.endsWith(refuseAlgoClientIdSuffix))) {
                if (refuseAlgoOrders > 0)
                    --refuseAlgoOrders;
                m_submissions[params.value(QStringLiteral("clientAlgoId"))] += 1;
                return answer(err(refuseCode, refuseMsg), 400);
            }
        }
        QByteArray body = r.method == "DELETE" ? cancelOrder(key, true, true, params, &status)
                                               : placeOrder(key, true, true, params, &status);
        return answer(body, status);
    });
    signedRoute(QStringLiteral("/fapi/v1/openAlgoOrders"), [this](const QString& key, const Request& r) {
        // Without a symbol: every symbol's conditional orders.
        const QString symbol = r.query.queryItemValue(QStringLiteral("symbol"));
        if (failAlgoQueries)
            return FakeHttpServer::Reply::json(err(-1001, QStringLiteral("Internal error; unable to process your request.")), 503);
        // An unknown symbol is an error and not an empty list; without a symbol the check does not
        // apply.
        if (!symbol.isEmpty() && !knownSymbols.contains(symbol))
            return FakeHttpServer::Reply::json(err(-1121, QStringLiteral("Invalid symbol.")), 400);
        bj::array rows;
        for (const auto& o : m_ledger)
            if (o.apiKey == key && o.algo && o.live() && (symbol.isEmpty() || o.symbol == symbol))
                rows.push_back(orderJson(o));
        return Reply::json(dump(rows));
    });
    signedRoute(QStringLiteral("/fapi/v3/positionRisk"), [this, listAnswer](const QString& key, const Request&) {
        bj::array rows;
        for (const auto& p : m_positions) {
            // A closed position stays in m_positions with amount 0 and is hidden here.
            if (p.apiKey != key || p.amount == 0)
                continue;
            bj::object j;
            j["symbol"] = jt(p.symbol);
            j["positionSide"] = jt(p.positionSide);
            j["positionAmt"] = jt(num(p.amount));
            j["entryPrice"] = jt(num(p.entryPrice));
            j["markPrice"] = jt(num(p.entryPrice));
            j["unRealizedProfit"] = "0";
            // Made-up but on the right side of the entry: a long opened at 100 shows 50, a short
            // 150.
            j["liquidationPrice"] = jt(num(p.entryPrice * (p.amount > 0 ? 0.5 : 1.5)));
            j["isolatedMargin"] = "0";
            // Signed like the amount, while the margins use its absolute value. A short of 2 at
            // 100 with leverage 20 has notional -200, initial margin 10 and maintenance margin
            // 0.8.
            const double notional = p.amount * p.entryPrice;
            j["notional"] = jt(num(notional));
            j["initialMargin"] = jt(num(std::abs(notional) / p.leverage));
            j["maintMargin"] = jt(num(std::abs(notional) * 0.004));
            j["marginAsset"] = "USDT";
            j["updateTime"] = serverTimeMs();
            rows.push_back(std::move(j));
        }
        return listAnswer(QStringLiteral("/fapi/v3/positionRisk"), key, dump(rows));
    });
    signedRoute(QStringLiteral("/fapi/v1/symbolConfig"), [this](const QString& key, const Request&) {
        bj::array rows;
        // Closed positions are kept here, so the leverage stays readable after a close. A symbol
        // without an entry in m_positions gets no row.
        for (const auto& p : m_positions) {
            if (p.apiKey != key)
                continue;
            bj::object j;
            j["symbol"] = jt(p.symbol);
            j["leverage"] = p.leverage;
            j["marginType"] = "CROSSED";
            rows.push_back(std::move(j));
        }
        return Reply::json(dump(rows));
    });
    for (const char* p : {"/fapi/v1/userTrades", "/api/v3/myTrades"}) {
        const bool futures = QByteArray(p).startsWith("/fapi");
        signedRoute(QString::fromLatin1(p), [this, futures](const QString& key, const Request& r) {
            const QString symbol = r.query.queryItemValue(QStringLiteral("symbol"));
            bj::array rows;
            for (const auto& o : m_ledger) {
                // Trades are derived from the ledger: an order with an executed quantity yields
                // one trade, with the order's number as its id and its last update as the time.
                if (o.apiKey != key || o.futures != futures || o.symbol != symbol || o.executedQty <= 0)
                    continue;
                bj::object t;
                t["symbol"] = jt(o.symbol);
                t["id"] = o.orderId;
                t["orderId"] = o.orderId;
                t["side"] = jt(o.side);
                t["isBuyer"] = o.side == QLatin1String("BUY");
                t["positionSide"] = jt(o.positionSide);
                t["price"] = jt(num(o.price));
                t["qty"] = jt(num(o.executedQty));
                t["quoteQty"] = jt(num(o.executedQty * o.price));
                t["realizedPnl"] = "0";
                t["commission"] = "0";
                t["commissionAsset"] = "USDT";
                t["time"] = o.updateTime;
                rows.push_back(std::move(t));
            }
            return Reply::json(dump(rows));
        });
    }
    signedRoute(QStringLiteral("/api/v3/openOrderList"), [this](const QString& key, const Request&) {
        // Keyed by list number, so the lists come out in the order they were created.
        std::map<qint64, bj::object> lists;
        for (const auto& o : m_ledger) {
            if (o.apiKey != key || o.futures || o.orderListId < 0)
                continue;
            bj::object& l = lists[o.orderListId];
            // The first leg met creates the list's entry and its header fields; later legs only
            // add to it.
            if (l.empty()) {
                l["orderListId"] = o.orderListId;
                l["contingencyType"] = "OTO";
                l["listClientOrderId"] = jt(o.listClientOrderId);
                l["symbol"] = jt(o.symbol);
                l["orders"] = bj::array();
                l["orderReports"] = bj::array();
                l["open"] = false;
            }
            // Ended legs are left out and waiting ones shown. The "open" flag is a working mark
            // that only a live leg sets: a list with none is skipped below, and the mark is erased
            // before the row is sent.
            if (o.live() || o.status == QLatin1String("PENDING_NEW")) {
                l["orderReports"].get_array().push_back(orderJson(o));
                bj::object id;
                id["orderId"] = o.orderId;
                id["clientOrderId"] = jt(o.clientOrderId);
                l["orders"].get_array().push_back(std::move(id));
                if (o.live())
                    l["open"] = true;
            }
        }
        bj::array rows;
        for (auto& [id, l] : lists) {
            if (!l["open"].as_bool())
                continue;
            l.erase("open");
            rows.push_back(std::move(l));
        }
        return Reply::json(dump(rows));
    });
    for (const char* p : {"/api/v3/orderList/oto", "/api/v3/orderList/otoco"}) {
        const bool otoco = QByteArray(p).endsWith("otoco");
        signedRoute(QString::fromLatin1(p), [this, otoco, answer](const QString& key, const Request& r) {
            int status = 0;
            const QByteArray body = placeOrderList(key, otoco, restParams(r), &status);
            return answer(body, status);
        });
    }
    signedRoute(QStringLiteral("/api/v3/orderList"), [this, answer](const QString& key, const Request& r) {
        int status = 0;
        const QByteArray body = cancelOrderList(key, restParams(r), &status);
        return answer(body, status);
    });
}

// Takes the oldest fault queued for the path, so each one affects a single request. The value is
// copied before it is removed from the queue.
std::optional<FakeBinance::RestWriteFault> FakeBinance::takeRestWriteFault(const QString& path)
{
    auto it = m_restWriteFaults.find(path);
    if (it == m_restWriteFaults.end() || it->second.empty())
        return std::nullopt;
    const RestWriteFault f = it->second.front();
    it->second.pop_front();
    return f;
}

// Carries out a REST write fault. One kind places the order later, one places nothing, and the
// others place it at once and differ in what the client gets to see: a closed connection, silence,
// or a 503.
FakeHttpServer::Reply FakeBinance::restWriteFaultReply(RestWriteFault f, const QString& apiKey, bool futures, bool algo,
                                                       const QMap<QString, QString>& params)
{
    if (f == RestWriteFault::dropPlacedLater) {
        // The parameters are captured by value because the request is over when the timer fires.
        // In the meantime the order is unknown to queries, so a client that asks too early finds
        // nothing and the order still appears later.
        m_lateTimers.push_back(Clock::singleShot(restPlaceLaterMs, this, [this, apiKey, futures, algo, params] {
            int st = 0;
            placeOrder(apiKey, futures, algo, params, &st);
        }));
        return Reply::withFault(FakeHttpServer::Fault::closeWithoutAnswer);
    }
    if (f == RestWriteFault::refusePlainText)
        return Reply::withStatus(403, QByteArrayLiteral("Request blocked by the gateway"));
    int st = 0;
    // The result is ignored: the client gets the same faulty answer whether the order was accepted
    // or refused.
    placeOrder(apiKey, futures, algo, params, &st);
    if (f == RestWriteFault::placeThenDrop)
        return Reply::withFault(FakeHttpServer::Fault::closeWithoutAnswer);
    if (f == RestWriteFault::placeSilent)
        return Reply::withFault(FakeHttpServer::Fault::silent);
    return Reply::json(err(-1007, QStringLiteral("Timeout waiting for response from backend server. Send status unknown; "
                                                 "execution status unknown.")),
                       503);
}

// Moves the order to an account name no request uses, for example "archived:key", and keeps the
// entry. Lookups and lists by account then miss it, and its client id can be placed again, while
// orderByClientId() and ledger(), which do not filter by account, still show it.
bool FakeBinance::forgetOrder(const QString& clientOrderId)
{
    for (auto& o : m_ledger)
        if (o.clientOrderId == clientOrderId) {
            o.apiKey = QStringLiteral("archived:") + o.apiKey;
            return true;
        }
    return false;
}

} // namespace morvi::test
