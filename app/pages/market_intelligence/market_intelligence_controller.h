#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "common/market_intelligence/live/market_insight_live_coordinator.h"
#include "common/market_intelligence/models/market_insight_result.h"
#include "common/market_intelligence/signals/market_insight_signal_history_store.h"
#include "global/controller.h"
#include "global/rx.h"

namespace morvi {

struct SymbolModel;
class MarketInsightLiveDataSource;

// What a dashboard shows: the selection, the latest snapshot with its signals, loading and error.
struct MarketIntelligenceState
{
    MarketIntelligenceState(QString symbol, QString timeframe)
        : selectedSymbol(std::move(symbol))
        , selectedTimeframe(std::move(timeframe))
    {
    }

    Rx<QString> selectedSymbol;
    Rx<QString> selectedTimeframe;
    Rx<std::optional<MarketInsightSnapshot>> snapshot;
    Rx<std::vector<MarketInsightSignal>> signals_;
    Rx<bool> isLoading{false};
    Rx<std::optional<QString>> errorMessage;
};

// Drives one market-intelligence dashboard over its own live coordinator.
class MarketIntelligenceController final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MarketIntelligenceController)
public:
    static constexpr const char* kDefaultSymbol = "BTCUSDT";
    static constexpr const char* kDefaultTimeframe = "15m";

    explicit MarketIntelligenceController(const QString& initialSymbol = QString::fromLatin1(kDefaultSymbol),
                                          const QString& initialTimeframe = QString::fromLatin1(kDefaultTimeframe),
                                          bool strictInitialSymbol = false);
    ~MarketIntelligenceController() override;

    MarketIntelligenceState& state() { return m_state; }
    const MarketIntelligenceState& state() const { return m_state; }
    bool strictInitialSymbol() const { return m_strict; }
    MarketInsightSignalHistoryStore& signalHistory() { return m_history; }
    MarketInsightLiveCoordinator* liveCoordinator() const { return m_coordinator.get(); }
    const std::optional<QString>& boundQueryKey() const { return m_boundQueryKey; }

    void selectSymbol(const QString& label);
    void selectTimeframe(const QString& timeframe);
    QCoro::Task<void> refreshDashboard();
    QStringList symbolOptions() const;

    static QString buildSymbolLabel(const SymbolModel& row);
    // "1H" -> "1h", "1D" -> "1d"; "15m" and "1M" unchanged.
    static QString normalizeTimeframe(const QString& timeframe);
    // Slashes removed, then the pair normalised; empty gives the default symbol.
    static QString normalizeInitialSymbol(const QString& symbol);

    // The first market-list row whose label equals `label`.
    static std::optional<SymbolModel> selectedSymbolModel(const QString& label);

    // Replaces the live pipeline's data source (tests); call before the controller is registered.
    void setDataSourceFactory(std::function<std::unique_ptr<MarketInsightLiveDataSource>()> factory);

protected:
    void onInit() override;
    void onClose() override;

private:
    void initializeLiveCoordinator();
    void bindLiveInsight(bool force);
    bool syncSelectedSymbol();
    void handleUpdate(const MarketInsightLiveUpdate& update);
    void publishInsightSnapshot(const std::optional<MarketInsightSnapshot>& snapshot);

    MarketIntelligenceState m_state;
    bool m_strict = false;
    MarketInsightSignalHistoryStore m_history;
    std::function<std::unique_ptr<MarketInsightLiveDataSource>()> m_sourceFactory;
    std::unique_ptr<MarketInsightLiveDataSource> m_source;
    std::unique_ptr<MarketInsightLiveCoordinator> m_coordinator;
    QMetaObject::Connection m_updates;
    std::optional<QString> m_boundQueryKey;
    QList<QMetaObject::Connection> m_watchers;
    bool m_syncPending = false;
};

// Marks the part of the screen that belongs to one dashboard; its parts find their controller here.
class MarketIntelligenceControllerScope final : public QWidget
{
    Q_OBJECT
public:
    MarketIntelligenceControllerScope(MarketIntelligenceController* controller, QWidget* parent = nullptr);

    MarketIntelligenceController* controller() const { return m_controller; }
    void setChild(QWidget* child);

    // The nearest scope's controller; without one, the untagged registered controller.
    static MarketIntelligenceController& of(const QWidget* widget);
    static MarketIntelligenceControllerScope* maybeOf(const QWidget* widget);

private:
    QPointer<MarketIntelligenceController> m_controller;
};

} // namespace morvi
