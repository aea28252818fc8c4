#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "common/i18n/translation.h"
#include "common/services/order/order_types.h"
#include "global/json.h"

namespace morvi {

// A text key with its parameters; translated when shown.
struct QuickTradeText
{
    QString key;
    TextParams params;

    QString translated() const;
    bool operator==(const QuickTradeText&) const = default;
};

// What quick trade reads of a chart.
struct QuickTradeChart
{
    QString id;
    QString symbol;
    QString prefix;
    QString suffix;
    QString type;
    std::optional<QString> mode;
    double amount = 0;
    std::optional<double> quickBuyPrice;   // latest trade whose buyer was the taker
    std::optional<double> quickSellPrice;  // latest trade whose buyer was the maker
    double currentPrice = 0;
    std::optional<double> lastClose;
};

// The settings and catalogues quick trade decides with; each look-up is given so tests can fake it.
struct QuickTradeEnvironment
{
    std::vector<Json> accounts;  // account rows, list order
    int configuredLever = 10;
    double defaultAmount = 0;  // for the chart's market type
    QString dataSource;
    // Catalogue row of (futures, platform, pair, mode), or null Json.
    std::function<Json(bool futures, const QString& platform, const QString& pair, const QString& mode)> findSymbol;
    Json exchangeCatalogue;  // list of {"name", "futures_max_lever", ...}
};

// The order quick trade sends, before it becomes the order service's request.
struct QuickTradeOrderDraft
{
    QString accountKey;
    QString platform;
    QString symbol;
    bool futures = false;
    bool buy = true;
    double quantity = 0;  // in the quote currency
    double referencePrice = 0;
    std::optional<QString> mode;
    int lever = 1;
    Json extra;
};

// Either an order to send or the one warning that refuses it.
struct QuickTradePlan
{
    std::optional<QuickTradeOrderDraft> order;
    std::optional<QuickTradeText> warning;
};

// The alert shown after the order service answered.
struct QuickTradeOutcome
{
    bool success = false;
    QString titleKey;
    QString message;  // a text key for our own texts, else the exchange's message as it came
    bool messageIsKey = true;
    // No verdict came back: the order may be live.
    bool unknown = false;
};

// The rules of one-click orders from a chart's quick-trade panel, free of views and services.
namespace QuickTrade {

inline constexpr int kMinLever = 1;
inline constexpr int kMaxLever = 125;

bool isFuturesChart(const QString& type);
// The one account key form of the account store.
QString accountKey(const Json& row);
// Rows whose "isDefault" or "status" is 1 (integer or integer text), in list order.
std::vector<Json> resolveActiveAccounts(const std::vector<Json>& rows);
// Chart mode, suffix, USDT/USDC/COIN by suffix, no repeats, no empties; the caller adds "no mode".
QStringList modeCandidatesForLookup(const std::optional<QString>& mode, const QString& suffix);
// Prefix and suffix joined and normalised, else the normalised symbol.
QString modelSymbolPair(const QuickTradeChart& chart);
// The catalogue row of the chart's pair on a platform, or null Json.
Json symbolMetaForQuickTrade(const QuickTradeChart& chart, const QString& platform, const QString& pair,
                             const QuickTradeEnvironment& env);
// Floor of "max_lever"/"maxLever" when above 0, else the exchange's "futures_max_lever"; none when unknown.
std::optional<int> symbolMaxLever(const QString& platform, const Json& entry, const Json& exchangeCatalogue);
// The leverage sent and checked: the configured one limited to 1..125.
int effectiveLever(int configured);
// Account key -> reason, in the order found.
std::vector<std::pair<QString, QuickTradeText>> disableReasons(const std::vector<Json>& candidates,
                                                               const QuickTradeChart& chart,
                                                               const QuickTradeEnvironment& env);
struct AccountChoice
{
    QString accountKey;
    std::optional<QuickTradeText> warning;
};
AccountChoice resolveAccountKey(const QuickTradeChart& chart, const QuickTradeEnvironment& env);
const Json* findAccountByKey(const std::vector<Json>& accounts, const QString& key);
// For a buy the latest maker-buyer trade, for a sell the latest taker-buyer trade; then the current
// price; then the last close; 0 when none is above 0.
double referencePrice(const QuickTradeChart& chart, bool buy);
// The chart's amount when finite and above 0, else the default.
double resolveAmount(const QuickTradeChart& chart, double defaultAmount);

// Every check before sending, in order; the first that fails gives the warning.
QuickTradePlan plan(const QuickTradeChart& chart, bool buy, const QuickTradeEnvironment& env);

// The order service's request: a market order for the amount in the quote currency.
OrderRequest toOrderRequest(const QuickTradeOrderDraft& order);

QuickTradeOutcome outcomeOfResult(bool success, const QString& message);
// A write that got no verdict: the order may be live; it is looked up, never reported as failed.
QuickTradeOutcome outcomeOfUnknown(const QString& message);
QuickTradeOutcome outcomeOfException();

} // namespace QuickTrade

} // namespace morvi
