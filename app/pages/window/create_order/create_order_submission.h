#pragma once

#include <optional>

#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/order/order_types.h"
#include "global/json.h"

namespace morvi {

class CreateOrderController;
class CreateOrderOutcomes;

// One press of buy or sell: the checks of the window's form in their order, then the main order
// and its TP/SL legs sent once each, and the outcome shown through the window's outcomes.
class CreateOrderSubmission final
{
public:
    CreateOrderSubmission(CreateOrderController& window, CreateOrderOutcomes& outcomes);

    QCoro::Task<void> submitFutures(bool sell);
    QCoro::Task<void> submitSpot(bool sell);

private:
    // What the checks of one submission decided, ready to send.
    struct SubmitPlan
    {
        QString accountKey;
        QString platform;
        QString symbol;
        bool sell = false;
        OrderTypeKind kind = OrderTypeKind::market;
        OrderQuantityUnit unit = OrderQuantityUnit::base;
        double quantity = 0;
        double orderPrice = 0;
        std::optional<double> tp;
        std::optional<double> sl;
        QString groupId;
        int handling = 0;
        std::optional<JsonObject> meta;
        OrderRequest main;
        Json dataSource;
    };
    struct Login
    {
        QString accountKey;
        QString platform;
    };
    // Each check shows its refusal and gives none.
    std::optional<Login> requireLogin(bool checkDisabled);
    std::optional<QString> requireSymbolAndType();
    std::optional<double> requirePositive(const QString& typed, const QString& emptyMessage, const QString& invalidMessage);
    // The window's quantity as held (the slider's or the typed one), else the typed text's number.
    std::optional<double> requireQuantity(const QString& emptyMessage, const QString& invalidMessage);
    std::optional<QString> requireTriggerType(bool sell, OrderTypeKind kind, double trigger, double current);
    // The new order's notice once the exchange took it.
    void announceSubmitted(const QString& accountKey, const QString& entry, const OrderRequest& main, const OrderResult& result);
    // The main order stands but a leg is not live: say so and close the window.
    QCoro::Task<void> standWithoutLegs(QString message);
    // The checks in their order; a refusal is shown and gives none.
    std::optional<SubmitPlan> prepareFutures(bool sell);
    std::optional<SubmitPlan> prepareSpot(bool sell);
    QString futuresQuantityMessage(OrderTypeKind kind, const QString& platform, OrderQuantityUnit unit,
                                   const std::optional<JsonObject>& meta, double quantity, double price) const;

    CreateOrderController& m_c;
    CreateOrderOutcomes& m_outcomes;
};

} // namespace morvi
