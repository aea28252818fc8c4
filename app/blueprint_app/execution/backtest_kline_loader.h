#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <QCoro/QCoroTask>

#include "blueprint_app/execution/backtest_kline_cache.h"
#include "blueprint_app/execution/backtest_series.h"
#include "common/services/market/trade_platform_service.h"

namespace morvi {

class AsyncCompleter;

// A line of the editor log: level, text key and its parameters.
using BacktestLogSink = std::function<void(const QString& level, const QString& key, const QList<QPair<QString, QString>>& params)>;

// One symbol's candles at one interval for a backtest: from the cache, a range fetch, a tail refresh, an older
// fill or a full fetch, with a stale cache entry as the fall-back. Pages come from Binance, newest backwards
// by count or forwards by range; a candle without a positive price or time is left out, and a page with an
// infinite price or a time out of order or repeated is refused and ends the fetch as failed. The bar still forming is dropped before anything is cached or handed out.
class BacktestKlineLoader
{
public:
    using PageFetcher = std::function<QCoro::Task<QList<qix::KLineEntity>>(
        QString symbol, QString interval, int limit, QString contractType, QString marketMode,
        TradePlatformService::KlineRange range)>;

    static constexpr int kFuturesPageSize = 1500;
    static constexpr int kSpotPageSize = 1000;
    static constexpr int kFallbackMinBars = 30;

    // `fetch` pages the exchange (empty: Binance through the router); `nowMs` reads wall-clock time.
    BacktestKlineLoader(BacktestKlineCache& cache, PageFetcher fetch, std::function<qint64()> nowMs, BacktestLogSink log);

    // Loads of the same series and bar count at the same time share one load.
    QCoro::Task<std::optional<BacktestSymbolSeriesData>> load(std::optional<qint64> endTime, QString interval,
                                                              QString marketMode, std::optional<QString> contractMode,
                                                              std::optional<qint64> startTime, QString symbol,
                                                              int targetBars);

    // Pages of `interval` candles: by range (start and end above 0) or the newest `targetBars` before `endTime`.
    QCoro::Task<BacktestSeriesBuffers> fetchRows(QString interval, QString marketMode, QString contractMode,
                                                 QString symbol, int targetBars, std::optional<qint64> startTime,
                                                 std::optional<qint64> endTime);
    static int pageSize(const QString& marketMode);
    void setPageFetcher(PageFetcher fetch) { m_fetch = std::move(fetch); }
    static BacktestSeriesBuffers extractBuffers(const QList<qix::KLineEntity>& rows);

private:
    struct Load;
    QCoro::Task<std::optional<BacktestSymbolSeriesData>> loadInternal(QString key, std::optional<qint64> endTime,
                                                                      QString interval, QString marketMode,
                                                                      std::optional<QString> contractMode,
                                                                      std::optional<qint64> startTime, QString symbol,
                                                                      int targetBars);
    QCoro::Task<std::optional<BacktestSeriesBuffers>> refreshTail(QString key, BacktestKlineCacheEntry entry,
                                                                  QString interval, QString marketMode,
                                                                  QString contractMode, QString symbol, int targetBars,
                                                                  bool* gap);
    QCoro::Task<std::optional<BacktestSeriesBuffers>> extendFromCache(QString key, BacktestKlineCacheEntry entry,
                                                                     QString interval, QString marketMode, int missing,
                                                                     QString contractMode, QString symbol);
    QCoro::Task<QList<qix::KLineEntity>> fetchPage(QString symbol, QString interval, int limit, QString contractType,
                                                   QString marketMode, std::optional<qint64> startTime,
                                                   std::optional<qint64> endTime);
    void log(const QString& level, const QString& key, const QList<QPair<QString, QString>>& params) const;

    BacktestKlineCache& m_cache;
    PageFetcher m_fetch;
    std::function<qint64()> m_now;
    BacktestLogSink m_log;
    QHash<QString, std::shared_ptr<Load>> m_loads;
};

} // namespace morvi
