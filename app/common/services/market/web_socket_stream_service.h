#pragma once

#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "common/services/market_data/market_message_decoder.h"
#include "common/services/market/trade_platform_service.h"
#include "common/services/market_data/market_payloads.h"
#include "global/clock.h"
#include "global/controller.h"
#include "global/json.h"
#include "global/rx.h"

class QThread;

namespace morvi {

class RealtimeChartWindow;
class TradePlatformService;
class WebSocketMessageStream;

// What the hub needs of the order service: re-pricing the open positions of a symbol.
class OrderPriceSink
{
public:
    virtual ~OrderPriceSink() = default;
    virtual void updatePositionPrice(const QString& symbol, double price) = 0;
};

// The market data hub: the ticker socket of the active exchange feeding the market list, the kline
// socket with reference-counted kline and trade subscriptions, its watchdog, and buffered delivery of
// candles, trades and order-book updates to the chart windows and the three streams below.
class WebSocketStreamService final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebSocketStreamService)
public:
    static constexpr qint64 kKlineFlushMs = 60;
    static constexpr qint64 kDepthFlushMs = 200;
    static constexpr qint64 kTickerFlushMs = 1000;
    static constexpr qint64 kWatchdogMs = 5000;
    static constexpr qint64 kFirstPacketMs = 20'000;
    static constexpr qint64 kStaleCandleMs = 20'000;
    static constexpr qint64 kResubscribeQuietMs = 120'000;
    static constexpr qint64 kSpotStaleMs = 180'000;
    static constexpr qint64 kGlobalSilenceMs = 180'000;
    static constexpr qint64 kHardReconnectGapMs = 120'000;
    static constexpr qint64 kReconnectDelayMs = 2000;
    static constexpr int kMaxWindowCandles = 1500;
    static constexpr int kMaxBufferedBarsPerStream = 1500;

    WebSocketStreamService();
    ~WebSocketStreamService() override;
    static WebSocketStreamService& to();

    QCoro::Task<void> initInBackground();
    QCoro::Task<void> switchMarketModeWs();
    void resetKlineSubscriptionState();

    QCoro::Task<void> subscribeKline(QString symbol, QString interval = QStringLiteral("15m"));
    QCoro::Task<void> unsubscribeKline(QString interval, QString symbol);

    std::optional<double> getLastKlineClose(const QString& symbol) const;
    void flushPendingRealtimeKlinesForWindow(RealtimeChartWindow* window);

    Rx<int>& streamResetVersion() { return m_streamResetVersion; }
    // Raised each time the kline socket connects while kline subscriptions are held.
    Rx<int>& klineReconnectVersion() { return m_klineReconnectVersion; }

    static QString buildKlineStream(const QString& symbol, const QString& interval);
    static QString buildAggTradeStream(const QString& symbol);
    // Probe: a kline subscribe message the kline socket can carry.
    static bool supportsSpotKlineWs(TradePlatformService& service);
    static Json mergeWsPayloads(const QString& platform, const Json& kline, const Json& trade,
                                const QString& requestId, bool subscribe);
    // Wait after the n-th resubscribe of a stream that never delivered: 2 s doubling, capped at 30 s
    // (the first one comes kFirstPacketMs after the subscribe).
    enum class MergeResult { Replaced, Appended, Dropped };
    // Same open time replaces; newer appends; an older candle replaces its bar in place or is dropped.
    static MergeResult mergeKline(QList<KLineEntity>& list, const KLineEntity& candle);

    // Inspection for the start-up and tests.
    int klineRefCount(const QString& key) const { return m_klineRefCounts.value(key); }
    int aggTradeRefCount(const QString& key) const { return m_aggTradeRefCounts.value(key); }
    bool isKlineStreamLive() const { return m_klineStreamLive; }
    bool isMarketWsStarted() const { return m_marketWsStarted; }
    bool isWatchdogRunning() const { return m_klineWatchdogTimer.isActive(); }
    QStringList pendingKlineStreams() const { return m_pendingKlineStreams; }

signals:
    void klinePayload(const KlinePayload& payload);
    void aggTrade(const AggTradePayload& payload);
    void depth(const DepthPayload& payload);
    void streamsClosed();

protected:
    void onClose() override;

private:
    MarketDecodeContext decodeContext() const;
    // Stream key and normalised symbol of a payload, remembered per symbol and interval text.
    const QString& klineKeyOf(const QString& symbol, const QString& interval);
    const QString& normalizedSymbolOf(const QString& symbol);
    // The key a symbol's last trade time is kept under.
    const QString& aggTradeKeyOf(const QString& symbol);
    bool isFutures() const;
    QString dataSource() const;
    TradePlatformService* activeService() const;
    TradePlatformService* resolveSpotKlineService() const;
    QList<TradePlatformService*> registeredServices() const;
    QString nextRequestId();
    Json buildPayload(bool subscribe, bool includeTrades, const QString& interval, const QString& requestId,
                      TradePlatformService& service, const QString& symbol);
    QCoro::Task<void> sendPayload(bool subscribe, bool includeTrades, QString interval, QString symbol,
                                  QString requestId);

    // Market socket.
    QCoro::Task<void> connectMarketWsIfNeeded();
    QCoro::Task<void> disconnectMarketWs();
    void attachMarketListener(WebSocketMessageStream* stream, QList<QMetaObject::Connection>& slot);
    void handleTickerMessage(const QByteArray& data, bool isText);
    void bufferTickers(const std::vector<SymbolTickerPayload>& tickers);
    void flushTickers();
    bool isBinanceFuturesActive() const;
    void ensureBinanceFuturesFallbackTimers();
    void stopBinanceFuturesFallbackTimers();
    QCoro::Task<void> tickBinanceFuturesMarketFallback();
    QCoro::Task<void> tickBinanceFuturesKlineFallback();

    // Kline socket.
    QCoro::Task<void> connectKlineWsIfNeeded();
    void subscribeKlineStream(TradePlatformService& service);
    void subscribeFuturesKlineStream();
    void attachKlineListener(WebSocketMessageStream* stream, QList<QMetaObject::Connection>& slot);
    QCoro::Task<void> flushKlinePending();
    void restoreKlineSubscriptions();
    QCoro::Task<bool> resubscribeKlineStream(QString key);
    QCoro::Task<void> handleKlineSocketConnected();
    QCoro::Task<void> disconnectKlineWs();
    QCoro::Task<void> handleSourceChanged();

    // Watchdog.
    void startKlineWatchdog();
    void stopKlineWatchdogIfIdle();
    QCoro::Task<void> checkKlineStale();
    void markKlineStaleResubscribe(const QString& key, const QString& reason);
    void triggerKlineHardReconnect(const QString& reason);
    void scheduleKlineReconnect();
    void scheduleChartSnapshotRepair(const QString& interval, const QString& symbol);
    void scheduleActiveChartSnapshotRepair();
    QCoro::Task<void> repairChartSnapshots(QString key, QList<RealtimeChartWindow*> windows);

    // Delivery.
    void handleKlineMessage(const QByteArray& data, bool isText);
    void bufferKline(const ParsedKlinePayload& payload, bool fromTrades = false);
    void flushKlineBuffer();
    void mergeIntoWindows(const QString& symbol, const QString& interval, const QList<KLineEntity>& candles);
    void applyToWindow(RealtimeChartWindow* window, const QList<KLineEntity>& candles);
    void flushTrailing(const QString& windowKey);
    qint64 resolveWindowUiInterval(RealtimeChartWindow* window) const;
    void publishAggTrade(const AggTradePayload& trade);
    void applyAggTradeToRealtimeKline(const AggTradePayload& trade);
    void bufferDepth(const DepthPayload& payload);
    void flushDepthBuffer();
    void pruneLastKlineClose(const QString& symbol);
    QList<QPair<QString, RealtimeChartWindow*>> chartWindows() const;

    Rx<int> m_streamResetVersion{0};
    Rx<int> m_klineReconnectVersion{0};
    QHash<std::pair<QString, QString>, QString> m_klineKeyMemo;
    QHash<QString, QString> m_symbolMemo;
    QHash<QString, QString> m_aggTradeKeyMemo;
    MarketFrameDecoder m_decoder;
    QThread* m_backgroundWorker = nullptr;
    bool m_watchersInstalled = false;
    std::vector<QMetaObject::Connection> m_watchers;
    bool m_closed = false;

    // Market socket.
    bool m_marketWsStarted = false;
    QList<QMetaObject::Connection> m_spotMarketSubscription, m_futuresMarketSubscription;
    QStringList m_tickerOrder;
    QHash<QString, SymbolTickerPayload> m_tickerBuffer;
    ScopedTimer m_tickerFlushTimer;
    qint64 m_lastTickerAt = 0;
    ScopedTimer m_marketFallbackTimer, m_klineFallbackTimer;
    bool m_marketFallbackBusy = false, m_klineFallbackBusy = false;

    // Subscriptions.
    QStringList m_klineOrder;  // insertion order of m_klineRefCounts
    QHash<QString, int> m_klineRefCounts;
    QHash<QString, int> m_aggTradeRefCounts;
    QStringList m_pendingKlineStreams;
    QHash<QString, qint64> m_klineSubscribedAt;
    QHash<QString, bool> m_firstPacketRetried;  // the one first-packet retry of the stream's subscription was used
    bool m_klineWsStarted = false;
    bool m_klineStreamLive = false;
    QList<QMetaObject::Connection> m_spotKlineSubscription, m_futuresKlineSubscription;
    qint64 m_lastKlineSocketMessageAt = 0;

    // Watchdog.
    ScopedTimer m_klineWatchdogTimer;
    ScopedTimer m_klineReconnectTimer;
    QHash<QString, int> m_staleResubscribeCounts;
    QHash<QString, qint64> m_chartRepairAt;
    QSet<QString> m_chartRepairsInFlight;
    qint64 m_lastHardReconnectAt = 0;

    // Delivery.
    QStringList m_klineBufferOrder;
    QHash<QString, std::map<qint64, ParsedKlinePayload>> m_klineBuffer;  // the last update of every bar
    QHash<QString, qint64> m_lastKlinePacketAt;
    QHash<QString, KLineEntity> m_lastKlineByStream;
    QHash<QString, bool> m_lastKlineFromTrades;
    QHash<QString, double> m_klineCloseCache;  // by normalised symbol
    QHash<QString, qint64> m_windowUiEmittedAt;
    QHash<QString, std::map<qint64, KLineEntity>> m_windowTrailing;  // throttled candles per window
    std::unordered_map<QString, TimerHandle> m_windowTrailingTimers;
    QHash<QString, qint64> m_lastAggTradeAt;
    QStringList m_depthOrder;
    QHash<QString, DepthPayload> m_depthBuffer;
    ScopedTimer m_klineFlushTimer, m_depthFlushTimer;
};

} // namespace morvi
