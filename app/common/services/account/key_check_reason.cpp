/*
 * Turns an exchange's refusal into the sentence shown to the user. fromReply picks a code and a
 * message out of the JSON answer and hands them to describe, which asks knownReasonKey for a
 * translated meaning and otherwise shows the exchange's own words. Nothing is kept between calls.
 */
#include "common/services/account/key_check_reason.h"

#include <initializer_list>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"

namespace morvi::KeyCheckReason {

namespace {

// One row of the lookup table. The platform must be written in upper case, because the lookup
// upper-cases its input, and the code is compared as exact text, minus sign included.
struct Known
{
    const char* platform;
    const char* code;
    const char* key;
};

// The refusals a key check meets, by each exchange's own codes.
constexpr Known kKnown[] = {
    {"BINANCE", "-1022", "key_check_signature_invalid"},
    {"BINANCE", "-2014", "key_check_api_key_invalid"},
    {"BINANCE", "-2015", "key_check_key_ip_or_permission_refused"},
    {"BINANCE", "-1021", "key_check_timestamp_refused"},
    {"BYBIT", "10003", "key_check_api_key_invalid"},
    {"BYBIT", "33004", "key_check_api_key_invalid"},
    {"BYBIT", "10004", "key_check_signature_invalid"},
    {"BYBIT", "10002", "key_check_timestamp_refused"},
    {"BYBIT", "10010", "key_check_ip_not_allowed"},
    {"OKX", "50111", "key_check_api_key_invalid"},
    {"OKX", "50119", "key_check_api_key_invalid"},
    {"OKX", "50113", "key_check_signature_invalid"},
    {"OKX", "50105", "key_check_passphrase_invalid"},
    {"OKX", "50102", "key_check_timestamp_refused"},
    {"OKX", "50110", "key_check_ip_not_allowed"},
    {"BITGET", "40006", "key_check_api_key_invalid"},
    {"BITGET", "40037", "key_check_api_key_invalid"},
    {"BITGET", "40009", "key_check_signature_invalid"},
    {"BITGET", "40012", "key_check_passphrase_invalid"},
    {"BITGET", "40008", "key_check_timestamp_refused"},
    {"BITGET", "40018", "key_check_ip_not_allowed"},
};

// Returns the first member that is there and not null, in the order of the keys. An empty string
// counts as present and ends the search. The pointer refers into the object and lives no longer
// than it.
const boost::json::value* firstPresent(const boost::json::object& o, std::initializer_list<const char*> keys)
{
    for (const char* k : keys) {
        auto it = o.find(k);
        if (it != o.end() && !it->value().is_null())
            return &it->value();
    }
    return nullptr;
}

// Brings codes to one textual form, so the number 10003 and the string "10003" match the same row.
// Booleans, arrays and objects give an empty text.
QString plain(const boost::json::value* v)
{
    if (!v)
        return {};
    switch (v->kind()) {
    case boost::json::kind::string:
        return QString::fromUtf8(v->get_string().data(), qsizetype(v->get_string().size())).trimmed();
    case boost::json::kind::int64: return QString::number(v->get_int64());
    case boost::json::kind::uint64: return QString::number(v->get_uint64());
    // 17 significant digits keep a double exact, and a whole value prints without a fraction:
    // 10003.0 becomes "10003".
    case boost::json::kind::double_: return QString::number(v->get_double(), 'g', 17);
    default: return {};
    }
}

} // namespace

QString knownReasonKey(const QString& platform, const QString& code, const QString& message)
{
    const QString p = platform.trimmed().toUpper();
    const QString c = code.trimmed();
    if (p == u"HTX" && c == u"api-signature-not-valid") {
        // One code for every signing refusal; the message tells which.
        const QString m = message.toLower();
        // The order decides when a message names both: the access key wins over the timestamp, and
        // the signature is what remains.
        if (m.contains(QLatin1String("access key")))
            return QStringLiteral("key_check_api_key_invalid");
        if (m.contains(QLatin1String("timestamp")))
            return QStringLiteral("key_check_timestamp_refused");
        return QStringLiteral("key_check_signature_invalid");
    }
    // Platform and code must both match, since the same code could mean something else at another
    // exchange.
    for (const Known& k : kKnown)
        if (p == QLatin1String(k.platform) && c == QLatin1String(k.code))
            return QString::fromLatin1(k.key);
    return {};
}

QString describe(const QString& platform, const QString& code, const QString& message)
{
    const QString c = code.trimmed();
    const QString m = message.trimmed();
    if (c.isEmpty() && m.isEmpty())
        return lookUpText(QStringLiteral("verify_failed"));
    // Code "50111" with message "Invalid key" gives "50111: Invalid key"; if one of them is empty,
    // the other stands alone.
    const QString exchangeText = c.isEmpty() ? m : m.isEmpty() ? c : c + QStringLiteral(": ") + m;
    const TextParams params{{QStringLiteral("platform"), TradePlatform::displayName(platform)}, {QStringLiteral("detail"), exchangeText}};
    const QString key = knownReasonKey(platform, c, m);
    if (key.isEmpty())
        return lookUpTextWithParams(QStringLiteral("key_check_refused_by_exchange"), params);
    // The known meaning is added to the exchange's text and does not replace it, so the raw code
    // stays available to the message.
    return lookUpTextWithParams(QStringLiteral("key_check_refused_known"),
                                TextParams(params) << qMakePair(QStringLiteral("reason"), lookUpText(key)));
}

QString fromReply(const QString& platform, const boost::json::object& reply)
{
    // Exchanges name these fields differently. If an answer has both "retCode" and "code", the one
    // listed first is used; if none is there, describe falls back to its general failure text.
    const QString code = plain(firstPresent(reply, {"retCode", "err-code", "err_code", "code"}));
    const QString message = plain(firstPresent(reply, {"retMsg", "err-msg", "err_msg", "msg", "message", "errMessage"}));
    return describe(platform, code, message);
}

} // namespace morvi::KeyCheckReason
