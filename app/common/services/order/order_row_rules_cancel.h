#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

#include "global/json.h"

namespace morvi {

// An exchange service that can cancel a whole spot order list (one-cancels-the-other set).
// Empty ids are not sent; the reply carries "success" and "message".
class SpotOrderListCanceller
{
public:
    virtual ~SpotOrderListCanceller() = default;
    virtual QCoro::Task<JsonObject> cancelSpotOrderList(QString apiKey, QString apiSecret, QString listClientOrderId,
                                                        QString orderListId, QString symbol) = 0;
};

} // namespace morvi
