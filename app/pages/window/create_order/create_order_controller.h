#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "common/i18n/translation.h"
#include "common/services/order/order_types.h"
#include "global/clock.h"
#include "global/controller.h"
#include "global/json.h"
#include "global/rx.h"

namespace morvi {

class InputTextController;
class CreateOrderOutcomes;
class CreateOrderSubmission;
struct AggTradePayload;
struct SymbolModel;

// What the window was opened with (the window arguments, already normalised).
struct CreateOrderData
{
    QString symbol;
    QString type;  // "Spot" / "Futures"
    QString prefix;
    QString suffix;
    std::optional<QString> mode;
    std::optional<double> currentPrice;
    std::optional<QString> initialOrderSide;
    std::optional<QString> initialOrderType;
    std::optional<double> initialOrderPrice;
    std::optional<int> initialOrderPricePrecision;
    std::optional<QString> initialOrderPriceText;
};

// A refusal or failure text: a key with parameters, or a ready text.
struct CreateOrderAlert
{
    QString text;  // translated
    bool error = false;  // error alert after sending; warning before
    QString title;  // text key; empty: the alert's default
};

// State and operations of one order entry window.
class CreateOrderController final : public Controller
{
    Q_OBJECT
public:
    enum class EditSource
    {
        none,
        quantity,
        percent,
    };

    static constexpr qint64 kProgressDelayMs = 120;
    static constexpr qint64 kPercentRetryMs = 120;
    static constexpr int kPercentRetryAttempts = 10;
    static constexpr int kMinLever = 1;
    static constexpr int kMaxLever = 125;

    CreateOrderController();
    ~CreateOrderController() override;

    // --- state ---
    Rx<QString> symbol;
    Rx<QString> prefix;
    Rx<QString> suffix;
    Rx<QString> type{QStringLiteral("Spot")};
    Rx<std::optional<QString>> mode;
    Rx<std::optional<QString>> orderType;
    Rx<std::optional<QString>> timeInForce;
    Rx<int> spotSide{0};
    Rx<double> currentPrice{0};
    Rx<std::optional<int>> pricePrecision;
    Rx<std::optional<double>> buyTradePrice;
    Rx<std::optional<double>> sellTradePrice;
    Rx<QString> quantityUnitMode{QStringLiteral("suffix")};
    Rx<double> quantityPercent{0};
    Rx<double> quantityValue{0};
    Rx<bool> hasQuantityInput{false};
    Rx<std::optional<double>> availableBalance;
    Rx<std::optional<double>> canOpenLong;
    Rx<std::optional<double>> canOpenShort;
    Rx<std::optional<double>> buyQuantity;
    Rx<std::optional<double>> sellQuantity;
    Rx<QString> triggerPriceType{QStringLiteral("latest")};
    Rx<bool> tpSlEnabled{false};
    Rx<QString> spotProfitUnitMode;
    Rx<QString> spotStopLossUnitMode;
    Rx<bool> quantitySliderActive{false};
    Rx<int> tempLever{1};
    Rx<bool> leverSliderActive{false};
    Rx<bool> leverSubmitting{false};
    // A submission runs: from the first check until its alert or the close.
    Rx<bool> submitting{false};
    Rx<bool> progressVisible{false};

    InputTextController* priceInput = nullptr;
    InputTextController* quantityInput = nullptr;
    InputTextController* triggerPriceInput = nullptr;
    InputTextController* takeProfitInput = nullptr;
    InputTextController* stopLossInput = nullptr;
    InputTextController* leverInput = nullptr;

    int futuresSubmitDirection = 0;
    QString managedWindowId;
    QPointer<QWidget> windowContext;
    std::function<QCoro::Task<void>()> closeWindowCallback;

    // --- opening ---
    void setOrderData(const CreateOrderData& data);
    void applyInitialOrderPreset(const std::optional<QString>& side, const std::optional<QString>& orderType,
                                 std::optional<double> price, std::optional<int> precision,
                                 const std::optional<QString>& priceText);
    void bindManagedWindowId(const QString& id);
    // A live trade of the shared stream.
    void handleAggTrade(const AggTradePayload& payload);

    // --- accounts ---
    std::optional<Json> resolveCurrentLoginAccount() const;
    std::optional<QString> resolveCurrentLoginAccountKey() const;
    QString resolveCurrentAccountPlatform() const;
    static std::optional<Json> pickCurrentAccountFromCache(const QList<Json>& accounts);
    static QString accountKeyOf(const Json& account);

    // --- order types ---
    JsonArray resolveOrderTypeOptions() const;
    QStringList resolveTimeInForceOptions() const;
    void setOrderType(const QString& value);
    void setTriggerPriceType(const QString& value);
    void syncOrderTypeSelection();
    void syncTimeInForceSelection();
    void syncTpSlAvailability();
    bool isSpotOrder() const { return type.value() == QLatin1String("Spot"); }
    bool isStopLossOrderTypeSelected() const;
    bool isLimitLikeOrderType() const;
    bool shouldHideSpotTpSlOption() const;
    bool shouldShowTpSlCheckbox() const;
    bool shouldShowSpotTpSlInputsSection() const;
    static bool shouldHideCreateOrderTypeOption(const QString& marketType, const QString& platform,
                                                const QString& orderType);

    // --- quantities ---
    QString quantityUnitLabel() const;
    bool isSpotNotionalInputMode() const;
    QString spotQuantityDefaultUnit() const;
    void setQuantityUnitMode(const QString& unit);
    void onQuantityPercentChanged(double percent);
    void recalculateDerived(bool syncQuantityFromPercent = true);
    double calcQuantityByPercent(double percent) const;
    double resolveLever() const;
    double resolveEffectivePrice() const;
    double resolveOrderPrice() const;
    double resolveSpotMaxTradableBaseQuantity() const;
    std::optional<double> toDisplayOpenQuantity(std::optional<double> base) const;
    bool isPercentRetryPending() const { return m_percentRetry.isActive(); }

    // --- spot ---
    QString resolvePreferredBalanceAsset() const;
    static std::optional<double> resolveBalanceFromList(const Json& raw, const QString& asset, bool strict);
    QString spotQuantityMainLabel() const;
    QString spotProfitUnitLabel() const { return normalizeSpotTpSlUnit(spotProfitUnitMode.value()); }
    QString spotStopLossUnitLabel() const { return normalizeSpotTpSlUnit(spotStopLossUnitMode.value()); }
    void setSpotProfitUnitMode(const QString& unit);
    void setSpotStopLossUnitMode(const QString& unit);
    QString normalizeSpotTpSlUnit(const QString& unit) const;
    bool isSpotStopLossOrderType() const;
    double resolveSpotEstimatedFee() const;
    QString resolveSpotTradableDisplayAsset() const;
    double resolveSpotTradableDisplayQuantity() const;
    static QString spotEstimatedFeeRateLabel() { return QStringLiteral("0.10%"); }
    bool canSubmitSpotOrder() const;
    QString canSubmitSpotOrderReason() const;

    // --- eligibility ---
    std::optional<QString> resolveCurrentAccountDisableReason() const;
    QString resolveSymbolPairForValidation() const;
    QStringList resolveModeCandidatesForValidation() const;
    std::optional<JsonObject> resolveSymbolMetaForPlatform(const QString& platform, const QString& pair) const;
    // A minimal meta from the live market list, which belongs to the active exchange only.
    std::optional<JsonObject> resolveSymbolMetaFromActiveMarketData(const QString& platform, const QString& pair) const;
    bool matchesFuturesModeCandidates(const SymbolModel& row) const;
    // The margin family of a mode or symbol text: "USDT", "USDC", "COIN", or the cleaned text itself.
    static QString normalizeModeLookupValue(const std::optional<QString>& value);
    std::optional<JsonObject> resolveSpotSymbolMetaForPlatform(const QString& platform, const QString& pair) const;
    static std::optional<int> resolveSymbolMaxLever(const QString& platform, const JsonObject& meta);

    // --- submission ---
    void rememberFuturesSubmitDirection(int direction);
    QCoro::Task<void> submitFuturesOrder(bool sell);
    QCoro::Task<void> submitSpotOrder(bool sell);
    void submitCurrentOrderByKeyboard();
    static OrderTypeKind resolveOrderTypeKind(const std::optional<QString>& orderType);
    // Whether the reference price is recent enough to price an order.

    // --- leverage ---
    void initLeverDialog();
    void updateTempLever(int lever);
    void syncTempLeverFromInput(const QString& text);
    int resolveTempLeverForSubmit() const;
    QCoro::Task<bool> confirmLeverDialog();
    // Before a Binance futures order: the symbol's leverage at the exchange is set to the stored one
    // unless this process already set it so. Empty when the order may go, else why not.

    // --- numbers ---
    // The whole trimmed text as a number with a "." point ("," groups of three allowed, no exponent).
    static std::optional<double> parseUserNumber(const QString& text);
    static QString formatValue(std::optional<double> value, int precision = 6, const QString& emptyText = QStringLiteral("--"),
                               bool trimTrailingZero = true);
    static QString formatValueWithUnit(std::optional<double> value, const QString& unit);
    // A number for a message: enough decimals that a small positive value never reads 0.
    static QString formatMessageNumber(double value);

    // --- progress and closing ---
    void showOrderProgressDialog();
    void hideOrderProgressDialog();
    QCoro::Task<void> closeOrderWindow();
    bool isClosingWindow() const;

signals:
    // An alert the window shows; tests read it.
    void alertShown(const QString& type, const QString& message);

protected:
    void onInit() override;
    void onReady() override;
    void onClose() override;

private:
    void handleQuantityInputChanged();
    void handlePriceInputChanged();
    void setQuantityInput(double q);
    void setSpotPriceInput(std::optional<double> value, std::optional<int> precision, bool fixedPrecision);
    void setSpotPriceInputText(const QString& text);
    void setPriceInputByWindow(const QString& text);
    void syncQuantityPercentFromInput(double q);
    void scheduleQuantityPercentRetry(double q, int attempt, std::optional<int> token);
    void cancelQuantityPercentRetry();
    double resolveQuantityPercentMaxQuantity();
    double resolveQuantityPercentMaxFromDerivedState() const;
    QString quantityPercentMaxContextKey() const;
    std::optional<double> notionalToQuantity(const QString& unit, double notional, double price) const;
    double baseToUnitQuantity(const QString& unit, double base, double price) const;
    std::optional<double> unitToBaseQuantity(const QString& unit, double q, double price) const;
    QString spotContextKey() const;
    void syncSpotContext();
    void syncSpotQuantityUnitMode();
    void syncSpotTpSlUnitMode();
    void syncSpotDefaultPriceField(bool force = false);
    double resolveSpotDefaultPriceForSide() const;
    void syncAccountBalance();
    // The exchange's tradable amount where the stored balance is not it (OKX spot).
    void syncPlatformSpecificTradableBalance(const Json& account);
    QString resolveOkxSpotInstId() const;
    QList<Json> accountList() const;
    QString accountPlatformUpper() const;
    std::optional<JsonObject> findCatalogueEntry() const;
    void showAlert(const QString& message, bool error, const QString& title = {});
    void prewarmOrderContext();

    EditSource m_spotEditSource = EditSource::none;
    bool m_suppressQuantityListener = false;
    bool m_suppressPriceListener = false;
    bool m_applyingPercentQuantity = false;
    QString m_lastSpotContextKey;
    QString m_lastSpotDefaultUnit;
    QString m_autoFilledPriceText;
    QString m_quantityPercentMaxKey;
    double m_quantityPercentMaxValue = 0;
    ScopedTimer m_percentRetry;
    int m_quantityPercentRetryToken = 0;
    int m_tradableBalanceRequestSeq = 0;
    QList<QMetaObject::Connection> m_watchers;
    // The submission sends through the outcomes: declared first, destroyed last.
    std::unique_ptr<CreateOrderOutcomes> m_outcomes;
    std::unique_ptr<CreateOrderSubmission> m_submission;
};

} // namespace morvi
