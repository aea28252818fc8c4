#pragma once

#include <algorithm>
#include <memory>
#include <optional>

#include <QList>
#include <QMap>
#include <QString>
#include <QStringView>

#include <boost/json.hpp>

#include "common/services/market/trade_platform_service.h"
#include "global/json.h"

namespace morvi {
struct DepthBookModel;
}

// What the exchanges' REST requests and the readers of their answers share.
namespace morvi::exchange_kit {

namespace bj = boost::json;

// A JSON string of the UTF-8 text.
bj::string jsonText(QStringView s);

// A whole number: an integer as it is (above the int64 range, its largest), a finite double cut to
// its whole part, a text of a whole number; with `decimalText` also a decimal text cut. 0 otherwise.
qint64 wholeNumber(const bj::value* v, bool decimalText = false);

// The configured market mode ("Spot" or "Futures"); "Futures" when nothing is configured.
QString currentMarketMode();
bool isFuturesMarketMode();

// What may go into a message or a query as a symbol or instrument id: 1 to 64 ASCII letters and
// digits, "-" and "_".
bool isMarketSymbol(QStringView s);
// Letters, digits, "-" and "_" only, of any length (an empty text too).
bool hasOnlySymbolCharacters(QStringView s);

// The exchange's REST base of the catalogue, port included, without a trailing "/"; throws the
// catalogue's error when it is missing.
QString restBaseOf(const char* catalogueKey, const char* platform);

// A catalogue value of the exchange, trimmed; `fallback` when it is missing or blank.
QString catalogueValueOr(const QString& catalogueKey, const char* platform, const char* fallback);

// What a key check answers: {"status": 0, "message": "", "data"} when the key reads the account,
// {"status": 1, "message"} when it fails.
Json keyCheckSuccess(const bj::object& data);
Json keyCheckFailure(const QString& message);
// What a permission check answers: {"status", "message", "enableSpotAndMarginTrading", "enableFutures",
// "enableWithdrawals"}, with futures trading as spot trading.
Json permissionCheckResult(int status, const QString& message, bool trading, bool withdrawals);

// A cancel's verdict {"success", "message"}; with `unknown`, also "__delivery": "unknown" (the cancel
// may or may not have been applied).
JsonObject cancelVerdict(bool success, const QString& message, bool unknown = false);

// A kline range's ends that are above 0, under the exchange's names, in ms divided by `unitMs`.
void addKlineRange(QMap<QString, QString>& query, const TradePlatformService::KlineRange& range, const char* startKey,
                   const char* endKey, qint64 unitMs = 1);

// Runs of at most `size` items (at least one), in order.
template <class T>
QList<QList<T>> runsOf(const QList<T>& items, int size)
{
    QList<QList<T>> out;
    size = std::max(1, size);
    for (qsizetype i = 0; i < items.size(); i += size)
        out.append(items.mid(i, size));
    return out;
}

// A book of a REST answer's sides (a side that is no array is empty) with the update id under
// `updateIdKey` when there is one, normalized and sorted; none when it cannot be read, with
// "<exchange> depth error: <reason>" in the log.
std::shared_ptr<DepthBookModel> depthBookOf(const QString& symbol, const bj::value* bids, const bj::value* asks,
                                            const char* updateIdKey, const bj::value* updateId, const char* exchange);

// {"op": "subscribe" / "unsubscribe", "args": params} of a neutral {"method", "params", "id"} message,
// with the id as "req_id" when asked; any other message as it is.
Json opMessageOf(const Json& message, bool withRequestId);

// The unified ticker row of every exchange.
struct TickerRow
{
    QString symbol;
    QString mode;
    double priceChangePercent = 0;
    double highPrice = 0;
    double lowPrice = 0;
    std::optional<double> volume;  // none: null
    std::optional<double> quoteVolume;
    double lastPrice = 0;
};
Json tickerJson(const TickerRow& row);

// A balance row {"asset", "amount"}.
Json balanceRow(const QString& asset, double amount);

} // namespace morvi::exchange_kit
