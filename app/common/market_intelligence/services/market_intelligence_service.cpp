/*
 * Publishes analysis results per cache key while letting calls for one key overlap. Each call
 * takes a number from that key's counter, and only the newest may write the shared snapshot, error
 * and loading flag. An older call still hands its own result or failure to its caller.
 */
#include "common/market_intelligence/services/market_intelligence_service.h"

#include "global/service_registry.h"

namespace morvi {

MarketIntelligenceService::MarketIntelligenceService(std::unique_ptr<MarketInsightIsolateClient> client)
    : m_client(client ? std::move(client) : std::make_unique<MarketInsightIsolateClient>())
{
}

MarketIntelligenceService::~MarketIntelligenceService()
{
    // The client first: analyses it fails on the way out still find this service's state alive.
    m_client.reset();
}

MarketIntelligenceService& MarketIntelligenceService::to()
{
    return ServiceRegistry::instance().find<MarketIntelligenceService>();
}

QCoro::Task<MarketInsightSnapshot> MarketIntelligenceService::analyze(MarketInsightRequest request)
{
    const QString key = request.cacheKey();
    // Key and token are fixed before the co_await, since the request is moved into the client and
    // a later call may raise the counter meanwhile.
    const qint64 token = m_counters.value(key) + 1;
    m_counters.insert(key, token);
    m_loading.update([&](QSet<QString>& s) { s.insert(key); });
    if (m_errors.value().contains(key))
        m_errors.update([&](QHash<QString, QString>& e) { e.remove(key); });
    QString failure;
    std::optional<MarketInsightSnapshot> snapshot;
    try {
        snapshot = co_await m_client->analyze(std::move(request));
    } catch (const MarketInsightError& e) {
        failure = e.text();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // If calls 1 and 2 overlap, call 1 finds the counter at 2 and changes nothing, so loading
    // stays set until call 2 ends.
    const bool latest = m_counters.value(key) == token;
    if (latest) {
        if (snapshot)
            m_latest.update([&](QHash<QString, MarketInsightSnapshot>& l) { l.insert(key, *snapshot); });
        else
            m_errors.update([&](QHash<QString, QString>& e) { e.insert(key, failure); });
        m_loading.update([&](QSet<QString>& s) { s.remove(key); });
    }
    if (!snapshot)
        throw MarketInsightError(failure);
    co_return std::move(*snapshot);
}

void MarketIntelligenceService::onClose()
{
    m_client->dispose();
}

} // namespace morvi
