#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QString>
#include <QVariant>

#include "global/controller.h"
#include "global/rx.h"

namespace morvi {

// The current account's comparison of raw order rows with their unified snapshot,
// carried as the trading domain's value, with its one-line debug text.
struct TradingSnapshotComparisonResult
{
    QVariant comparison;
    QString debugText;
};

// What the bridge watches: each notifier fires when its list changes.
struct TradingSnapshotSources
{
    // The exchange accounts (holding the current trading account); feeds both sides.
    std::vector<RxNotifier*> accounts;
    // Futures positions and futures open orders.
    std::vector<RxNotifier*> futures;
    // Spot open orders.
    std::vector<RxNotifier*> spot;
    // Compares the current account's rows with their snapshot; nullopt when there is none.
    std::function<std::optional<TradingSnapshotComparisonResult>()> compareCurrentAccountSnapshot;
};

// Tells every chart that the current account's orders or positions changed, through
// one version counter per market side.
class TradingSnapshotBridgeService final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TradingSnapshotBridgeService)
public:
    using SourcesProvider = std::function<TradingSnapshotSources()>;

    // The provider is asked for the sources when the service starts (and on rebind).
    explicit TradingSnapshotBridgeService(SourcesProvider provider = {}, QObject* parent = nullptr);
    ~TradingSnapshotBridgeService() override;
    static TradingSnapshotBridgeService& to();

    // The futures counter for "FUTURES" (trimmed, any case), else the spot counter.
    const Rx<qint64>& versionSignalForMarketType(const QString& marketType) const;
    const Rx<qint64>& futuresVersion() const { return m_futuresVersion; }
    const Rx<qint64>& spotVersion() const { return m_spotVersion; }
    const Rx<QVariant>& currentAccountComparison() const { return m_comparison; }
    const Rx<QString>& comparisonDebugText() const { return m_debugText; }

    // Drops the watchers and binds them again to the provider's sources.
    void bindSnapshotSignals();

protected:
    void onInit() override;
    void onClose() override;

private:
    void disposeWatchers();
    void publishCurrentAccountComparison();

    SourcesProvider m_provider;
    std::function<std::optional<TradingSnapshotComparisonResult>()> m_compare;
    std::vector<QMetaObject::Connection> m_watchers;
    Rx<qint64> m_futuresVersion{0};
    Rx<qint64> m_spotVersion{0};
    Rx<QVariant> m_comparison;
    Rx<QString> m_debugText;
};

} // namespace morvi
