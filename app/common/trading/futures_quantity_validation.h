#pragma once

#include <optional>

#include <QString>

#include "common/services/order/order_types.h"
#include "global/json.h"

namespace morvi {

enum class FuturesQuantityValidationErrorKind
{
    quantityPrecisionInvalid,
    quantityBelowMinBase,
    contractSizeUnavailable,
    cannotFormValidContracts,
    lessThanOneContractApprox,
    okxMinContract,
};

QString futuresQuantityValidationErrorKindName(FuturesQuantityValidationErrorKind kind);

// No error kind: the quantity passes.
struct FuturesQuantityValidationResult
{
    std::optional<FuturesQuantityValidationErrorKind> errorKind;
    std::optional<double> minBaseQuantity;
    std::optional<double> approxContracts;
    std::optional<double> minContracts;
    std::optional<double> minContractsBase;
    QString asset;

    bool passes() const { return !errorKind; }
};

// Checks a futures quantity against the symbol's quantity-step rules (catalogue row). Never throws;
// missing rules pass (except HTX without a contract size).
FuturesQuantityValidationResult validateFuturesOrderQuantity(OrderTypeKind orderType, const QString& platform,
                                                             const QString& baseAsset, OrderQuantityUnit unit,
                                                             const QString& quoteAsset, const Json& symbolMeta,
                                                             double quantity, double referencePrice);

// Whether an exchange's error text is a quantity precision error.
bool looksLikeFuturesQuantityInvalidMessage(const QString& message);

} // namespace morvi
