#include "common/trading/trading_snapshot_sources.h"

#include "common/services/account/api_account_service.h"
#include "common/services/order_service.h"
#include "common/trading/trading_snapshot.h"
#include "global/service_registry.h"

namespace morvi {

TradingSnapshotSources orderServiceSnapshotSources()
{
    TradingSnapshotSources sources;
    if (auto* accounts = tryFind<ApiAccountService>()) {
        // One relay per account service, made with the first binding and kept for later ones.
        auto* relay = accounts->findChild<RxNotifier*>(QStringLiteral("tradingSnapshotAccounts"),
                                                        Qt::FindDirectChildrenOnly);
        if (!relay) {
            relay = new RxNotifier(accounts);
            relay->setObjectName(QStringLiteral("tradingSnapshotAccounts"));
            QObject::connect(accounts, &UserDataAccountStore::accountsChanged, relay, &RxNotifier::changed);
        }
        sources.accounts = {relay};
    }
    OrderService& orders = find<OrderService>();
    sources.futures = {orders.futuresPositions().notifier(), orders.futuresOpenOrders().notifier()};
    sources.spot = {orders.spotOpenOrders().notifier()};
    sources.compareCurrentAccountSnapshot = []() -> std::optional<TradingSnapshotComparisonResult> {
        const TradingSnapshotComparison c = OrderServiceTradingSnapshotGateway::instance().compareCurrentAccountSnapshot();
        return TradingSnapshotComparisonResult{QVariant::fromValue(c), c.toDebugString()};
    };
    return sources;
}

} // namespace morvi
