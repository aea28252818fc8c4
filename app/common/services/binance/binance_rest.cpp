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

const bj::value* field(const bj::object& o, std::string_view key)
{
    auto it = o.find(key);
    return it == o.end() ? nullptr : &it->value();
}

QString text(const bj::value* v)
{
    if (!v)
        return {};
    switch (v->kind()) {
    case bj::kind::string: return QString::fromUtf8(v->get_string().data(), qsizetype(v->get_string().size())).trimmed();
    case bj::kind::int64: return QString::number(v->get_int64());
    case bj::kind::uint64: return QString::number(v->get_uint64());
    case bj::kind::double_: return QString::number(v->get_double(), 'g', 17);
    case bj::kind::bool_: return v->get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    default: return {};
    }
}

QString text(const bj::object& o, std::string_view key)
{
    return text(field(o, key));
}

std::optional<double> toDouble(const bj::value& v)
{
    switch (v.kind()) {
    case bj::kind::int64: return double(v.get_int64());
    case bj::kind::uint64: return double(v.get_uint64());
    case bj::kind::double_: return v.get_double();
    case bj::kind::string: return numberFromText(view(v.get_string()));
    default: return std::nullopt;
    }
}

std::optional<double> parseDouble(const bj::value* v)
{
    if (!v || v->is_null())
        return std::nullopt;
    return toDouble(*v);
}

std::optional<double> finiteNumber(const bj::value* v)
{
    const auto d = parseDouble(v);
    if (!d || !std::isfinite(*d))
        return std::nullopt;
    return d;
}

std::optional<qint64> toInt(const bj::value* v)
{
    if (!v)
        return std::nullopt;
    switch (v->kind()) {
    case bj::kind::int64: return v->get_int64();
    case bj::kind::uint64: return qint64(v->get_uint64());
    case bj::kind::double_:
        if (!std::isfinite(v->get_double()))
            return std::nullopt;
        return qint64(std::trunc(v->get_double()));
    case bj::kind::string: {
        bool ok = false;
        const qint64 n = text(v).toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    default: return std::nullopt;
    }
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

std::optional<bj::value> parse(QByteArrayView bytes)
{
    boost::system::error_code ec;
    bj::value v = bj::parse(bj::string_view(bytes.data(), std::size_t(bytes.size())), ec);
    if (ec)
        return std::nullopt;
    return v;
}

bj::value decodeWsPayload(const QByteArray& data, bool isText)
{
    if (!isText) {
        // Bytes count only when they are strict UTF-8.
        const QString s = QString::fromUtf8(data);
        if (s.toUtf8() != data)
            return bj::value(bj::string_view(data.constData(), std::size_t(data.size())));
    }
    if (auto v = parse(data))
        return std::move(*v);
    return bj::value(bj::string_view(data.constData(), std::size_t(data.size())));
}

std::optional<bj::object> userEventPayload(const bj::value& payload)
{
    const auto* o = payload.if_object();
    if (!o)
        return std::nullopt;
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

QString scrub(QString out, const QStringList& secrets)
{
    for (const QString& s : secrets) {
        if (s.size() >= 4)
            out.replace(s, QStringLiteral("***"));
    }
    return redactUrlQueries(out);
}

QString toQString(const bj::value& v)
{
    const std::string s = bj::serialize(v);
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

bj::value errorBody(const HttpRequestError& error)
{
    if (!error.response)
        return nullptr;
    const QByteArray body = error.response->body.toUtf8();
    if (auto v = parse(body); v && !v->is_null())
        return std::move(*v);
    if (body.isEmpty())
        return nullptr;
    return bj::string(body.constData(), std::size_t(body.size()));
}

} // namespace morvi::binance
