/*
 * Decides whether a one-click buy or sell from a chart can become a market order, and with which
 * account, price and leverage. plan() runs the checks in turn and stops at the first failure with
 * a warning, or returns an order draft that toOrderRequest() converts for sending. Accounts,
 * symbol lookup, defaults and leverage come in through the environment argument, so the functions
 * hold no state of their own. The outcome functions turn the result of a sent order into the title
 * and detail to show.
 */
#include "pages/home/quick_trade.h"

#include <cmath>

#include "common/utils/account_key_utils.h"
#include "common/utils/general_utils.h"

namespace morvi {

QString QuickTradeText::translated() const
{
    return params.isEmpty() ? lookUpText(key) : lookUpTextWithParams(key, params);
}

namespace QuickTrade {

namespace {

// Accepts the integer 1 or a string such as " 1 ". A missing key, a boolean true and a
// floating-point 1.0 all count as not one.
bool isOne(const Json& row, std::string_view key)
{
    const Json* v = JsonRead::find(row, key);
    if (!v)
        return false;
    if (v->is_int64())
        return v->as_int64() == 1;
    if (v->is_uint64())
        return v->as_uint64() == 1;
    if (v->is_string()) {
        bool ok = false;
        const int n = JsonRead::asStr(*v).trimmed().toInt(&ok);
        return ok && n == 1;
    }
    return false;
}

bool isPositive(std::optional<double> v)
{
    return v && std::isfinite(*v) && *v > 0;
}

QuickTradeText text(const char* key, TextParams params = {})
{
    return {QString::fromLatin1(key), std::move(params)};
}

} // namespace

// Anything but "futures", in whatever case, is treated as spot, including an empty type.
bool isFuturesChart(const QString& type)
{
    return type.trimmed().toUpper() == u"FUTURES";
}

QString accountKey(const Json& row)
{
    return AccountKeyUtils::resolve(row);
}

// Either flag is enough, and the input order is kept, which later decides between accounts that
// are not the default.
std::vector<Json> resolveActiveAccounts(const std::vector<Json>& rows)
{
    std::vector<Json> out;
    for (const Json& row : rows)
        if (isOne(row, "isDefault") || isOne(row, "status"))
            out.push_back(row);
    return out;
}

// Lists the modes to try, best first, without blanks or repeats. Mode " coin " with suffix "usd"
// gives COIN, USD; the COIN derived from the suffix is dropped as a repeat. No mode with suffix
// "usdt" gives just USDT, as that does not end in USD.
QStringList modeCandidatesForLookup(const std::optional<QString>& mode, const QString& suffix)
{
    QStringList out;
    const auto add = [&](const QString& v) {
        if (!v.isEmpty() && !out.contains(v))
            out << v;
    };
    add(mode.value_or(QString()).trimmed().toUpper());
    const QString s = suffix.trimmed().toUpper();
    add(s);
    if (s.endsWith(u"USDT"))
        add(QStringLiteral("USDT"));
    if (s.endsWith(u"USDC"))
        add(QStringLiteral("USDC"));
    if (s.endsWith(u"USD"))
        add(QStringLiteral("COIN"));
    return out;
}

// Prefix and suffix joined take precedence; the chart's symbol is used only when they normalize to
// nothing.
QString modelSymbolPair(const QuickTradeChart& chart)
{
    const QString joined = GeneralUtils::normalizeSymbolPair((chart.prefix + chart.suffix).trimmed());
    return joined.isEmpty() ? GeneralUtils::normalizeSymbolPair(chart.symbol) : joined;
}

// Tries the pair under every candidate mode, then under an empty mode, and only then repeats the
// same series with the chart's own symbol. A null result means no entry was found or no lookup
// function is set.
Json symbolMetaForQuickTrade(const QuickTradeChart& chart, const QString& platform, const QString& pair,
                             const QuickTradeEnvironment& env)
{
    if (!env.findSymbol)
        return nullptr;
    const bool futures = isFuturesChart(chart.type);
    QStringList modes = modeCandidatesForLookup(chart.mode, chart.suffix);
    modes << QString();
    const auto lookUp = [&](const QString& name) -> Json {
        for (const QString& mode : modes) {
            Json entry = env.findSymbol(futures, platform, name, mode);
            if (!entry.is_null())
                return entry;
        }
        return nullptr;
    };
    Json found = lookUp(pair);
    if (!found.is_null())
        return found;
    const QString symbol = GeneralUtils::normalizeSymbolPair(chart.symbol);
    if (!symbol.isEmpty())
        return lookUp(symbol);
    return nullptr;
}

// The symbol's own limit wins over the exchange-wide one. A value that is missing, not numeric,
// not finite or not positive falls through to the catalogue, where the platform name is matched
// without regard to case. No usable value at all gives nullopt, meaning the limit is unknown.
std::optional<int> symbolMaxLever(const QString& platform, const Json& entry, const Json& exchangeCatalogue)
{
    const Json* raw = JsonRead::find(entry, "max_lever");
    if (!raw || raw->is_null())
        raw = JsonRead::find(entry, "maxLever");
    if (raw) {
        const std::optional<double> v = JsonRead::asNumOpt(*raw);
        // Rounds down, so 20.9 becomes 20, and caps at 1e9 first because converting a larger
        // double to int could overflow.
        if (v && std::isfinite(*v) && *v > 0)
            return int(std::floor(std::min(*v, 1e9)));
    }
    if (exchangeCatalogue.is_array()) {
        const QString wanted = platform.trimmed().toLower();
        for (const Json& e : exchangeCatalogue.as_array()) {
            if (JsonRead::str(e, "name").trimmed().toLower() != wanted)
                continue;
            const std::optional<double> v = JsonRead::asNumOpt(JsonRead::field(e, "futures_max_lever"));
            if (v && std::isfinite(*v) && *v > 0)
                return int(std::floor(std::min(*v, 1e9)));
        }
    }
    return std::nullopt;
}

int effectiveLever(int configured)
{
    return std::clamp(configured, kMinLever, kMaxLever);
}

// Gives at most one reason per candidate row, paired with its account key. Rows without a key or
// platform are passed over without a reason, and an empty pair yields no reasons at all, so an
// account missing from the result is not thereby proven usable.
std::vector<std::pair<QString, QuickTradeText>> disableReasons(const std::vector<Json>& candidates,
                                                               const QuickTradeChart& chart,
                                                               const QuickTradeEnvironment& env)
{
    std::vector<std::pair<QString, QuickTradeText>> out;
    const QString pair = modelSymbolPair(chart);
    if (pair.isEmpty())
        return out;
    const bool futures = isFuturesChart(chart.type);
    // The leverage as configured, before the 1 to 125 limit of what is sent.
    const int selected = env.configuredLever;
    for (const Json& row : candidates) {
        const QString key = accountKey(row);
        const QString platform = JsonRead::str(row, "platform").trimmed();
        if (key.isEmpty() || platform.isEmpty())
            continue;
        const Json entry = symbolMetaForQuickTrade(chart, platform, pair, env);
        if (entry.is_null()) {
            out.emplace_back(key, text(futures ? "unsupported_futures_pair" : "unsupported_spot_pair",
                                       {{QStringLiteral("pair"), pair.toUpper()}}));
            continue;
        }
        if (!futures)
            continue;
        const std::optional<int> max = symbolMaxLever(platform, entry, env.exchangeCatalogue);
        // Configured leverage 50 against a maximum of 20 blocks the account; 20 against 20 does
        // not. An unknown maximum never blocks.
        if (max && *max > 0 && *max < selected)
            out.emplace_back(key, text("current_leverage_exceeds_max", {{QStringLiteral("selected"), QString::number(selected)},
                                                                        {QStringLiteral("max"), QString::number(*max)}}));
    }
    return out;
}

// Returns the first default account that has a key and no reason against it, otherwise the first
// other account that qualifies. With A active and B the default, B is chosen; if B cannot trade
// the pair, A is. When none qualifies, the warning carries the first reason found.
AccountChoice resolveAccountKey(const QuickTradeChart& chart, const QuickTradeEnvironment& env)
{
    const std::vector<Json> candidates = resolveActiveAccounts(env.accounts);
    if (candidates.empty())
        return {{}, text("no_available_accounts")};
    const auto reasons = disableReasons(candidates, chart, env);
    const auto hasReason = [&](const QString& key) {
        return std::any_of(reasons.begin(), reasons.end(), [&](const auto& r) { return r.first == key; });
    };
    QString firstUsable;
    for (const Json& row : candidates) {
        const QString key = accountKey(row);
        if (key.isEmpty() || hasReason(key))
            continue;
        if (isOne(row, "isDefault"))
            return {key, std::nullopt};
        if (firstUsable.isEmpty())
            firstUsable = key;
    }
    if (!firstUsable.isEmpty())
        return {firstUsable, std::nullopt};
    // The detail is translated here because it becomes a parameter of another text. It stays empty
    // when the candidates were passed over without a reason.
    const QString detail = reasons.empty() ? QString() : reasons.front().second.translated();
    return {{}, text("no_available_accounts_with_detail", {{QStringLiteral("detail"), detail}})};
}

// The result points into the given vector, so it is valid only while that vector lives unchanged.
const Json* findAccountByKey(const std::vector<Json>& accounts, const QString& key)
{
    for (const Json& row : accounts)
        if (accountKey(row) == key)
            return &row;
    return nullptr;
}

// A buy looks at the quick sell price first and a sell at the quick buy price, then come the
// current price and the last close. A buy with no quick sell price, a NaN current price and a last
// close of 101 gives 101. Zero means no usable price.
double referencePrice(const QuickTradeChart& chart, bool buy)
{
    const std::optional<double> opposite = buy ? chart.quickSellPrice : chart.quickBuyPrice;
    if (isPositive(opposite))
        return *opposite;
    if (isPositive(chart.currentPrice))
        return chart.currentPrice;
    if (isPositive(chart.lastClose))
        return *chart.lastClose;
    return 0;
}

// The default is returned unchecked, so the caller must still reject a bad one, as plan() does.
double resolveAmount(const QuickTradeChart& chart, double defaultAmount)
{
    if (std::isfinite(chart.amount) && chart.amount > 0)
        return chart.amount;
    return defaultAmount;
}

QuickTradePlan plan(const QuickTradeChart& chart, bool buy, const QuickTradeEnvironment& env)
{
    const double amount = resolveAmount(chart, env.defaultAmount);
    if (!std::isfinite(amount) || amount <= 0)
        return {std::nullopt, text("please_enter_valid_quick_trade_amount")};
    const QString symbol = GeneralUtils::normalizeSymbolPair(chart.symbol);
    if (symbol.isEmpty())
        return {std::nullopt, text("symbol_empty_cannot_place_order")};
    const AccountChoice choice = resolveAccountKey(chart, env);
    if (choice.warning)
        return {std::nullopt, choice.warning};
    if (choice.accountKey.isEmpty())
        return {};
    // Searches env.accounts rather than the filtered copies, which were local to
    // resolveAccountKey(), so the pointer stays valid for the rest of this function.
    const Json* account = findAccountByKey(env.accounts, choice.accountKey);
    if (!account)
        return {std::nullopt, text("default_account_not_found_check_config")};
    const QString platform = JsonRead::str(*account, "platform").trimmed();
    if (platform.isEmpty())
        return {std::nullopt, text("account_platform_empty_cannot_place_order")};
    const double price = referencePrice(chart, buy);
    if (!(price > 0))
        return {std::nullopt, text("current_price_unavailable_cannot_place_order")};

    QuickTradeOrderDraft order;
    order.accountKey = choice.accountKey;
    order.platform = platform;
    order.symbol = symbol;
    order.futures = isFuturesChart(chart.type);
    order.buy = buy;
    order.quantity = amount;
    order.referencePrice = price;
    // The draft carries the limited leverage for spot too, but only a futures order puts it into
    // the extra data.
    order.lever = effectiveLever(env.configuredLever);
    JsonObject extra;
    extra["dataSource"] = toStd(env.dataSource);
    extra["quickTrade"] = true;
    if (order.futures) {
        order.mode = chart.mode;
        extra["lever"] = order.lever;
    }
    order.extra = std::move(extra);
    return {std::move(order), std::nullopt};
}

// The quantity is counted in the quote currency: 100 on a BTC/USDT pair means 100 USDT, not 100
// BTC. Mode is dropped for spot, and extra data that is not an object becomes an empty one.
OrderRequest toOrderRequest(const QuickTradeOrderDraft& order)
{
    OrderRequest r;
    r.platform = order.platform;
    r.symbol = order.symbol;
    r.marketType = order.futures ? OrderMarketType::futures : OrderMarketType::spot;
    r.side = order.buy ? OrderSide::buy : OrderSide::sell;
    r.type = OrderTypeKind::market;
    r.quantity = order.quantity;
    r.quantityUnit = OrderQuantityUnit::quote;
    r.referencePrice = order.referencePrice;
    r.mode = order.futures ? order.mode : std::nullopt;
    r.extra = order.extra.is_object() ? order.extra.as_object() : JsonObject();
    return r;
}

// The fourth value is false only when the detail is the caller's own message, which is not a text
// key. A message of blanks counts as empty and gets the retry text.
QuickTradeOutcome outcomeOfResult(bool success, const QString& message)
{
    if (success)
        return {true, QStringLiteral("market_order_execution"), {}, true};
    const QString m = message.trimmed();
    if (m.isEmpty())
        return {false, QStringLiteral("one_click_trade_order_failed"), QStringLiteral("please_retry_later"), true};
    return {false, QStringLiteral("one_click_trade_order_failed"), m, false};
}

// Not a success, yet not a known failure either: the extra last flag, which the other outcome
// functions leave out, tells this case apart.
QuickTradeOutcome outcomeOfUnknown(const QString& message)
{
    const QString m = message.trimmed();
    if (m.isEmpty())
        return {false, QStringLiteral("order_outcome_unknown_label"), QStringLiteral("order_outcome_unknown_looking_up"), true,
                true};
    return {false, QStringLiteral("order_outcome_unknown_label"), m, false, true};
}

QuickTradeOutcome outcomeOfException()
{
    return {false, QStringLiteral("one_click_trade_order_failed"), QStringLiteral("order_request_exception_retry"), true};
}

} // namespace QuickTrade

} // namespace morvi
