#pragma once

// What a running mount asked for and what reached the fake exchange, read from outside the app.
#include <QList>
#include <QStringList>

#include "global/json.h"
#include "support/fake_binance.h"

namespace morvi::e2e {

// The intent ids of the market orders the mount's passes asked for, in their "execution" lines.
inline QStringList marketIntents(const QList<JsonObject>& entries)
{
    QStringList out;
    for (const JsonObject& e : entries) {
        if (JsonRead::str(Json(e), "type") != u"execution")
            continue;
        for (const Json& intent : JsonRead::array(Json(JsonRead::object(Json(e), "payload")), "orders"))
            if (intent.is_object() && JsonRead::str(intent, "orderType").contains(u"market"))
                out << JsonRead::str(intent, "intentId");
    }
    return out;
}

// The client ids of the orders mounts placed at the fake (mounts name theirs "mrb_…").
inline QStringList mountOrders(const test::FakeBinance& binance)
{
    QStringList out;
    for (const auto& o : binance.ledger())
        if (o.clientOrderId.startsWith(QLatin1String("mrb_")))
            out << o.clientOrderId;
    return out;
}

} // namespace morvi::e2e
