/*
 * Turns change notifications from the trading lists into two version counters, futures and spot,
 * and a published comparison. Binding asks the provider for its sources, connects the notifiers to
 * the counters they concern and publishes once at the start; closing or destroying the service
 * disconnects them.
 */
#include "common/services/bridges/trading_snapshot_bridge_service.h"

#include "global/service_registry.h"

namespace morvi {

TradingSnapshotBridgeService::TradingSnapshotBridgeService(SourcesProvider provider, QObject* parent)
    : Controller(parent)
    , m_provider(std::move(provider))
{
}

TradingSnapshotBridgeService::~TradingSnapshotBridgeService()
{
    // QObject would drop the connections itself, but only after this class's members, which the
    // handlers use, are gone.
    disposeWatchers();
}

TradingSnapshotBridgeService& TradingSnapshotBridgeService::to()
{
    return find<TradingSnapshotBridgeService>();
}

const Rx<qint64>& TradingSnapshotBridgeService::versionSignalForMarketType(const QString& marketType) const
{
    return marketType.trimmed().toUpper() == QLatin1String("FUTURES") ? m_futuresVersion : m_spotVersion;
}

void TradingSnapshotBridgeService::onInit()
{
    bindSnapshotSignals();
}

void TradingSnapshotBridgeService::onClose()
{
    disposeWatchers();
}

void TradingSnapshotBridgeService::disposeWatchers()
{
    for (const auto& c : m_watchers)
        QObject::disconnect(c);
    m_watchers.clear();
}

void TradingSnapshotBridgeService::bindSnapshotSignals()
{
    // Without this a rebind would leave the old connections in place and count a change twice.
    disposeWatchers();
    const TradingSnapshotSources sources = m_provider ? m_provider() : TradingSnapshotSources{};
    m_compare = sources.compareCurrentAccountSnapshot;
    auto watch = [this](RxNotifier* n, auto onChange) {
        if (n)
            m_watchers.push_back(QObject::connect(n, &RxNotifier::changed, this, onChange));
    };
    auto bumpFutures = [this] {
        // Published before the counter moves, so a reader woken by the counter finds the new
        // comparison.
        publishCurrentAccountComparison();
        m_futuresVersion.set(m_futuresVersion.value() + 1);
    };
    auto bumpSpot = [this] {
        publishCurrentAccountComparison();
        m_spotVersion.set(m_spotVersion.value() + 1);
    };
    for (RxNotifier* n : sources.accounts) {
        watch(n, bumpFutures);
        watch(n, bumpSpot);
    }
    for (RxNotifier* n : sources.futures)
        watch(n, bumpFutures);
    for (RxNotifier* n : sources.spot)
        watch(n, bumpSpot);
    publishCurrentAccountComparison();
}

void TradingSnapshotBridgeService::publishCurrentAccountComparison()
{
    std::optional<TradingSnapshotComparisonResult> r;
    if (m_compare)
        r = m_compare();
    // No result clears both values, so an earlier comparison does not linger.
    m_comparison.set(r ? r->comparison : QVariant());
    m_debugText.set(r ? r->debugText : QString());
}

} // namespace morvi
