// The fake Bybit's account ledger: orders, positions and the lists that read them, paged by cursor.
#include <QUrlQuery>

#include <boost/json.hpp>

#include "global/clock.h"
#include "support/fake_bybit.h"

namespace morvi::test {

namespace bj = boost::json;

namespace {

QString num(double v)
{
    QString t = QString::number(v, 'f', 8);
    while (t.contains(u'.') && (t.endsWith(u'0') || t.endsWith(u'.')))
        t.chop(1);
    return t;
}

bool settledIn(const QString& symbol, const QString& category, const QString& settleCoin)
{
    if (category != u"linear" || settleCoin.isEmpty())
        return true;
    return symbol.endsWith(settleCoin);
}

// One page of the items; the cursor is the offset of the next page.
QByteArray page(const QList<QByteArray>& items, const FakeHttpServer::Request& r, const QString& category)
{
    const int limit = std::clamp(r.query.queryItemValue(QStringLiteral("limit")).toInt(), 1, 200);
    const int offset = std::max(0, r.query.queryItemValue(QStringLiteral("cursor")).toInt());
    QList<QByteArray> slice = items.mid(offset, limit);
    const QString next = offset + limit < items.size() ? QString::number(offset + limit) : QString();
    QByteArray list;
    for (const QByteArray& i : slice)
        list += (list.isEmpty() ? "" : ",") + i;
    return QStringLiteral(R"({"category":"%1","nextPageCursor":"%2","list":[)").arg(category, next).toUtf8() + list + "]}";
}

} // namespace

bool FakeBybit::LedgerOrder::live() const
{
    return status == u"New" || status == u"PartiallyFilled" || status == u"Untriggered";
}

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
    o["avgPrice"] = cumExecQty > 0 ? num(price).toStdString() : "";
    o["triggerPrice"] = num(triggerPrice).toStdString();
    o["triggerDirection"] = triggerDirection;
    o["stopOrderType"] = stopOrderType.toStdString();
    o["reduceOnly"] = reduceOnly;
    o["closeOnTrigger"] = false;
    o["positionIdx"] = positionIdx;
    o["timeInForce"] = orderType == u"Market" ? "IOC" : "GTC";
    o["takeProfit"] = "";
    o["stopLoss"] = "";
    o["createdTime"] = QString::number(createdTime).toStdString();
    o["updatedTime"] = QString::number(updatedTime ? updatedTime : createdTime).toStdString();
    return QByteArray::fromStdString(bj::serialize(o));
}

QByteArray FakeBybit::LedgerPosition::toJson() const
{
    bj::object o;
    o["positionIdx"] = positionIdx;
    o["symbol"] = symbol.toStdString();
    o["side"] = size == 0 ? "" : side.toStdString();
    o["size"] = num(std::abs(size)).toStdString();
    o["avgPrice"] = num(avgPrice).toStdString();
    o["markPrice"] = num(markPrice > 0 ? markPrice : avgPrice).toStdString();
    o["positionValue"] = num(std::abs(size) * avgPrice).toStdString();
    o["leverage"] = num(leverage).toStdString();
    o["tradeMode"] = 0;
    o["positionIM"] = num(std::abs(size) * avgPrice / std::max(1.0, leverage)).toStdString();
    o["positionMM"] = num(std::abs(size) * avgPrice * 0.005).toStdString();
    o["unrealisedPnl"] = "0";
    o["liqPrice"] = "";
    o["takeProfit"] = "";
    o["stopLoss"] = "";
    o["createdTime"] = "1700000000000";
    o["updatedTime"] = "1700000000000";
    return QByteArray::fromStdString(bj::serialize(o));
}

QString FakeBybit::addOrder(LedgerOrder o)
{
    if (o.orderId.isEmpty())
        o.orderId = QStringLiteral("bb-%1").arg(++m_nextOrderId);
    if (o.createdTime == 0)
        o.createdTime = serverTimeMs();
    orders.append(o);
    return o.orderId;
}

FakeHttpServer::Reply FakeBybit::orderList(const Request& r, bool history) const
{
    QString key;
    if (auto bad = checkSigned(r, &key))
        return *bad;
    const QString category = r.query.queryItemValue(QStringLiteral("category"));
    if (category.isEmpty())
        return Reply::json(bybitEnvelope(10001, QStringLiteral("params error: category")));
    const QString settle = r.query.queryItemValue(QStringLiteral("settleCoin"));
    const QString symbol = r.query.queryItemValue(QStringLiteral("symbol"));
    const QString linkId = QUrl::fromPercentEncoding(r.query.queryItemValue(QStringLiteral("orderLinkId"), QUrl::FullyEncoded).toUtf8());
    const QString orderId = r.query.queryItemValue(QStringLiteral("orderId"));
    // The realtime path answers live orders, or any order asked by id; history the ended ones.
    const bool byId = !linkId.isEmpty() || !orderId.isEmpty();
    QList<QByteArray> items;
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
    if (category.isEmpty() || (category == u"linear" && settle.isEmpty() && r.query.queryItemValue(QStringLiteral("symbol")).isEmpty()))
        return Reply::json(bybitEnvelope(10001, QStringLiteral("params error: symbol or settleCoin")));
    QList<QByteArray> items;
    for (const LedgerPosition& p : positions)
        if (p.apiKey == key && p.category == category && settledIn(p.symbol, category, settle))
            items << p.toJson();
    return Reply::json(bybitEnvelope(0, QStringLiteral("OK"), page(items, r, category)));
}

FakeHttpServer::Reply FakeBybit::rawList(const Request& r, const QMap<QString, QList<QByteArray>>& items) const
{
    QString key;
    if (auto bad = checkSigned(r, &key))
        return *bad;
    const QString category = r.query.queryItemValue(QStringLiteral("category"));
    QList<QByteArray> mine;
    for (const QByteArray& i : items.value(key)) {
        const auto v = bj::parse(std::string_view(i.constData(), std::size_t(i.size())));
        const auto* c = v.as_object().if_contains("category");
        if (!c || (c->is_string() && QString::fromStdString(std::string(c->get_string())) == category))
            mine << i;
    }
    return Reply::json(bybitEnvelope(0, QStringLiteral("OK"), page(mine, r, category)));
}

void FakeBybit::installAccountRoutes()
{
    rest.route(QStringLiteral("/v5/order/realtime"), [this](const Request& r) { return orderList(r, false); });
    rest.route(QStringLiteral("/v5/order/history"), [this](const Request& r) { return orderList(r, true); });
    rest.route(QStringLiteral("/v5/position/list"), [this](const Request& r) { return positionList(r); });
    rest.route(QStringLiteral("/v5/position/closed-pnl"), [this](const Request& r) { return rawList(r, closedPnl); });
    rest.route(QStringLiteral("/v5/execution/list"), [this](const Request& r) { return rawList(r, executions); });
}

} // namespace morvi::test
