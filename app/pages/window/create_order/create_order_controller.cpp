/*
 * Holds the state and rules of an order window: which order types and options are offered, how
 * price, quantity, percentage, balance and leverage follow from each other, and whether the
 * account may trade the pair. Observable fields feed listeners set up in onInit, which run the
 * sync methods; most of these end in recalculateDerived, where the tradable amounts are worked
 * out. Suppress flags mark text the window writes itself, so it is not taken for user input.
 * Progress, alerts and closing go to the outcomes helper, and sending orders to the submission
 * helper.
 */
#include "pages/window/create_order/create_order_controller.h"

#include <algorithm>
#include <cmath>

#include <QDebug>
#include <QLocale>
#include <QRegularExpression>

#include "common/models/trade_platform.h"
#include "common/services/account/api_account_service.h"
#include "common/services/audio_service.h"
#include "common/services/binance/binance_service.h"
#include "common/services/config_service.h"
#include "common/services/market/stream_service.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/market/web_socket_stream_service.h"
#include "common/services/notification/trading_notification_publisher.h"
#include "common/services/okx/okx_service.h"
#include "common/services/order_config_service.h"
#include "common/services/order_service.h"
#include "common/trading/futures_follow_up_tpsl.h"
#include "common/trading/futures_quantity_validation.h"
#include "common/utils/account_key_utils.h"
#include "common/utils/general_utils.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/input_widget.h"
#include "global/service_registry.h"
#include "pages/window/create_order/create_order_outcomes.h"
#include "pages/window/create_order/create_order_submission.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"

namespace morvi {

namespace {

// Compares without regard to case or outer blanks, since the types come from catalogue entries and
// presets.
bool isStopType(const QString& t)
{
    const QString u = t.trimmed().toUpper();
    return u == QLatin1String("MARKET_STOP_LOSS") || u == QLatin1String("LIMIT_STOP_LOSS");
}

// Accepts the flag in the forms a stored record may use: the integer 1, a fraction that truncates
// to 1 such as 1.0, or text like " 1 ". A JSON true is none of these and counts as not set.
bool isFlagOne(const Json& v)
{
    if (v.is_int64())
        return v.get_int64() == 1;
    if (v.is_uint64())
        return v.get_uint64() == 1;
    if (v.is_double())
        return std::trunc(v.get_double()) == 1;
    if (v.is_string()) {
        bool ok = false;
        const int n = fromStd(std::string(v.get_string())).trimmed().toInt(&ok);
        return ok && n == 1;
    }
    return false;
}

QString text(const Json& obj, std::string_view key)
{
    return JsonRead::str(obj, key).trimmed();
}

// The guard used before dividing by a price. It rejects zero, negative numbers, infinity and NaN,
// so a result of 0 from the price resolvers reads as "no price".
bool positive(double v)
{
    return std::isfinite(v) && v > 0;
}

QString txt(const QString& key)
{
    return lookUpText(key);
}

QString trp(const QString& key, const TextParams& params)
{
    return lookUpTextWithParams(key, params);
}

} // namespace

// The submission helper receives a reference to the outcomes helper, so the latter has to exist
// first. C++ builds members in the order the class declares them, not in the order written here;
// the declarations must keep outcomes before submission.
CreateOrderController::CreateOrderController()
    : m_outcomes(std::make_unique<CreateOrderOutcomes>(*this))
    , m_submission(std::make_unique<CreateOrderSubmission>(*this, *m_outcomes))
{
    priceInput = new InputTextController({}, this);
    quantityInput = new InputTextController({}, this);
    triggerPriceInput = new InputTextController({}, this);
    takeProfitInput = new InputTextController({}, this);
    stopLossInput = new InputTextController({}, this);
    leverInput = new InputTextController({}, this);
}

CreateOrderController::~CreateOrderController() = default;

// --- numbers ---------------------------------------------------------------------------------------

std::optional<double> CreateOrderController::parseUserNumber(const QString& raw)
{
    const QString t = raw.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    // The window writes its own numbers with a "." point and no grouping, in every language: the whole
    // text is read that way, with "," only as a thousands separator.
    static const QRegularExpression pattern(QStringLiteral("^([+-]?)(\\d+|\\d{1,3}(?:,\\d{3})+)?(?:\\.(\\d*))?$"));
    // Groups are sign, whole part and decimals. "1,234.5" gives "1,234" and "5" and is read as
    // 1234.5; ".5" is read as 0.5 and "5." as 5. Misplaced grouping such as "12,34" and exponents
    // such as "1e5" do not match.
    const QRegularExpressionMatch m = pattern.match(t);
    // Whole part and decimals are both optional in the pattern, so a lone ".", "+" or "-" would
    // match; this refuses them.
    if (!m.hasMatch() || (m.captured(2).isEmpty() && m.captured(3).isEmpty()))
        return std::nullopt;
    QString plain = m.captured(2);
    plain.remove(u',');
    if (plain.isEmpty())
        plain = QStringLiteral("0");
    if (!m.captured(3).isEmpty())
        plain += u'.' + m.captured(3);
    bool ok = false;
    const double v = plain.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return m.captured(1) == QLatin1String("-") ? -v : v;
}

// Writes plain decimal text with at most 12 decimals. With trimming, 1.5 at four decimals goes
// from "1.5000" to "1.5", and 2 goes from "2.0000" through "2." to "2". A missing or non-finite
// value becomes the given empty text.
QString CreateOrderController::formatValue(std::optional<double> value, int precision, const QString& emptyText,
                                           bool trimTrailingZero)
{
    if (!value || !std::isfinite(*value))
        return emptyText;
    QString s = QString::number(*value, 'f', std::clamp(precision, 0, 12));
    // Zeros are cut only behind a decimal point; without this test "100" would shrink to "1".
    if (trimTrailingZero && s.contains(u'.')) {
        while (s.endsWith(u'0'))
            s.chop(1);
        if (s.endsWith(u'.'))
            s.chop(1);
    }
    // A small negative value can round to zero and keep its sign: -0.0001 at two decimals is
    // trimmed to "-0" and shown as "0".
    if (s.isEmpty() || s == QLatin1String("-0"))
        s = QStringLiteral("0");
    return s;
}

QString CreateOrderController::formatValueWithUnit(std::optional<double> value, const QString& unit)
{
    const QString v = formatValue(value);
    // A placeholder gets no unit, so an unknown value does not read as "-- USDT".
    if (v == QLatin1String("--") || unit.trimmed().isEmpty())
        return v;
    return v + u' ' + unit.trimmed();
}

// Raises the number of decimals from 6 to 12 until the text stops reading "0", so a tiny limit in
// a message does not look like nothing. A value still "0" at 12 decimals, such as 1e-14, is
// written with up to six significant digits instead.
QString CreateOrderController::formatMessageNumber(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("--");
    for (int d = 6; d <= 12; ++d) {
        const QString s = formatValue(value, d);
        if (value == 0 || s != QLatin1String("0"))
            return s;
    }
    return QString::number(value, 'g', 6);
}

// --- accounts --------------------------------------------------------------------------------------

QString CreateOrderController::accountKeyOf(const Json& account)
{
    return AccountKeyUtils::resolve(account);
}

// The account service has the last word when it is registered: if it reports nobody logged in, the
// order service is not asked. The order service's source is a fallback for places without an
// account service, and its callback may be unset.
std::optional<Json> CreateOrderController::resolveCurrentLoginAccount() const
{
    if (auto* accounts = tryFind<ApiAccountService>())
        return accounts->currentLoggedInAccount();
    if (auto* orders = tryFind<OrderService>())
        if (const auto& current = orders->accountSource().currentLoggedIn)
            return current();
    return std::nullopt;
}

std::optional<QString> CreateOrderController::resolveCurrentLoginAccountKey() const
{
    const std::optional<Json> account = resolveCurrentLoginAccount();
    if (!account)
        return std::nullopt;
    return accountKeyOf(*account);
}

QString CreateOrderController::resolveCurrentAccountPlatform() const
{
    const std::optional<Json> account = resolveCurrentLoginAccount();
    return account ? text(*account, "platform") : QString();
}

// Follows the same precedence as resolveCurrentLoginAccount, so both read from the same source.
QList<Json> CreateOrderController::accountList() const
{
    if (auto* accounts = tryFind<ApiAccountService>())
        return accounts->accounts();
    if (auto* orders = tryFind<OrderService>())
        if (const auto& records = orders->accountSource().records)
            return records();
    return {};
}

// Picks by rank, not by position: the record flagged isDefault, else the first with status 1, else
// the first record. In a list where the first has status 1 and the second isDefault 1, the second
// wins.
std::optional<Json> CreateOrderController::pickCurrentAccountFromCache(const QList<Json>& accounts)
{
    if (accounts.isEmpty())
        return std::nullopt;
    for (const Json& a : accounts)
        if (isFlagOne(JsonRead::field(a, "isDefault")))
            return a;
    for (const Json& a : accounts)
        if (isFlagOne(JsonRead::field(a, "status")))
            return a;
    return accounts.front();
}

QString CreateOrderController::accountPlatformUpper() const
{
    return resolveCurrentAccountPlatform().toUpper();
}

// --- order types -----------------------------------------------------------------------------------

std::optional<JsonObject> CreateOrderController::findCatalogueEntry() const
{
    // The catalogue entry is the one named exactly like the chosen data source, with "Binance"
    // standing in when no config service is registered. Without an entry the option lists come out
    // empty.
    auto* config = tryFind<ConfigService>();
    const QString source = config ? config->defaultDataSource().value() : QStringLiteral("Binance");
    for (const Json& e : TradePlatform::entries())
        if (e.is_object() && JsonRead::str(e, "name") == source)
            return e.get_object();
    return std::nullopt;
}

// Only the two stop types can be hidden. For BITGET they disappear on both markets, for HTX on
// futures alone, so HTX spot still offers them.
bool CreateOrderController::shouldHideCreateOrderTypeOption(const QString& marketType, const QString& platform,
                                                            const QString& orderType)
{
    if (!isStopType(orderType))
        return false;
    const QString p = platform.trimmed().toUpper();
    return p == QLatin1String("BITGET")
        || (p == QLatin1String("HTX") && marketType.trimmed().toUpper() == QLatin1String("FUTURES"));
}

// The list comes from the data source's catalogue entry, but the filter goes by the platform of
// the account that would place the order. With Binance as data source and a BITGET account, the
// Binance list is used minus its stop types. When nobody is logged in, the account picked from the
// cached list decides.
JsonArray CreateOrderController::resolveOrderTypeOptions() const
{
    JsonArray out;
    const std::optional<JsonObject> entry = findCatalogueEntry();
    if (!entry)
        return out;
    const Json list = (*entry).contains(type.value() == QLatin1String("Futures") ? "futures_order_type" : "spot_order_type")
        ? (*entry).at(type.value() == QLatin1String("Futures") ? "futures_order_type" : "spot_order_type")
        : Json();
    if (!list.is_array())
        return out;
    QString platform;
    if (const std::optional<Json> current = resolveCurrentLoginAccount())
        platform = text(*current, "platform");
    else if (const std::optional<Json> picked = pickCurrentAccountFromCache(accountList()))
        platform = text(*picked, "platform");
    for (const Json& item : list.get_array()) {
        if (!item.is_object())
            continue;
        // Entries may carry "value" or just "name"; the other places that read these options use
        // the same fallback, so the texts compare equal.
        QString value = JsonRead::str(item, "value");
        if (value.isEmpty())
            value = JsonRead::str(item, "name");
        if (!shouldHideCreateOrderTypeOption(type.value(), platform, value.trimmed()))
            out.push_back(item);
    }
    return out;
}

QStringList CreateOrderController::resolveTimeInForceOptions() const
{
    QStringList out;
    const std::optional<JsonObject> entry = findCatalogueEntry();
    if (!entry || !entry->contains("time_in_force") || !entry->at("time_in_force").is_array())
        return out;
    for (const Json& v : entry->at("time_in_force").get_array()) {
        const QString t = JsonRead::asStr(v).trimmed();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

void CreateOrderController::setOrderType(const QString& value)
{
    const QString t = value.trimmed();
    if (t.isEmpty() || orderType.value() == t)
        return;
    // Has to be read before the new type is set. Entering a stop type from an ordinary one clears
    // the trigger, take-profit and stop-loss fields; switching between the two stop types keeps
    // what was typed.
    const bool wasStop = orderType.value() && isStopType(*orderType.value());
    orderType.set(t);
    if (isStopType(t) && !wasStop) {
        triggerPriceInput->setText({});
        takeProfitInput->setText({});
        stopLossInput->setText({});
        tpSlEnabled.set(false);
    }
    syncTpSlAvailability();
}

// Accepts the internal word "mark" or the translated label of the mark price. Other non-blank text
// selects "latest", and blank text changes nothing.
void CreateOrderController::setTriggerPriceType(const QString& value)
{
    const QString t = value.trimmed();
    if (t.isEmpty())
        return;
    const bool mark = t == QLatin1String("mark") || value == txt(QStringLiteral("mark_price"));
    triggerPriceType.set(mark ? QStringLiteral("mark") : QStringLiteral("latest"));
}

// Keeps the present type while it is still offered and otherwise takes the first one. Going
// through setOrderType lets the clearing of stop fields and the take-profit check run for an
// automatic change too. An empty list leaves no type selected.
void CreateOrderController::syncOrderTypeSelection()
{
    QStringList offered;
    for (const Json& o : resolveOrderTypeOptions()) {
        QString v = JsonRead::str(o, "value");
        if (v.isEmpty())
            v = JsonRead::str(o, "name");
        if (!v.trimmed().isEmpty())
            offered << v.trimmed();
    }
    if (offered.isEmpty()) {
        orderType.set(std::nullopt);
        return;
    }
    if (!orderType.value() || !offered.contains(*orderType.value()))
        setOrderType(offered.front());
}

void CreateOrderController::syncTimeInForceSelection()
{
    const QStringList options = resolveTimeInForceOptions();
    if (options.isEmpty()) {
        timeInForce.set(std::nullopt);
        return;
    }
    if (!timeInForce.value() || !options.contains(*timeInForce.value()))
        timeInForce.set(options.front());
}

bool CreateOrderController::isStopLossOrderTypeSelected() const
{
    return orderType.value() && isStopType(*orderType.value());
}

// Decides whether the price field counts: resolveOrderPrice reads it for these types and ignores
// it for the others.
bool CreateOrderController::isLimitLikeOrderType() const
{
    const QString t = orderType.value().value_or(QString()).trimmed();
    return t == QLatin1String("LIMIT") || t == QLatin1String("LIMIT_STOP_LOSS");
}

// Without a logged-in account the option is not hidden here, as the rule depends on the account's
// platform.
bool CreateOrderController::shouldHideSpotTpSlOption() const
{
    if (!resolveCurrentLoginAccount())
        return false;
    const QString p = accountPlatformUpper();
    return (p == QLatin1String("BINANCE") || p == QLatin1String("BYBIT") || p == QLatin1String("BITGET"))
        && isSpotOrder() && isStopLossOrderTypeSelected();
}

// Futures show the box except for stop types on HTX. Spot is narrower: a MARKET order has it on
// OKX alone, and HTX has none. With nobody logged in the platform is empty, so a spot MARKET order
// hides the box and a spot LIMIT order shows it.
bool CreateOrderController::shouldShowTpSlCheckbox() const
{
    const bool hasAccount = resolveCurrentLoginAccount().has_value();
    const QString p = hasAccount ? accountPlatformUpper() : QString();
    if (isSpotOrder()) {
        if (shouldHideSpotTpSlOption())
            return false;
        if (orderType.value().value_or(QString()).trimmed().toUpper() == QLatin1String("MARKET")
            && p != QLatin1String("OKX"))
            return false;
        if (p == QLatin1String("HTX"))
            return false;
    }
    if (p == QLatin1String("HTX") && isStopLossOrderTypeSelected())
        return false;
    return true;
}

bool CreateOrderController::shouldShowSpotTpSlInputsSection() const
{
    return !shouldHideSpotTpSlOption() && tpSlEnabled.value();
}

// Works in one direction: it switches the option off when the box may not be shown, and does not
// switch it back on when the box returns.
void CreateOrderController::syncTpSlAvailability()
{
    if (!shouldShowTpSlCheckbox() || (isSpotOrder() && shouldHideSpotTpSlOption()))
        tpSlEnabled.set(false);
}

// --- quantities ------------------------------------------------------------------------------------

QString CreateOrderController::quantityUnitLabel() const
{
    // A stored unit that belongs to neither side of the current pair, as after a change of pair,
    // is read as the suffix asset.
    const QString u = quantityUnitMode.value().trimmed();
    if (u == prefix.value() || u == suffix.value())
        return u;
    return suffix.value();
}

// Tells whether a spot quantity is entered as money to spend (suffix) or as an amount of the
// traded asset (prefix). LIMIT and stop types use money on both sides; a MARKET order does so for
// a buy, while a MARKET sell takes the amount of the asset.
bool CreateOrderController::isSpotNotionalInputMode() const
{
    if (!isSpotOrder())
        return false;
    const QString t = orderType.value().value_or(QString()).trimmed().toUpper();
    if (t == QLatin1String("LIMIT") || isStopType(t))
        return true;
    return t == QLatin1String("MARKET") && spotSide.value() == 0;
}

QString CreateOrderController::spotQuantityDefaultUnit() const
{
    if (isSpotOrder())
        return isSpotNotionalInputMode() ? suffix.value() : prefix.value();
    return suffix.value();
}

// Spot uses a factor of 1. Futures clamp the stored leverage to the allowed range, with 10 as the
// start value when no order settings are registered.
double CreateOrderController::resolveLever() const
{
    if (isSpotOrder())
        return 1;
    auto* orders = tryFind<OrderConfigService>();
    return std::clamp(orders ? orders->lever().value() : 10, kMinLever, kMaxLever);
}

// Tries the current price, then the last buy trade, then the last sell trade. The result 0 means
// that no price is known yet, and callers have to test for it before dividing.
double CreateOrderController::resolveEffectivePrice() const
{
    if (positive(currentPrice.value()))
        return currentPrice.value();
    if (buyTradePrice.value() && positive(*buyTradePrice.value()))
        return *buyTradePrice.value();
    if (sellTradePrice.value() && positive(*sellTradePrice.value()))
        return *sellTradePrice.value();
    return 0;
}

// For limit types a valid typed price wins, so amounts are worked out at the price the order would
// carry. An empty or unreadable field falls back to the market price.
double CreateOrderController::resolveOrderPrice() const
{
    if (isLimitLikeOrderType()) {
        const std::optional<double> p = parseUserNumber(priceInput->text());
        if (p && positive(*p))
            return *p;
    }
    return resolveEffectivePrice();
}

// A notional of 500 at a price of 50 stays 500 in the suffix unit and becomes 10 in the prefix
// unit. The second case needs a price and gives no value without one.
std::optional<double> CreateOrderController::notionalToQuantity(const QString& unit, double notional,
                                                               double price) const
{
    if (unit == suffix.value())
        return notional;
    if (positive(price))
        return notional / price;
    return std::nullopt;
}

// Does not test the price: resolveOrderPrice gives 0 when none is known, the product is then 0,
// and the caller reads that as no maximum.
double CreateOrderController::baseToUnitQuantity(const QString& unit, double base, double price) const
{
    return unit == prefix.value() ? base : base * price;
}

// The reverse of baseToUnitQuantity: 500 in the suffix unit at a price of 50 is 10 of the base
// asset. A prefix quantity needs no price.
std::optional<double> CreateOrderController::unitToBaseQuantity(const QString& unit, double q, double price) const
{
    if (!positive(q))
        return std::nullopt;
    if (unit == prefix.value())
        return q;
    if (positive(price))
        return q / price;
    return std::nullopt;
}

// The balance is held in the asset being spent. A sell spends the base asset, so its balance is
// the answer already; a buy spends the suffix asset and is divided by the price, so 1000 at 50
// allows 20.
double CreateOrderController::resolveSpotMaxTradableBaseQuantity() const
{
    if (!isSpotOrder())
        return 0;
    const double b = availableBalance.value().value_or(0);
    if (!(b > 0))
        return 0;
    if (spotSide.value() == 1)
        return b;
    const double p = resolveOrderPrice();
    return positive(p) ? b / p : 0;
}

// Turns a percentage of the balance into a quantity in the shown unit. For futures, 25 % of 1000
// at leverage 10 is 2500 in the suffix unit, or 50 in the prefix unit at a price of 50. For a spot
// sell the balance is in the base asset, so 50 % of 2 is 1, or 100 in the suffix unit at a price
// of 100. The result 0 stands for a missing balance or price.
double CreateOrderController::calcQuantityByPercent(double x) const
{
    const std::optional<double> bal = availableBalance.value();
    if (!bal || !(*bal > 0))
        return 0;
    const double a = *bal * x / 100;
    const double p = resolveOrderPrice();
    const QString unit = quantityUnitLabel();
    if (!isSpotOrder())
        return notionalToQuantity(unit, a * resolveLever(), p).value_or(0);
    if (spotSide.value() == 1)
        return unit == prefix.value() ? a : (positive(p) ? a * p : 0);
    return unit == suffix.value() ? a : (positive(p) ? a / p : 0);
}

// Lists what makes a remembered maximum belong to one situation: account, symbol, market, side,
// type, pair, unit and leverage. Price and balance are left out on purpose, since the remembered
// value is meant to bridge moments when they are missing. An input added to the maximum that
// changes with the user's choices belongs in this key too.
QString CreateOrderController::quantityPercentMaxContextKey() const
{
    const std::optional<Json> account = resolveCurrentLoginAccount();
    auto* orders = tryFind<OrderConfigService>();
    return QStringList{account ? text(*account, "platform").toUpper() : QString(),
                       account ? accountKeyOf(*account) : QString(),
                       symbol.value().trimmed().toUpper(),
                       type.value().trimmed(),
                       QString::number(spotSide.value()),
                       orderType.value().value_or(QString()),
                       prefix.value().trimmed().toUpper(),
                       suffix.value().trimmed().toUpper(),
                       quantityUnitLabel().trimmed().toUpper(),
                       QString::number(orders ? orders->lever().value() : 10)}
        .join(u'|');
}

// Second source for the maximum, built from the amounts recalculateDerived has stored. For futures
// the long amount is tried before the short one, both in the base asset, and multiplied by the
// price for the suffix unit.
double CreateOrderController::resolveQuantityPercentMaxFromDerivedState() const
{
    const QString unit = quantityUnitLabel();
    const double p = resolveOrderPrice();
    if (isSpotOrder()) {
        const double base = resolveSpotMaxTradableBaseQuantity();
        return base > 0 ? baseToUnitQuantity(unit, base, p) : 0;
    }
    double base = canOpenLong.value().value_or(0);
    if (!(base > 0))
        base = canOpenShort.value().value_or(0);
    if (!(base > 0))
        return 0;
    if (unit == prefix.value())
        return base;
    return positive(p) ? base * p : 0;
}

// Finds the quantity that equals 100 %. The balance comes first, then the derived amounts, then
// the last positive result, which is used only if the context key is unchanged. A maximum
// remembered for another side, unit or account would give a wrong percentage.
double CreateOrderController::resolveQuantityPercentMaxQuantity()
{
    const QString key = quantityPercentMaxContextKey();
    double m = calcQuantityByPercent(100);
    if (!positive(m))
        m = resolveQuantityPercentMaxFromDerivedState();
    if (positive(m)) {
        m_quantityPercentMaxKey = key;
        m_quantityPercentMaxValue = m;
        return m;
    }
    if (m_quantityPercentMaxKey == key && positive(m_quantityPercentMaxValue))
        return m_quantityPercentMaxValue;
    return 0;
}

// Moves the percentage to match a quantity: 30 against a maximum of 120 gives 25, and 200 against
// 120 is capped at 100. Zero, negative and non-finite quantities reset it to 0.
void CreateOrderController::syncQuantityPercentFromInput(double q)
{
    if (!std::isfinite(q))
        q = 0;
    if (q > 0) {
        const double m = resolveQuantityPercentMaxQuantity();
        if (m > 0) {
            cancelQuantityPercentRetry();
            const double pct = std::clamp(q / m * 100, 0.0, 100.0);
            // The tolerance keeps rounding noise from notifying listeners of a percentage that has
            // not really changed.
            if (std::abs(quantityPercent.value() - pct) > 0.000001)
                quantityPercent.set(pct);
        } else {
            // The quantity may be known before balance or price are. The percentage is left as it
            // is and worked out later by the retry.
            scheduleQuantityPercentRetry(q, 0, std::nullopt);
        }
        return;
    }
    cancelQuantityPercentRetry();
    if (quantityPercent.value() != 0)
        quantityPercent.set(0);
}

// Called without a token it starts a new chain and thereby ends the previous one; a follow-up
// passes its own token on and stays in the chain. Attempts count from 0, so with a limit of N the
// timer fires at most N + 1 times.
void CreateOrderController::scheduleQuantityPercentRetry(double q, int attempt, std::optional<int> token)
{
    if (!positive(q))
        return;
    if (!token)
        token = ++m_quantityPercentRetryToken;
    const int t = *token;
    m_percentRetry = Clock::singleShot(kPercentRetryMs, this, [this, t, attempt] {
        if (t != m_quantityPercentRetryToken)
            return;
        // The quantity is read afresh when the timer fires, because the user may have changed it
        // since the retry was planned. A field that is now empty ends the chain.
        double quantity = quantityValue.value();
        if (!(quantity > 0))
            quantity = parseUserNumber(quantityInput->text()).value_or(0);
        if (!positive(quantity))
            return;
        const double m = resolveQuantityPercentMaxQuantity();
        if (positive(m)) {
            const double pct = std::clamp(quantity / m * 100, 0.0, 100.0);
            if (std::abs(quantityPercent.value() - pct) > 0.000001)
                quantityPercent.set(pct);
        } else if (attempt < kPercentRetryAttempts) {
            scheduleQuantityPercentRetry(quantity, attempt + 1, t);
        }
    });
}

// The counter is raised as well as the timer cancelled, so a callback holding the old token does
// nothing.
void CreateOrderController::cancelQuantityPercentRetry()
{
    ++m_quantityPercentRetryToken;
    m_percentRetry.cancel();
}

// Without the suppress flag, setText would reach handleQuantityInputChanged, which would mark the
// quantity as typed and replace the exact value by the formatted one. Callers therefore set
// quantityValue and hasQuantityInput themselves.
void CreateOrderController::setQuantityInput(double q)
{
    m_suppressQuantityListener = true;
    quantityInput->setText(formatValue(q));
    quantityInput->setCursorPosition(int(quantityInput->text().size()));
    m_suppressQuantityListener = false;
}

// Handles a choice on the percentage control. The source is set to percent so that later balance
// or price changes recompute the quantity from the percentage. The recalculation is told not to do
// so now, as the quantity has just been written. If the quantity comes out as 0, for instance
// without a balance, the percentage falls back to 0 there.
void CreateOrderController::onQuantityPercentChanged(double x)
{
    const double p = std::clamp(x, 0.0, 100.0);
    quantityPercent.set(p);
    const double q = calcQuantityByPercent(p);
    m_applyingPercentQuantity = true;
    setQuantityInput(q);
    quantityValue.set(q);
    hasQuantityInput.set(true);
    m_spotEditSource = EditSource::percent;
    m_applyingPercentQuantity = false;
    recalculateDerived(false);
}

// Unreadable text counts as input with the quantity 0, which differs from an empty field, where no
// quantity is set at all. Marking the source as quantity protects the typed number: a later price
// change then moves the percentage, not the number.
void CreateOrderController::handleQuantityInputChanged()
{
    if (m_suppressQuantityListener)
        return;
    const QString t = quantityInput->text().trimmed();
    hasQuantityInput.set(!t.isEmpty());
    const std::optional<double> q = parseUserNumber(t);
    quantityValue.set(q && std::isfinite(*q) ? *q : 0);
    if (!m_applyingPercentQuantity)
        m_spotEditSource = EditSource::quantity;
    syncQuantityPercentFromInput(quantityValue.value());
    recalculateDerived(false);
}

void CreateOrderController::handlePriceInputChanged()
{
    // Text set through setPriceInputByWindow stops here, so it keeps its mark as filled by the
    // window.
    if (m_suppressPriceListener)
        return;
    // The user owns the price field from now on (both markets: a typed price never follows trades).
    m_autoFilledPriceText.clear();
    recalculateDerived(false);
}

// Central recalculation after a change of price, balance, leverage or quantity. Either the
// quantity follows the percentage or the percentage follows the quantity, depending on which the
// user set last; the flag lets callers that have just written the quantity rule out the first
// direction.
void CreateOrderController::recalculateDerived(bool syncQuantityFromPercent)
{
    const std::optional<double> b = availableBalance.value();
    const double p = resolveOrderPrice();
    const double lever = resolveLever();
    // Amounts to open exist for futures with a known balance. A balance of 1000 at leverage 10 and
    // a price of 50 gives 200 of the base asset, the same for long and short; without a price both
    // are unset.
    if (isSpotOrder() || !b) {
        canOpenLong.set(std::nullopt);
        canOpenShort.set(std::nullopt);
    } else {
        const std::optional<double> open = positive(p) ? std::optional<double>(*b * lever / p) : std::nullopt;
        canOpenLong.set(open);
        canOpenShort.set(open);
    }
    if (syncQuantityFromPercent && quantityPercent.value() > 0 && b && m_spotEditSource == EditSource::percent) {
        const double q = calcQuantityByPercent(quantityPercent.value());
        // The quantity is rewritten while the edit source stays percent, so the next price or
        // balance change can follow the percentage again.
        m_applyingPercentQuantity = true;
        setQuantityInput(q);
        quantityValue.set(q);
        hasQuantityInput.set(true);
        m_applyingPercentQuantity = false;
    } else if (hasQuantityInput.value()) {
        syncQuantityPercentFromInput(quantityValue.value());
    }
    // Both sides share the one quantity field. An empty field is passed on as no value, not as 0.
    if (hasQuantityInput.value()) {
        buyQuantity.set(quantityValue.value());
        sellQuantity.set(quantityValue.value());
    } else {
        buyQuantity.set(std::nullopt);
        sellQuantity.set(std::nullopt);
    }
}

void CreateOrderController::setQuantityUnitMode(const QString& unit)
{
    const QString u = unit.trimmed();
    if (u.isEmpty() || u == quantityUnitLabel())
        return;
    // A quantity that came from the percentage is left to recalculateDerived in the new unit;
    // converting the number would add a second rounding.
    if (quantityPercent.value() > 0 && m_spotEditSource == EditSource::percent) {
        quantityUnitMode.set(u);
        recalculateDerived();
        return;
    }
    const double p = resolveOrderPrice();
    const double q = quantityValue.value();
    double converted = q;
    // A typed quantity is converted at the order price: 2 in the prefix unit at a price of 50
    // becomes 100 in the suffix unit, and back.
    if (positive(p) && positive(q)) {
        if (quantityUnitLabel() == suffix.value() && u == prefix.value())
            converted = q / p;
        else if (quantityUnitLabel() == prefix.value() && u == suffix.value())
            converted = q * p;
    }
    // Set after the conversion, because quantityUnitLabel above still has to name the old unit.
    quantityUnitMode.set(u);
    if (converted != q) {
        setQuantityInput(converted);
        quantityValue.set(converted);
        hasQuantityInput.set(!quantityInput->text().trimmed().isEmpty());
    }
    syncQuantityPercentFromInput(quantityValue.value());
    recalculateDerived(false);
}

// Shows an amount to open in the selected unit: 200 of the base asset at a price of 50 reads 10000
// in the suffix unit. Without a price there is nothing to show for that unit.
std::optional<double> CreateOrderController::toDisplayOpenQuantity(std::optional<double> base) const
{
    if (!base)
        return std::nullopt;
    if (quantityUnitLabel() == prefix.value())
        return base;
    const double p = resolveOrderPrice();
    return positive(p) ? std::optional<double>(*base * p) : std::nullopt;
}

// --- spot context ----------------------------------------------------------------------------------

QString CreateOrderController::spotContextKey() const
{
    // Changes with market, side, order type or pair. Prices are not part of it, so a trade does
    // not count as a new context.
    return QStringList{type.value(), QString::number(spotSide.value()), orderType.value().value_or(QString()),
                       prefix.value(), suffix.value()}
        .join(u'|');
}

// Moves the unit to the default of the new context unless the user has chosen another one. After a
// MARKET buy in the suffix unit, a switch to sell finds the unit equal to the old default and
// changes it to the prefix. A unit that differs from the old default is kept as the user's choice.
void CreateOrderController::syncSpotQuantityUnitMode()
{
    if (!isSpotOrder())
        return;
    const QString u = quantityUnitMode.value().trimmed();
    const QString d = spotQuantityDefaultUnit().trimmed();
    if (d.isEmpty())
        return;
    const bool known = u == prefix.value() || u == suffix.value();
    const QString key = spotContextKey();
    if (!known || m_lastSpotContextKey.isEmpty() || (key != m_lastSpotContextKey && u == m_lastSpotDefaultUnit)) {
        if (u != d) {
            // A unit of this pair can be converted together with the quantity. One left over from
            // another pair has no usable rate, so only the unit itself is replaced.
            if (known)
                setQuantityUnitMode(d);
            else
                quantityUnitMode.set(d);
        }
    }
    // Stored last, since the test above compares with the previous context. From here on the
    // context counts as seen, which is why syncSpotContext has to compare the key before it calls
    // this method.
    m_lastSpotContextKey = key;
    m_lastSpotDefaultUnit = d;
}

// Reduces a unit to PERCENT or the suffix asset. The translated label and "%" count as percent;
// another text, such as the prefix or the suffix of a former pair, becomes the present suffix.
// With an empty suffix only PERCENT remains.
QString CreateOrderController::normalizeSpotTpSlUnit(const QString& unit) const
{
    const QString u = unit.trimmed();
    if (u.toUpper() == QLatin1String("PERCENT") || u == txt(QStringLiteral("percentage_label")) || u == QLatin1String("%"))
        return QStringLiteral("PERCENT");
    const QString s = suffix.value().trimmed();
    return s.isEmpty() ? QStringLiteral("PERCENT") : s;
}

void CreateOrderController::syncSpotTpSlUnitMode()
{
    if (!isSpotOrder())
        return;
    spotProfitUnitMode.set(normalizeSpotTpSlUnit(spotProfitUnitMode.value()));
    spotStopLossUnitMode.set(normalizeSpotTpSlUnit(spotStopLossUnitMode.value()));
}

void CreateOrderController::setSpotProfitUnitMode(const QString& unit)
{
    spotProfitUnitMode.set(normalizeSpotTpSlUnit(unit));
}

void CreateOrderController::setSpotStopLossUnitMode(const QString& unit)
{
    spotStopLossUnitMode.set(normalizeSpotTpSlUnit(unit));
}

// Brings the spot fields in line with side, type and pair. The order matters: unit first, then the
// balance, whose asset depends on the side, and last the default price.
void CreateOrderController::syncSpotContext()
{
    if (!isSpotOrder())
        return;
    const QString key = spotContextKey();
    // Taken before syncSpotQuantityUnitMode stores the new key; afterwards the comparison would
    // find no change, and the default price would not be forced into the field.
    const bool changed = key != m_lastSpotContextKey;
    // A percentage chosen for the old context must not go on rewriting the quantity in the new
    // one.
    if (changed)
        m_spotEditSource = EditSource::none;
    syncSpotQuantityUnitMode();
    syncSpotTpSlUnitMode();
    syncAccountBalance();
    syncSpotDefaultPriceField(changed);
}

// A buy looks at the last sell trade first and a sell at the last buy trade. The opposite trade
// price and then the general price fill in when the first is missing.
double CreateOrderController::resolveSpotDefaultPriceForSide() const
{
    const auto& first = spotSide.value() == 0 ? sellTradePrice.value() : buyTradePrice.value();
    const auto& second = spotSide.value() == 0 ? buyTradePrice.value() : sellTradePrice.value();
    if (first && positive(*first))
        return *first;
    if (second && positive(*second))
        return *second;
    return resolveEffectivePrice();
}

void CreateOrderController::syncSpotDefaultPriceField(bool force)
{
    const QString t = orderType.value().value_or(QString()).trimmed().toUpper();
    if (!isSpotOrder() || (t != QLatin1String("LIMIT") && t != QLatin1String("LIMIT_STOP_LOSS")))
        return;
    const double p = resolveSpotDefaultPriceForSide();
    if (!(p > 0))
        return;
    // The comparison is on text, so an edit by the user that changes even one character makes the
    // field theirs.
    const QString shown = priceInput->text().trimmed();
    // Trades replace only a price the window wrote itself; a new side, type or pair replaces any.
    const bool windowFilled = !m_autoFilledPriceText.isEmpty() && m_autoFilledPriceText == shown;
    if (force || shown.isEmpty() || windowFilled)
        setSpotPriceInput(p, std::nullopt, false);
}

// The suppress flag keeps the change from reaching handlePriceInputChanged, which would clear the
// auto-fill mark and recalculate. Callers that need new derived values have to start the
// recalculation.
void CreateOrderController::setPriceInputByWindow(const QString& text)
{
    m_suppressPriceListener = true;
    priceInput->setText(text);
    priceInput->setCursorPosition(int(text.size()));
    m_suppressPriceListener = false;
}

// Writes a price and remembers its text, which is how syncSpotDefaultPriceField later recognises
// it. Without a precision, 8 decimals are used; unless the precision is fixed, trailing zeros are
// cut, so 0.123 shows as "0.123" and not "0.12300000".
void CreateOrderController::setSpotPriceInput(std::optional<double> value, std::optional<int> precision,
                                              bool fixedPrecision)
{
    const int decimals = std::clamp(precision.value_or(8), 0, 12);
    const QString t = value ? formatValue(value, decimals, QString(), !fixedPrecision) : QString();
    if (t.isEmpty())
        return;
    setPriceInputByWindow(t);
    m_autoFilledPriceText = t;
}

// Keeps the text as it was given, so "1.50" does not lose its zero. It leaves the auto-fill mark
// untouched; the preset code clears that itself.
void CreateOrderController::setSpotPriceInputText(const QString& raw)
{
    const QString t = raw.trimmed();
    if (t.isEmpty())
        return;
    setPriceInputByWindow(t);
}

// The asset the order spends: the prefix for a spot sell, otherwise the suffix.
QString CreateOrderController::resolvePreferredBalanceAsset() const
{
    if (isSpotOrder())
        return spotSide.value() == 1 ? prefix.value() : suffix.value();
    return suffix.value();
}

// Reads a balance stored as a number, a text, one record or a list of records. For records, strict
// means the asset must match, and 0 is returned if it does not. In a list with BTC 2 and USDT 50,
// USDT gives 50; ETH gives 0 when strict and otherwise 2, the first positive amount.
std::optional<double> CreateOrderController::resolveBalanceFromList(const Json& raw, const QString& asset, bool strict)
{
    const QString a = asset.toUpper();
    if (raw.is_null())
        return std::nullopt;
    if (raw.is_number())
        return JsonRead::asNumOpt(raw);
    if (raw.is_string()) {
        QString t = JsonRead::asStr(raw);
        // Grouping commas are removed before the first number is taken out: "1,250.5 USDT" becomes
        // 1250.5. With the comma left in, the match would stop at 1.
        t.remove(u',');
        static const QRegularExpression num(QStringLiteral("[-+]?\\d*\\.?\\d+"));
        const auto m = num.match(t);
        return m.hasMatch() ? std::optional<double>(m.captured(0).toDouble()) : std::nullopt;
    }
    auto amountOf = [](const Json& entry) {
        QString t = JsonRead::asStr(JsonRead::field(entry, "amount"));
        t.remove(u',');
        static const QRegularExpression num(QStringLiteral("[-+]?\\d*\\.?\\d+"));
        const auto m = num.match(t);
        return m.hasMatch() ? m.captured(0).toDouble() : 0.0;
    };
    if (raw.is_object()) {
        const QString own = JsonRead::str(raw, "asset").toUpper();
        const double amount = amountOf(raw);
        // A record for another asset is a known zero for the wanted one, which differs from the
        // missing value returned for an unreadable balance.
        if (strict && !a.isEmpty() && own != a)
            return 0.0;
        if (amount > 0)
            return amount;
        if (!strict || a.isEmpty())
            return std::nullopt;
        return 0.0;
    }
    if (raw.is_array()) {
        std::optional<double> first;
        for (const Json& entry : raw.get_array()) {
            if (!entry.is_object())
                continue;
            // Entries without a positive amount are skipped, even for the wanted asset; the strict
            // result 0 below covers that case.
            const double amount = amountOf(entry);
            if (!(amount > 0))
                continue;
            if (!a.isEmpty() && JsonRead::str(entry, "asset").toUpper() == a)
                return amount;
            if (!first)
                first = amount;
        }
        if (strict && !a.isEmpty())
            return 0.0;
        return first;
    }
    return std::nullopt;
}

void CreateOrderController::syncAccountBalance()
{
    const std::optional<Json> account = resolveCurrentLoginAccount();
    // No account means an unknown balance, not a zero one, so the amounts derived from it are
    // unset as well.
    if (!account) {
        availableBalance.set(std::nullopt);
        recalculateDerived();
        return;
    }
    const bool strict = type.value() == QLatin1String("Futures") || type.value() == QLatin1String("Spot");
    // OKX spot starts at 0 and waits for the exchange's answer requested at the end, so the stored
    // balance does not show for a moment as tradable.
    if (isSpotOrder() && accountPlatformUpper() == QLatin1String("OKX"))
        availableBalance.set(0.0);
    else if (const Json* stored = JsonRead::find(*account, "balance"))
        availableBalance.set(resolveBalanceFromList(*stored, resolvePreferredBalanceAsset(), strict));
    else
        availableBalance.set(std::nullopt);
    recalculateDerived();
    syncPlatformSpecificTradableBalance(*account);
}

// Builds the pair with a dash: prefix "btc" and suffix "usdt" give "BTC-USDT". A symbol that has a
// dash already is used as it is, and a missing part gives empty text, on which the caller stops.
QString CreateOrderController::resolveOkxSpotInstId() const
{
    const QString sym = symbol.value().trimmed().toUpper();
    if (sym.contains(u'-'))
        return sym;
    const QString base = prefix.value().trimmed().toUpper();
    const QString quote = suffix.value().trimmed().toUpper();
    return base.isEmpty() || quote.isEmpty() ? QString() : base + u'-' + quote;
}

void CreateOrderController::syncPlatformSpecificTradableBalance(const Json& account)
{
    // An OKX spot window trades what the exchange says is available, not the stored balance.
    if (!isSpotOrder() || accountPlatformUpper() != QLatin1String("OKX"))
        return;
    const QString apiKey = JsonRead::str(account, "apiKey");
    const QString apiSecret = JsonRead::str(account, "apiSecret");
    const QString instId = resolveOkxSpotInstId();
    if (apiKey.trimmed().isEmpty() || apiSecret.trimmed().isEmpty() || instId.isEmpty())
        return;
    auto* okx = dynamic_cast<OkxService*>(&TradePlatformRouter::getService(QStringLiteral("OKX")));
    if (!okx)
        return;
    // Each request takes a new number. After a quick change from buy to sell, the late answer for
    // the buy finds a higher number and cannot overwrite the sell balance.
    const int seq = ++m_tradableBalanceRequestSeq;
    // The lambda captures nothing: its parameters are copied into the coroutine and survive the
    // wait, while the lambda object itself is gone by then. The controller goes in as a QPointer
    // because the window can close before the answer.
    [](QPointer<CreateOrderController> self, OkxService* okx, QString key, QString passphrase, QString secret,
       QString instId, bool buy, int seq) -> QCoro::Task<void> {
        const std::optional<double> avail =
            co_await okx->fetchSpotMaxAvailSize(key, passphrase, secret, instId, buy);
        // An answer overtaken by a newer request, or without a number, is dropped.
        if (!self || self->m_tradableBalanceRequestSeq != seq || !avail)
            co_return;
        self->availableBalance.set(*avail);
        self->recalculateDerived();
    }(QPointer<CreateOrderController>(this), okx, apiKey, JsonRead::str(account, "apiPassphrase").trimmed(), apiSecret,
      instId, spotSide.value() != 1, seq);
}

QString CreateOrderController::spotQuantityMainLabel() const
{
    return txt(isSpotNotionalInputMode() ? QStringLiteral("turnover") : QStringLiteral("quantity"));
}

bool CreateOrderController::isSpotStopLossOrderType() const
{
    return type.value() == QLatin1String("Spot") && isStopLossOrderTypeSelected();
}

// Estimates 0.001 of the turnover. A quantity of 500 in the suffix unit at a price of 50 is 10 of
// the base asset, and 10 * 50 * 0.001 gives 0.5. Without a quantity or a price the estimate is 0.
double CreateOrderController::resolveSpotEstimatedFee() const
{
    if (!isSpotOrder())
        return 0;
    double q = quantityValue.value();
    if (!(q > 0))
        q = parseUserNumber(quantityInput->text()).value_or(0);
    if (!(q > 0))
        return 0;
    const double p = resolveOrderPrice();
    if (!positive(p))
        return 0;
    const std::optional<double> b = unitToBaseQuantity(quantityUnitLabel(), q, p);
    if (!b || !(*b > 0))
        return 0;
    return *b * p * 0.001;
}

// Names the asset the order brings in, the counterpart of resolvePreferredBalanceAsset: the prefix
// for a spot buy, the suffix for a sell.
QString CreateOrderController::resolveSpotTradableDisplayAsset() const
{
    if (isSpotOrder())
        return spotSide.value() == 0 ? prefix.value() : suffix.value();
    return prefix.value();
}

// Goes with resolveSpotTradableDisplayAsset, so a sell is shown as its proceeds: 2 of the base
// asset at a price of 100 reads 200.
double CreateOrderController::resolveSpotTradableDisplayQuantity() const
{
    const double m = resolveSpotMaxTradableBaseQuantity();
    if (!isSpotOrder())
        return m;
    if (!(m > 0))
        return 0;
    if (spotSide.value() == 0)
        return m;
    const double p = resolveOrderPrice();
    return positive(p) ? m * p : 0;
}

// Empty text means the order may be submitted. A missing login is reported before pair checks, as
// those need the account's platform.
QString CreateOrderController::canSubmitSpotOrderReason() const
{
    const std::optional<QString> key = resolveCurrentLoginAccountKey();
    if (!key || key->trimmed().isEmpty())
        return txt(QStringLiteral("please_login_account"));
    const std::optional<QString> reason = resolveCurrentAccountDisableReason();
    if (!reason || reason->trimmed().isEmpty())
        return {};
    // For stop orders on HTX, a reason that contains the take-profit label does not block the
    // submission.
    if (accountPlatformUpper() == QLatin1String("HTX") && isSpotStopLossOrderType()
        && reason->contains(txt(QStringLiteral("tpsl_label"))))
        return {};
    return *reason;
}

bool CreateOrderController::canSubmitSpotOrder() const
{
    return isSpotOrder() && canSubmitSpotOrderReason().isEmpty();
}

// --- eligibility -----------------------------------------------------------------------------------

QString CreateOrderController::resolveSymbolPairForValidation() const
{
    // The pair is put together from prefix and suffix, and the symbol is used when they give
    // nothing.
    const QString pair = GeneralUtils::normalizeSymbolPair((prefix.value() + suffix.value()).trimmed());
    if (!pair.isEmpty())
        return pair;
    return GeneralUtils::normalizeSymbolPair(symbol.value());
}

// Lists lookup modes from the most specific to none, because resolveSymbolMetaForPlatform stops at
// the first hit. A suffix "USD" without a mode gives "USD", "COIN" and the empty entry, which
// accepts any mode; a suffix "USDT" gives just "USDT" and the empty entry.
QStringList CreateOrderController::resolveModeCandidatesForValidation() const
{
    QStringList out;
    auto add = [&out](const QString& v) {
        if (!v.isEmpty() && !out.contains(v))
            out << v;
    };
    add(mode.value().value_or(QString()).trimmed().toUpper());
    const QString s = suffix.value().trimmed().toUpper();
    add(s);
    if (s.endsWith(QLatin1String("USDT")))
        add(QStringLiteral("USDT"));
    if (s.endsWith(QLatin1String("USDC")))
        add(QStringLiteral("USDC"));
    if (s.endsWith(QLatin1String("USD")))
        add(QStringLiteral("COIN"));
    out << QString();  // any mode
    return out;
}

std::optional<JsonObject> CreateOrderController::resolveSymbolMetaForPlatform(const QString& platform,
                                                                             const QString& pair) const
{
    auto* config = tryFind<ConfigService>();
    if (!config)
        return std::nullopt;
    const QStringList modes = resolveModeCandidatesForValidation();
    // All modes are tried for the assembled pair before the raw symbol gets its turn. Live market
    // rows are the last resort, since they carry fewer details than the catalogue.
    for (const QString& candidate : {pair, GeneralUtils::normalizeSymbolPair(symbol.value())}) {
        if (candidate.isEmpty())
            continue;
        for (const QString& m : modes) {
            const Json row = config->findSymbolCatalogItem(true, platform, candidate, m);
            if (row.is_object() && !row.get_object().empty())
                return row.get_object();
        }
    }
    return resolveSymbolMetaFromActiveMarketData(platform, pair);
}

// Reduces different spellings to one family, so they can be compared: "usdt-m" becomes "USDTM" and
// then "USDT", and "BTCUSD" becomes "COIN" through its ending. Text that fits no family is
// returned cleaned up.
QString CreateOrderController::normalizeModeLookupValue(const std::optional<QString>& value)
{
    QString t = value.value_or(QString()).trimmed().toUpper();
    t.remove(QRegularExpression(QStringLiteral("[^A-Z0-9]")));
    if (t.isEmpty())
        return t;
    if (t.contains(QLatin1String("USDT")))
        return QStringLiteral("USDT");
    if (t.contains(QLatin1String("USDC")))
        return QStringLiteral("USDC");
    if (t.contains(QLatin1String("COIN")) || t.endsWith(QLatin1String("USD")))
        return QStringLiteral("COIN");
    return t;
}

// One shared family among the row's mode, suffix, symbol and pair is enough. If either side yields
// no family there is nothing to contradict, and the row is accepted.
bool CreateOrderController::matchesFuturesModeCandidates(const SymbolModel& row) const
{
    QStringList wanted;
    for (const QString& m : resolveModeCandidatesForValidation()) {
        if (m.isEmpty())
            continue;
        if (const QString f = normalizeModeLookupValue(m); !f.isEmpty() && !wanted.contains(f))
            wanted << f;
    }
    if (wanted.isEmpty())
        return true;
    QStringList families;
    for (const std::optional<QString>& v :
         {row.mode, row.suffix, std::optional<QString>(row.symbol),
          std::optional<QString>(row.prefix.value_or(QString()) + row.suffix.value_or(QString()))})
        if (const QString f = normalizeModeLookupValue(v); !f.isEmpty())
            families << f;
    if (families.isEmpty())
        return true;
    for (const QString& f : families)
        if (wanted.contains(f))
            return true;
    return false;
}

std::optional<JsonObject> CreateOrderController::resolveSymbolMetaFromActiveMarketData(const QString& platform,
                                                                                      const QString& pair) const
{
    auto* stream = tryFind<StreamService>();
    auto* config = tryFind<ConfigService>();
    if (!stream || !config)
        return std::nullopt;
    const QString active = config->resolveActiveExchangePlatform().trimmed().toUpper();
    // Market rows come from the active exchange, so they say nothing about which pairs another
    // platform offers.
    if (active.isEmpty() || active != platform.trimmed().toUpper())
        return std::nullopt;
    auto keysOf = [](const QString& s) {
        QSet<QString> keys;
        if (s.trimmed().isEmpty())
            return keys;
        for (const QString& k : ConfigService::buildSymbolLookupCandidates(s))
            if (const QString u = k.trimmed().toUpper(); !u.isEmpty())
                keys.insert(u);
        return keys;
    };
    const QSet<QString> wanted = keysOf(pair);
    if (wanted.isEmpty())
        return std::nullopt;
    for (const SymbolModel& row : stream->marketData()) {
        // A row is known under its symbol and under prefix plus suffix; both spellings are
        // collected, and one common key is a match.
        QSet<QString> keys = keysOf(row.symbol);
        keys.unite(keysOf(row.prefix.value_or(QString()) + row.suffix.value_or(QString())));
        if (!keys.intersects(wanted) || !matchesFuturesModeCandidates(row))
            continue;
        auto up = [](const std::optional<QString>& v) { return toStd(v.value_or(QString()).trimmed().toUpper()); };
        // This record has no leverage limit, so resolveSymbolMaxLever falls through to the
        // platform-wide value for it.
        JsonObject meta;
        meta["platform"] = toStd(platform.trimmed());
        meta["type"] = "Futures";
        meta["mode"] = up(row.mode);
        meta["symbol"] = up(row.symbol.trimmed().isEmpty() ? pair : row.symbol);
        meta["prefix"] = up(row.prefix);
        meta["suffix"] = up(row.suffix);
        return meta;
    }
    return std::nullopt;
}

std::optional<JsonObject> CreateOrderController::resolveSpotSymbolMetaForPlatform(const QString& platform,
                                                                                 const QString& pair) const
{
    auto* config = tryFind<ConfigService>();
    if (!config)
        return std::nullopt;
    for (const QString& candidate : {pair, GeneralUtils::normalizeSymbolPair(symbol.value())}) {
        if (candidate.isEmpty())
            continue;
        const Json row = config->findSymbolCatalogItem(false, platform, candidate);
        if (row.is_object() && !row.get_object().empty())
            return row.get_object();
    }
    return std::nullopt;
}

// Looks for a limit on the pair first and for the platform's futures limit second, each as a
// number or numeric text. Fractions are rounded down, 12.5 to 12, so the limit is not exceeded. A
// pair limit of 0 counts as absent.
std::optional<int> CreateOrderController::resolveSymbolMaxLever(const QString& platform, const JsonObject& meta)
{
    auto read = [](const Json& v) -> std::optional<double> {
        if (v.is_number())
            return JsonRead::asNumOpt(v);
        if (v.is_string()) {
            bool ok = false;
            const double d = JsonRead::asStr(v).trimmed().toDouble(&ok);
            return ok ? std::optional<double>(d) : std::nullopt;
        }
        return std::nullopt;
    };
    const Json m(meta);
    std::optional<double> v = read(JsonRead::field(m, "max_lever"));
    if (!v)
        v = read(JsonRead::field(m, "maxLever"));
    if (v && *v > 0)
        return int(std::floor(*v));
    for (const Json& e : TradePlatform::entries()) {
        if (JsonRead::str(e, "name").trimmed().toUpper() != platform.trimmed().toUpper())
            continue;
        const std::optional<double> f = read(JsonRead::field(e, "futures_max_lever"));
        if (f && *f > 0)
            return int(std::floor(*f));
    }
    return std::nullopt;
}

// No value means there is no objection, which includes the cases where nothing can be checked
// because account, platform or pair is missing.
std::optional<QString> CreateOrderController::resolveCurrentAccountDisableReason() const
{
    const std::optional<Json> account = resolveCurrentLoginAccount();
    if (!account)
        return std::nullopt;
    const QString platform = text(*account, "platform");
    const QString pair = resolveSymbolPairForValidation();
    if (platform.isEmpty() || pair.isEmpty())
        return std::nullopt;
    auto* config = tryFind<ConfigService>();
    QStringList reasons;
    if (type.value() == QLatin1String("Futures")) {
        auto* orders = tryFind<OrderConfigService>();
        const int stored = orders ? orders->lever().value() : 10;
        if (const std::optional<JsonObject> meta = resolveSymbolMetaForPlatform(platform, pair)) {
            const std::optional<int> max = resolveSymbolMaxLever(platform, *meta);
            // The stored leverage is compared as it is: with 20 stored and a pair limit of 10 the
            // reason names both numbers.
            if (max && *max > 0 && *max < stored)
                reasons << trp(QStringLiteral("current_leverage_exceeds_max"),
                               {{QStringLiteral("selected"), QString::number(stored)},
                                {QStringLiteral("max"), QString::number(*max)}});
        } else if (config && config->hasSymbolCatalogForPlatform(platform)) {
            // A pair counts as unsupported on futures only when a catalogue for the platform is
            // there; without one, a failed lookup proves nothing.
            reasons << trp(QStringLiteral("unsupported_futures_pair"), {{QStringLiteral("pair"), pair.toUpper()}});
        }
    } else if (type.value() == QLatin1String("Spot")) {
        if (!resolveSpotSymbolMetaForPlatform(platform, pair))
            reasons << trp(QStringLiteral("unsupported_spot_pair"), {{QStringLiteral("pair"), pair.toUpper()}});
    }
    const QString joined = reasons.join(QStringLiteral("；")).trimmed();
    if (joined.isEmpty())
        return std::nullopt;
    return joined;
}

// --- opening and lifecycle -------------------------------------------------------------------------

void CreateOrderController::bindManagedWindowId(const QString& id)
{
    const QString t = id.trimmed();
    if (t != managedWindowId)
        managedWindowId = t;
}

// Loads the window's pair, type and price. These are set first because the sync calls after them
// read them. The preset runs after the defaults, so its side, type and price win, and the warm-up
// comes last, when the symbol and market are final.
void CreateOrderController::setOrderData(const CreateOrderData& data)
{
    symbol.set(data.symbol);
    type.set(data.type);
    prefix.set(data.prefix);
    suffix.set(data.suffix);
    const QString u = quantityUnitMode.value();
    if (u.isEmpty() || (u != prefix.value() && u != suffix.value()))
        quantityUnitMode.set(suffix.value());
    mode.set(data.mode);
    currentPrice.set(data.currentPrice.value_or(0));
    pricePrecision.set(data.initialOrderPricePrecision
                           ? std::optional<int>(std::clamp(*data.initialOrderPricePrecision, 0, 12))
                           : std::nullopt);
    syncOrderTypeSelection();
    syncSpotContext();
    syncTimeInForceSelection();
    const std::optional<double> start = positive(currentPrice.value()) ? std::optional<double>(currentPrice.value())
                                                                       : std::nullopt;
    // Both trade prices start from the opening price, or unset without one, so that default prices
    // exist before the first trade arrives.
    buyTradePrice.set(start);
    sellTradePrice.set(start);
    syncAccountBalance();
    recalculateDerived();
    applyInitialOrderPreset(data.initialOrderSide, data.initialOrderType, data.initialOrderPrice,
                            data.initialOrderPricePrecision, data.initialOrderPriceText);
    prewarmOrderContext();
}

// Applies the side, type and price the window was opened with. The side is stored for both
// markets, because spot reads spotSide and the futures keyboard submit reads
// futuresSubmitDirection. Other side texts leave both as they were.
void CreateOrderController::applyInitialOrderPreset(const std::optional<QString>& side,
                                                    const std::optional<QString>& presetType,
                                                    std::optional<double> price, std::optional<int> precision,
                                                    const std::optional<QString>& priceText)
{
    const QString s = side.value_or(QString()).trimmed().toUpper();
    if (s == QLatin1String("BUY")) {
        spotSide.set(0);
        futuresSubmitDirection = 0;
    } else if (s == QLatin1String("SELL")) {
        spotSide.set(1);
        futuresSubmitDirection = 1;
    }
    const QString t = presetType.value_or(QString()).trimmed().toUpper();
    // The preset type is taken only if the current platform offers it; otherwise the type chosen
    // before stays.
    if (!t.isEmpty()) {
        for (const Json& o : resolveOrderTypeOptions()) {
            QString v = JsonRead::str(o, "value");
            if (v.isEmpty())
                v = JsonRead::str(o, "name");
            if (v.trimmed().toUpper() == t) {
                setOrderType(v.trimmed());
                break;
            }
        }
    }
    // Must run before the price is written: a changed side or type makes it force a default price
    // into the field, which would overwrite the preset.
    syncSpotContext();
    // The given price text is preferred, as it keeps its own form. Otherwise a given precision
    // keeps trailing zeros, so 1.5 at three decimals shows "1.500", while without a precision it
    // shows "1.5".
    if (price && positive(*price)) {
        currentPrice.set(*price);
        // The preset price belongs to the user: later trades never overwrite it.
        if (priceText && !priceText->trimmed().isEmpty())
            setSpotPriceInputText(*priceText);
        else
            setPriceInputByWindow(formatValue(price, std::clamp(precision.value_or(8), 0, 12), QString(),
                                              !precision.has_value()));
        m_autoFilledPriceText.clear();
        buyTradePrice.set(*price);
        sellTradePrice.set(*price);
    }
    syncTimeInForceSelection();
    recalculateDerived(false);
    update(QStringLiteral("createOrder"));
}

// Feeds live trades into the window. A trade for another symbol is dropped, and so is one of
// another mode when both modes are known; a trade without a mode passes.
void CreateOrderController::handleAggTrade(const AggTradePayload& payload)
{
    const QString key = symbol.value().trimmed();
    if (key.isEmpty() || payload.symbol.toUpper() != key.toUpper())
        return;
    if (mode.value() && payload.mode && !payload.mode->isEmpty() && *payload.mode != *mode.value())
        return;
    // If the buyer was the maker, the seller took the price, so the trade counts as a sell.
    if (payload.isBuyerMaker)
        sellTradePrice.set(payload.price);
    else
        buyTradePrice.set(payload.price);
    syncSpotDefaultPriceField(false);
}

// Lets the order service load what it needs before the first order, for the listed platforms of
// the market. Key, secret, account key and symbol are required; a missing passphrase does not stop
// it. The leverage goes along for futures alone.
void CreateOrderController::prewarmOrderContext()
{
    const std::optional<Json> account = resolveCurrentLoginAccount();
    auto* orders = tryFind<OrderService>();
    if (!account || !orders)
        return;
    const QString platform = text(*account, "platform");
    const QString p = platform.toUpper();
    const bool futures = type.value() == QLatin1String("Futures");
    const bool wanted = futures ? (p == QLatin1String("OKX") || p == QLatin1String("BYBIT") || p == QLatin1String("HTX")
                                   || p == QLatin1String("BITGET"))
                                : (p == QLatin1String("BITGET") || p == QLatin1String("HTX"));
    if (!wanted)
        return;
    OrderAccount a;
    a.platform = platform;
    a.apiKey = text(*account, "apiKey");
    a.apiSecret = text(*account, "apiSecret");
    a.apiPassphrase = text(*account, "apiPassphrase");
    a.accountKey = accountKeyOf(*account);
    const QString sym = symbol.value().trimmed().toUpper();
    if (a.apiKey.isEmpty() || a.apiSecret.isEmpty() || a.accountKey.isEmpty() || sym.isEmpty())
        return;
    const std::optional<double> lever = futures ? std::optional<double>(resolveLever()) : std::nullopt;
    // The values are handed over as parameters and the controller is not used inside, so closing
    // the window during the wait does not matter to this coroutine.
    [](OrderService* s, OrderAccount acc, std::optional<double> l, bool f, QString symbol) -> QCoro::Task<void> {
        co_await s->preloadOrderContext(std::move(acc), l, f ? OrderMarketType::futures : OrderMarketType::spot,
                                        std::move(symbol));
    }(orders, a, lever, futures, sym);
}

// Sets the first selections, then connects inputs, services and its own fields to the sync
// methods, and finally syncs once more. The connections to services and observable fields are
// collected so that onClose can end them.
void CreateOrderController::onInit()
{
    syncOrderTypeSelection();
    syncTimeInForceSelection();
    connect(quantityInput, &InputTextController::textChanged, this, [this] { handleQuantityInputChanged(); });
    connect(priceInput, &InputTextController::textChanged, this, [this] { handlePriceInputChanged(); });
    if (auto* config = tryFind<ConfigService>())
        m_watchers << config->defaultDataSource().listen(this, [this](const QString&) {
            syncOrderTypeSelection();
            syncTimeInForceSelection();
            syncSpotContext();
            syncTpSlAvailability();
        });
    m_watchers << spotSide.listen(this, [this](int) { syncSpotContext(); });
    m_watchers << orderType.listen(this, [this](const std::optional<QString>&) {
        syncSpotContext();
        syncTpSlAvailability();
    });
    // The balance is synced again on a change of market because the spot sync returns early for
    // futures.
    m_watchers << type.listen(this, [this](const QString&) {
        syncOrderTypeSelection();
        syncSpotContext();
        syncAccountBalance();
    });
    // An account change can alter the platform, and with it the offered types, the balance and the
    // take-profit option.
    if (auto* accounts = tryFind<ApiAccountService>())
        m_watchers << connect(accounts, &UserDataAccountStore::accountsChanged, this, [this] {
            syncOrderTypeSelection();
            syncAccountBalance();
            syncTpSlAvailability();
        });
    if (auto* orders = tryFind<OrderConfigService>())
        m_watchers << orders->lever().listen(this, [this](int) { recalculateDerived(); });
    m_watchers << currentPrice.listen(this, [this](double) { recalculateDerived(); });
    m_watchers << buyTradePrice.listen(this, [this](const std::optional<double>&) { recalculateDerived(); });
    m_watchers << sellTradePrice.listen(this, [this](const std::optional<double>&) { recalculateDerived(); });
    // Trades are connected only when a symbol is set by now, so setOrderData has to run before
    // this method for live prices. The handler compares with the current symbol at each trade.
    if (auto* stream = tryFind<WebSocketStreamService>())
        if (!symbol.value().trimmed().isEmpty())
            m_watchers << connect(stream, &WebSocketStreamService::aggTrade, this,
                                  [this](const AggTradePayload& p) { handleAggTrade(p); });
    syncSpotContext();
    syncTpSlAvailability();
}

void CreateOrderController::onReady()
{
    syncOrderTypeSelection();
    syncTimeInForceSelection();
    syncSpotContext();
    update(QStringLiteral("createOrder"));
}

// Stops what could still call into the closing window: the pending percentage retry, then the
// listeners on services that outlive it.
void CreateOrderController::onClose()
{
    cancelQuantityPercentRetry();
    for (const auto& c : m_watchers)
        disconnect(c);
    m_watchers.clear();
    hideOrderProgressDialog();
}



// --- progress, closing and submission ---------------------------------------------------------------

void CreateOrderController::showOrderProgressDialog()
{
    m_outcomes->showProgress();
}

void CreateOrderController::hideOrderProgressDialog()
{
    m_outcomes->hideProgress();
}

QCoro::Task<void> CreateOrderController::closeOrderWindow()
{
    return m_outcomes->closeWindow();
}

bool CreateOrderController::isClosingWindow() const
{
    return m_outcomes->isClosing();
}

void CreateOrderController::showAlert(const QString& message, bool error, const QString& title)
{
    m_outcomes->showAlert(message, error, title);
}

QCoro::Task<void> CreateOrderController::submitFuturesOrder(bool sell)
{
    return m_submission->submitFutures(sell);
}

QCoro::Task<void> CreateOrderController::submitSpotOrder(bool sell)
{
    return m_submission->submitSpot(sell);
}

// Maps exact type texts; an unset or other type becomes market.
OrderTypeKind CreateOrderController::resolveOrderTypeKind(const std::optional<QString>& orderType)
{
    const QString t = orderType.value_or(QString()).trimmed();
    if (t == QLatin1String("LIMIT"))
        return OrderTypeKind::limit;
    if (t == QLatin1String("MARKET_STOP_LOSS"))
        return OrderTypeKind::marketStopLoss;
    if (t == QLatin1String("LIMIT_STOP_LOSS"))
        return OrderTypeKind::limitStopLoss;
    return OrderTypeKind::market;
}

// Takes 0 for buy and 1 for sell and ignores other numbers, so the remembered direction stays
// valid for the keyboard submit.
void CreateOrderController::rememberFuturesSubmitDirection(int direction)
{
    if (direction == 0 || direction == 1)
        futuresSubmitDirection = direction;
}

// Spot has a selected side to go by. Futures has separate directions for its submit, so the key
// repeats the remembered one.
void CreateOrderController::submitCurrentOrderByKeyboard()
{
    if (isSpotOrder())
        submitSpotOrder(spotSide.value() == 1);
    else
        submitFuturesOrder(futuresSubmitDirection == 1);
}


// --- leverage --------------------------------------------------------------------------------------

void CreateOrderController::initLeverDialog()
{
    // The dialog edits a temporary copy. The stored leverage changes in confirmLeverDialog alone,
    // so cancelling needs no undo.
    auto* orders = tryFind<OrderConfigService>();
    tempLever.set(std::clamp(orders ? orders->lever().value() : 10, kMinLever, kMaxLever));
    leverInput->setText(QString::number(tempLever.value()));
}

// Writes the clamped value back into the field, so both agree after a step or a slider move.
void CreateOrderController::updateTempLever(int lever)
{
    tempLever.set(std::clamp(lever, kMinLever, kMaxLever));
    leverInput->setText(QString::number(tempLever.value()));
}

// The counterpart for typing: it clamps the temporary value but leaves the text alone, because
// rewriting the field would disturb a number that is half typed. Unreadable text keeps the last
// value.
void CreateOrderController::syncTempLeverFromInput(const QString& t)
{
    bool ok = false;
    const int n = t.trimmed().toInt(&ok);
    if (ok)
        tempLever.set(std::clamp(n, kMinLever, kMaxLever));
}

// The text in the field wins over the temporary value, so a number typed just before confirming
// counts even if it was not synced yet.
int CreateOrderController::resolveTempLeverForSubmit() const
{
    bool ok = false;
    const int n = leverInput->text().trimmed().toInt(&ok);
    return std::clamp(ok ? n : tempLever.value(), kMinLever, kMaxLever);
}

// Gives true when the wanted leverage is in force, also when nothing had to change, and false when
// the exchange refused or another confirmation is still running. For futures on BINANCE the
// exchange is asked first and the value stored after its consent; other cases store it directly.
QCoro::Task<bool> CreateOrderController::confirmLeverDialog()
{
    if (leverSubmitting.value())
        co_return false;
    auto* orders = tryFind<OrderConfigService>();
    const int stored = std::clamp(orders ? orders->lever().value() : 10, kMinLever, kMaxLever);
    const int next = resolveTempLeverForSubmit();
    if (stored == next)
        co_return true;
    leverSubmitting.set(true);
    QPointer<CreateOrderController> self(this);
    // Whatever goes wrong on the way, the dialog takes the next press again.
    struct ClearSubmitting
    {
        QPointer<CreateOrderController> c;
        // Runs at each way out of the coroutine, an exception included. The QPointer is needed
        // because the controller may be destroyed during one of the waits.
        ~ClearSubmitting()
        {
            if (c)
                c->leverSubmitting.set(false);
        }
    } clear{self};
    const std::optional<Json> account = resolveCurrentLoginAccount();
    if (type.value() == QLatin1String("Futures") && account && text(*account, "platform").toUpper() == QLatin1String("BINANCE")) {
        auto* binance = tryFind<BinanceService>();
        QString refusal;
        if (!binance) {
            refusal = txt(QStringLiteral("please_retry_later"));
        } else {
            // Key, symbol and the new leverage are held in locals before the first wait. After a
            // wait the controller may be gone, so members are reached only behind a check of self.
            const QString accountKey = resolveCurrentLoginAccountKey().value_or(QString());
            const QString sym = symbol.value();
            // The stored record carries no secrets: the order service gives them for the call.
            std::optional<Json> withSecrets = account;
            if (auto* orders = tryFind<OrderService>())
                withSecrets = co_await orders->resolveAccountRecordWithCredentials(accountKey);
            // If the order service gives no record, the stored one is used as it is.
            const Json signer = withSecrets ? *withSecrets : *account;
            const JsonObject reply = co_await binance->setFuturesLeverage(text(signer, "apiKey"),
                                                                          text(signer, "apiSecret"), sym, next);
            // A reply without a success flag counts as a refusal, and one without a message gets
            // the general retry text, so the user does not face an empty alert.
            if (!JsonRead::boolean(Json(reply), "success")) {
                refusal = JsonRead::str(Json(reply), "message").trimmed();
                if (refusal.isEmpty())
                    refusal = txt(QStringLiteral("please_retry_later"));
            }
        }
        if (!refusal.isEmpty()) {
            if (self) {
                // Cleared before the alert appears, so the dialog can be used again without
                // waiting for the coroutine to end.
                leverSubmitting.set(false);
                showAlert(refusal, false, QStringLiteral("invalid_leverage"));
            }
            co_return false;
        }
    }
    // The exchange took it: stored even when the window closed meanwhile, so app and exchange agree.
    if (auto* config = tryFind<OrderConfigService>())
        co_await config->updateLever(next);
    co_return true;
}

} // namespace morvi
