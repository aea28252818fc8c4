#pragma once

#include <vector>

#include <QString>
#include <qcorotask.h>

#include "common/services/order/order_types.h"

namespace morvi {

class OrderService;

// TP/SL legs sent after their main order (HTX trigger orders take no attached TP/SL). When the main
// order's write has an unknown outcome, the legs wait: they are placed once the order is found live at
// the exchange; if it is not, the trader is told, in a notice that stays until dismissed, that its
// position would have no TP/SL. A leg is sent at most once.
namespace FuturesFollowUpTpSl {

// The main request as it was submitted (its client id given), the moment its write started, and the
// legs to send once it is known live. Runs on its own; the caller need not stay.
QCoro::Task<void> placeOnceLive(OrderService& orders, QString accountKey, OrderRequest main, qint64 writeStartedAtMs,
                                std::vector<OrderRequest> legs);

// How often the wait looks at the outcome store, and how often a failed look-up is tried again.
inline constexpr qint64 kWatchMs = 2000;
inline constexpr int kLookupTries = 5;

} // namespace FuturesFollowUpTpSl
} // namespace morvi
