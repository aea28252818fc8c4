/*
 * Makes request ids for the spot trade socket and reads its reply frames: whether a frame answers
 * a request, whether it succeeded, which order ids it names and which text to show on failure. A
 * request's cid comes back in its reply, and isSpotOrderWsAck compares the two before the other
 * readers have a reply to judge. The readers work on parsed JSON alone; the only data kept between
 * calls are the last request id and two compiled patterns. A reply that is not an object reads as
 * a failure without an id.
 */
#include "common/services/htx/htx_spot_trade.h"

#include <algorithm>

#include <QRegularExpression>

#include "common/i18n/translation.h"
#include "global/clock.h"

namespace morvi::htx {

namespace {

const bj::value* firstOf(const bj::object& o, std::initializer_list<const char*> keys)
{
    for (const char* k : keys)
        if (const auto* v = field(o, k); v && !v->is_null())
            return v;
    return nullptr;
}

std::optional<qint64> intOf(const bj::value* v)
{
    if (!v || v->is_null())
        return std::nullopt;
    if (v->is_int64())
        return v->get_int64();
    if (v->is_uint64())
        return qint64(v->get_uint64());
    if (v->is_double())
        return qint64(v->get_double());
    // Texts are parsed as a whole: " 200 " gives 200, while an error name gives no number, so
    // isSpotOrderWsSuccess goes on to its next key.
    bool ok = false;
    const qint64 n = text(v).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

} // namespace

QString spotTradeRequestId()
{
    // Never the same id twice, even within one microsecond (or on a clock standing still): the
    // replies are told apart by it.
    static qint64 last = 0;
    // With the clock at 1000 and the last id also made at 1000, this one takes 1001; a clock set
    // back keeps counting up from the last value.
    const qint64 us = std::max(Clock::instance().epochUs(), last + 1);
    last = us;
    // Rounds down below zero too, where plain division would round towards zero: -1 µs gives ms -1
    // and rest 999999. A usual 1234567 gives "htx-spot-1234-234567".
    const qint64 ms = us >= 0 ? us / 1000 : (us - 999) / 1000;
    qint64 rest = us % 1'000'000;
    if (rest < 0)
        rest += 1'000'000;
    return QStringLiteral("htx-spot-") + QString::number(ms) + u'-' + QString::number(rest);
}

bool isSpotOrderWsSuccess(const bj::value& reply)
{
    const auto* o = reply.if_object();
    if (!o)
        return false;
    // The first code that reads as a number decides, so a code of 1001 fails the reply even beside
    // a status of "ok".
    for (const char* k : {"code", "err-code", "err_code"})
        if (const auto* v = field(*o, k); v && !v->is_null())
            if (const auto code = intOf(v))
                return *code == 0 || *code == 200;
    return text(*o, "status").trimmed().toLower() == QLatin1String("ok");
}

QString spotOrderWsMessage(const bj::value& reply)
{
    const auto* o = reply.if_object();
    if (!o)
        return lookUpText(QStringLiteral("htx_spot_trade_ws_request_failed"));
    const bj::value* m = firstOf(*o, {"message", "msg", "err-msg", "err_msg"});
    const bj::value* c = firstOf(*o, {"code", "err-code", "err_code"});
    const QString message = m ? text(m).trimmed() : QString();
    const QString code = c ? text(c).trimmed() : QString();
    // A code without a message is not shown by itself; it falls through to the generic text.
    if (!message.isEmpty() && !code.isEmpty())
        return message + QStringLiteral(" (code=") + code + u')';
    if (!message.isEmpty())
        return message;
    return lookUpText(QStringLiteral("htx_spot_trade_ws_request_failed"));
}

bool hasSpotCid(const bj::value& frame)
{
    const auto* o = frame.if_object();
    return o && !text(*o, "cid").trimmed().isEmpty();
}

bool isSpotOrderWsAck(const bj::value& frame, const QString& ch, const QString& cid)
{
    const auto* o = frame.if_object();
    if (!o)
        return false;
    if (const QString frameCid = text(*o, "cid").trimmed(); !frameCid.isEmpty())
        return frameCid == cid;
    const QString frameCh = text(*o, "ch").trimmed().toLower();
    // The channels are compared only when both are named, so a frame without a cid or channel can
    // still pass by its fields below.
    if (!frameCh.isEmpty() && !ch.isEmpty() && frameCh != ch.trimmed().toLower())
        return false;
    for (const char* k : {"status", "code", "err-code", "err_code", "message", "msg"})
        if (o->contains(k))
            return true;
    const auto* d = field(*o, "data");
    // Without any of the keys above, only a non-empty text or a map naming a result counts; a bare
    // list does not.
    if (d && d->is_string())
        return !text(d).trimmed().isEmpty();
    if (const auto* m = d ? d->if_object() : nullptr)
        for (const char* k : {"success", "failed", "orderId", "order-id", "id"})
            if (m->contains(k))
                return true;
    return false;
}

std::optional<QString> spotOrderIdOf(const bj::value& reply)
{
    const auto* o = reply.if_object();
    const auto* d = o ? field(*o, "data") : nullptr;
    if (!d)
        return std::nullopt;
    if (d->is_string() || d->is_number()) {
        const QString id = text(d).trimmed();
        return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    }
    if (const auto* m = d->if_object())
        for (const char* k : {"order-id", "order_id", "id"})
            if (const QString id = text(field(*m, k)).trimmed(); !id.isEmpty())
                return id;
    return std::nullopt;
}

std::set<QString> spotCancelIds(const bj::value* v)
{
    // Lists and maps recurse into this function, and the set keeps an id found twice once. A map
    // gives both its order id and its client order id, so one order can add two entries. The text
    // "12, 34 null" gives 12 and 34.
    std::set<QString> out;
    if (!v || v->is_null())
        return out;
    if (v->is_number()) {
        out.insert(text(v));
    } else if (v->is_string()) {
        static const QRegularExpression sep(QStringLiteral("[,\\s]+"));
        for (const QString& piece : text(v).split(sep, Qt::SkipEmptyParts))
            if (const QString t = piece.trimmed(); !t.isEmpty() && t.compare(QLatin1String("null"), Qt::CaseInsensitive) != 0)
                out.insert(t);
    } else if (v->is_array()) {
        for (const bj::value& e : v->get_array())
            out.merge(spotCancelIds(&e));
    } else if (const auto* m = v->if_object()) {
        for (const char* k : {"orderId", "order-id", "orderIds", "clientOrderId", "client-order-id", "clientOrderIds",
                              "clientOid", "client-oid", "algoId", "algo-order-id", "algoOrderId", "algoOrderIds", "id"})
            out.merge(spotCancelIds(field(*m, k)));
    }
    return out;
}

std::optional<int> spotAmountScaleFromError(const QString& message)
{
    const QString m = message.trimmed().toLower();
    if (!m.contains(QLatin1String("order amount precision error")) && !m.contains(QLatin1String("orderamountprecisionerror"))
        && !m.contains(QLatin1String("order-orderamount-precision-error")))
        return std::nullopt;
    // The backtick before the digits is optional: "scale: `2`" and "scale=2" both give 2, and
    // "scale: 18" is cut to 12.
    static const QRegularExpression scale(QStringLiteral("scale\\s*[:=]\\s*`?(\\d+)"));
    const QRegularExpressionMatch hit = scale.match(m);
    if (!hit.hasMatch())
        return std::nullopt;
    return std::min(hit.captured(1).toInt(), 12);
}

} // namespace morvi::htx
