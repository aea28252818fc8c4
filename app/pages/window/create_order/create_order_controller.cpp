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
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"

namespace morvi {

namespace {

bool isStopType(const QString& t)
{
    const QString u = t.trimmed().toUpper();
    return u == QLatin1String("MARKET_STOP_LOSS") || u == QLatin1String("LIMIT_STOP_LOSS");
}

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

QLocale appLocale()
{
    if (const auto& l = TranslationHost::current().locale())
        return QLocale(l->id());
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

} // namespace

CreateOrderController::CreateOrderController()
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
    const QLocale locale = appLocale();
    const QString point = QRegularExpression::escape(locale.decimalPoint());
    const QString group = QRegularExpression::escape(locale.groupSeparator());
    // Plain digits, or digits grouped by three; an optional fraction after the locale's point. A "."
    // is taken as the point too where the locale does not group with it.
    QString points = point;
    if (locale.groupSeparator() != QLatin1String(".") && locale.decimalPoint() != QLatin1String("."))
        points = QStringLiteral("(?:%1|\\.)").arg(point);
    const QRegularExpression pattern(
        QStringLiteral("^([+-]?)(\\d+|\\d{1,3}(?:%1\\d{3})+)?(?:%2(\\d+))?$").arg(group, points));
    const QRegularExpressionMatch m = pattern.match(t);
    if (!m.hasMatch() || (m.captured(2).isEmpty() && m.captured(3).isEmpty()))
        return std::nullopt;
    QString plain = m.captured(2);
    plain.remove(locale.groupSeparator());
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

QString CreateOrderController::formatValue(std::optional<double> value, int precision, const QString& emptyText,
                                           bool trimTrailingZero)
{
    if (!value || !std::isfinite(*value))
        return emptyText;
    QString s = QString::number(*value, 'f', std::clamp(precision, 0, 12));
    if (trimTrailingZero && s.contains(u'.')) {
        while (s.endsWith(u'0'))
            s.chop(1);
        if (s.endsWith(u'.'))
            s.chop(1);
    }
    if (s.isEmpty() || s == QLatin1String("-0"))
        s = QStringLiteral("0");
    return s;
}

QString CreateOrderController::formatValueWithUnit(std::optional<double> value, const QString& unit)
{
    const QString v = formatValue(value);
    if (v == QLatin1String("--") || unit.trimmed().isEmpty())
        return v;
    return v + u' ' + unit.trimmed();
}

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

QList<Json> CreateOrderController::accountList() const
{
    if (auto* accounts = tryFind<ApiAccountService>())
        return accounts->accounts();
    if (auto* orders = tryFind<OrderService>())
        if (const auto& records = orders->accountSource().records)
            return records();
    return {};
}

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
    auto* config = tryFind<ConfigService>();
    const QString source = config ? config->defaultDataSource().value() : QStringLiteral("Binance");
    for (const Json& e : TradePlatform::entries())
        if (e.is_object() && JsonRead::str(e, "name") == source)
            return e.get_object();
    return std::nullopt;
}

bool CreateOrderController::shouldHideCreateOrderTypeOption(const QString& marketType, const QString& platform,
                                                            const QString& orderType)
{
    if (!isStopType(orderType))
        return false;
    const QString p = platform.trimmed().toUpper();
    return p == QLatin1String("BITGET")
        || (p == QLatin1String("HTX") && marketType.trimmed().toUpper() == QLatin1String("FUTURES"));
}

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

void CreateOrderController::setTriggerPriceType(const QString& value)
{
    const QString t = value.trimmed();
    if (t.isEmpty())
        return;
    const bool mark = t == QLatin1String("mark") || value == txt(QStringLiteral("mark_price"));
    triggerPriceType.set(mark ? QStringLiteral("mark") : QStringLiteral("latest"));
}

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

std::optional<double> CreateOrderController::limitButtonPrice() const
{
    if (!isLimitLikeOrderType() || !priceInput)
        return std::nullopt;
    const std::optional<double> price = parseUserNumber(priceInput->text().trimmed());
    if (!price || !positive(*price))
        return std::nullopt;
    return price;
}

bool CreateOrderController::isLimitLikeOrderType() const
{
    const QString t = orderType.value().value_or(QString()).trimmed();
    return t == QLatin1String("LIMIT") || t == QLatin1String("LIMIT_STOP_LOSS");
}

bool CreateOrderController::shouldHideSpotTpSlOption() const
{
    if (!resolveCurrentLoginAccount())
        return false;
    const QString p = accountPlatformUpper();
    return (p == QLatin1String("BINANCE") || p == QLatin1String("BYBIT") || p == QLatin1String("BITGET"))
        && isSpotOrder() && isStopLossOrderTypeSelected();
}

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

void CreateOrderController::syncTpSlAvailability()
{
    if (!shouldShowTpSlCheckbox() || (isSpotOrder() && shouldHideSpotTpSlOption()))
        tpSlEnabled.set(false);
}

// --- quantities ------------------------------------------------------------------------------------

QString CreateOrderController::quantityUnitLabel() const
{
    const QString u = quantityUnitMode.value().trimmed();
    if (u == prefix.value() || u == suffix.value())
        return u;
    return suffix.value();
}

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

double CreateOrderController::resolveLever() const
{
    if (isSpotOrder())
        return 1;
    auto* orders = tryFind<OrderConfigService>();
    return std::clamp(orders ? orders->lever().value() : 10, kMinLever, kMaxLever);
}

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

double CreateOrderController::resolveOrderPrice() const
{
    if (isLimitLikeOrderType()) {
        const std::optional<double> p = parseUserNumber(priceInput->text());
        if (p && positive(*p))
            return *p;
    }
    return resolveEffectivePrice();
}

std::optional<double> CreateOrderController::notionalToQuantity(const QString& unit, double notional,
                                                               double price) const
{
    if (unit == suffix.value())
        return notional;
    if (positive(price))
        return notional / price;
    return std::nullopt;
}

double CreateOrderController::baseToUnitQuantity(const QString& unit, double base, double price) const
{
    return unit == prefix.value() ? base : base * price;
}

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

void CreateOrderController::syncQuantityPercentFromInput(double q)
{
    if (!std::isfinite(q))
        q = 0;
    if (q > 0) {
        const double m = resolveQuantityPercentMaxQuantity();
        if (m > 0) {
            cancelQuantityPercentRetry();
            const double pct = std::clamp(q / m * 100, 0.0, 100.0);
            if (std::abs(quantityPercent.value() - pct) > 0.000001)
                quantityPercent.set(pct);
        } else {
            scheduleQuantityPercentRetry(q, 0, std::nullopt);
        }
        return;
    }
    cancelQuantityPercentRetry();
    if (quantityPercent.value() != 0)
        quantityPercent.set(0);
}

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

void CreateOrderController::cancelQuantityPercentRetry()
{
    ++m_quantityPercentRetryToken;
    m_percentRetry.cancel();
}

void CreateOrderController::setQuantityInput(double q)
{
    m_suppressQuantityListener = true;
    quantityInput->setText(formatValue(q));
    quantityInput->setCursorPosition(int(quantityInput->text().size()));
    m_suppressQuantityListener = false;
}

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
    if (m_suppressPriceListener)
        return;
    // The user owns the price field from now on (both markets: a typed price never follows trades).
    m_autoFilledPriceText.clear();
    recalculateDerived(false);
}

void CreateOrderController::recalculateDerived(bool syncQuantityFromPercent)
{
    const std::optional<double> b = availableBalance.value();
    const double p = resolveOrderPrice();
    const double lever = resolveLever();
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
        m_applyingPercentQuantity = true;
        setQuantityInput(q);
        quantityValue.set(q);
        hasQuantityInput.set(true);
        m_applyingPercentQuantity = false;
    } else if (hasQuantityInput.value()) {
        syncQuantityPercentFromInput(quantityValue.value());
    }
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
    if (quantityPercent.value() > 0 && m_spotEditSource == EditSource::percent) {
        quantityUnitMode.set(u);
        recalculateDerived();
        return;
    }
    const double p = resolveOrderPrice();
    const double q = quantityValue.value();
    double converted = q;
    if (positive(p) && positive(q)) {
        if (quantityUnitLabel() == suffix.value() && u == prefix.value())
            converted = q / p;
        else if (quantityUnitLabel() == prefix.value() && u == suffix.value())
            converted = q * p;
    }
    quantityUnitMode.set(u);
    if (converted != q) {
        setQuantityInput(converted);
        quantityValue.set(converted);
        hasQuantityInput.set(!quantityInput->text().trimmed().isEmpty());
    }
    syncQuantityPercentFromInput(quantityValue.value());
    recalculateDerived(false);
}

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
    return QStringList{type.value(), QString::number(spotSide.value()), orderType.value().value_or(QString()),
                       prefix.value(), suffix.value()}
        .join(u'|');
}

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
            if (known)
                setQuantityUnitMode(d);
            else
                quantityUnitMode.set(d);
        }
    }
    m_lastSpotContextKey = key;
    m_lastSpotDefaultUnit = d;
}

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

void CreateOrderController::syncSpotContext()
{
    if (!isSpotOrder())
        return;
    const QString key = spotContextKey();
    const bool changed = key != m_lastSpotContextKey;
    if (changed)
        m_spotEditSource = EditSource::none;
    syncSpotQuantityUnitMode();
    syncSpotTpSlUnitMode();
    syncAccountBalance();
    syncSpotDefaultPriceField(changed);
}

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
    const QString shown = priceInput->text().trimmed();
    // A price the user typed, or one the opener preset, is never replaced by the market.
    const bool windowFilled = !m_autoFilledPriceText.isEmpty() && m_autoFilledPriceText == shown;
    if (force ? (shown.isEmpty() || windowFilled) : (shown.isEmpty() || windowFilled))
        setSpotPriceInput(p, std::nullopt, false);
}

void CreateOrderController::setPriceInputByWindow(const QString& text)
{
    m_suppressPriceListener = true;
    priceInput->setText(text);
    priceInput->setCursorPosition(int(text.size()));
    m_suppressPriceListener = false;
}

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

void CreateOrderController::setSpotPriceInputText(const QString& raw)
{
    const QString t = raw.trimmed();
    if (t.isEmpty())
        return;
    setPriceInputByWindow(t);
}

QString CreateOrderController::resolvePreferredBalanceAsset() const
{
    if (isSpotOrder())
        return spotSide.value() == 1 ? prefix.value() : suffix.value();
    return suffix.value();
}

std::optional<double> CreateOrderController::resolveBalanceFromList(const Json& raw, const QString& asset, bool strict)
{
    const QString a = asset.toUpper();
    if (raw.is_null())
        return std::nullopt;
    if (raw.is_number())
        return JsonRead::asNumOpt(raw);
    if (raw.is_string()) {
        QString t = JsonRead::asStr(raw);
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
    if (!account) {
        availableBalance.set(std::nullopt);
        recalculateDerived();
        return;
    }
    const bool strict = type.value() == QLatin1String("Futures") || type.value() == QLatin1String("Spot");
    if (isSpotOrder() && accountPlatformUpper() == QLatin1String("OKX"))
        availableBalance.set(0.0);
    else if (const Json* stored = JsonRead::find(*account, "balance"))
        availableBalance.set(resolveBalanceFromList(*stored, resolvePreferredBalanceAsset(), strict));
    else if (auto* orders = tryFind<OrderService>(); orders && !isSpotOrder())
        // The futures balance the account's user-data session holds.
        availableBalance.set(orders->resolveAccountBalance(accountKeyOf(*account)));
    else
        availableBalance.set(std::nullopt);
    recalculateDerived();
    syncPlatformSpecificTradableBalance(*account);
}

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
    const int seq = ++m_tradableBalanceRequestSeq;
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

QString CreateOrderController::resolveSpotTradableDisplayAsset() const
{
    if (isSpotOrder())
        return spotSide.value() == 0 ? prefix.value() : suffix.value();
    return prefix.value();
}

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

QString CreateOrderController::canSubmitSpotOrderReason() const
{
    const std::optional<QString> key = resolveCurrentLoginAccountKey();
    if (!key || key->trimmed().isEmpty())
        return txt(QStringLiteral("please_login_account"));
    const std::optional<QString> reason = resolveCurrentAccountDisableReason();
    if (!reason || reason->trimmed().isEmpty())
        return {};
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
    const QString pair = GeneralUtils::normalizeSymbolPair((prefix.value() + suffix.value()).trimmed());
    if (!pair.isEmpty())
        return pair;
    return GeneralUtils::normalizeSymbolPair(symbol.value());
}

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
    for (const QString& candidate : {pair, GeneralUtils::normalizeSymbolPair(symbol.value())}) {
        if (candidate.isEmpty())
            continue;
        for (const QString& m : modes) {
            const Json row = config->findSymbolCatalogItem(true, platform, candidate, m);
            if (row.is_object() && !row.get_object().empty())
                return row.get_object();
        }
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
            if (max && *max > 0 && *max < stored)
                reasons << trp(QStringLiteral("current_leverage_exceeds_max"),
                               {{QStringLiteral("selected"), QString::number(stored)},
                                {QStringLiteral("max"), QString::number(*max)}});
        } else if (config && config->hasSymbolCatalogForPlatform(platform)) {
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

QString CreateOrderController::resolveFuturesQuantityValidationMessage(OrderTypeKind kind, const QString& platform,
                                                                       OrderQuantityUnit unit,
                                                                       const std::optional<JsonObject>& meta,
                                                                       double quantity, double price) const
{
    const FuturesQuantityValidationResult r =
        validateFuturesOrderQuantity(kind, platform, prefix.value(), unit, suffix.value(),
                                     meta ? Json(*meta) : Json(), quantity, price);
    if (!r.errorKind)
        return {};
    auto n = [](std::optional<double> v) { return formatMessageNumber(v.value_or(0)); };
    switch (*r.errorKind) {
    case FuturesQuantityValidationErrorKind::quantityPrecisionInvalid:
        return txt(QStringLiteral("quantity_precision_invalid_adjust_quantity"));
    case FuturesQuantityValidationErrorKind::quantityBelowMinBase:
        return trp(QStringLiteral("quantity_below_min_order"),
                   {{QStringLiteral("value"), n(r.minBaseQuantity)}, {QStringLiteral("prefix"), prefix.value()}});
    case FuturesQuantityValidationErrorKind::contractSizeUnavailable:
        return txt(QStringLiteral("contract_face_value_fetch_failed"));
    case FuturesQuantityValidationErrorKind::cannotFormValidContracts:
        return txt(QStringLiteral("order_quantity_too_small_cannot_form_valid_contracts"));
    case FuturesQuantityValidationErrorKind::lessThanOneContractApprox:
        return trp(QStringLiteral("order_quantity_too_small_approx_less_than_one_contract"),
                   {{QStringLiteral("raw"), n(r.approxContracts)}});
    case FuturesQuantityValidationErrorKind::okxMinContract:
        return trp(QStringLiteral("okx_futures_min_contract_quantity_hint"),
                   {{QStringLiteral("minContract"), n(r.minContracts)},
                    {QStringLiteral("minBase"), n(r.minContractsBase)},
                    {QStringLiteral("asset"), r.asset.trimmed().isEmpty() ? prefix.value() : r.asset}});
    }
    return {};
}

// --- opening and lifecycle -------------------------------------------------------------------------

void CreateOrderController::bindManagedWindowId(const QString& id)
{
    const QString t = id.trimmed();
    if (t != managedWindowId)
        managedWindowId = t;
}

void CreateOrderController::markPriceUpdated()
{
    m_priceUpdatedAtMs = Clock::instance().nowMs();
}

bool CreateOrderController::isReferencePriceFresh() const
{
    return m_priceUpdatedAtMs >= 0 && Clock::instance().nowMs() - m_priceUpdatedAtMs <= kPriceFreshMs
        && positive(resolveEffectivePrice());
}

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
    if (positive(currentPrice.value()))
        markPriceUpdated();
    pricePrecision.set(data.initialOrderPricePrecision
                           ? std::optional<int>(std::clamp(*data.initialOrderPricePrecision, 0, 12))
                           : std::nullopt);
    syncOrderTypeSelection();
    syncSpotContext();
    syncTimeInForceSelection();
    const std::optional<double> start = positive(currentPrice.value()) ? std::optional<double>(currentPrice.value())
                                                                       : std::nullopt;
    buyTradePrice.set(start);
    sellTradePrice.set(start);
    syncAccountBalance();
    recalculateDerived();
    applyInitialOrderPreset(data.initialOrderSide, data.initialOrderType, data.initialOrderPrice,
                            data.initialOrderPricePrecision, data.initialOrderPriceText);
    prewarmOrderContext();
}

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
    syncSpotContext();
    if (price && positive(*price)) {
        currentPrice.set(*price);
        markPriceUpdated();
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

void CreateOrderController::handleAggTrade(const AggTradePayload& payload)
{
    const QString key = symbol.value().trimmed();
    if (key.isEmpty() || payload.symbol.toUpper() != key.toUpper())
        return;
    if (mode.value() && payload.mode && !payload.mode->isEmpty() && *payload.mode != *mode.value())
        return;
    if (!positive(payload.price))
        return;
    markPriceUpdated();
    if (payload.isBuyerMaker)
        sellTradePrice.set(payload.price);
    else
        buyTradePrice.set(payload.price);
    syncSpotDefaultPriceField(false);
}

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
    [](OrderService* s, OrderAccount acc, std::optional<double> l, bool f, QString symbol) -> QCoro::Task<void> {
        co_await s->preloadOrderContext(std::move(acc), l, f ? OrderMarketType::futures : OrderMarketType::spot,
                                        std::move(symbol));
    }(orders, a, lever, futures, sym);
}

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
    m_watchers << type.listen(this, [this](const QString&) {
        syncOrderTypeSelection();
        syncSpotContext();
        syncAccountBalance();
    });
    if (auto* accounts = tryFind<ApiAccountService>())
        m_watchers << accounts->accountSwitching().listen(this, [this](bool switching) {
            if (switching)
                return;
            syncOrderTypeSelection();
            syncAccountBalance();
            syncTpSlAvailability();
        });
    if (auto* orders = tryFind<OrderConfigService>())
        m_watchers << orders->lever().listen(this, [this](int) { recalculateDerived(); });
    m_watchers << currentPrice.listen(this, [this](double) { recalculateDerived(); });
    m_watchers << buyTradePrice.listen(this, [this](const std::optional<double>&) { recalculateDerived(); });
    m_watchers << sellTradePrice.listen(this, [this](const std::optional<double>&) { recalculateDerived(); });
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

void CreateOrderController::onClose()
{
    cancelQuantityPercentRetry();
    for (const auto& c : m_watchers)
        disconnect(c);
    m_watchers.clear();
    hideOrderProgressDialog();
}

// --- progress and closing --------------------------------------------------------------------------

void CreateOrderController::showOrderProgressDialog()
{
    const int seq = ++m_progressSeq;
    if (progressVisible.value() || m_progressTimer.isActive())
        return;
    m_progressTimer = Clock::singleShot(kProgressDelayMs, this, [this, seq] {
        if (seq != m_progressSeq || m_closingWindow)
            return;
        progressVisible.set(true);
    });
}

void CreateOrderController::hideOrderProgressDialog()
{
    m_progressTimer.cancel();
    progressVisible.set(false);
}

QCoro::Task<void> CreateOrderController::closeOrderWindow()
{
    if (m_closingWindow)
        co_return;
    m_closingWindow = true;
    QPointer<CreateOrderController> self(this);
    auto callback = closeWindowCallback;
    hideOrderProgressDialog();
    const QString id = managedWindowId.trimmed();
    if (!id.isEmpty()) {
        if (auto* manager = tryFind<AppWindowManagerService>()) {
            try {
                co_await manager->closeWindow(id);
            } catch (const std::exception& e) {
                qDebug().noquote() << QStringLiteral("[CreateOrder][close] window manager failed: ") + QString::fromUtf8(e.what());
            }
            if (!manager->findWindowById(id))
                co_return;
        }
    }
    if (callback) {
        co_await callback();
        co_return;
    }
    if (self)
        m_closingWindow = false;
}

// --- alerts ----------------------------------------------------------------------------------------

void CreateOrderController::showAlert(const QString& message, bool error, const QString& title)
{
    emit alertShown(error ? QStringLiteral("error") : QStringLiteral("warning"), message);
    QWidget* context = AppAlertDialog::resolveDialogContext(windowContext.data());
    if (!context)
        return;
    AppAlertDialogOptions options;
    options.title = title;
    options.showCancelButton = false;
    AppAlertDialog::open(context, message, error ? AppAlertType::error : AppAlertType::warning, options);
}

QCoro::Task<void> CreateOrderController::showAlertAndWait(QString message, bool error, QString title)
{
    emit alertShown(error ? QStringLiteral("error") : QStringLiteral("warning"), message);
    QWidget* context = AppAlertDialog::resolveDialogContext(windowContext.data());
    if (!context)
        co_return;
    AppAlertDialogOptions options;
    options.title = title;
    options.showCancelButton = false;
    co_await AppAlertDialog::show(context, message, error ? AppAlertType::error : AppAlertType::warning, options);
}

void CreateOrderController::failAfterSend(const QString& message)
{
    hideOrderProgressDialog();
    if (auto* audio = tryFind<AudioService>())
        audio->playError();
    showAlert(message, true, QStringLiteral("order_failed"));
}

// --- submission ------------------------------------------------------------------------------------

QCoro::Task<void> CreateOrderController::reportUnknownOutcome(QString message)
{
    QPointer<CreateOrderController> self(this);
    hideOrderProgressDialog();
    if (auto* audio = tryFind<AudioService>())
        audio->playError();
    m_closingWindow = true;  // no further press sends anything from this window
    const QString shown = message.trimmed().isEmpty() ? txt(QStringLiteral("order_outcome_unknown_label")) : message;
    co_await showAlertAndWait(shown, true, QStringLiteral("order_outcome_unknown_label"));
    if (!self)
        co_return;
    m_closingWindow = false;
    co_await closeOrderWindow();
}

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

void CreateOrderController::rememberFuturesSubmitDirection(int direction)
{
    if (direction == 0 || direction == 1)
        futuresSubmitDirection = direction;
}

void CreateOrderController::submitCurrentOrderByKeyboard()
{
    if (isSpotOrder())
        submitSpotOrder(spotSide.value() == 1);
    else
        submitFuturesOrder(futuresSubmitDirection == 1);
}

JsonObject CreateOrderController::symbolMetaForRequest(const QString& platform) const
{
    const std::optional<JsonObject> meta = resolveSymbolMetaForPlatform(platform, resolveSymbolPairForValidation());
    return meta ? *meta : JsonObject();
}

namespace {

// Releases the window's one-submission guard when a submission ends, however it ends.
struct SubmitGuard
{
    QPointer<CreateOrderController> c;
    ~SubmitGuard()
    {
        if (c && !c->isClosingWindow())
            c->submitting.set(false);
    }
};

// The smallest order value a spot symbol row allows (its NOTIONAL or MIN_NOTIONAL filter, else the
// row's own minimum); none when it names none.
std::optional<double> spotMinNotionalOf(const JsonObject& row)
{
    const Json rowJson(row);
    const Json filters = ConfigService::parseSymbolExtra(JsonRead::field(rowJson, "extra"));
    for (const Json* c : {JsonRead::find(JsonRead::field(filters, "NOTIONAL"), "minNotional"),
                          JsonRead::find(JsonRead::field(filters, "MIN_NOTIONAL"), "minNotional"),
                          JsonRead::find(JsonRead::field(filters, "MIN_NOTIONAL"), "notional"),
                          JsonRead::find(rowJson, "min_notional"),
                          JsonRead::find(rowJson, "min_trade") ? JsonRead::find(rowJson, "min_trade")
                                                               : JsonRead::find(rowJson, "minTrade")}) {
        if (!c || c->is_null())
            continue;
        bool ok = c->is_number();
        const double d = ok ? JsonRead::asNumOpt(*c).value_or(0) : JsonRead::asStr(*c).trimmed().toDouble(&ok);
        if (ok)
            return d > 0 ? std::optional<double>(d) : std::nullopt;
    }
    return std::nullopt;
}

bool isStopKind(OrderTypeKind k)
{
    return k == OrderTypeKind::marketStopLoss || k == OrderTypeKind::limitStopLoss;
}

bool isLimitLikeKind(OrderTypeKind k)
{
    return k == OrderTypeKind::limit || k == OrderTypeKind::limitStopLoss;
}

QString conditionalType(bool sell, double trigger, double current, OrderTypeKind kind)
{
    QString t;
    if (sell)
        t = trigger > current ? QStringLiteral("TAKE_PROFIT") : QStringLiteral("STOP");
    else
        t = trigger >= current ? QStringLiteral("STOP") : QStringLiteral("TAKE_PROFIT");
    if (kind == OrderTypeKind::marketStopLoss)
        t += QStringLiteral("_MARKET");
    return t;
}

SubmittedOrderFields notificationFields(const OrderRequest& r)
{
    SubmittedOrderFields f;
    f.platform = r.platform;
    f.symbol = r.symbol;
    f.marketType = r.isFutures() ? SubmittedOrderFields::MarketType::futures : SubmittedOrderFields::MarketType::spot;
    f.side = r.side == OrderSide::buy ? SubmittedOrderFields::Side::buy : SubmittedOrderFields::Side::sell;
    f.orderType = orderEnumName(r.type);
    f.quantity = r.quantity;
    f.quantityUnit = r.quantityUnit == OrderQuantityUnit::quote ? SubmittedOrderFields::QuantityUnit::quote
                                                                : SubmittedOrderFields::QuantityUnit::base;
    f.clientOrderId = r.clientOrderId.value_or(QString());
    f.mode = r.mode.value_or(QString());
    f.extras = r.extra;
    return f;
}

} // namespace

std::optional<CreateOrderController::SubmitPlan> CreateOrderController::prepareFuturesSubmit(bool sell)
{

    const std::optional<QString> accountKey = resolveCurrentLoginAccountKey();
    if (!accountKey || accountKey->trimmed().isEmpty()) {
        showAlert(txt(QStringLiteral("please_login_account")), false);
        return std::nullopt;
    }
    const std::optional<Json> account = resolveCurrentLoginAccount();
    if (!account) {
        showAlert(txt(QStringLiteral("current_login_account_not_found_relogin")), false);
        return std::nullopt;
    }
    if (const std::optional<QString> reason = resolveCurrentAccountDisableReason(); reason && !reason->isEmpty()) {
        showAlert(*reason, false);
        return std::nullopt;
    }
    const QString platform = text(*account, "platform");
    if (platform.isEmpty()) {
        showAlert(txt(QStringLiteral("current_account_platform_empty_cannot_place_order")), false);
        return std::nullopt;
    }
    const QString sym = symbol.value().trimmed();
    if (sym.isEmpty()) {
        showAlert(txt(QStringLiteral("symbol_empty_cannot_place_order")), false);
        return std::nullopt;
    }
    if (orderType.value().value_or(QString()).trimmed().isEmpty()) {
        showAlert(txt(QStringLiteral("please_select_trade_type")), false);
        return std::nullopt;
    }
    const QString quantityText = quantityInput->text().trimmed();
    if (quantityText.isEmpty()) {
        showAlert(txt(QStringLiteral("please_enter_quantity")), false);
        return std::nullopt;
    }
    const std::optional<double> typedQuantity = parseUserNumber(quantityText);
    const double quantity = typedQuantity.value_or(0);
    if (!positive(quantity)) {
        showAlert(txt(QStringLiteral("please_enter_valid_quantity")), false);
        return std::nullopt;
    }
    const OrderTypeKind kind = resolveOrderTypeKind(orderType.value());
    std::optional<double> limitPrice;
    std::optional<double> triggerPrice;
    if (isLimitLikeKind(kind)) {
        const QString t = priceInput->text().trimmed();
        if (t.isEmpty()) {
            showAlert(txt(QStringLiteral("please_enter_entrust_price")), false);
            return std::nullopt;
        }
        limitPrice = parseUserNumber(t);
        if (!limitPrice || !positive(*limitPrice)) {
            showAlert(txt(QStringLiteral("limit_order_requires_valid_entrust_price")), false);
            return std::nullopt;
        }
    }
    if (isStopKind(kind)) {
        const QString t = triggerPriceInput->text().trimmed();
        if (t.isEmpty()) {
            showAlert(txt(QStringLiteral("please_enter_trigger_price")), false);
            return std::nullopt;
        }
        triggerPrice = parseUserNumber(t);
        if (!triggerPrice || !positive(*triggerPrice)) {
            showAlert(txt(QStringLiteral("tp_sl_order_requires_valid_trigger_price")), false);
            return std::nullopt;
        }
    }
    const OrderSide side = sell ? OrderSide::sell : OrderSide::buy;
    const QString unitLabel = quantityUnitLabel();
    const OrderQuantityUnit unit = unitLabel == suffix.value() ? OrderQuantityUnit::quote : OrderQuantityUnit::base;
    const bool fresh = isReferencePriceFresh();
    const double current = fresh ? resolveEffectivePrice() : 0;
    double orderPrice = limitPrice.value_or(current);
    if (isStopKind(kind) && current > 0)
        orderPrice = current;
    // A quote amount of a market order is converted at the live price; a stale one prices nothing.
    if (unit == OrderQuantityUnit::quote && !limitPrice && !(current > 0)) {
        showAlert(txt(QStringLiteral("current_price_unavailable_quote_amount_order")), false);
        return std::nullopt;
    }
    const std::optional<JsonObject> meta = resolveSymbolMetaForPlatform(platform, resolveSymbolPairForValidation());
    if (const QString msg = resolveFuturesQuantityValidationMessage(kind, platform, unit, meta, quantity, orderPrice);
        !msg.isEmpty()) {
        showAlert(msg, false);
        return std::nullopt;
    }
    QString algoOrderType;
    if (isStopKind(kind)) {
        if (!(current > 0)) {
            showAlert(txt(QStringLiteral("current_price_unavailable_validate_trigger")), false);
            return std::nullopt;
        }
        if (std::abs(*triggerPrice - current) <= current * 0.0001) {
            showAlert(txt(QStringLiteral("trigger_price_too_close_current")), false);
            return std::nullopt;
        }
        algoOrderType = conditionalType(sell, *triggerPrice, current, kind);
    }
    std::optional<double> tp, sl;
    if (tpSlEnabled.value()) {
        const QString tpText = takeProfitInput->text().trimmed();
        const QString slText = stopLossInput->text().trimmed();
        if (!tpText.isEmpty()) {
            tp = parseUserNumber(tpText);
            if (!tp || !positive(*tp)) {
                showAlert(txt(QStringLiteral("invalid_take_profit_price")), false);
                return std::nullopt;
            }
        }
        if (!slText.isEmpty()) {
            sl = parseUserNumber(slText);
            if (!sl || !positive(*sl)) {
                showAlert(txt(QStringLiteral("invalid_stop_loss_price")), false);
                return std::nullopt;
            }
        }
    }
    const bool attached = tpSlEnabled.value() && ((tp && *tp > 0) || (sl && *sl > 0));
    const QString exchange = platform.toUpper();
    const bool isBinance = exchange == QLatin1String("BINANCE");
    const bool isHtx = exchange == QLatin1String("HTX");
    if (attached && isBinance) {
        // The legs are placed once the entry fills; refuse prices that would fire at once.
        if (!(current > 0)) {
            showAlert(txt(QStringLiteral("current_price_unavailable_validate_trigger")), false);
            return std::nullopt;
        }
        auto refuse = [&](bool takeProfit) {
            showAlert(trp(QStringLiteral("binance_trigger_would_immediately_execute"),
                          {{QStringLiteral("kind"),
                            txt(takeProfit ? QStringLiteral("take_profit_label") : QStringLiteral("stop_loss_label"))},
                           {QStringLiteral("referencePrice"), formatValue(current)},
                           {QStringLiteral("directionText"),
                            txt(sell ? QStringLiteral("binance_close_short_direction")
                                    : QStringLiteral("binance_close_long_direction"))},
                           {QStringLiteral("orderType"),
                            takeProfit ? QStringLiteral("TAKE_PROFIT_MARKET") : QStringLiteral("STOP_MARKET")}}),
                      false);
        };
        // Against the entry price for limit kinds: a take profit above a limit buy stays above it.
        const double ref = isLimitLikeKind(kind) ? orderPrice : current;
        if (tp && *tp > 0 && (sell ? ref <= *tp : ref >= *tp)) {
            refuse(true);
            return std::nullopt;
        }
        if (sl && *sl > 0 && (sell ? ref >= *sl : ref <= *sl)) {
            refuse(false);
            return std::nullopt;
        }
    }

    enum class Handling { none, inlined, deferred, followUp };
    Handling handling = Handling::none;
    if (attached) {
        if (isBinance)
            handling = Handling::deferred;
        else if (isHtx && isStopKind(kind))
            handling = Handling::followUp;
        else
            handling = Handling::inlined;
    }
    QString groupId;
    if (tpSlEnabled.value())
        groupId = QStringLiteral("qv_otsl_") + QString::number(Clock::instance().epochMs());
    auto* config = tryFind<ConfigService>();
    auto* orderConfig = tryFind<OrderConfigService>();
    JsonObject extra;
    extra["dataSource"] = toStd(config ? config->defaultDataSource().value() : QStringLiteral("Binance"));
    extra["orderTypeKey"] = toStd(orderType.value().value_or(QString()));
    extra["triggerPriceType"] = toStd(triggerPriceType.value());
    extra["lever"] = orderConfig ? orderConfig->lever().value() : 10;
    extra["inputQuantity"] = quantity;
    extra["inputQuantityUnit"] = toStd(unitLabel);
    if (isHtx && isStopKind(kind))
        extra["htxOrderKind"] = "TRIGGER";
    // A trigger's direction is set by the market, not by the order's limit price.
    if (isStopKind(kind) && current > 0)
        extra["liveReferencePrice"] = current;
    if (meta && !meta->empty())
        extra["symbolMeta"] = *meta;
    if (handling == Handling::inlined) {
        if (tp && *tp > 0)
            extra["tp_trigger_price"] = *tp;
        if (sl && *sl > 0)
            extra["sl_trigger_price"] = *sl;
        if (exchange == QLatin1String("OKX") && isStopKind(kind))
            extra["okxOrderKind"] = "TRIGGER";
    }
    if (!algoOrderType.isEmpty())
        extra["algoOrderType"] = toStd(algoOrderType);
    OrderRequest main;
    main.platform = platform;
    main.symbol = sym;
    main.marketType = OrderMarketType::futures;
    main.side = side;
    main.type = kind;
    main.quantity = quantity;
    main.quantityUnit = unit;
    if (orderPrice > 0)
        main.referencePrice = orderPrice;
    main.price = limitPrice;
    main.triggerPrice = triggerPrice;
    main.timeInForce = timeInForce.value();
    if (!groupId.isEmpty() && !isHtx)
        main.clientOrderId = groupId + QStringLiteral("_main");
    main.mode = mode.value();
    main.extra = extra;
    qDebug().noquote() << QStringLiteral("[CreateOrder][futures][submit] platform=%1 symbol=%2 side=%3 kind=%4 algo=%5 "
                                         "price=%6 trigger=%7 tpsl=%8 tp=%9 sl=%10")
                              .arg(platform, sym, orderSideWire(side), orderEnumName(kind), algoOrderType,
                                   formatValue(limitPrice), formatValue(triggerPrice),
                                   QString::number(int(handling)), formatValue(tp))
                              .arg(formatValue(sl));
    SubmitPlan plan;
    plan.accountKey = *accountKey;
    plan.platform = platform;
    plan.symbol = sym;
    plan.sell = sell;
    plan.kind = kind;
    plan.unit = unit;
    plan.quantity = quantity;
    plan.orderPrice = orderPrice;
    plan.tp = tp;
    plan.sl = sl;
    plan.groupId = groupId;
    plan.handling = int(handling);
    plan.meta = meta;
    plan.main = main;
    plan.dataSource = extra["dataSource"];
    return plan;
}

QCoro::Task<void> CreateOrderController::submitFuturesOrder(bool sell)
{
    if (submitting.value() || m_closingWindow)
        co_return;
    submitting.set(true);
    SubmitGuard guard{this};
    QPointer<CreateOrderController> self(this);
    const std::optional<SubmitPlan> plan = prepareFuturesSubmit(sell);
    if (!plan)
        co_return;
    showOrderProgressDialog();
    enum class Handling { none, inlined, deferred, followUp };
    const Handling handling = Handling(plan->handling);
    const std::optional<QString> accountKey = plan->accountKey;
    const QString platform = plan->platform;
    const QString sym = plan->symbol;
    const OrderSide side = sell ? OrderSide::sell : OrderSide::buy;
    const OrderTypeKind kind = plan->kind;
    const OrderQuantityUnit unit = plan->unit;
    const double quantity = plan->quantity;
    const double orderPrice = plan->orderPrice;
    const std::optional<double> tp = plan->tp, sl = plan->sl;
    const QString groupId = plan->groupId;
    const std::optional<JsonObject> meta = plan->meta;
    OrderRequest main = plan->main;
    // Legs sent after their main order wait on its client id when its outcome is unknown (digits: HTX takes no other).
    if (handling == Handling::followUp && !main.clientOrderId)
        main.clientOrderId = QString::number(Clock::instance().epochMs())
            + QStringLiteral("%1").arg(Clock::instance().randomU32() % 100000u, 5, 10, QLatin1Char('0'));
    JsonObject extra;
    extra["dataSource"] = plan->dataSource;
    auto* orders = tryFind<OrderService>();
    if (!orders) {
        failAfterSend(txt(QStringLiteral("please_retry_later")));
        co_return;
    }
    if (handling == Handling::deferred)
        orders->lists().registerPendingBinanceFuturesTriggeredTpSl(*accountKey, sym, side, groupId,
                                                           main.clientOrderId.value_or(QString()).trimmed(),
                                                           mode.value().value_or(QString()), tp, sl,
                                                           triggerPriceType.value());
    const auto followUpLegs = [&] {
        std::vector<OrderRequest> legs;
        for (int legIndex = 0; legIndex < 2; ++legIndex) {
            const bool takeProfit = legIndex == 0;
            const std::optional<double> price = takeProfit ? tp : sl;
            if (!price || !(*price > 0))
                continue;
            OrderRequest leg;
            leg.platform = platform;
            leg.symbol = sym;
            leg.marketType = OrderMarketType::futures;
            leg.side = sell ? OrderSide::buy : OrderSide::sell;
            leg.type = OrderTypeKind::marketStopLoss;
            leg.quantity = quantity;
            leg.quantityUnit = unit;
            leg.referencePrice = main.referencePrice;
            leg.triggerPrice = *price;
            leg.reduceOnly = true;
            leg.mode = mode.value();
            JsonObject legExtra;
            legExtra["dataSource"] = extra["dataSource"];
            legExtra["triggerPriceType"] = toStd(triggerPriceType.value());
            legExtra["algoOrderType"] = toStd(takeProfit ? QStringLiteral("TAKE_PROFIT_MARKET") : QStringLiteral("STOP_MARKET"));
            legExtra["clientAlgoId"] = toStd(groupId + (takeProfit ? QStringLiteral("_tp") : QStringLiteral("_sl")));
            if (meta && !meta->empty())
                legExtra["symbolMeta"] = *meta;
            leg.extra = legExtra;
            legs.push_back(std::move(leg));
        }
        return legs;
    };
    const qint64 writeStartedAt = Clock::instance().epochMs();
    const OrderResult result = co_await orders->submitOrderByAccountKey(*accountKey, main);
    if (!self)
        co_return;
    if (!result.success && result.requestId == QLatin1String(OrderReason::outcomeUnknown)) {
        // The order may stand: the service keeps looking it up; this window never sends it again.
        QString message = result.message.value_or(QString());
        if (handling == Handling::followUp) {
            // Its legs wait for it to be found live; they outlive this window.
            [](QCoro::Task<void> t) -> QCoro::Task<void> { co_await t; }(
                FuturesFollowUpTpSl::placeOnceLive(*orders, *accountKey, main, writeStartedAt, followUpLegs()));
            message = (message.trimmed().isEmpty() ? txt(QStringLiteral("order_outcome_unknown_label")) : message)
                + u' ' + txt(QStringLiteral("follow_up_tpsl_waiting"));
        }
        co_await reportUnknownOutcome(message);
        co_return;
    }
    if (!result.success) {
        if (handling == Handling::deferred)
            orders->lists().dropPendingBinanceFuturesTriggeredTpSl(*accountKey, groupId.trimmed(),
                                                           main.clientOrderId.value_or(QString()).trimmed());
        QString message = result.message.value_or(QString()).trimmed();
        if (looksLikeFuturesQuantityInvalidMessage(message)) {
            message = resolveFuturesQuantityValidationMessage(kind, platform, unit, meta, quantity, orderPrice);
            if (message.isEmpty())
                message = txt(QStringLiteral("quantity_precision_invalid_adjust_quantity"));
        }
        if (message.isEmpty())
            message = txt(QStringLiteral("please_retry_later"));
        failAfterSend(message);
        co_return;
    }
    if (handling == Handling::followUp) {
        // Both legs go out at once: one leg's refusal or lost answer never holds back the other.
        const std::vector<OrderRequest> legs = followUpLegs();
        std::vector<QCoro::Task<OrderResult>> sent;
        sent.reserve(legs.size());
        for (const OrderRequest& leg : legs)
            sent.push_back(orders->submitOrderByAccountKey(*accountKey, leg));
        QStringList refused, unknown;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            const OrderResult legResult = co_await std::move(sent[i]);
            if (legResult.success)
                continue;
            const bool takeProfit = JsonRead::str(Json(legs[i].extra), "algoOrderType").startsWith(QLatin1String("TAKE_PROFIT"));
            const QString legLabel = txt(takeProfit ? QStringLiteral("take_profit_label") : QStringLiteral("stop_loss_label"));
            if (legResult.delivery == OrderDelivery::unknown) {
                unknown << legLabel;
                continue;
            }
            QString legMessage = legResult.message.value_or(QString()).trimmed();
            if (legMessage.isEmpty())
                legMessage = txt(QStringLiteral("manual_place_order"));
            refused << legLabel + QStringLiteral(": ") + legMessage;
        }
        if (!self)
            co_return;
        if (!refused.isEmpty() || !unknown.isEmpty()) {
            // The main order stands: say which legs are not live, and never send it again from this window.
            hideOrderProgressDialog();
            if (auto* audio = tryFind<AudioService>())
                audio->playError();
            QStringList standing;
            if (!refused.isEmpty())
                standing << trp(QStringLiteral("main_order_submitted_tp_sl_not_applied"),
                                {{QStringLiteral("message"), refused.join(QStringLiteral("; "))}});
            if (!unknown.isEmpty())
                standing << trp(QStringLiteral("main_order_submitted_tp_sl_unknown"),
                                {{QStringLiteral("legs"), unknown.join(QStringLiteral(", "))}});
            co_await showAlertAndWait(standing.join(u'\n'), true, QStringLiteral("take_profit_loss_setting_failed"));
            if (self)
                co_await closeOrderWindow();
            co_return;
        }
    }
    if (handling == Handling::deferred)
        qDebug().noquote() << QStringLiteral("[CreateOrder][futures][attach-tpsl][defer-ready] clientOrderId=")
                                  + main.clientOrderId.value_or(QString());
    JsonObject entryMeta;
    entryMeta["entry"] = QStringLiteral("create_order_futures").toStdString();
    SubmittedOrderFields submitted = notificationFields(main);
    submitted.orderId = result.requestId.value_or(QString());
    TradingNotificationPublisher::notifyOrderSubmitted(*accountKey, Json(entryMeta), submitted,
                                                       txt(QStringLiteral("new_order")));
    co_await closeOrderWindow();
}

std::optional<CreateOrderController::SubmitPlan> CreateOrderController::prepareSpotSubmit(bool sell)
{
    QPointer<CreateOrderController> self(this);

    const std::optional<QString> accountKey = resolveCurrentLoginAccountKey();
    if (!accountKey || accountKey->trimmed().isEmpty()) {
        showAlert(txt(QStringLiteral("please_login_account")), false);
        return std::nullopt;
    }
    const std::optional<Json> account = resolveCurrentLoginAccount();
    if (!account) {
        showAlert(txt(QStringLiteral("current_login_account_not_found_relogin")), false);
        return std::nullopt;
    }
    const QString platform = text(*account, "platform");
    if (platform.isEmpty()) {
        showAlert(txt(QStringLiteral("current_account_platform_empty_cannot_place_order")), false);
        return std::nullopt;
    }
    const QString exchange = platform.toUpper();
    const OrderTypeKind kind = resolveOrderTypeKind(orderType.value());
    if (const QString reason = canSubmitSpotOrderReason(); !reason.isEmpty()) {
        showAlert(reason, false);
        return std::nullopt;
    }
    const QString sym = symbol.value().trimmed();
    if (sym.isEmpty()) {
        showAlert(txt(QStringLiteral("symbol_empty_cannot_place_order")), false);
        return std::nullopt;
    }
    if (orderType.value().value_or(QString()).trimmed().isEmpty()) {
        showAlert(txt(QStringLiteral("please_select_trade_type")), false);
        return std::nullopt;
    }
    const QString fieldLabel = spotQuantityMainLabel();
    const QString quantityText = quantityInput->text().trimmed();
    if (quantityText.isEmpty()) {
        showAlert(trp(QStringLiteral("field_cannot_be_empty"), {{QStringLiteral("field"), fieldLabel}}), false);
        return std::nullopt;
    }
    const double quantity = parseUserNumber(quantityText).value_or(0);
    if (!positive(quantity)) {
        showAlert(trp(QStringLiteral("please_enter_valid_field"), {{QStringLiteral("field"), fieldLabel}}), false);
        return std::nullopt;
    }
    std::optional<double> limitPrice, triggerPrice;
    if (isLimitLikeKind(kind)) {
        const QString t = priceInput->text().trimmed();
        if (t.isEmpty()) {
            showAlert(trp(QStringLiteral("field_cannot_be_empty"),
                          {{QStringLiteral("field"), txt(QStringLiteral("entrust_price"))}}),
                      false);
            return std::nullopt;
        }
        limitPrice = parseUserNumber(t);
        if (!limitPrice || !positive(*limitPrice)) {
            showAlert(txt(QStringLiteral("limit_order_requires_valid_entrust_price")), false);
            return std::nullopt;
        }
    }
    if (isStopKind(kind)) {
        const QString t = triggerPriceInput->text().trimmed();
        if (t.isEmpty()) {
            showAlert(txt(QStringLiteral("trigger_price_cannot_be_empty")), false);
            return std::nullopt;
        }
        triggerPrice = parseUserNumber(t);
        if (!triggerPrice || !positive(*triggerPrice)) {
            showAlert(txt(QStringLiteral("tp_sl_order_requires_valid_trigger_price")), false);
            return std::nullopt;
        }
    }
    const OrderSide side = sell ? OrderSide::sell : OrderSide::buy;
    const QString unitLabel = quantityUnitLabel();
    const OrderQuantityUnit unit = unitLabel == suffix.value() ? OrderQuantityUnit::quote : OrderQuantityUnit::base;
    const double current = isReferencePriceFresh() ? resolveEffectivePrice() : 0;
    const double orderPrice = limitPrice.value_or(current);
    const double baseQuantity = unit == OrderQuantityUnit::base ? quantity : (orderPrice > 0 ? quantity / orderPrice : 0);
    const double notional = unit == OrderQuantityUnit::quote ? quantity : (orderPrice > 0 ? baseQuantity * orderPrice : 0);
    if (unit == OrderQuantityUnit::quote && !(orderPrice > 0)) {
        showAlert(txt(QStringLiteral("current_price_unavailable_quote_amount_order")), false);
        return std::nullopt;
    }
    // Only a ticked box sends TP/SL: texts left in hidden inputs are not orders.
    const bool tpSlActive = tpSlEnabled.value();
    std::optional<double> tp, sl;
    if (tpSlActive) {
        const QString tpText = takeProfitInput->text().trimmed();
        const QString slText = stopLossInput->text().trimmed();
        if (tpText.isEmpty() && slText.isEmpty()) {
            showAlert(txt(QStringLiteral("please_enter_tp_or_sl_price")), false);
            return std::nullopt;
        }
        const bool tpPercent = !tpText.isEmpty() && spotProfitUnitLabel() == QLatin1String("PERCENT");
        const bool slPercent = !slText.isEmpty() && spotStopLossUnitLabel() == QLatin1String("PERCENT");
        // Percentages are taken of the order's own price.
        const double base = orderPrice;
        if ((tpPercent || slPercent) && !(base > 0)) {
            showAlert(txt(QStringLiteral("current_price_unavailable_convert_tp_sl_percent")), false);
            return std::nullopt;
        }
        auto resolve = [&](bool takeProfit, const QString& t, bool percent) -> std::optional<double> {
            const std::optional<double> n = parseUserNumber(t);
            if (!n || !positive(*n))
                return std::nullopt;
            if (!percent)
                return n;
            const double x = *n / 100;
            const double up = base * (1 + x), down = base * (1 - x);
            const double v = sell ? (takeProfit ? down : up) : (takeProfit ? up : down);
            return v > 0 ? std::optional<double>(v) : std::nullopt;
        };
        if (!tpText.isEmpty()) {
            tp = resolve(true, tpText, tpPercent);
            if (!tp) {
                showAlert(txt(QStringLiteral("invalid_take_profit_price")), false);
                return std::nullopt;
            }
        }
        if (!slText.isEmpty()) {
            sl = resolve(false, slText, slPercent);
            if (!sl) {
                showAlert(txt(QStringLiteral("invalid_stop_loss_price")), false);
                return std::nullopt;
            }
        }
        if (!(baseQuantity > 0)) {
            showAlert(txt(QStringLiteral("unable_calculate_tp_sl_quantity")), false);
            return std::nullopt;
        }
        // At Binance each leg is an order of its own once it triggers: it must reach the symbol's
        // minimum order value before the main order is sent.
        if (platform.trimmed().compare(QLatin1String("Binance"), Qt::CaseInsensitive) == 0) {
            const std::optional<JsonObject> meta =
                resolveSpotSymbolMetaForPlatform(platform, resolveSymbolPairForValidation());
            if (const std::optional<double> minNotional = meta ? spotMinNotionalOf(*meta) : std::nullopt) {
                for (const auto& [leg, key] : {std::pair{tp, "take_profit_triggered_order_value_below_min"},
                                               std::pair{sl, "stop_loss_triggered_order_value_below_min"}}) {
                    const double value = leg ? *leg * baseQuantity : 0;
                    if (value > 0 && value < *minNotional) {
                        showAlert(trp(QLatin1String(key), {{QStringLiteral("notional"), formatMessageNumber(value)},
                                                           {QStringLiteral("min_notional"), formatMessageNumber(*minNotional)},
                                                           {QStringLiteral("suffix"), suffix.value()}}),
                                  false);
                        return std::nullopt;
                    }
                }
            }
        }
    }
    const std::optional<JsonObject> row = resolveSpotSymbolMetaForPlatform(platform, resolveSymbolPairForValidation());
    // Exchange bounds of the symbol row.
    if (row && !(kind == OrderTypeKind::market && side == OrderSide::buy && unit == OrderQuantityUnit::quote)) {
        const Json filters = ConfigService::parseSymbolExtra(JsonRead::field(Json(*row), "extra"));
        const bool marketLike = kind == OrderTypeKind::market || kind == OrderTypeKind::marketStopLoss;
        const Json primary = JsonRead::field(filters, marketLike ? std::string_view("MARKET_LOT_SIZE") : std::string_view("LOT_SIZE"));
        const Json secondary = JsonRead::field(filters, marketLike ? std::string_view("LOT_SIZE") : std::string_view("MARKET_LOT_SIZE"));
        auto first = [](std::initializer_list<const Json*> candidates) -> std::optional<double> {
            for (const Json* c : candidates) {
                if (!c || c->is_null())
                    continue;
                if (c->is_number())
                    return JsonRead::asNumOpt(*c).value_or(0) > 0 ? JsonRead::asNumOpt(*c) : std::nullopt;
                if (c->is_string()) {
                    bool ok = false;
                    const double d = JsonRead::asStr(*c).trimmed().toDouble(&ok);
                    if (ok)
                        return d > 0 ? std::optional<double>(d) : std::nullopt;
                }
            }
            return std::nullopt;
        };
        const Json rowJson(*row);
        const std::optional<double> minQty = first({JsonRead::find(primary, "minQty"), JsonRead::find(secondary, "minQty")});
        const std::optional<double> maxQty = first({JsonRead::find(primary, "maxQty"), JsonRead::find(secondary, "maxQty")});
        const std::optional<double> minNotional =
            first({JsonRead::find(JsonRead::field(filters, "NOTIONAL"), "minNotional"),
                   JsonRead::find(JsonRead::field(filters, "MIN_NOTIONAL"), "minNotional"),
                   JsonRead::find(JsonRead::field(filters, "MIN_NOTIONAL"), "notional"),
                   JsonRead::find(rowJson, "min_notional"),
                   JsonRead::find(rowJson, "min_trade") ? JsonRead::find(rowJson, "min_trade")
                                                        : JsonRead::find(rowJson, "minTrade")});
        const std::optional<double> maxNotional =
            first({JsonRead::find(JsonRead::field(filters, "NOTIONAL"), "maxNotional"),
                   JsonRead::find(rowJson, "max_notional"),
                   JsonRead::find(rowJson, "max_trade") ? JsonRead::find(rowJson, "max_trade")
                                                        : JsonRead::find(rowJson, "maxTrade")});
        auto refuse = [&](const char* key, double value, const QString& asset, const char* assetKey) {
            showAlert(trp(QLatin1String(key), {{QStringLiteral("value"), formatMessageNumber(value)},
                                               {QLatin1String(assetKey), asset}}),
                      false);
        };
        if (baseQuantity > 0 && minQty && baseQuantity < *minQty) {
            refuse("quantity_below_min_order", *minQty, prefix.value(), "prefix");
            return std::nullopt;
        }
        if (baseQuantity > 0 && maxQty && baseQuantity > *maxQty) {
            refuse("quantity_above_max_order", *maxQty, prefix.value(), "prefix");
            return std::nullopt;
        }
        if (notional > 0 && minNotional && notional < *minNotional) {
            refuse("notional_below_min_order", *minNotional, suffix.value(), "suffix");
            return std::nullopt;
        }
        if (notional > 0 && maxNotional && notional > *maxNotional) {
            refuse("notional_above_max_order", *maxNotional, suffix.value(), "suffix");
            return std::nullopt;
        }
    }
    QString algoOrderType;
    if (isStopKind(kind)) {
        if (!(current > 0)) {
            showAlert(txt(QStringLiteral("current_price_unavailable_validate_trigger")), false);
            return std::nullopt;
        }
        if (std::abs(*triggerPrice - current) <= current * 0.0001) {
            showAlert(txt(QStringLiteral("trigger_price_too_close_current")), false);
            return std::nullopt;
        }
        algoOrderType = conditionalType(sell, *triggerPrice, current, kind);
    }
    const bool hasLeg = (tp && *tp > 0) || (sl && *sl > 0);
    const bool isBinance = exchange == QLatin1String("BINANCE");
    const bool orderList = isBinance && kind == OrderTypeKind::limit && tpSlActive && hasLeg;
    const bool followUps = isBinance && tpSlActive && hasLeg && !orderList;
    const bool attachedTpSl = (exchange == QLatin1String("BITGET") || exchange == QLatin1String("OKX")
                               || exchange == QLatin1String("BYBIT"))
        && tpSlActive && !isStopKind(kind) && hasLeg;
    const bool okxStop = exchange == QLatin1String("OKX") && isStopKind(kind) && tpSlActive;
    QString groupId;
    if (orderList || followUps)
        groupId = QStringLiteral("qv_spot_tpsl_") + QString::number(Clock::instance().epochMs());

    auto* config = tryFind<ConfigService>();
    JsonObject extra;
    extra["dataSource"] = toStd(config ? config->defaultDataSource().value() : QStringLiteral("Binance"));
    extra["orderTypeKey"] = toStd(orderType.value().value_or(QString()));
    extra["triggerPriceType"] = toStd(triggerPriceType.value());
    extra["inputQuantity"] = quantity;
    extra["inputQuantityUnit"] = toStd(unitLabel);
    if (!algoOrderType.isEmpty())
        extra["algoOrderType"] = toStd(algoOrderType);
    // A trigger's direction is set by the market, not by the order's limit price.
    if (isStopKind(kind) && current > 0)
        extra["liveReferencePrice"] = current;
    if (orderList) {
        extra["binanceSpotOrderListType"] = toStd((tp && *tp > 0 && sl && *sl > 0) ? QStringLiteral("OTOCO") : QStringLiteral("OTO"));
        extra["binanceSpotOrderListGroupId"] = toStd(groupId);
    }
    if (orderList || attachedTpSl || okxStop) {
        if (tp && *tp > 0)
            extra["tp_trigger_price"] = *tp;
        if (sl && *sl > 0)
            extra["sl_trigger_price"] = *sl;
    }
    if (exchange == QLatin1String("OKX") && isStopKind(kind))
        extra["okxOrderKind"] = "TRIGGER";
    if (exchange == QLatin1String("BYBIT") && isStopKind(kind))
        extra["bybitSpotOrderFilter"] = "StopOrder";
    if (attachedTpSl && exchange == QLatin1String("BYBIT")) {
        extra["tp_order_type"] = "Market";
        extra["sl_order_type"] = "Market";
    }
    OrderRequest main;
    main.platform = platform;
    main.symbol = sym;
    main.marketType = OrderMarketType::spot;
    main.side = side;
    main.type = kind;
    main.quantity = quantity;
    main.quantityUnit = unit;
    if (orderPrice > 0)
        main.referencePrice = orderPrice;
    main.price = limitPrice;
    main.triggerPrice = triggerPrice;
    main.timeInForce = timeInForce.value();
    if (!groupId.isEmpty())
        main.clientOrderId = groupId + QStringLiteral("_main");
    main.extra = extra;
    qDebug().noquote() << QStringLiteral("[CreateOrder][spot][submit] platform=%1 symbol=%2 side=%3 kind=%4 orderList=%5 followUps=%6")
                              .arg(platform, sym, orderSideWire(side), orderEnumName(kind))
                              .arg(orderList)
                              .arg(followUps);
    SubmitPlan plan;
    plan.accountKey = *accountKey;
    plan.platform = platform;
    plan.symbol = sym;
    plan.sell = sell;
    plan.kind = kind;
    plan.unit = unit;
    plan.quantity = baseQuantity;
    plan.orderPrice = orderPrice;
    plan.tp = tp;
    plan.sl = sl;
    plan.groupId = groupId;
    plan.handling = followUps ? 1 : 0;
    plan.main = main;
    plan.dataSource = extra["dataSource"];
    return plan;
}

QCoro::Task<void> CreateOrderController::submitSpotOrder(bool sell)
{
    if (submitting.value() || m_closingWindow)
        co_return;
    submitting.set(true);
    SubmitGuard guard{this};
    QPointer<CreateOrderController> self(this);
    const std::optional<SubmitPlan> plan = prepareSpotSubmit(sell);
    if (!plan)
        co_return;
    showOrderProgressDialog();
    const std::optional<QString> accountKey = plan->accountKey;
    const QString platform = plan->platform;
    const QString sym = plan->symbol;
    const bool followUps = plan->handling == 1;
    const double baseQuantity = plan->quantity;
    const double orderPrice = plan->orderPrice;
    const std::optional<double> tp = plan->tp, sl = plan->sl;
    const QString groupId = plan->groupId;
    const OrderRequest main = plan->main;
    JsonObject extra;
    extra["dataSource"] = plan->dataSource;
    auto* orders = tryFind<OrderService>();
    if (!orders) {
        failAfterSend(txt(QStringLiteral("please_retry_later")));
        co_return;
    }
    const OrderResult result = co_await orders->submitOrderByAccountKey(*accountKey, main);
    if (!self)
        co_return;
    if (!result.success && result.requestId == QLatin1String(OrderReason::outcomeUnknown)) {
        const QString message = result.message.value_or(QString());
        co_await reportUnknownOutcome(message);
        co_return;
    }
    if (!result.success) {
        const QString message = result.message.value_or(QString()).trimmed();
        failAfterSend(message.isEmpty() ? txt(QStringLiteral("please_retry_later")) : message);
        co_return;
    }
    if (followUps) {
        for (int legIndex = 0; legIndex < 2; ++legIndex) {
            const bool takeProfit = legIndex == 0;
            const std::optional<double> price = takeProfit ? tp : sl;
            if (!price || !(*price > 0))
                continue;
            OrderRequest leg;
            leg.platform = platform;
            leg.symbol = sym;
            leg.marketType = OrderMarketType::spot;
            leg.side = sell ? OrderSide::buy : OrderSide::sell;
            leg.type = OrderTypeKind::marketStopLoss;
            leg.quantity = baseQuantity;
            leg.quantityUnit = OrderQuantityUnit::base;
            if (orderPrice > 0)
                leg.referencePrice = orderPrice;
            leg.triggerPrice = *price;
            leg.clientOrderId = groupId + (takeProfit ? QStringLiteral("_tp") : QStringLiteral("_sl"));
            JsonObject legExtra;
            legExtra["dataSource"] = extra["dataSource"];
            legExtra["triggerPriceType"] = toStd(triggerPriceType.value());
            legExtra["algoOrderType"] = toStd(takeProfit ? QStringLiteral("TAKE_PROFIT_MARKET") : QStringLiteral("STOP_MARKET"));
            legExtra["clientAlgoId"] = toStd(*leg.clientOrderId);
            leg.extra = legExtra;
            const OrderResult legResult = co_await orders->submitOrderByAccountKey(*accountKey, leg);
            if (!self)
                co_return;
            if (!legResult.success) {
                // The main order stands at the exchange: say so and close, so it is never sent twice.
                hideOrderProgressDialog();
                if (auto* audio = tryFind<AudioService>())
                    audio->playError();
                QString legMessage = legResult.message.value_or(QString()).trimmed();
                if (legMessage.isEmpty())
                    legMessage = txt(QStringLiteral("manual_place_order"));
                const QString standing = trp(QStringLiteral("main_order_submitted_tp_sl_not_applied"),
                                             {{QStringLiteral("message"), legMessage}});
                co_await showAlertAndWait(standing, true, QStringLiteral("take_profit_loss_setting_failed"));
                if (self)
                    co_await closeOrderWindow();
                co_return;
            }
        }
    }
    JsonObject entryMeta;
    entryMeta["entry"] = QStringLiteral("create_order_spot").toStdString();
    SubmittedOrderFields submitted = notificationFields(main);
    submitted.orderId = result.requestId.value_or(QString());
    TradingNotificationPublisher::notifyOrderSubmitted(*accountKey, Json(entryMeta), submitted,
                                                       txt(QStringLiteral("new_order")));
    co_await closeOrderWindow();
}


// --- leverage --------------------------------------------------------------------------------------

void CreateOrderController::initLeverDialog()
{
    auto* orders = tryFind<OrderConfigService>();
    tempLever.set(std::clamp(orders ? orders->lever().value() : 10, kMinLever, kMaxLever));
    leverInput->setText(QString::number(tempLever.value()));
}

void CreateOrderController::updateTempLever(int lever)
{
    tempLever.set(std::clamp(lever, kMinLever, kMaxLever));
    leverInput->setText(QString::number(tempLever.value()));
}

void CreateOrderController::syncTempLeverFromInput(const QString& t)
{
    bool ok = false;
    const int n = t.trimmed().toInt(&ok);
    if (ok)
        tempLever.set(std::clamp(n, kMinLever, kMaxLever));
}

int CreateOrderController::resolveTempLeverForSubmit() const
{
    bool ok = false;
    const int n = leverInput->text().trimmed().toInt(&ok);
    return std::clamp(ok ? n : tempLever.value(), kMinLever, kMaxLever);
}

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
    const std::optional<Json> account = resolveCurrentLoginAccount();
    if (type.value() == QLatin1String("Futures") && account && text(*account, "platform").toUpper() == QLatin1String("BINANCE")) {
        auto* binance = tryFind<BinanceService>();
        QString refusal;
        if (!binance) {
            refusal = txt(QStringLiteral("please_retry_later"));
        } else {
            const JsonObject reply = co_await binance->setFuturesLeverage(text(*account, "apiKey"),
                                                                          text(*account, "apiSecret"), symbol.value(), next);
            if (!JsonRead::boolean(Json(reply), "success")) {
                refusal = JsonRead::str(Json(reply), "message").trimmed();
                if (refusal.isEmpty())
                    refusal = txt(QStringLiteral("please_retry_later"));
            }
        }
        if (!refusal.isEmpty()) {
            if (self) {
                leverSubmitting.set(false);
                showAlert(refusal, false, QStringLiteral("invalid_leverage"));
            }
            co_return false;
        }
    }
    // The exchange took it: stored even when the window closed meanwhile, so app and exchange agree.
    if (auto* config = tryFind<OrderConfigService>())
        co_await config->updateLever(next);
    if (self)
        leverSubmitting.set(false);
    co_return true;
}

} // namespace morvi
