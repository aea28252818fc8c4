#pragma once

#include <QString>
#include <QStringList>

#include "common/services/notification/app_notification_record.h"
#include "global/json.h"

namespace morvi {

// What the publisher reads of a submitted order request.
struct SubmittedOrderFields
{
    enum class MarketType
    {
        spot,
        futures,
    };
    enum class Side
    {
        buy,
        sell,
    };
    enum class QuantityUnit
    {
        base,
        quote,
    };

    QString platform;
    QString symbol;
    MarketType marketType = MarketType::spot;
    Side side = Side::buy;
    QString orderType;  // name of the order type kind ("market", "limit", ...)
    double quantity = 0.0;
    QuantityUnit quantityUnit = QuantityUnit::base;
    bool reduceOnly = false;
    QString clientOrderId;
    QString orderId;  // the exchange's id of the placed order, when known
    QString mode;  // position or margin mode
    Json extras = JsonObject();
};

struct PositionClosedFields
{
    QString accountKey;
    bool closeAll = false;
    Json metadata = JsonObject();
    QString platform;
    QString positionSide;
    QString side;
    double quantity = 0.0;
    QString source;
    QString symbol;
};

// Turns trading events into open/close-position notifications with one text layout
// and one metadata vocabulary.
class TradingNotificationPublisher final
{
public:
    TradingNotificationPublisher() = delete;

    static AppNotificationRecord notifyOrderSubmitted(const QString& accountKey, const Json& metadata,
                                                      const SubmittedOrderFields& request, const QString& source);
    static AppNotificationRecord notifyOpenOrderSubmitted(const QString& accountKey, const Json& row,
                                                          const QString& source);
    static AppNotificationRecord notifyPositionClosed(const PositionClosedFields& fields);
    static AppNotificationRecord notifyOpenOrderCanceled(const QString& accountKey, const Json& metadata,
                                                         const Json& row, const QString& source);

    // Parts trimmed, empty ones dropped, the rest joined with " · ".
    static QString joinParts(const QStringList& parts);
    // 2 decimals from 1000 up, else 8; trailing zeros and a trailing point removed.
    static QString formatNumber(double value);
};

} // namespace morvi
