#pragma once

// Small helpers the table use cases share.

#include <QString>
#include <QStringList>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/order/order_types.h"
#include "common/trading/trade_line_interaction_coordinator.h"
#include "global/json.h"

namespace morvi::table_use_case {

inline QString tr(const char* key)
{
    return lookUpText(QString::fromLatin1(key));
}

// The result's own message, else the text of the fallback key.
inline QString messageOr(const OrderResult& r, const char* fallbackKey)
{
    const QString m = r.message.value_or(QString()).trimmed();
    return m.isEmpty() ? tr(fallbackKey) : m;
}

// An answer without a verdict: the write may have taken effect.
inline bool outcomeUnknown(const OrderResult& r)
{
    return !r.success && (r.delivery == OrderDelivery::unknown || r.requestId == QLatin1String(OrderReason::outcomeUnknown));
}

// The text form of a use case's raised failure, as its alert shows it.
inline QString failureText(const QString& message)
{
    return QStringLiteral("Exception: ") + message;
}

// A leg result that did not go through: its own message, else the fallback; one without a verdict says so.
inline QString legFailure(const OrderResult& r, bool takeProfit, const char* fallback)
{
    if (outcomeUnknown(r))
        return lookUpTextWithParams(QStringLiteral("trade_line_group_leg_unknown"),
                                    {{QStringLiteral("leg"), tr(takeProfit ? "take_profit_label" : "stop_loss_label")}});
    return messageOr(r, fallback);
}

// Holds the row's identities in the locks every chart and table share, until the scope ends.
class SharedLock
{
public:
    explicit SharedLock(const JsonObject& row)
        : m_ids(TradeLineOrderLocks::identitiesOf(TradeLineEntity(Json(row))))
        , m_taken(TradeLineOrderLocks::tryAcquire(m_ids))
    {
    }
    ~SharedLock()
    {
        if (m_taken)
            TradeLineOrderLocks::release(m_ids);
    }
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;
    bool taken() const { return m_taken; }

private:
    QStringList m_ids;
    bool m_taken;
};

} // namespace morvi::table_use_case
