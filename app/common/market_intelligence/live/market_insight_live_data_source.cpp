#include "common/market_intelligence/live/market_insight_live_data_source.h"

#include <stdexcept>

#include "common/services/market/stream_service.h"
#include "common/services/market/web_socket_stream_service.h"

namespace morvi {

MarketInsightLiveDataSource::~MarketInsightLiveDataSource() = default;

ExistingMarketInsightLiveDataSource::ExistingMarketInsightLiveDataSource(
    StreamService* streams, WebSocketStreamService* hub, std::unique_ptr<MarketInsightDerivativeProvider> derivatives,
    std::unique_ptr<MarketInsightTradeProvider> trades, QObject* parent)
    : MarketInsightLiveDataSource(parent)
    , m_streams(streams)
    , m_hub(hub)
    , m_derivatives(derivatives ? std::move(derivatives) : std::make_unique<UnsupportedMarketInsightDerivativeProvider>())
    , m_trades(trades ? std::move(trades) : std::make_unique<UnsupportedMarketInsightTradeProvider>())
{
    if (hub) {
        connect(hub, &WebSocketStreamService::klinePayload, this, &MarketInsightLiveDataSource::klinePayload);
        connect(hub, &WebSocketStreamService::aggTrade, this, &MarketInsightLiveDataSource::aggTrade);
        connect(hub, &WebSocketStreamService::depth, this, &MarketInsightLiveDataSource::depth);
    }
}

ExistingMarketInsightLiveDataSource::~ExistingMarketInsightLiveDataSource() = default;

QCoro::Task<void> ExistingMarketInsightLiveDataSource::subscribe(QString symbol, QString timeframe)
{
    if (!m_hub)
        throw std::runtime_error("market data hub not registered");
    co_await m_hub->subscribeKline(std::move(symbol), std::move(timeframe));
}

QCoro::Task<void> ExistingMarketInsightLiveDataSource::unsubscribe(QString symbol, QString timeframe)
{
    if (!m_hub)
        co_return;
    co_await m_hub->unsubscribeKline(std::move(timeframe), std::move(symbol));
}

QCoro::Task<QList<qix::KLineEntity>> ExistingMarketInsightLiveDataSource::fetchHistory(std::optional<QString> contractMode,
                                                                                      int limit,
                                                                                      MarketInsightMarketMode marketMode,
                                                                                      QString symbol, QString timeframe)
{
    if (!m_streams)
        co_return {};
    const bool futures = marketMode == MarketInsightMarketMode::futures;
    // Arguments and task are named before the await: temporaries inside an awaited call are destroyed twice by
    // this compiler.
    QString mode = futures ? contractMode.value_or(QString()) : QString();
    QString market = futures ? QStringLiteral("Futures") : QStringLiteral("Spot");
    auto fetch = m_streams->fetchKlineWithRetry(std::move(symbol), std::move(timeframe), limit, std::move(mode), std::move(market));
    co_return co_await std::move(fetch);
}

QCoro::Task<std::vector<AggTradePayload>> ExistingMarketInsightLiveDataSource::fetchRecentTrades(
    std::optional<QString> contractMode, int limit, MarketInsightMarketMode marketMode, QString symbol)
{
    auto fetch = m_trades->fetch(std::move(contractMode), limit, marketMode, std::move(symbol));
    co_return co_await std::move(fetch);
}

QCoro::Task<std::vector<MarketInsightDerivativePoint>> ExistingMarketInsightLiveDataSource::fetchDerivatives(
    std::optional<QString> contractMode, int limit, MarketInsightMarketMode marketMode, QString symbol, QString timeframe)
{
    auto fetch = m_derivatives->fetch(std::move(contractMode), limit, marketMode, std::move(symbol), std::move(timeframe));
    co_return co_await std::move(fetch);
}

} // namespace morvi
