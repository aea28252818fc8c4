#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/market_intelligence/models/market_insight_input.h"
#include "common/market_intelligence/providers/market_insight_derivative_provider.h"
#include "common/market_intelligence/providers/market_insight_trade_provider.h"
#include "common/services/market_data/market_payloads.h"

namespace morvi {

class StreamService;
class WebSocketStreamService;

// Candles, trades, book and derivatives of one symbol for the live coordinator: history once, then the
// program's live streams (the three signals).
class MarketInsightLiveDataSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~MarketInsightLiveDataSource() override;

    virtual QCoro::Task<void> subscribe(QString symbol, QString timeframe) = 0;
    virtual QCoro::Task<void> unsubscribe(QString symbol, QString timeframe) = 0;
    virtual QCoro::Task<QList<qix::KLineEntity>> fetchHistory(std::optional<QString> contractMode, int limit,
                                                             MarketInsightMarketMode marketMode, QString symbol,
                                                             QString timeframe) = 0;
    virtual QCoro::Task<std::vector<AggTradePayload>> fetchRecentTrades(std::optional<QString> contractMode, int limit,
                                                                        MarketInsightMarketMode marketMode,
                                                                        QString symbol) = 0;
    virtual QCoro::Task<std::vector<MarketInsightDerivativePoint>> fetchDerivatives(std::optional<QString> contractMode,
                                                                                   int limit,
                                                                                   MarketInsightMarketMode marketMode,
                                                                                   QString symbol, QString timeframe) = 0;

signals:
    void klinePayload(const KlinePayload& payload);
    void aggTrade(const AggTradePayload& payload);
    void depth(const DepthPayload& payload);
};

// Over the app's own market services: the stream service's candle history and the market data hub's kline
// subscription and payload streams (no socket of its own), with the two REST providers.
class ExistingMarketInsightLiveDataSource final : public MarketInsightLiveDataSource
{
    Q_OBJECT
public:
    ExistingMarketInsightLiveDataSource(StreamService* streams, WebSocketStreamService* hub,
                                        std::unique_ptr<MarketInsightDerivativeProvider> derivatives,
                                        std::unique_ptr<MarketInsightTradeProvider> trades, QObject* parent = nullptr);
    ~ExistingMarketInsightLiveDataSource() override;

    QCoro::Task<void> subscribe(QString symbol, QString timeframe) override;
    QCoro::Task<void> unsubscribe(QString symbol, QString timeframe) override;
    QCoro::Task<QList<qix::KLineEntity>> fetchHistory(std::optional<QString> contractMode, int limit,
                                                     MarketInsightMarketMode marketMode, QString symbol,
                                                     QString timeframe) override;
    QCoro::Task<std::vector<AggTradePayload>> fetchRecentTrades(std::optional<QString> contractMode, int limit,
                                                                MarketInsightMarketMode marketMode,
                                                                QString symbol) override;
    QCoro::Task<std::vector<MarketInsightDerivativePoint>> fetchDerivatives(std::optional<QString> contractMode, int limit,
                                                                           MarketInsightMarketMode marketMode,
                                                                           QString symbol, QString timeframe) override;

private:
    QPointer<StreamService> m_streams;
    QPointer<WebSocketStreamService> m_hub;
    std::unique_ptr<MarketInsightDerivativeProvider> m_derivatives;
    std::unique_ptr<MarketInsightTradeProvider> m_trades;
};

} // namespace morvi
