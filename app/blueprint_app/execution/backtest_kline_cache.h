#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QHash>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <QCoro/QCoroTask>

#include "blueprint_app/execution/backtest_series.h"

namespace morvi {

class AsyncCompleter;

struct BacktestKlineCacheEntry
{
    BacktestSeriesBuffers series;
    qint64 updatedAtMs = 0;
};

// The historical candles of backtests: up to 24 series in memory and 24 JSON files in one folder, each file
// named by the SHA-1 of its key. Files are read once per key and process; writes, deletes and prunes run in
// order on a worker of their own, never on the caller's thread, and each write replaces its file whole.
class BacktestKlineCache
{
public:
    static constexpr int kMaxEntries = 24;
    static constexpr int kFileVersion = 3;
    static constexpr qint64 kFreshMs = 600'000;

    // `resolveFolder` gives the cache folder at first use (it may create it); it is asked once.
    explicit BacktestKlineCache(std::function<QString()> resolveFolder);
    ~BacktestKlineCache();
    BacktestKlineCache(const BacktestKlineCache&) = delete;
    BacktestKlineCache& operator=(const BacktestKlineCache&) = delete;

    // BINANCE|FUTURES|USDT|BTCUSDT|15m, with |RANGE|start|end when both times are given.
    static QString buildKey(std::optional<qint64> endTime, const QString& interval, const QString& marketMode,
                            const std::optional<QString>& contractMode, std::optional<qint64> startTime,
                            const QString& symbol);
    // 40 lower-case hexadecimal digits and ".json": the only files the cache ever deletes.
    static bool isCacheFileName(const QString& fileName);
    static QString fileNameForKey(const QString& key);
    static QByteArray encode(const QString& key, const BacktestKlineCacheEntry& entry);
    // The series of `key` as the file holds it; none when the file is of another version or key, or any
    // value is damaged (not a number, a price at or below zero, a negative volume, times out of order).
    static std::optional<BacktestKlineCacheEntry> decode(const QByteArray& bytes, const QString& key);

    QCoro::Task<std::optional<BacktestKlineCacheEntry>> load(QString key);
    void save(const QString& key, BacktestSeriesBuffers series, qint64 updatedAtMs);

    QString folder();
    QString filePathForKey(const QString& key);
    int memoryEntryCount() const { return int(m_entries.size()); }
    bool hasMemoryEntry(const QString& key) const { return m_entries.contains(key); }
    // Blocks until every queued write, delete and prune has ended (tests, shutdown).
    void waitForDisk();

private:
    void persist(const QString& key);
    void deleteFile(const QString& key);

    std::function<QString()> m_resolveFolder;
    std::optional<QString> m_folder;
    QHash<QString, std::shared_ptr<const BacktestKlineCacheEntry>> m_entries;
    QSet<QString> m_checkedKeys;
    QHash<QString, std::shared_ptr<AsyncCompleter>> m_hydrations;
    QThreadPool m_disk;
};

// The cache folder: the data folder's "blueprint/backtest_kline_cache", else one under APPDATA or HOME, else
// "backtest_kline_cache" in the working folder.
QString resolveBacktestKlineCacheFolder();
QString fallbackBacktestKlineCacheFolder();

} // namespace morvi
