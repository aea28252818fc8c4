#pragma once

#include <memory>

#include <QHash>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/market_intelligence/models/market_insight_input.h"
#include "common/market_intelligence/models/market_insight_result.h"
#include "common/market_intelligence/worker/market_insight_isolate_client.h"
#include "global/controller.h"
#include "global/rx.h"

namespace morvi {

// Runs market-intelligence analyses on the one background worker (started by the first analysis) and keeps
// the latest snapshot, loading flag and last error per target (the request's cache key).
class MarketIntelligenceService final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MarketIntelligenceService)
public:
    explicit MarketIntelligenceService(std::unique_ptr<MarketInsightIsolateClient> client = nullptr);
    ~MarketIntelligenceService() override;
    static MarketIntelligenceService& to();

    // Fails with MarketInsightError carrying the worker's text.
    QCoro::Task<MarketInsightSnapshot> analyze(MarketInsightRequest request);

    Rx<QHash<QString, MarketInsightSnapshot>>& latestSnapshots() { return m_latest; }
    Rx<QSet<QString>>& loadingKeys() { return m_loading; }
    Rx<QHash<QString, QString>>& errors() { return m_errors; }
    MarketInsightIsolateClient& client() { return *m_client; }

protected:
    void onClose() override;

private:
    std::unique_ptr<MarketInsightIsolateClient> m_client;
    Rx<QHash<QString, MarketInsightSnapshot>> m_latest;
    Rx<QSet<QString>> m_loading;
    Rx<QHash<QString, QString>> m_errors;
    QHash<QString, qint64> m_counters;
};

} // namespace morvi
