#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/market_intelligence/live/market_insight_live_data_source.h"
#include "common/market_intelligence/models/market_insight_result.h"
#include "global/async_completer.h"
#include "global/clock.h"

namespace morvi {

// What a dashboard asks to follow.
struct MarketInsightLiveQuery
{
    QString symbol;  // market-list form
    QString timeframe;
    MarketInsightMarketMode marketMode = MarketInsightMarketMode::spot;
    std::optional<QString> contractMode;  // futures only

    // mode|symbol key|timeframe|contract mode. The timeframe is lower-cased except a month's "M".
    QString key() const;
    bool operator==(const MarketInsightLiveQuery&) const = default;
};

enum class MarketInsightLiveStatus
{
    loading,
    ready,
    error,
};

struct MarketInsightLiveUpdate
{
    MarketInsightLiveStatus status = MarketInsightLiveStatus::loading;
    std::optional<MarketInsightSnapshot> snapshot;
    std::optional<QString> message;
};

// Keeps one symbol's analysis current: loads history, follows the kline, trade and depth streams, analyses
// 600 ms after a change (one in flight plus one follow-up), refreshes futures data every 15 s and shows a new
// market bias only after three analyses in a row agree.
class MarketInsightLiveCoordinator final : public QObject
{
    Q_OBJECT
public:
    using AnalyzeFn = std::function<QCoro::Task<MarketInsightSnapshot>(MarketInsightRequest)>;

    static constexpr int kMaxCandles = 300;
    static constexpr int kMaxTrades = 6000;
    static constexpr qint64 kAnalysisDelayMs = 600;
    static constexpr qint64 kDerivativesRefreshMs = 15000;
    static constexpr qint64 kRecentTradesTimeoutMs = 5000;
    static constexpr int kBiasConfirmations = 3;

    MarketInsightLiveCoordinator(AnalyzeFn analyze, MarketInsightLiveDataSource* source, QObject* parent = nullptr);
    ~MarketInsightLiveCoordinator() override;

    // Completes once the binding's first analysis has run or the bind failed; never fails.
    QCoro::Task<void> bind(MarketInsightLiveQuery query, bool force = false);
    QCoro::Task<void> refresh();
    QCoro::Task<void> dispose();

    // Inspection.
    const std::optional<MarketInsightLiveQuery>& query() const { return m_query; }
    int candleCount() const { return int(m_candles.size()); }
    int tradeCount() const { return int(m_trades.size()); }
    int derivativeCount() const { return int(m_derivatives.size()); }
    bool isAnalysisInFlight() const { return m_analysisInFlight.has_value(); }
    bool isDisposed() const { return m_disposed; }

    // Same symbol key.
    static bool sameSymbol(const QString& a, const QString& b);
    // "1M" (month) stays apart from "1m" (minute); otherwise letter case is ignored.
    static QString timeframeKey(const QString& timeframe);

signals:
    void update(const MarketInsightLiveUpdate& update);

private:
    struct DerivativesFetch
    {
        std::shared_ptr<AsyncCompleter> done = std::make_shared<AsyncCompleter>();
        std::vector<MarketInsightDerivativePoint> points;
    };

    void emitUpdate(MarketInsightLiveUpdate u);
    void listen(qint64 generation);
    void stopListening();
    void putCandle(const qix::KLineEntity& k);
    void mergeTrades(const std::vector<AggTradePayload>& trades);
    void scheduleAnalysis(qint64 generation);
    QCoro::Task<void> runAnalysis(qint64 generation);
    QCoro::Task<void> takeInitialDerivatives(qint64 generation, std::shared_ptr<DerivativesFetch> fetch);
    void startDerivativesRefresh(qint64 generation);
    QCoro::Task<void> refreshDerivatives(qint64 generation);
    std::shared_ptr<DerivativesFetch> startDerivativesFetch(const MarketInsightLiveQuery& q);
    MarketInsightSnapshot steadyBias(const MarketInsightSnapshot& snapshot);
    void forgetBias();
    bool current(qint64 generation) const { return !m_disposed && m_generation == generation; }

    AnalyzeFn m_analyze;
    QPointer<MarketInsightLiveDataSource> m_source;
    qint64 m_generation = 0;
    bool m_disposed = false;
    std::optional<MarketInsightLiveQuery> m_query;
    std::map<qint64, qix::KLineEntity> m_candles;
    std::deque<AggTradePayload> m_trades;
    QSet<QString> m_tradeKeys;
    std::optional<DepthPayload> m_depth;
    std::vector<MarketInsightDerivativePoint> m_derivatives;
    std::optional<MarketInsightSnapshot> m_lastSnapshot;
    std::optional<qint64> m_analysisInFlight;
    std::optional<qint64> m_rerun;
    ScopedTimer m_analysisTimer;
    ScopedTimer m_refreshTimer;
    std::optional<qint64> m_refreshInFlight;
    std::optional<QString> m_confirmedBias;
    std::optional<QString> m_candidateBias;
    int m_candidateCount = 0;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace morvi
