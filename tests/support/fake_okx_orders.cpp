// The fake OKX's orders: the ledger, the trade-socket operations and the REST order paths.
#include "support/fake_okx.h"

#include <cmath>

#include <QWebSocket>

#include <boost/json.hpp>

#include "global/clock.h"

namespace morvi::test {

namespace bj = boost::json;

namespace {

// Gives nullopt only when the text does not parse. A body of null or 5 parses fine, so callers
// still check is_object or is_array before they read it.
std::optional<bj::value> parseValue(const QByteArray& b)
{
    boost::system::error_code ec;
    bj::value v = bj::parse(bj::string_view(b.constData(), std::size_t(b.size())), ec);
    if (ec)
        return std::nullopt;
    return v;
}

// Reads a member as text, whichever way the client wrote it: "5" and 5 both give "5", true gives
// "true". A missing member, a null, a nested value or a bare decimal such as 0.5 gives an empty
// string, so callers treat all of these as not sent.
QString field(const bj::object& o, const char* key)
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

// Passes the UTF-8 length along, so the text is copied whole without a search for a terminating
// zero.
bj::string js(const QString& s)
{
    const QByteArray t = s.toUtf8();
    return bj::string(t.constData(), std::size_t(t.size()));
}

QByteArray dump(const bj::value& v)
{
    return QByteArray::fromStdString(bj::serialize(v));
}

// An empty id passes, because the client id is optional; place() tests for presence on its own.
// Otherwise at most 32 characters, ASCII letters and digits only.
bool clientIdValid(const QString& id)
{
    if (id.size() > 32)
        return false;
    // isLetterOrNumber() accepts letters of every script, so the bound of 127 is what keeps out an
    // é. A hyphen or an underscore already fails the first test.
    for (QChar c : id)
        if (!c.isLetterOrNumber() || c.unicode() > 127)
            return false;
    return true;
}

} // namespace

// Faults are used up first in, first out, one for each order that carries a client id. The trade
// socket and the REST routes draw from the same queue, so the order of the queue is the order of
// submissions over both.
void FakeOkx::queueOrderFault(OrderFault f, const QString& sCode, const QString& sMsg)
{
    m_orderFaults.push_back({f, {sCode, sMsg}});
}

// The app's orders carry a client id; its key-permission probe (a size-0 order) does not, and must not take a
// fault a case queued for the order it is about to place.
bool FakeOkx::carriesClientId(const QByteArray& body, bool algo)
{
    // Conditional orders keep their id under another key than ordinary ones. A body that does not
    // parse counts as having no id, so it leaves the queue alone and goes on to place(), which
    // refuses it.
    const auto v = parseValue(body);
    return v && v->is_object() && !field(v->get_object(), algo ? "algoClOrdId" : "clOrdId").isEmpty();
}

// Removes the fault it returns, so a caller must act on the result or the fault is lost. Callers
// check carriesClientId() first.
std::optional<std::pair<FakeOkx::OrderFault, std::pair<QString, QString>>> FakeOkx::takeOrderFault()
{
    if (m_orderFaults.empty())
        return std::nullopt;
    auto f = m_orderFaults.front();
    m_orderFaults.pop_front();
    return f;
}

// Counts the cancel request as well, with or without a fault queued. Call it exactly once for each
// request, or the count and the pairing of faults with cancels both drift.
std::optional<std::pair<FakeOkx::OrderFault, std::pair<QString, QString>>> FakeOkx::takeCancelFault()
{
    ++m_cancels;
    if (m_cancelFaults.empty())
        return std::nullopt;
    auto f = m_cancelFaults.front();
    m_cancelFaults.pop_front();
    return f;
}

// Searches the ledgers of all accounts together and returns the first match in order of arrival.
// The pointer is to the ledger's own entry, not to a copy, so later state changes show through it.
const FakeOkx::LedgerOrder* FakeOkx::orderByClientId(const QString& clOrdId) const
{
    for (const LedgerOrder& o : m_ledger)
        if (o.clOrdId == clOrdId)
            return &o;
    return nullptr;
}

// Counts attempts, not orders: an id that place() first accepts and then refuses as a duplicate
// counts 2 while the ledger holds it once. An id never submitted gives 0.
int FakeOkx::submissionsOf(const QString& clOrdId) const
{
    auto it = m_submissions.find(clOrdId);
    return it == m_submissions.end() ? 0 : it->second;
}

// Looks only at the orders of the given key and of the given kind, ordinary or conditional. An
// empty instId matches every instrument; with both ids empty nothing matches.
FakeOkx::LedgerOrder* FakeOkx::findOrder(const QString& apiKey, const QString& instId, const QString& ordId,
                                         const QString& clOrdId, bool algo)
{
    for (LedgerOrder& o : m_ledger) {
        if (o.apiKey != apiKey || o.algo != algo || (!instId.isEmpty() && o.instId != instId))
            continue;
        // The exchange id wins when it is given: a wrong ordId finds nothing even if clOrdId would
        // match. The client id is looked at only when ordId is empty.
        if ((!ordId.isEmpty() && o.ordId == ordId) || (ordId.isEmpty() && !clOrdId.isEmpty() && o.clOrdId == clOrdId))
            return &o;
    }
    return nullptr;
}

// Renders one order as the exchange reports it, with numbers written as strings. The pushes, the
// single-order lookup, the open lists and the history all use it, so a change here shows in all of
// them.
QByteArray FakeOkx::recordJson(const LedgerOrder& o) const
{
    bj::object r;
    r["instType"] = js(o.instType);
    r["instId"] = js(o.instId);
    // A conditional order has its own names for the ids and the price; px on the ledger holds what
    // the client sent as orderPx.
    if (o.algo) {
        r["algoId"] = js(o.ordId);
        r["algoClOrdId"] = js(o.clOrdId);
        r["triggerPx"] = js(o.triggerPx);
        r["orderPx"] = js(o.px);
        r["tpTriggerPx"] = js(o.tpTriggerPx);
        r["slTriggerPx"] = js(o.slTriggerPx);
    } else {
        r["ordId"] = js(o.ordId);
        r["clOrdId"] = js(o.clOrdId);
        r["px"] = js(o.px);
        // There are no partial fills: an order reports its whole size once the state is filled,
        // and 0 in every other state.
        r["accFillSz"] = o.state == u"filled" ? js(o.sz) : bj::string("0");
        r["avgPx"] = js(o.avgPx);
        // The attached take-profit and stop-loss are listed only while the order has an attached
        // id, which is why an amendment that adds the first leg must also hand out an id.
        if (!o.attachAlgoId.isEmpty()) {
            // A limit take-profit reports its own price. A conditional one reports -1, the
            // exchange's mark for a market order, when it has a trigger, and an empty price when
            // it has none. The stop-loss follows the conditional rule.
            const bool limitTp = o.tpOrdKind == u"limit";
            bj::object leg{{"attachAlgoId", js(o.attachAlgoId)}, {"tpTriggerPx", js(o.tpTriggerPx)},
                           {"tpOrdPx", limitTp ? js(o.tpOrdPx) : bj::string(o.tpTriggerPx.isEmpty() ? "" : "-1")},
                           {"tpOrdKind", limitTp ? "limit" : "condition"}, {"slTriggerPx", js(o.slTriggerPx)},
                           {"slOrdPx", o.slTriggerPx.isEmpty() ? "" : "-1"}};
            r["attachAlgoOrds"] = bj::array{std::move(leg)};
        }
    }
    r["ordType"] = js(o.ordType);
    r["side"] = js(o.side);
    // An order sent without a position side belongs to the net position mode, so it is reported as
    // net.
    r["posSide"] = js(o.posSide.isEmpty() ? QStringLiteral("net") : o.posSide);
    r["tdMode"] = js(o.tdMode);
    // Only the exact text true counts as reduce-only; an empty or other value is reported as
    // false.
    r["reduceOnly"] = js(o.reduceOnly == u"true" ? o.reduceOnly : QStringLiteral("false"));
    r["sz"] = js(o.sz);
    r["state"] = js(o.state);
    r["lever"] = "10";
    r["cTime"] = js(QString::number(o.cTime));
    // The update time is the moment of rendering, not of the last change, so two reads of an
    // unchanged order can differ here.
    r["uTime"] = js(QString::number(serverTimeMs()));
    return dump(r);
}

// Sends the order's present state to the account's private channel, so it has to be called after
// the ledger entry is changed. pushFault is a standing setting and is not used up by a push.
void FakeOkx::pushOrder(const LedgerOrder& o)
{
    const QString channel = o.algo ? QStringLiteral("orders-algo") : QStringLiteral("orders");
    const QByteArray data = '[' + recordJson(o) + ']';
    switch (pushFault) {
    case PushFault::none:
        pushPrivate(o.apiKey, channel, data);
        break;
    case PushFault::duplicate:
        pushPrivate(o.apiKey, channel, data);
        pushPrivate(o.apiKey, channel, data);
        break;
    case PushFault::reorder:
        // Holds the first push and sends it right after the next one: A, B, C, D arrive as B, A,
        // D, C. The key and channel are kept with the data because the next push may belong to
        // another account or channel. A push with no successor stays held.
        if (!m_heldPush) {
            m_heldPush = HeldPush{o.apiKey, channel, data};
            break;
        }
        pushPrivate(o.apiKey, channel, data);
        pushPrivate(m_heldPush->apiKey, m_heldPush->channel, m_heldPush->data);
        m_heldPush.reset();
        break;
    }
}

// Checks a submission and, if it passes, enters it in the ledger and pushes it. A refusal leaves
// order null and gives the reason in sCode and sMsg; success is sCode 0 with order set. The checks
// run in a fixed order, so a body with several errors reports the first.
FakeOkx::Placed FakeOkx::place(const QString& apiKey, const QByteArray& argJson, bool algo, const QString& via)
{
    Placed out;
    const auto v = parseValue(argJson);
    if (!v || !v->is_object()) {
        out.sCode = QStringLiteral("51000");
        out.sMsg = QStringLiteral("Parameter error");
        return out;
    }
    const bj::object& a = v->get_object();
    const QString clientId = field(a, algo ? "algoClOrdId" : "clOrdId");
    // Counted ahead of the checks, so that refused and duplicated submissions show up in
    // submissionsOf() too.
    if (!clientId.isEmpty())
        ++m_submissions[clientId];
    const QString instId = field(a, "instId");
    const bool swap = instId.endsWith(QLatin1String("-SWAP"));
    const QString ordType = field(a, "ordType");
    if (instId.isEmpty() || field(a, "side").isEmpty() || ordType.isEmpty()) {
        out.sCode = QStringLiteral("51000");
        out.sMsg = QStringLiteral("Parameter error");
        return out;
    }
    // Written as a negated comparison so that NaN is refused along with zero, negative and
    // unreadable sizes. A size-0 permission probe whose other required fields are set ends here.
    if (!(field(a, "sz").toDouble() > 0)) {
        out.sCode = QStringLiteral("51000");
        out.sMsg = QStringLiteral("Parameter sz error");
        return out;
    }
    if (!clientIdValid(clientId)) {
        out.sCode = QStringLiteral("51000");
        out.sMsg = QStringLiteral("Parameter clOrdId error");
        return out;
    }
    // An id stays taken for good within its account: filled and cancelled orders block it as well,
    // and ordinary and conditional orders share one set of ids. Two accounts may use the same id.
    if (!clientId.isEmpty()) {
        for (const LedgerOrder& o : m_ledger)
            if (o.apiKey == apiKey && o.clOrdId == clientId) {
                out.sCode = QStringLiteral("51016");
                out.sMsg = QStringLiteral("Duplicated clOrdId");
                return out;
            }
    }
    // Conditional orders are left out because their price arrives as orderPx, which is not
    // checked.
    if (!algo && (ordType == u"limit" || ordType == u"post_only") && !(field(a, "px").toDouble() > 0)) {
        out.sCode = QStringLiteral("51000");
        out.sMsg = QStringLiteral("Parameter px error");
        return out;
    }
    // Every swap is treated as having a lot size of one contract: 3 passes, 1.5 is refused. Spot
    // sizes may be fractional.
    if (swap && field(a, "sz").toDouble() != std::floor(field(a, "sz").toDouble())) {
        out.sCode = QStringLiteral("51121");
        out.sMsg = QStringLiteral("Order quantity must be a multiple of the lot size.");
        return out;
    }
    LedgerOrder o;
    o.apiKey = apiKey;
    o.instId = instId;
    o.instType = swap ? QStringLiteral("SWAP") : QStringLiteral("SPOT");
    o.algo = algo;
    // One counter serves ordinary, conditional, seeded and attached orders, so no two of them
    // share a number.
    o.ordId = QString::number(m_nextOrdId++);
    o.clOrdId = clientId;
    o.side = field(a, "side");
    o.ordType = ordType;
    o.px = algo ? field(a, "orderPx") : field(a, "px");
    o.sz = field(a, "sz");
    o.posSide = field(a, "posSide");
    o.reduceOnly = field(a, "reduceOnly");
    o.tdMode = field(a, "tdMode");
    o.triggerPx = field(a, "triggerPx");
    o.tpTriggerPx = field(a, "tpTriggerPx");
    o.slTriggerPx = field(a, "slTriggerPx");
    // Only the first attached entry is read. It overrides the trigger prices taken from the order
    // itself, also with an empty value: an entry without slTriggerPx leaves the order with no
    // stop-loss.
    if (auto it = a.find("attachAlgoOrds"); it != a.end() && it->value().is_array() && !it->value().get_array().empty()
        && it->value().get_array().front().is_object()) {
        const bj::object& leg = it->value().get_array().front().get_object();
        o.tpTriggerPx = field(leg, "tpTriggerPx");
        // An empty kind stands for a conditional take-profit, and recordJson() relies on that. The
        // leg's price is kept only for the limit kind.
        o.tpOrdKind = field(leg, "tpOrdKind") == u"limit" ? QStringLiteral("limit") : QString();
        o.tpOrdPx = o.tpOrdKind.isEmpty() ? QString() : field(leg, "tpOrdPx");
        o.slTriggerPx = field(leg, "slTriggerPx");
        o.attachAlgoId = QStringLiteral("att") + QString::number(m_nextOrdId++);
    }
    o.via = via;
    o.cTime = serverTimeMs();
    // These types fill at once and in full. Limit, post-only and conditional orders keep the state
    // a new LedgerOrder starts with, until a cancel or setOrderState() changes it.
    if (!algo && (ordType == u"market" || ordType == u"ioc" || ordType == u"fok")) {
        o.state = QStringLiteral("filled");
        Account& holder = m_accounts.at(apiKey);
        // A price of 0 means unknown: the order still fills, but without an average price, and the
        // net position is not moved.
        const double price = referencePrice ? referencePrice(instId) : 0;
        if (price > 0)
            o.avgPx = QString::number(price, 'g', 12);
        // Keeps one signed net position per instrument, positive for long, for accounts that ask
        // for it. The order's reduceOnly and posSide play no part in the sum.
        if (swap && holder.positionsFromFills && price > 0) {
            // The names are references into the account's map, so assigning to them updates the
            // stored position.
            auto& [held, average] = holder.netPositions[instId];
            const double change = (o.side == u"buy" ? 1 : -1) * o.sz.toDouble();
            const double after = held + change;
            // Opening or adding takes the size-weighted average: 2 held at 100 plus 1 bought at
            // 130 gives (200 + 130) / 3 = 110. A reduction keeps the old average. A turn past
            // zero, such as 2 held and 5 sold, leaves -3 and starts afresh at the fill price.
            // After an exact close the old average has weight 0 in the next opening.
            if (held == 0 || (held > 0) == (change > 0))
                average = (std::abs(held) * average + std::abs(change) * price) / std::abs(after);
            else if (after != 0 && (after > 0) != (held > 0))
                average = price;
            // Stored last, because the branches above compare the old size with the new one.
            held = after;
        }
    }
    m_ledger.push_back(o);
    out.sCode = QStringLiteral("0");
    // Points at the ledger's entry rather than the local o, which is gone once this method
    // returns.
    out.order = &m_ledger.back();
    // The push leaves before the caller can send its answer, so a client may hear of the order on
    // the private channel ahead of the acknowledgement.
    pushOrder(m_ledger.back());
    return out;
}

// Puts an order straight into the ledger: no checks, no push and no count in submissionsOf(). Any
// ordId or cTime the caller set is overwritten, so use the returned id. The order then shows up in
// lookups and lists like a placed one.
QString FakeOkx::seedOrder(LedgerOrder o)
{
    o.ordId = QString::number(m_nextOrdId++);
    if (o.via.isEmpty())
        o.via = QStringLiteral("seed");
    o.cTime = serverTimeMs();
    m_ledger.push_back(o);
    return o.ordId;
}

// The answer entry for one submission. Without an order, as after a refusal, both ids are empty,
// so the client id is not echoed back.
QByteArray FakeOkx::entryJson(const Placed& p, bool algo) const
{
    bj::object e;
    if (algo) {
        e["algoId"] = p.order ? js(p.order->ordId) : bj::string();
        e["algoClOrdId"] = p.order ? js(p.order->clOrdId) : bj::string();
    } else {
        e["ordId"] = p.order ? js(p.order->ordId) : bj::string();
        e["clOrdId"] = p.order ? js(p.order->clOrdId) : bj::string();
    }
    e["tag"] = "";
    e["ts"] = js(QString::number(serverTimeMs()));
    e["sCode"] = js(p.sCode);
    // The success text differs by kind: ordinary orders say Order placed, conditional ones say
    // nothing. A refusal passes its own text through.
    e["sMsg"] = js(p.sCode == u"0" ? (algo ? QString() : QStringLiteral("Order placed")) : p.sMsg);
    return dump(e);
}

void FakeOkx::releaseHeldReplies()
{
    // The list is copied and emptied before anything is sent, so an answer held meanwhile waits
    // for the next release and none is sent twice.
    const auto held = m_heldReplies;
    m_heldReplies.clear();
    // Answers go out in the order they were held. The guarded pointer is null once its socket has
    // been destroyed, and that answer is dropped.
    for (const auto& [socket, frame] : held)
        if (socket)
            socket->sendTextMessage(frame);
}

// Changes every order with this client id, in whichever account, and pushes each one. The state
// text is taken as it is. Setting filled makes the whole size count as filled, but leaves the
// average price and the net positions alone.
void FakeOkx::setOrderState(const QString& clOrdId, const QString& state)
{
    for (LedgerOrder& o : m_ledger)
        if (o.clOrdId == clOrdId) {
            o.state = state;
            pushOrder(o);
        }
}

// Gives the attached legs a new id without a push, so a client goes on holding the old one until
// it reads the order again. An amendment over REST that names the old id is then refused with
// 51527. Orders without an attached id are left alone.
void FakeOkx::renewAttachedAlgoId(const QString& clOrdId)
{
    for (LedgerOrder& o : m_ledger)
        if (o.clOrdId == clOrdId && !o.attachAlgoId.isEmpty())
            o.attachAlgoId = QStringLiteral("att") + QString::number(m_nextOrdId++);
}

// Answers one operation from the trade socket. Pushes for an accepted change go out before its
// answer, and an operation that matches none of the branches gets no answer.
void FakeOkx::onTradeOp(const std::shared_ptr<Connection>& c, const QString& op, const QString& id,
                        const QByteArray& argJson)
{
    // Recorded before the login check, so refused operations are in the list too.
    m_tradeOps.append({op, id});
    // Builds the answer around one entry, which must already be JSON; an empty entry gives an
    // empty data list. Both times are the same instant, since the last placeholder is used twice.
    auto answer = [&](const QString& code, const QString& msg, const QByteArray& entry) {
        return QStringLiteral(R"({"id":"%1","op":"%2","code":"%3","msg":"%4","data":[%5],"inTime":"%6","outTime":"%6"})")
            .arg(id, op, code, msg, QString::fromUtf8(entry))
            .arg(serverTimeMs());
    };
    if (c->apiKey.isEmpty()) {
        c->socket->sendTextMessage(answer(QStringLiteral("60011"), QStringLiteral("Please log in"), QByteArray()));
        return;
    }
    const bool algo = op == u"order-algo";
    if (op == u"order" || algo) {
        // A submission without a client id takes no fault and leaves the queue for the next real
        // order.
        const auto fault = carriesClientId(argJson, algo) ? takeOrderFault() : std::nullopt;
        // The connection drops before place() runs: nothing is on the ledger and the submission is
        // not counted. abort() cuts the socket without a closing handshake.
        if (fault && fault->first == OrderFault::closeBeforeAck) {
            c->socket->abort();
            return;
        }
        // The scripted refusal does not go through place(), so the submission is counted here by
        // hand. The Placed has no order, which makes entryJson() leave the ids empty.
        if (fault && fault->first == OrderFault::refuse) {
            Placed p;
            p.sCode = fault->second.first;
            p.sMsg = fault->second.second;
            const auto v = parseValue(argJson);
            if (v && v->is_object()) {
                const QString cid = field(v->get_object(), algo ? "algoClOrdId" : "clOrdId");
                if (!cid.isEmpty())
                    ++m_submissions[cid];
            }
            c->socket->sendTextMessage(answer(QStringLiteral("1"), QStringLiteral("All operations failed"), entryJson(p, algo)));
            return;
        }
        // An extra frame without an id goes ahead of the real answer; the order is still placed
        // and answered below.
        if (fault && fault->first == OrderFault::errorEventFirst)
            c->socket->sendTextMessage(QStringLiteral(R"({"event":"error","code":"60012","msg":"Invalid request","connId":"fake"})"));
        // A refusal for some other request goes first. A client that takes the next frame as its
        // answer, instead of matching the id, would report a failure for an order that is placed.
        if (fault && fault->first == OrderFault::otherIdFirst)
            c->socket->sendTextMessage(QStringLiteral(R"({"id":"okx1other","op":"%1","code":"1","msg":"","data":[{"sCode":"51008","sMsg":"Order failed. Insufficient balance."}]})").arg(op));
        // The order is entered and pushed before the two faults below are looked at, so both leave
        // a real order behind an answer the client has not received.
        const Placed p = place(c->apiKey, argJson, algo, QStringLiteral("ws"));
        const QString reply = p.sCode == u"0" ? answer(QStringLiteral("0"), QString(), entryJson(p, algo))
                                              : answer(QStringLiteral("1"), QStringLiteral("All operations failed"), entryJson(p, algo));
        // The client loses the answer along with the connection and has to look the order up to
        // learn what became of it.
        if (fault && fault->first == OrderFault::closeAfterAck) {
            c->socket->abort();
            return;
        }
        // The finished answer waits for releaseHeldReplies(). The guarded pointer covers a socket
        // that is destroyed in the meantime.
        if (fault && fault->first == OrderFault::holdReply) {
            m_heldReplies.append({QPointer<QWebSocket>(c->socket), reply});
            return;
        }
        c->socket->sendTextMessage(reply);
        return;
    }
    const auto v = parseValue(argJson);
    const bj::object empty;
    // Refers to the object inside v or to the empty one, so both must outlive it. With the empty
    // object every field() is empty and findOrder() finds nothing, so a malformed request ends as
    // an unknown order.
    const bj::object& a = v && v->is_object() ? v->get_object() : empty;
    if (op == u"cancel-order") {
        LedgerOrder* o = findOrder(c->apiKey, field(a, "instId"), field(a, "ordId"), field(a, "clOrdId"), false);
        // Taken whether or not the order was found, so a fault can be scripted for a cancel of an
        // unknown order. A kind that none of the branches below handles is used up and the cancel
        // goes on.
        const auto fault = takeCancelFault();
        if (fault && fault->first == OrderFault::closeBeforeAck) {
            c->socket->abort();
            return;
        }
        if (fault && fault->first == OrderFault::refuse) {
            c->socket->sendTextMessage(answer(QStringLiteral("1"), QStringLiteral("All operations failed"),
                                              QStringLiteral(R"({"sCode":"%1","sMsg":"%2"})")
                                                  .arg(fault->second.first, fault->second.second)
                                                  .toUtf8()));
            return;
        }
        // The cancel takes effect and is pushed, but its answer is lost with the connection. If
        // there is no live order to cancel, the request falls through to the ordinary 51400
        // refusal and the socket stays open.
        if (fault && fault->first == OrderFault::closeAfterAck && o && o->state == u"live") {
            o->state = QStringLiteral("canceled");
            pushOrder(*o);
            c->socket->abort();
            return;
        }
        // Reports success with an object where a list belongs, and leaves the order live.
        if (fault && fault->first == OrderFault::dataNotList) {
            c->socket->sendTextMessage(QStringLiteral(R"({"id":"%1","op":"%2","code":"0","msg":"","data":{}})").arg(id, op));
            return;
        }
        // Only a live order can be cancelled, so a second cancel of the same order gets 51400.
        if (!o || o->state != u"live") {
            const QString entry = QStringLiteral(R"({"ordId":"%1","clOrdId":"%2","sCode":"51400","sMsg":"Order cancellation failed as the order has been filled, canceled or does not exist"})")
                                      .arg(field(a, "ordId"), field(a, "clOrdId"));
            c->socket->sendTextMessage(answer(QStringLiteral("1"), QStringLiteral("All operations failed"), entry.toUtf8()));
            return;
        }
        o->state = QStringLiteral("canceled");
        const QByteArray entry = QStringLiteral(R"({"ordId":"%1","clOrdId":"%2","sCode":"0","sMsg":""})").arg(o->ordId, o->clOrdId).toUtf8();
        pushOrder(*o);
        c->socket->sendTextMessage(answer(QStringLiteral("0"), QString(), entry));
        return;
    }
    if (op == u"amend-order" || op == u"amend-algos") {
        // One branch serves both kinds; only the names of the id fields differ.
        const bool isAlgo = op == u"amend-algos";
        LedgerOrder* o = findOrder(c->apiKey, field(a, "instId"), field(a, isAlgo ? "algoId" : "ordId"),
                                   field(a, isAlgo ? "algoClOrdId" : "clOrdId"), isAlgo);
        // Amendments have their own queue, shared with the REST amend routes. Every amendment on
        // the socket takes the front fault, with or without a client id.
        std::optional<std::pair<OrderFault, std::pair<QString, QString>>> fault;
        if (!m_amendFaults.empty()) {
            fault = m_amendFaults.front();
            m_amendFaults.pop_front();
        }
        if (fault && fault->first == OrderFault::closeBeforeAck) {
            c->socket->abort();
            return;
        }
        if (fault && fault->first == OrderFault::refuse) {
            c->socket->sendTextMessage(answer(QStringLiteral("1"), QStringLiteral("All operations failed"),
                                              QStringLiteral(R"({"sCode":"%1","sMsg":"%2"})")
                                                  .arg(fault->second.first, fault->second.second)
                                                  .toUtf8()));
            return;
        }
        if (!o || o->state != u"live") {
            c->socket->sendTextMessage(answer(QStringLiteral("1"), QStringLiteral("All operations failed"),
                                              R"({"sCode":"51503","sMsg":"Order modification failed as the order has been filled, canceled or does not exist"})"));
            return;
        }
        // "0" removes a leg.
        auto leg = [](const QString& v) { return v == u"0" ? QString() : v; };
        // An empty or missing field means leave unchanged, so removing a leg needs the explicit 0.
        // The order price has no such meaning for 0 and is stored as sent.
        if (!field(a, "newPx").isEmpty())
            o->px = field(a, "newPx");
        if (!field(a, "newTpTriggerPx").isEmpty())
            o->tpTriggerPx = leg(field(a, "newTpTriggerPx"));
        if (!field(a, "newSlTriggerPx").isEmpty())
            o->slTriggerPx = leg(field(a, "newSlTriggerPx"));
        pushOrder(*o);
        // The amendment is already applied and pushed; only the answer is lost.
        if (fault && fault->first == OrderFault::closeAfterAck) {
            c->socket->abort();
            return;
        }
        c->socket->sendTextMessage(answer(QStringLiteral("0"), QString(),
                                          QStringLiteral(R"({"ordId":"%1","sCode":"0","sMsg":""})").arg(o->ordId).toUtf8()));
    }
}

// Registers the signed order and account paths and the public instrument list. The helper lambdas
// are captured by value, because the stored handlers outlive this method's locals.
void FakeOkx::installOrderRoutes()
{
    // Wraps a handler so that it runs only after checkSigned() has let the request through and
    // filled in the key. Otherwise the refusal it returned is the answer.
    auto signedRoute = [this](const QString& path, std::function<Reply(const QString& key, const Request&)> handler) {
        rest.route(path, [this, handler](const Request& r) {
            QString key;
            if (auto bad = checkSigned(r, &key))
                return *bad;
            return handler(key, r);
        });
    };
    auto placeRoute = [this, signedRoute](const QString& path, bool algo) {
        signedRoute(path, [this, algo](const QString& key, const Request& r) {
            // GET on the placing path is the lookup of a single order; every other method places
            // one.
            if (r.method == "GET") {
                const QString instId = r.query.queryItemValue(QStringLiteral("instId"));
                const QString id = r.query.queryItemValue(algo ? QStringLiteral("algoId") : QStringLiteral("ordId"));
                const QString cid = r.query.queryItemValue(algo ? QStringLiteral("algoClOrdId") : QStringLiteral("clOrdId"));
                // An ordinary order needs its instrument and one id; a conditional order is found
                // by an id alone.
                if ((!algo && instId.isEmpty()) || (id.isEmpty() && cid.isEmpty()))
                    return Reply::json(okxEnvelope(QStringLiteral("51000"), QStringLiteral("Parameter error")));
                const LedgerOrder* o = findOrder(key, instId, id, cid, algo);
                if (!o)
                    return Reply::json(okxEnvelope(QStringLiteral("51603"), QStringLiteral("Order does not exist")));
                return Reply::json(okxEnvelope(QStringLiteral("0"), QString(), '[' + recordJson(*o) + ']'));
            }
            // Checked before the body is read, so a key that may not trade neither takes a queued
            // fault nor adds to the submission count.
            if (!m_accounts.at(key).canTrade)
                return Reply::json(okxEnvelope(QStringLiteral("50120"), QStringLiteral("API key doesn't have permission to trade")));
            // Noted for every ordinary placement that gets this far, also for one that a fault
            // then cuts off.
            if (!algo)
                orderExpTimes << QString::fromLatin1(r.header("expTime"));
            const auto fault = carriesClientId(r.body, algo) ? takeOrderFault() : std::nullopt;
            if (fault && fault->first == OrderFault::closeBeforeAck)
                return Reply::withFault(FakeHttpServer::Fault::closeWithoutAnswer);
            // Called on the spot so that p can be const on both paths. A scripted refusal stays
            // out of place() and so off the ledger.
            const Placed p = [&] {
                if (fault && fault->first == OrderFault::refuse) {
                    Placed refused;
                    refused.sCode = fault->second.first;
                    refused.sMsg = fault->second.second;
                    return refused;
                }
                return place(key, r.body, algo, QStringLiteral("rest"));
            }();
            // Here and in the next two branches place() has already run. The client sees a dropped
            // connection, a 503 or silence, while an accepted order stands in the ledger and has
            // been pushed.
            if (fault && fault->first == OrderFault::closeAfterAck)
                return Reply::withFault(FakeHttpServer::Fault::closeWithoutAnswer);
            if (fault && fault->first == OrderFault::serverError)
                return Reply::withStatus(503, "Service Unavailable");
            if (fault && fault->first == OrderFault::holdReply)
                return Reply::withFault(FakeHttpServer::Fault::silent);
            // A refused order is still an ordinary reply: the envelope carries code 1 and the
            // actual reason sits in the entry's sCode.
            const bool ok = p.sCode == u"0";
            return Reply::json(okxEnvelope(ok ? QStringLiteral("0") : QStringLiteral("1"),
                                           ok ? QString() : QStringLiteral("All operations failed"),
                                           '[' + entryJson(p, algo) + ']'));
        });
    };
    placeRoute(QStringLiteral("/api/v5/trade/order"), false);

    // A queued cancel fault over REST: the answer it stands for, none for a cancel that goes on.
    auto cancelFaultReply = [this](LedgerOrder* o) -> std::optional<Reply> {
        // Called once by each REST cancel, which also keeps the cancel count right. The queue is
        // the one the socket's cancel uses.
        const auto fault = takeCancelFault();
        if (!fault)
            return std::nullopt;
        switch (fault->first) {
        case OrderFault::closeBeforeAck:
            return Reply::withFault(FakeHttpServer::Fault::closeWithoutAnswer);
        // Cancels a live order first and then drops the connection, so the client cannot tell this
        // from a cancel that was not carried out. The connection drops even when there was nothing
        // to cancel.
        case OrderFault::closeAfterAck:
            if (o && o->state == u"live") {
                o->state = QStringLiteral("canceled");
                pushOrder(*o);
            }
            return Reply::withFault(FakeHttpServer::Fault::closeWithoutAnswer);
        case OrderFault::refuse:
            return Reply::json(okxEnvelope(QStringLiteral("1"), QStringLiteral("All operations failed"),
                                           QStringLiteral(R"([{"sCode":"%1","sMsg":"%2"}])")
                                               .arg(fault->second.first, fault->second.second)
                                               .toUtf8()));
        // Success in the envelope but no entry, and the order stays live.
        case OrderFault::emptyAnswer:
            return Reply::json(okxEnvelope(QStringLiteral("0"), QString(), "[]"));
        // The remaining kinds have no meaning for a REST cancel: the fault is used up and the
        // cancel goes on as usual.
        default:
            return std::nullopt;
        }
    };
    placeRoute(QStringLiteral("/api/v5/trade/order-algo"), true);

    signedRoute(QStringLiteral("/api/v5/trade/cancel-order"), [this, cancelFaultReply](const QString& key, const Request& r) {
        const auto v = parseValue(r.body);
        const bj::object empty;
        const bj::object& a = v && v->is_object() ? v->get_object() : empty;
        LedgerOrder* o = findOrder(key, field(a, "instId"), field(a, "ordId"), field(a, "clOrdId"), false);
        // Asked before the state check, so a scripted answer also covers an order that is unknown
        // or already ended.
        if (auto faulted = cancelFaultReply(o))
            return *faulted;
        if (!o || o->state != u"live")
            return Reply::json(okxEnvelope(QStringLiteral("1"), QStringLiteral("All operations failed"),
                                           R"([{"ordId":"","clOrdId":"","sCode":"51400","sMsg":"Order cancellation failed as the order has been filled, canceled or does not exist"}])"));
        o->state = QStringLiteral("canceled");
        pushOrder(*o);
        return Reply::json(okxEnvelope(QStringLiteral("0"), QString(),
                                       QStringLiteral(R"([{"ordId":"%1","clOrdId":"%2","sCode":"0","sMsg":""}])").arg(o->ordId, o->clOrdId).toUtf8()));
    });
    signedRoute(QStringLiteral("/api/v5/trade/cancel-algos"), [this, cancelFaultReply](const QString& key, const Request& r) {
        const auto v = parseValue(r.body);
        // Unlike the plain cancel, this path takes a list. Only its first entry is acted on; any
        // further entries are ignored.
        if (!v || !v->is_array() || v->get_array().empty() || !v->get_array().front().is_object())
            return Reply::json(okxEnvelope(QStringLiteral("50000"), QStringLiteral("Body must be an array")));
        const bj::object& a = v->get_array().front().get_object();
        LedgerOrder* o = findOrder(key, field(a, "instId"), field(a, "algoId"), field(a, "algoClOrdId"), true);
        if (auto faulted = cancelFaultReply(o))
            return *faulted;
        if (!o || o->state != u"live")
            return Reply::json(okxEnvelope(QStringLiteral("1"), QStringLiteral("All operations failed"),
                                           R"([{"algoId":"","sCode":"51400","sMsg":"Cancellation failed as the order does not exist"}])"));
        o->state = QStringLiteral("canceled");
        pushOrder(*o);
        return Reply::json(okxEnvelope(QStringLiteral("0"), QString(),
                                       QStringLiteral(R"([{"algoId":"%1","sCode":"0","sMsg":""}])").arg(o->ordId).toUtf8()));
    });
    auto amendRoute = [this, signedRoute](const QString& path, bool algo) {
        signedRoute(path, [this, algo](const QString& key, const Request& r) {
            const auto v = parseValue(r.body);
            const bj::object empty;
            const bj::object& a = v && v->is_object() ? v->get_object() : empty;
            LedgerOrder* o = findOrder(key, field(a, "instId"), field(a, algo ? "algoId" : "ordId"),
                                       field(a, algo ? "algoClOrdId" : "clOrdId"), algo);
            // Looks at the front fault before removing it: only the empty answer and the refusal
            // are used up here. Another kind stays at the front, and the amendment goes on without
            // it. Both handled kinds leave the order unchanged.
            if (!m_amendFaults.empty() && m_amendFaults.front().first == OrderFault::emptyAnswer) {
                m_amendFaults.pop_front();
                return Reply::json(okxEnvelope(QStringLiteral("0"), QString(), "[]"));
            }
            if (!m_amendFaults.empty() && m_amendFaults.front().first == OrderFault::refuse) {
                const auto fault = m_amendFaults.front();
                m_amendFaults.pop_front();
                return Reply::json(okxEnvelope(QStringLiteral("1"), QStringLiteral("All operations failed"),
                                               QStringLiteral(R"([{"sCode":"%1","sMsg":"%2"}])")
                                                   .arg(fault.second.first, fault.second.second)
                                                   .toUtf8()));
            }
            if (!o || o->state != u"live")
                return Reply::json(okxEnvelope(QStringLiteral("1"), QStringLiteral("All operations failed"),
                                               R"([{"sCode":"51503","sMsg":"Order modification failed as the order does not exist"}])"));
            if (!field(a, "newPx").isEmpty())
                o->px = field(a, "newPx");
            if (!field(a, "newTpTriggerPx").isEmpty())
                o->tpTriggerPx = field(a, "newTpTriggerPx") == u"0" ? QString() : field(a, "newTpTriggerPx");
            if (!field(a, "newSlTriggerPx").isEmpty())
                o->slTriggerPx = field(a, "newSlTriggerPx") == u"0" ? QString() : field(a, "newSlTriggerPx");
            if (auto it = a.find("attachAlgoOrds"); it != a.end() && it->value().is_array() && !it->value().get_array().empty()
                && it->value().get_array().front().is_object()) {
                // The first pass only checks the names, so no leg is changed when a later one
                // turns out to be refused.
                for (const bj::value& entry : it->value().get_array()) {
                    if (!entry.is_object())
                        continue;
                    const bj::object& leg = entry.get_object();
                    // A named attached order that is not (or no longer) the order's own is refused.
                    const QString named = !field(leg, "attachAlgoId").isEmpty() ? field(leg, "attachAlgoId")
                                                                                : field(leg, "attachAlgoClOrdId");
                    // A leg without a name passes. refuseNamedAttachedOrders refuses even the
                    // right id, which lets a case act out attached orders that have gone.
                    if (!named.isEmpty() && (named != o->attachAlgoId || refuseNamedAttachedOrders))
                        return Reply::json(okxEnvelope(
                            QStringLiteral("1"), QStringLiteral("All operations failed"),
                            QStringLiteral(R"([{"ordId":"%1","sCode":"51527","sMsg":"Order modification failed. At least 1 of the attached TP/SL orders does not exist."}])")
                                .arg(o->ordId)
                                .toUtf8()));
                }
                // The second pass applies the legs in turn, so where two entries set the same side
                // the later one stands.
                for (const bj::value& entry : it->value().get_array()) {
                    if (!entry.is_object())
                        continue;
                    const bj::object& leg = entry.get_object();
                    // A limit take-profit is held by its price alone: kind limit with price 120
                    // stores 120 and clears the trigger. A price of 0 does not count as a limit
                    // and falls to the trigger branch.
                    if (field(leg, "newTpOrdKind") == u"limit" && field(leg, "newTpOrdPx") != u"0") {
                        o->tpOrdKind = QStringLiteral("limit");
                        o->tpOrdPx = field(leg, "newTpOrdPx");
                        o->tpTriggerPx.clear();
                    } else if (!field(leg, "newTpTriggerPx").isEmpty()) {
                        // A trigger turns the take-profit back into the conditional kind. The
                        // value 0 removes it altogether, since the limit price is cleared as well.
                        o->tpTriggerPx = field(leg, "newTpTriggerPx") == u"0" ? QString() : field(leg, "newTpTriggerPx");
                        o->tpOrdKind.clear();
                        o->tpOrdPx.clear();
                    }
                    if (!field(leg, "newSlTriggerPx").isEmpty())
                        o->slTriggerPx = field(leg, "newSlTriggerPx") == u"0" ? QString() : field(leg, "newSlTriggerPx");
                }
                // An order that gains its first leg gets an attached id, without which
                // recordJson() would not list the legs. The id stays when the legs are removed
                // later.
                if (o->attachAlgoId.isEmpty() && (!o->tpTriggerPx.isEmpty() || !o->tpOrdPx.isEmpty() || !o->slTriggerPx.isEmpty()))
                    o->attachAlgoId = QStringLiteral("att") + QString::number(m_nextOrdId++);
            }
            pushOrder(*o);
            return Reply::json(okxEnvelope(QStringLiteral("0"), QString(),
                                           QStringLiteral(R"([{"ordId":"%1","sCode":"0","sMsg":""}])").arg(o->ordId).toUtf8()));
        });
    };
    amendRoute(QStringLiteral("/api/v5/trade/amend-order"), false);
    amendRoute(QStringLiteral("/api/v5/trade/amend-algos"), true);

    // The position mode comes from the account; the other values are the same for every key.
    signedRoute(QStringLiteral("/api/v5/account/config"), [this](const QString& key, const Request&) {
        return Reply::json(okxEnvelope(QStringLiteral("0"), QString(),
                                       QStringLiteral(R"([{"uid":"77","acctLv":"2","posMode":"%1"}])")
                                           .arg(m_accounts.at(key).posMode)
                                           .toUtf8()));
    });
    signedRoute(QStringLiteral("/api/v5/account/set-leverage"), [this](const QString&, const Request& r) {
        // Kept before the check, so refused requests are recorded too.
        leverageBodies.append(r.body);
        const auto v = parseValue(r.body);
        // toInt() gives 0 for text that is not a whole number, so a missing lever, 0 and 2.5 are
        // all refused.
        if (!v || !v->is_object() || field(v->get_object(), "lever").toInt() < 1)
            return Reply::json(okxEnvelope(QStringLiteral("51000"), QStringLiteral("Parameter lever error")));
        // Echoes the request as the result. No leverage is stored, and the orders go on reporting
        // 10.
        return Reply::json(okxEnvelope(QStringLiteral("0"), QString(), '[' + r.body + ']'));
    });
    // Registered without the signature check, as public data. Any type other than SWAP is answered
    // from the spot list, and an empty instId returns the whole list.
    rest.route(QStringLiteral("/api/v5/public/instruments"), [this](const Request& r) {
        const QString type = r.query.queryItemValue(QStringLiteral("instType"));
        const QString instId = r.query.queryItemValue(QStringLiteral("instId"));
        const auto all = parseValue(type == u"SWAP" ? swapInstruments : spotInstruments);
        bj::array out;
        if (all && all->is_array())
            for (const bj::value& i : all->get_array())
                if (i.is_object() && (instId.isEmpty() || field(i.get_object(), "instId") == instId))
                    out.push_back(i);
        return Reply::json(okxEnvelope(QStringLiteral("0"), QString(), dump(out)));
    });

    // The open lists: the scripted records of the account and the ledger's live orders.
    auto pending = [this, signedRoute](const QString& path, bool algo) {
        signedRoute(path, [this, algo](const QString& key, const Request& r) {
            const QString instType = r.query.queryItemValue(QStringLiteral("instType"));
            const QString ordType = r.query.queryItemValue(QStringLiteral("ordType"));
            // Conditional orders are listed one order type at a time, so that query has to name
            // the type.
            if ((instType != u"SWAP" && instType != u"SPOT") || (algo && ordType.isEmpty()))
                return Reply::json(okxEnvelope(QStringLiteral("51000"), QStringLiteral("Parameter error")));
            const Account& a = m_accounts.at(key);
            // Stays an empty list when the account has nothing scripted for the requested
            // conditional type.
            QByteArray scripted = "[]";
            if (!algo)
                scripted = a.ordersPending;
            else if (auto it = a.algoPending.find(ordType); it != a.algoPending.end())
                scripted = it->second;
            bj::array out;
            // A scripted record that names no instType is listed under both SWAP and SPOT.
            // Scripted text that is not a list adds nothing.
            if (auto s = parseValue(scripted); s && s->is_array())
                for (const bj::value& v : s->get_array())
                    if (v.is_object() && (field(v.get_object(), "instType").isEmpty() || field(v.get_object(), "instType") == instType))
                        out.push_back(v);
            // A live order drops out of this list as soon as its state changes. The record goes
            // through recordJson() and back, so it matches the pushed form; that text always
            // parses, hence the unchecked dereference.
            for (const LedgerOrder& o : m_ledger)
                if (o.apiKey == key && o.algo == algo && o.instType == instType && o.state == u"live"
                    && (!algo || o.ordType == ordType))
                    out.push_back(*parseValue(recordJson(o)));
            return Reply::json(okxEnvelope(QStringLiteral("0"), QString(), dump(out)));
        });
    };
    pending(QStringLiteral("/api/v5/trade/orders-pending"), false);
    pending(QStringLiteral("/api/v5/trade/orders-algo-pending"), true);
    // The ended orders: the scripted history, then what the ledger holds filled or cancelled.
    signedRoute(QStringLiteral("/api/v5/trade/orders-history"), [this](const QString& key, const Request& r) {
        const QString instType = r.query.queryItemValue(QStringLiteral("instType"));
        if (instType != u"SWAP" && instType != u"SPOT")
            return Reply::json(okxEnvelope(QStringLiteral("51000"), QStringLiteral("Parameter error")));
        bj::array out;
        if (auto s = parseValue(m_accounts.at(key).ordersHistory); s && s->is_array())
            for (const bj::value& v : s->get_array())
                if (v.is_object() && (field(v.get_object(), "instType").isEmpty() || field(v.get_object(), "instType") == instType))
                    out.push_back(v);
        // Any state other than live counts as ended, including one set by hand through
        // setOrderState(). An ordinary order is thus in the open list or in this one, not in both.
        // Conditional orders are left out.
        for (const LedgerOrder& o : m_ledger)
            if (o.apiKey == key && !o.algo && o.instType == instType && o.state != u"live")
                out.push_back(*parseValue(recordJson(o)));
        return Reply::json(okxEnvelope(QStringLiteral("0"), QString(), dump(out)));
    });
}

} // namespace morvi::test
