/*
 * Builds and signs the query strings of account calls, and reads loosely typed replies and errors
 * into plain values. Parameters pass through buildSortedQuery, and the resulting text goes to
 * signQuery, so the caller can put in the URL the same text that was signed. The field readers
 * accept a missing field and answer 0, false or nothing instead of failing, which lets callers
 * chain them without checks.
 */
#include "common/services/binance/binance_rest.h"

#include <cmath>

#include <QDateTime>
#include <QRegularExpression>

#include "common/i18n/translation.h"
#include "common/services/http_service.h"
#include "common/services/exchange_signing.h"

namespace morvi::binance {

QString buildSortedQuery(const SignedParams& params)
{
    QByteArray out;
    out.reserve(256);
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        // Trimming only decides whether a pair is left out. A kept value is encoded untrimmed, so
        // " 5" goes out as "%205".
        if (it.value().trimmed().isEmpty())
            continue;
        if (!out.isEmpty())
            out += '&';
        appendPercentEncoded(out, it.key().toUtf8());
        out += '=';
        appendPercentEncoded(out, it.value().toUtf8());
    }
    return QString::fromLatin1(out);
}

void signQueryUtf8(const QByteArray& query, const QByteArray& secret, char out[64])
{
    // Each thread reuses its own hash object, so two threads signing at once do not share its
    // state.
    thread_local HmacSha256 hmac;
    hmac.signHex(secret, query, out);
}

QString signQuery(const QString& query, const QString& secret)
{
    char hex[64];
    signQueryUtf8(query.toUtf8(), secret.toUtf8(), hex);
    return QString::fromLatin1(hex, 64);
}

QString resolveApiError(const bj::value& reply)
{
    if (const auto* o = reply.if_object(); o && (o->contains("code") || o->contains("msg"))) {
        return lookUpTextWithParams(QStringLiteral("binance_error_with_code_message"),
                                    {{QStringLiteral("code"), text(*o, "code")}, {QStringLiteral("msg"), text(*o, "msg")}})
            .trimmed();
    }
    return lookUpText(QStringLiteral("binance_api_request_failed"));
}

qint64 parseTimeToInt(const bj::value* v)
{
    if (!v || v->is_null())
        return 0;
    if (v->is_int64() || v->is_uint64() || v->is_double())
        return toInt(v).value_or(0);
    const QString t = text(v);
    if (t.isEmpty())
        return 0;
    bool ok = false;
    const qint64 n = t.toLongLong(&ok);
    if (ok)
        return n;
    // Text that is no whole number is tried as an ISO date: "1970-01-01T00:00:01Z" gives 1000.
    // Text that fits neither form gives 0, the same answer as a missing field.
    QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(t, Qt::ISODate);
    return dt.isValid() ? dt.toMSecsSinceEpoch() : 0;
}

bool resolveBool(const bj::value* v)
{
    if (v && v->is_bool())
        return v->get_bool();
    if (v && (v->is_int64() || v->is_uint64() || v->is_double()))
        return toDouble(*v).value_or(0) != 0;
    const QString t = text(v).toLower();
    return t == QLatin1String("true") || t == QLatin1String("1");
}

std::optional<bj::object> userEventPayload(const bj::value& payload)
{
    const auto* o = payload.if_object();
    if (!o)
        return std::nullopt;
    // An "event" that is not an object is ignored, and the outer map then counts as the event.
    if (const auto* ev = field(*o, "event"); ev && ev->is_object())
        return ev->get_object();
    return *o;
}

bool isValidSymbol(const QString& symbol)
{
    // Letters and digits of any script (the exchange lists a few non-Latin symbols), "_", "." and "-".
    static const QRegularExpression re(QStringLiteral("^[\\p{L}\\p{N}_.-]{1,32}$"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re.match(symbol).hasMatch();
}

bool isValidClientId(const QString& id)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9.:/_-]{1,36}$"));
    return re.match(id).hasMatch();
}

bj::value errorBody(const HttpRequestError& error)
{
    if (!error.response)
        return nullptr;
    const QByteArray body = error.response->body.toUtf8();
    // A body holding the JSON literal null is not returned as null: it falls through and comes
    // back as the text "null".
    if (auto v = parse(body); v && !v->is_null())
        return std::move(*v);
    if (body.isEmpty())
        return nullptr;
    return bj::string(body.constData(), std::size_t(body.size()));
}

} // namespace morvi::binance
