/*
 * Keeps candle series in memory and as one JSON file per key on disk. load looks in memory first
 * and then in the key's file, remembering keys that gave nothing; save updates memory at once and
 * queues the write. Reading, writing and deleting cache files runs on a pool with a single thread,
 * so these jobs take effect in the order they were queued. The maps have no lock and are not
 * touched by the pool's jobs, which work on captured copies, so load and save must be called from
 * one thread.
 */
#include "blueprint_app/execution/backtest_kline_cache.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include "common/services/database/data_folder.h"
#include "common/services/database/durable_file.h"
#include "global/async_completer.h"
#include "global/json.h"

namespace morvi {

namespace {

// A list of numbers (numeric text counts), each finite and at least `floor` (above it when `strict`); any
// other element makes the whole list unusable.
std::optional<std::vector<double>> readDoubles(const Json* v, double floor, bool strict)
{
    if (!v || !v->is_array())
        return std::nullopt;
    std::vector<double> out;
    out.reserve(v->get_array().size());
    for (const Json& e : v->get_array()) {
        const std::optional<double> d = JsonRead::asNumOpt(e);
        if (!d || *d < floor || (strict && *d == floor))
            return std::nullopt;
        out.push_back(*d);
    }
    return out;
}

// Bar open times: positive integers, ascending.
std::optional<std::vector<qint64>> readTimeline(const Json* v)
{
    if (!v || !v->is_array())
        return std::nullopt;
    std::vector<qint64> out;
    out.reserve(v->get_array().size());
    for (const Json& e : v->get_array()) {
        const std::optional<std::int64_t> t = JsonRead::asIntOpt(e);
        // Strictly ascending, so a repeated time refuses the list as well. Matching bars between
        // symbols by time depends on this order.
        if (!t || *t <= 0 || (!out.empty() && *t <= out.back()))
            return std::nullopt;
        out.push_back(*t);
    }
    return out;
}

// Starts with a comma, so a member must already have been written before it; in encode those are
// the version, key and time.
void appendDoubles(std::string& out, const char* name, const std::vector<double>& values)
{
    out += ",\"";
    out += name;
    out += "\":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i)
            out += ',';
        appendJsonNumber(out, values[i]);
    }
    out += ']';
}

QString upperTrim(const QString& s)
{
    return s.trimmed().toUpper();
}

} // namespace

BacktestKlineCache::BacktestKlineCache(std::function<QString()> resolveFolder)
    : m_resolveFolder(std::move(resolveFolder))
{
    // One thread keeps a write and a later deletion of the same file in order, and keeps prunes
    // from overlapping.
    m_disk.setMaxThreadCount(1);
    m_disk.setExpiryTimeout(5000);
}

BacktestKlineCache::~BacktestKlineCache()
{
    // Queued writes finish before the cache goes away, so a series saved just before is not lost.
    m_disk.waitForDone();
}

// Market "spot", no contract mode, symbol "btcusdt" and interval "1H" give
// "BINANCE|SPOT||BTCUSDT|1h". The missing contract mode leaves an empty part, so the positions of
// the others hold. Changing this format makes the files already stored unreachable, since their
// names are hashes of the key.
QString BacktestKlineCache::buildKey(std::optional<qint64> endTime, const QString& interval, const QString& marketMode,
                                     const std::optional<QString>& contractMode, std::optional<qint64> startTime,
                                     const QString& symbol)
{
    QString iv = interval.trimmed();
    // "1M" is a month, "1m" a minute: the month letter keeps its case.
    if (!iv.endsWith(u'M'))
        iv = iv.toLower();
    QStringList parts{QStringLiteral("BINANCE"), upperTrim(marketMode), upperTrim(contractMode.value_or(QString())),
                      upperTrim(symbol), iv};
    QString key = parts.join(u'|');
    // The range counts only with both ends positive; with one end missing the key equals that of a
    // request without a range.
    if (startTime && endTime && *startTime >= 1 && *endTime >= 1)
        key += QStringLiteral("|RANGE|%1|%2").arg(*startTime).arg(*endTime);
    return key;
}

bool BacktestKlineCache::isCacheFileName(const QString& fileName)
{
    // Matches the names fileNameForKey produces, 40 lowercase hex digits of a SHA-1. The prune in
    // persist deletes only such names, so other files in the folder stay.
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]{40}\\.json$"));
    return re.match(fileName).hasMatch();
}

QString BacktestKlineCache::fileNameForKey(const QString& key)
{
    // The key contains '|', which Windows does not allow in file names; the hash also gives a
    // fixed length.
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex())
         + QStringLiteral(".json");
}

QByteArray BacktestKlineCache::encode(const QString& key, const BacktestKlineCacheEntry& entry)
{
    const BacktestSeriesBuffers& s = entry.series;
    std::string out;
    // An estimate of 80 bytes per bar to avoid repeated growth, not a limit.
    out.reserve(s.size() * 80 + 128);
    out += "{\"version\":";
    out += std::to_string(kFileVersion);
    out += ",\"key\":";
    appendJsonString(out, key.toStdString());
    out += ",\"updatedAtMs\":";
    out += std::to_string(entry.updatedAtMs);
    appendDoubles(out, "opens", s.opens);
    appendDoubles(out, "highs", s.highs);
    appendDoubles(out, "lows", s.lows);
    appendDoubles(out, "closes", s.closes);
    appendDoubles(out, "volumes", s.volumes);
    out += ",\"timeline\":[";
    for (std::size_t i = 0; i < s.timeline.size(); ++i) {
        if (i)
            out += ',';
        out += std::to_string(s.timeline[i]);
    }
    out += "]}";
    return QByteArray(out.data(), qsizetype(out.size()));
}

std::optional<BacktestKlineCacheEntry> BacktestKlineCache::decode(const QByteArray& bytes, const QString& key)
{
    const std::optional<Json> parsed = parseJson(bytes);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const JsonObject& o = parsed->get_object();
    const Json* version = o.if_contains("version");
    // A file of another version is a miss, so kFileVersion has to change whenever the layout does.
    if (!version || JsonRead::asInt(*version, 0) != kFileVersion)
        return std::nullopt;
    // A file written for another series (a hash collision, a copied file) is not this one.
    const Json* storedKey = o.if_contains("key");
    if (!storedKey || !storedKey->is_string() || fromJsonString(storedKey->get_string()) != key)
        return std::nullopt;
    // Prices above zero, volumes not below it; a damaged value refuses the whole series.
    auto opens = readDoubles(o.if_contains("opens"), 0, true);
    auto highs = readDoubles(o.if_contains("highs"), 0, true);
    auto lows = readDoubles(o.if_contains("lows"), 0, true);
    auto closes = readDoubles(o.if_contains("closes"), 0, true);
    auto volumes = readDoubles(o.if_contains("volumes"), 0, false);
    auto timeline = readTimeline(o.if_contains("timeline"));
    if (!opens || !highs || !lows || !closes || !volumes || !timeline)
        return std::nullopt;
    BacktestKlineCacheEntry e;
    e.series.opens = std::move(*opens);
    e.series.highs = std::move(*highs);
    e.series.lows = std::move(*lows);
    e.series.closes = std::move(*closes);
    e.series.volumes = std::move(*volumes);
    e.series.timeline = std::move(*timeline);
    if (!e.series.isComplete())
        return std::nullopt;
    const Json* updated = o.if_contains("updatedAtMs");
    // Without a stored time the entry counts as the oldest and is the first to be evicted by save.
    e.updatedAtMs = updated ? JsonRead::asInt(*updated, 0) : 0;
    return e;
}

QString BacktestKlineCache::folder()
{
    // Resolved on first use and then kept, so a later change of the data folder does not move a
    // running cache.
    if (!m_folder)
        m_folder = m_resolveFolder ? m_resolveFolder() : fallbackBacktestKlineCacheFolder();
    return *m_folder;
}

QString BacktestKlineCache::filePathForKey(const QString& key)
{
    return QDir(folder()).filePath(fileNameForKey(key));
}

// The key is taken by value because the coroutine can suspend, and a reference might not outlive
// the caller's string.
QCoro::Task<std::optional<BacktestKlineCacheEntry>> BacktestKlineCache::load(QString key)
{
    if (auto it = m_entries.constFind(key); it != m_entries.constEnd())
        co_return **it;
    // The file was already found absent or unusable, so the disk is not asked again until save
    // stores the key.
    if (m_checkedKeys.contains(key))
        co_return std::nullopt;
    // A second load of a key that is still being read waits for that read instead of starting its
    // own, then takes the result from m_entries below.
    if (auto pending = m_hydrations.value(key)) {
        co_await pending->wait();
    } else {
        auto done = std::make_shared<AsyncCompleter>();
        m_hydrations.insert(key, done);
        const QString path = filePathForKey(key);
        QFuture<std::optional<BacktestKlineCacheEntry>> read = QtConcurrent::run(&m_disk, [path, key] {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return std::optional<BacktestKlineCacheEntry>();
            std::optional<BacktestKlineCacheEntry> entry = decode(file.readAll(), key);
            if (!entry)
                qDebug().noquote() << "[BlueprintBacktest][kline-cache] damaged file ignored, fetched again path=" + path;
            return entry;
        });
        std::optional<BacktestKlineCacheEntry> entry = co_await read;
        // A save made while the file was read is newer than the file.
        if (entry && !m_entries.contains(key))
            m_entries.insert(key, std::make_shared<const BacktestKlineCacheEntry>(std::move(*entry)));
        // The result and both marks are in place before complete() wakes the waiting loads, so
        // they find the final state and no new read begins.
        m_checkedKeys.insert(key);
        m_hydrations.remove(key);
        done->complete();
    }
    if (auto it = m_entries.constFind(key); it != m_entries.constEnd())
        co_return **it;
    co_return std::nullopt;
}

void BacktestKlineCache::save(const QString& key, BacktestSeriesBuffers series, qint64 updatedAtMs)
{
    // Puts a new object in place instead of changing the old one, so a queued write that still
    // holds the old entry encodes consistent data.
    m_entries.insert(key, std::make_shared<const BacktestKlineCacheEntry>(BacktestKlineCacheEntry{std::move(series), updatedAtMs}));
    m_checkedKeys.insert(key);
    // The evicted files go before the new one is written, so that its prune counts only the files kept.
    if (m_entries.size() > kMaxEntries) {
        std::vector<std::pair<qint64, QString>> byAge;
        // The key just saved is not a candidate, even if its updatedAtMs is the oldest.
        for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it)
            if (it.key() != key)
                byAge.emplace_back((*it)->updatedAtMs, it.key());
        std::sort(byAge.begin(), byAge.end());
        // This can be more than one, because load adds entries without trimming.
        const std::size_t excess = std::size_t(m_entries.size() - kMaxEntries);
        for (std::size_t i = 0; i < excess && i < byAge.size(); ++i) {
            m_entries.remove(byAge[i].second);
            // Forgetting the mark as well lets a later load look at the disk again.
            m_checkedKeys.remove(byAge[i].second);
            deleteFile(byAge[i].second);
        }
    }
    persist(key);
}

void BacktestKlineCache::persist(const QString& key)
{
    // The shared pointer keeps the series alive for the worker even if the entry is evicted before
    // the write runs.
    const auto entry = m_entries.value(key);
    if (!entry)
        return;
    // The paths are worked out here because folder() may set m_folder, which the worker must not
    // touch.
    const QString dir = folder();
    const QString path = filePathForKey(key);
    // Encoding a long series takes a while: it runs on the cache's worker with the write.
    (void)QtConcurrent::run(&m_disk, [entry, key, dir, path] {
        if (!QDir().mkpath(dir))
            return;
        // A failed write keeps the older file (or none); the series stays in memory for this run.
        if (const DurableWriteResult written = writeFileDurably(path, encode(key, *entry)); !written.ok) {
            qWarning().noquote() << "[BlueprintBacktest][kline-cache] not stored path=" + path + " error=" + written.error;
            return;
        }
        // The folder may also hold files of earlier runs that are not in memory, so the limit is
        // applied to the files separately.
        QFileInfoList files;
        for (const QFileInfo& info : QDir(dir).entryInfoList(QDir::Files | QDir::NoDotAndDotDot))
            if (isCacheFileName(info.fileName()))
                files << info;
        if (files.size() <= kMaxEntries)
            return;
        // Age goes by the file's modification time here, as updatedAtMs could only be had by
        // reading each file.
        std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
            return a.lastModified() < b.lastModified();
        });
        for (qsizetype i = 0; i < files.size() - kMaxEntries; ++i)
            QFile::remove(files[i].absoluteFilePath());
    });
}

void BacktestKlineCache::deleteFile(const QString& key)
{
    // Queued behind any earlier write of this key, so that write can't bring the file back
    // afterwards.
    const QString path = filePathForKey(key);
    (void)QtConcurrent::run(&m_disk, [path] { QFile::remove(path); });
}

void BacktestKlineCache::waitForDisk()
{
    // Waits for the file jobs only: a load whose read has finished must still resume before its
    // entry is in memory.
    m_disk.waitForDone();
}

// Tries APPDATA, then HOME, then the working directory, treating a blank variable as unset. It
// only builds the path; creating the folder is left to resolveBacktestKlineCacheFolder and
// persist.
QString fallbackBacktestKlineCacheFolder()
{
    const QStringList tail{QStringLiteral("morvi-crypto"), QStringLiteral("blueprint"), QStringLiteral("backtest_kline_cache")};
    const QString appData = qEnvironmentVariable("APPDATA").trimmed();
    if (!appData.isEmpty())
        return QDir::cleanPath(appData + u'/' + tail.join(u'/'));
    const QString home = qEnvironmentVariable("HOME").trimmed();
    if (!home.isEmpty())
        return QDir::cleanPath(home + QStringLiteral("/.config/") + tail.join(u'/'));
    return QDir::current().filePath(QStringLiteral("backtest_kline_cache"));
}

QString resolveBacktestKlineCacheFolder()
{
    // A refused data folder is logged and does not stop the backtest; the cache then lives in the
    // fallback folder.
    try {
        return DataFolder::ensureDataSubdirectory(QStringLiteral("blueprint/backtest_kline_cache"));
    } catch (const std::exception& e) {
        qWarning().noquote() << "[BlueprintBacktest][kline-cache] data folder refused, using the fallback folder:" << e.what();
    }
    const QString fallback = fallbackBacktestKlineCacheFolder();
    QDir().mkpath(fallback);
    return fallback;
}

} // namespace morvi
