#pragma once

// Small helpers the table use cases share.

#include <QString>
#include <QStringList>

#include "common/i18n/translation.h"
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
