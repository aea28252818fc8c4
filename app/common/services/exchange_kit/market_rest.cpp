/*
 * Shared helpers for talking to exchanges. Some read loosely typed values and settings, falling
 * back to a default where one is defined; others check symbols and prepare base addresses, time
 * ranges and subscription messages for sending. The rest put results into common shapes: key
 * checks, cancel verdicts, tickers, balances and depth books. No state is kept here; the market
 * mode is read from ConfigService at each call.
 */
#include "common/services/exchange_kit/market_rest.h"

#include <cmath>
#include <limits>

#include <QDebug>

#include "common/models/trade_platform.h"
#include "common/services/config_service.h"
#include "common/services/exchange_reply.h"
#include "common/services/market_data/depth_book_model.h"
#include "global/service_registry.h"

namespace morvi::exchange_kit {

bj::string jsonText(QStringView s)
{
    // The length passed on is that of the UTF-8 bytes, which exceeds the character count for
    // non-ASCII text.
    const QByteArray t = s.toUtf8();
    return bj::string(t.constData(), std::size_t(t.size()));
}

// Missing, unreadable and non-numeric values all give 0, so a caller cannot tell them from a real
// 0.
qint64 wholeNumber(const bj::value* v, bool decimalText)
{
    if (!v)
        return 0;
    if (v->is_int64())
        return v->get_int64();
    // Values above the signed range are held at its maximum instead of wrapping to a negative
    // number.
    if (v->is_uint64())
        return qint64(std::min<quint64>(v->get_uint64(), quint64(std::numeric_limits<qint64>::max())));
    // Infinity and NaN have no integer value, so they are caught before the cast; other fractions
    // are cut toward zero.
    if (v->is_double())
        return std::isfinite(v->get_double()) ? qint64(v->get_double()) : 0;
    if (v->is_string()) {
        const QString t = exchange::text(v);
        bool ok = false;
        const qint64 n = t.toLongLong(&ok);
        if (ok)
            return n;
        // Text that is no plain integer counts only when decimalText is set: "12.7" then gives 12,
        // otherwise 0.
        if (!decimalText)
            return 0;
        const double d = t.toDouble(&ok);
        return ok && std::isfinite(d) ? qint64(d) : 0;
    }
    return 0;
}

QString currentMarketMode()
{
    auto* config = tryFind<ConfigService>();
    // Without a ConfigService the mode reads as Futures, so isFuturesMarketMode is then true.
    return config ? config->marketMode().value() : QStringLiteral("Futures");
}

bool isFuturesMarketMode()
{
    return currentMarketMode() == QLatin1String("Futures");
}

QString catalogueValueOr(const QString& catalogueKey, const char* platform, const char* fallback)
{
    // A lookup that throws a standard exception and one that gives blank text both end at the
    // fallback. restBaseOf has no such guard, so there an exception reaches the caller.
    try {
        const QString value = TradePlatform::getPlatformValue(catalogueKey, QString::fromLatin1(platform)).trimmed();
        if (!value.isEmpty())
            return value;
    } catch (const std::exception&) {
    }
    return QString::fromLatin1(fallback);
}

Json keyCheckSuccess(const bj::object& data)
{
    bj::object out;
    // Status 0 marks success and 1 failure; only the success form carries data.
    out["status"] = 0;
    out["message"] = "";
    out["data"] = data;
    return Json(std::move(out));
}

Json keyCheckFailure(const QString& message)
{
    bj::object out;
    out["status"] = 1;
    out["message"] = jsonText(message);
    return Json(std::move(out));
}

Json permissionCheckResult(int status, const QString& message, bool trading, bool withdrawals)
{
    bj::object out;
    out["status"] = status;
    out["message"] = jsonText(message);
    // The single trading flag fills both the spot/margin and the futures field, so this result
    // cannot report them separately.
    out["enableSpotAndMarginTrading"] = trading;
    out["enableFutures"] = trading;
    out["enableWithdrawals"] = withdrawals;
    return Json(std::move(out));
}

JsonObject cancelVerdict(bool success, const QString& message, bool unknown)
{
    JsonObject o;
    o["success"] = success;
    o["message"] = jsonText(message);
    // The key is written only for an unknown outcome; otherwise it is absent, not empty.
    if (unknown)
        o["__delivery"] = "unknown";
    return o;
}

bool hasOnlySymbolCharacters(QStringView s)
{
    for (QChar c : s)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'-' && c != u'_')
            return false;
    return true;
}

bool isMarketSymbol(QStringView s)
{
    return !s.isEmpty() && s.size() <= 64 && hasOnlySymbolCharacters(s);
}

QString restBaseOf(const char* catalogueKey, const char* platform)
{
    QString base =
        TradePlatform::getPlatformValue(QString::fromLatin1(catalogueKey), QString::fromLatin1(platform)).trimmed();
    // Removes all trailing slashes, so a path that starts with one can be appended without
    // doubling it.
    while (base.endsWith(u'/'))
        base.chop(1);
    return base;
}

void addKlineRange(QMap<QString, QString>& query, const TradePlatformService::KlineRange& range, const char* startKey,
                   const char* endKey, qint64 unitMs)
{
    // A bound that is absent, zero or negative leaves its key out of the query. unitMs must not be
    // 0; with 1000, a time of 1700000000999 ms is sent as 1700000000, the remainder being dropped.
    if (range.startTime && *range.startTime > 0)
        query[QString::fromLatin1(startKey)] = QString::number(*range.startTime / unitMs);
    if (range.endTime && *range.endTime > 0)
        query[QString::fromLatin1(endKey)] = QString::number(*range.endTime / unitMs);
}

std::shared_ptr<DepthBookModel> depthBookOf(const QString& symbol, const bj::value* bids, const bj::value* asks,
                                            const char* updateIdKey, const bj::value* updateId, const char* exchange)
{
    bj::object book;
    book["symbol"] = jsonText(symbol);
    // A side that is missing or not an array becomes an empty array, so the model is given both
    // sides in every case.
    book["bids"] = bids && bids->is_array() ? *bids : bj::value(bj::array());
    book["asks"] = asks && asks->is_array() ? *asks : bj::value(bj::array());
    if (updateId)
        book[updateIdKey] = *updateId;
    QString error;
    const auto model = DepthBookModel::fromJson(Json(std::move(book)), symbol, updateIdKey, &error);
    if (!model) {
        qDebug().noquote() << QString::fromLatin1(exchange) + QStringLiteral(" depth error: ") + error;
        // Callers get a null pointer when the book cannot be read; the reason goes only to the
        // debug log.
        return {};
    }
    return std::make_shared<DepthBookModel>(model->normalizedSorted());
}

Json opMessageOf(const Json& message, bool withRequestId)
{
    const auto* o = message.if_object();
    if (!o)
        return message;
    const QString method = exchange::text(*o, "method").toUpper();
    const auto* params = exchange::field(*o, "params");
    // A message without a method or a non-empty params array is returned unchanged. Otherwise
    // {"method":"SUBSCRIBE","params":["a"]} becomes {"op":"subscribe","args":["a"]}.
    if (method.isEmpty() || !params || !params->is_array() || params->get_array().empty())
        return message;
    bj::object out;
    out["op"] = method == QLatin1String("UNSUBSCRIBE") ? "unsubscribe" : "subscribe";
    out["args"] = params->get_array();
    if (withRequestId)
        if (const auto* id = exchange::field(*o, "id"); id && !id->is_null())
            out["req_id"] = id->is_string() ? id->get_string() : jsonText(exchange::text(id));
    return Json(std::move(out));
}

Json tickerJson(const TickerRow& r)
{
    bj::object row;
    row["symbol"] = jsonText(r.symbol);
    row["mode"] = jsonText(r.mode);
    row["priceChangePercent"] = r.priceChangePercent;
    row["highPrice"] = r.highPrice;
    row["lowPrice"] = r.lowPrice;
    // An unknown volume is written as null, which keeps the key present and distinct from a traded
    // volume of 0.
    row["volume"] = r.volume ? bj::value(*r.volume) : bj::value();
    row["quoteVolume"] = r.quoteVolume ? bj::value(*r.quoteVolume) : bj::value();
    row["lastPrice"] = r.lastPrice;
    return Json(std::move(row));
}

Json balanceRow(const QString& asset, double amount)
{
    bj::object row;
    row["asset"] = jsonText(asset);
    row["amount"] = amount;
    return row;
}

} // namespace morvi::exchange_kit
