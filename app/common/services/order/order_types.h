#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "global/json.h"

namespace morvi {

// Market of an order, an adapter or an event (spot first).
enum class OrderMarketType
{
    spot,
    futures,
};

// Direction of an order, written "BUY" / "SELL" (buy first).
enum class OrderSide
{
    buy,
    sell,
};

// Kind of order; adapters that map by position use 0..3 as market, limit, stop-market, stop-limit.
enum class OrderTypeKind
{
    market,
    limit,
    marketStopLoss,
    limitStopLoss,
};

// Unit of a request's quantity: the traded asset or an amount of the quote currency.
enum class OrderQuantityUnit
{
    base,
    quote,
};

enum class OrderServiceRuntimeEventKind
{
    orderSnapshot,
    orderUpdate,
    orderRemoved,
    positionUpdate,
    tradeUpdate,
    rawUserWs,
};

// Lower-camel-case names as written into keys, payloads and log lines.
QString orderEnumName(OrderMarketType v);
QString orderEnumName(OrderSide v);
QString orderEnumName(OrderTypeKind v);
QString orderEnumName(OrderQuantityUnit v);
QString orderEnumName(OrderServiceRuntimeEventKind v);
// "OrderTypeKind.limit" and so on.
QString orderEnumText(OrderMarketType v);
QString orderEnumText(OrderSide v);
QString orderEnumText(OrderTypeKind v);
QString orderEnumText(OrderQuantityUnit v);
QString orderEnumText(OrderServiceRuntimeEventKind v);
// "BUY" / "SELL".
QString orderSideWire(OrderSide side);
bool isLimitKind(OrderTypeKind type);

// Fields a copy replaces; an absent one is carried over (a field cannot be cleared this way).
struct OrderRequestChanges
{
    std::optional<QString> platform;
    std::optional<QString> symbol;
    std::optional<OrderTypeKind> type;
    std::optional<double> quantity;
    std::optional<OrderQuantityUnit> quantityUnit;
    std::optional<double> referencePrice;
    std::optional<double> price;
    std::optional<double> triggerPrice;
    std::optional<QString> clientOrderId;
    std::optional<QString> mode;
    std::optional<JsonObject> extra;
};

// One order to place. A value: steps that change it make copies.
struct OrderRequest
{
    QString platform;
    QString symbol;
    OrderMarketType marketType = OrderMarketType::spot;
    OrderSide side = OrderSide::buy;
    OrderTypeKind type = OrderTypeKind::market;
    double quantity = 0;
    OrderQuantityUnit quantityUnit = OrderQuantityUnit::base;
    std::optional<double> referencePrice;
    std::optional<double> price;
    std::optional<double> triggerPrice;
    std::optional<QString> timeInForce;
    // Only true counts.
    std::optional<bool> reduceOnly;
    std::optional<QString> clientOrderId;
    std::optional<QString> mode;
    JsonObject extra;

    bool isReduceOnly() const { return reduceOnly.value_or(false); }
    bool isFutures() const { return marketType == OrderMarketType::futures; }
    OrderRequest copyWith(const OrderRequestChanges& changes = {}) const;
};

// What is known about whether an order write reached the exchange.
enum class OrderDelivery
{
    // The exchange answered (accepted or refused).
    answered,
    // Provably not sent: nothing left this process for this attempt.
    notSent,
    // Sent (or possibly sent) without an answer: a time-out or a dropped connection.
    unknown,
};

// Outcome of every order operation.
struct OrderResult
{
    bool success = false;
    QString platform;
    // Exchange order id or adapter request id on success; a reason code on a service failure.
    std::optional<QString> requestId;
    std::optional<QString> message;
    std::optional<Json> raw;
    OrderDelivery delivery = OrderDelivery::answered;

    static OrderResult ok(const QString& platform, std::optional<Json> raw, std::optional<QString> requestId,
                          std::optional<QString> message = std::nullopt);
    static OrderResult fail(const QString& message, const QString& platform, std::optional<QString> requestId,
                            std::optional<Json> raw = std::nullopt);

    OrderResult withDelivery(OrderDelivery d) const
    {
        OrderResult r = *this;
        r.delivery = d;
        return r;
    }
};

// Reason codes the order service puts into OrderResult::requestId.
namespace OrderReason {
inline constexpr auto accountNotFound = "account-not-found";
inline constexpr auto adapterMissing = "adapter-missing";
inline constexpr auto quantityNormalizeFailed = "quantity-normalize-failed";
inline constexpr auto futuresQuantityValidation = "futures-quantity-validation";
inline constexpr auto futuresQuantityInvalid = "futures-quantity-invalid";
inline constexpr auto orderException = "order-exception";
inline constexpr auto invalidOrderInput = "order-input-invalid";
inline constexpr auto outcomeUnknown = "order-outcome-unknown";
inline constexpr auto accountCredentialsMissing = "account-credentials-missing";
inline constexpr auto tpslEmpty = "tpsl-empty";
inline constexpr auto tpslDirectionInvalid = "tpsl-direction-invalid";
inline constexpr auto tpslUpdateFailed = "tpsl-update-failed";
inline constexpr auto bybitPositionTradingStop = "bybit-position-trading-stop";
inline constexpr auto amendEmpty = "amend-empty";
inline constexpr auto amendFailed = "amend-failed";
inline constexpr auto okxOpenOrderTpSlMissingIdentity = "okx-open-order-tpsl-missing-identity";
inline constexpr auto okxOpenOrderTpSlAmendFailed = "okx-open-order-tpsl-amend-failed";
inline constexpr auto okxOpenOrderTpSlAmend = "okx-open-order-tpsl-amend";
inline constexpr auto cancelFailed = "cancel-failed";
inline constexpr auto cancelGroupFailed = "cancel-group-failed";
inline constexpr auto cancelSpotFailed = "cancel-spot-failed";
inline constexpr auto cancelSpotGroupFailed = "cancel-spot-group-failed";
inline constexpr auto cancelSpotGroupPartial = "cancel-spot-group-partial";
inline constexpr auto cancelBinanceSpotOrderListFailed = "cancel-binance-spot-order-list-failed";
inline constexpr auto cancelSpotGroupSuccess = "cancel-spot-group-success";
} // namespace OrderReason

// Credentials of one stored account for one call; never kept beyond it.
struct OrderAccount
{
    QString platform;
    QString apiKey;
    QString apiSecret;
    QString apiPassphrase;
    QString accountKey;
};

// One event of the order service's runtime stream.
struct OrderServiceRuntimeEvent
{
    OrderServiceRuntimeEventKind kind = OrderServiceRuntimeEventKind::orderUpdate;
    QString platform;
    QString accountKey;
    OrderMarketType marketType = OrderMarketType::spot;
    JsonObject payload;
    std::int64_t eventTimeMs = 0;
};

// The text with URL queries (signatures) and the account's credentials removed: for logs and messages.
QString redactOrderSecrets(const QString& text, const OrderAccount& account);

// A look-up of one order by its client order id (after a write with an unknown outcome).
struct OrderLookupResult
{
    enum class State
    {
        found,
        notFound,
        failed,
        unsupported,
    };
    State state = State::unsupported;
    JsonObject order;
    QString message;
};

} // namespace morvi
