// The candle cache on disk: keys, file names, the 24-file limit, what is pruned and what is ignored.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QCryptographicHash>

#include <gtest/gtest.h>

#include "blueprint_app/execution/backtest_kline_cache.h"
#include "support/async_wait.h"
#include "support/qstring_printer.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// Bar i opens at 100 + i and closes at 100.5 + i, one minute after the bar before it, with volumes
// cycling 0, 1, 2. Three bars therefore close at 100.5, 101.5 and 102.5, and the tests below
// search the encoded JSON for exactly these numbers, so changing them here breaks those edits.
BacktestSeriesBuffers bars(int n, qint64 t0 = 1'700'000'000'000)
{
    BacktestSeriesBuffers s;
    for (int i = 0; i < n; ++i) {
        s.opens.push_back(100 + i);
        s.highs.push_back(101 + i);
        s.lows.push_back(99 + i);
        s.closes.push_back(100.5 + i);
        s.volumes.push_back(i % 3);
        s.timeline.push_back(t0 + qint64(i) * 60'000);
    }
    return s;
}

// The file is closed when f goes out of scope, so the bytes can be read as soon as this returns. A
// failed ASSERT leaves only this helper, not the test that called it.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(BacktestKlineCacheKeys, KeysAndFileNames)
{
    struct Case
    {
        std::optional<qint64> start, end;
        const char *interval, *market;
        std::optional<QString> contract;
        const char *symbol, *key;
    };
    // Symbols are trimmed and put in upper case, and " 4H " becomes "4h", but "1M" has to keep its
    // capital: in lower case a month would share its key with a minute. A missing contract leaves
    // its field empty, hence the double bar.
    const Case cases[] = {
        {{}, {}, "15m", "Futures", QStringLiteral("usdt"), " btcusdt ", "BINANCE|FUTURES|USDT|BTCUSDT|15m"},
        {1, 2, "1h", "Spot", {}, "ethusdt", "BINANCE|SPOT||ETHUSDT|1h|RANGE|1|2"},
        {1, 3, "1h", "Spot", {}, "ethusdt", "BINANCE|SPOT||ETHUSDT|1h|RANGE|1|3"},
        {{}, {}, "1M", "Spot", {}, "BTCUSDT", "BINANCE|SPOT||BTCUSDT|1M"},
        {{}, {}, "1m", "Spot", {}, "BTCUSDT", "BINANCE|SPOT||BTCUSDT|1m"},
        {{}, {}, " 4H ", "Futures", QStringLiteral("COIN"), "BTCUSD_PERP", "BINANCE|FUTURES|COIN|BTCUSD_PERP|4h"},
        // A range needs both ends.
        {5, {}, "1h", "Spot", {}, "BTCUSDT", "BINANCE|SPOT||BTCUSDT|1h"},
    };
    QSet<QString> names;
    for (const Case& c : cases) {
        // The end comes first and the start fifth. Both have the same type, so swapping them still
        // compiles; the second case would then give RANGE|2|1.
        const QString key = BacktestKlineCache::buildKey(c.end, QString::fromLatin1(c.interval), QString::fromLatin1(c.market), c.contract,
                                                         c.start, QString::fromLatin1(c.symbol));
        EXPECT_EQ(key, QString::fromLatin1(c.key));
        const QString name = BacktestKlineCache::fileNameForKey(key);
        EXPECT_TRUE(BacktestKlineCache::isCacheFileName(name)) << name.toStdString();
        names.insert(name);
    }
    // One name for each of the seven cases, so keys that differ only in the range end or in the
    // case of "1M" still get separate files.
    EXPECT_EQ(names.size(), 7);
    EXPECT_EQ(BacktestKlineCache::fileNameForKey(QStringLiteral("BINANCE|FUTURES|USDT|BTCUSDT|15m")),
              QStringLiteral("%1.json").arg(QString::fromLatin1(
                  QCryptographicHash::hash("BINANCE|FUTURES|USDT|BTCUSDT|15m", QCryptographicHash::Sha1).toHex())));
    // Near misses: no hash at all, upper-case hex digits, 39 digits instead of 40, and a right
    // name with a further suffix.
    for (const char* other : {"notes.json", "ABCDEF0123456789ABCDEF0123456789ABCDEF01.json",
                              "0123456789abcdef0123456789abcdef0123456.json", "0123456789abcdef0123456789abcdef01234567.json.tmp"})
        EXPECT_FALSE(BacktestKlineCache::isCacheFileName(QString::fromLatin1(other))) << other;
}

// Files that are not a usable series of this version are ignored (and replaced by the next save); "3" as text is
// still version 3.
TEST(BacktestKlineCacheFiles, BadFilesAreIgnoredAndReplaced)
{
    const BacktestKlineCacheEntry good{bars(5), 123};
    const QByteArray encoded = BacktestKlineCache::encode(QStringLiteral("k"), good);
    ASSERT_TRUE(BacktestKlineCache::decode(encoded, QStringLiteral("k")));
    EXPECT_EQ(BacktestKlineCache::decode(encoded, QStringLiteral("k"))->series.closes, good.series.closes);
    EXPECT_EQ(BacktestKlineCache::decode(encoded, QStringLiteral("k"))->updatedAtMs, 123);
    QByteArray textVersion = encoded;
    textVersion.replace("\"version\":3", "\"version\":\"3\"");
    EXPECT_TRUE(BacktestKlineCache::decode(textVersion, QStringLiteral("k")));

    QByteArray v2 = encoded;
    v2.replace("\"version\":3", "\"version\":2");
    QByteArray shortVolumes = encoded;
    shortVolumes.replace("\"volumes\":[0.0,1.0,2.0,0.0,1.0]", "\"volumes\":[0.0,1.0,2.0,0.0]");
    // replace() changes nothing when the text is not found, so this proves the edit took place:
    // four volumes now stand against five entries in the other lists.
    ASSERT_NE(shortVolumes, encoded);
    // A series without bars can be encoded, but decoding refuses it.
    const QByteArray noCloses = BacktestKlineCache::encode(QStringLiteral("k"), BacktestKlineCacheEntry{{}, 1});
    for (const QByteArray& bad : {encoded.left(encoded.size() / 2), v2, shortVolumes, noCloses, QByteArray("[]"), QByteArray()})
        EXPECT_FALSE(BacktestKlineCache::decode(bad, QStringLiteral("k"))) << bad.left(80).toStdString();

    QTemporaryDir dir;
    BacktestKlineCache cache([&] { return dir.path(); });
    const QString key = QStringLiteral("BINANCE|SPOT||BTCUSDT|1m");
    // Cutting off the last 7 bytes leaves the JSON unclosed.
    writeFile(cache.filePathForKey(key), encoded.left(encoded.size() - 7));
    EXPECT_FALSE(await(cache.load(key)));
    // Looked for once: the key is known to have no usable file now.
    QFile::remove(cache.filePathForKey(key));
    writeFile(cache.filePathForKey(key), BacktestKlineCache::encode(key, good));
    EXPECT_FALSE(await(cache.load(key)));
    cache.save(key, bars(7), 456);
    // The save reaches the disk in the background, so a second cache may only look once it is
    // done.
    cache.waitForDisk();
    // A new cache has nothing in memory, so its answer comes from the file. Seven bars and the
    // time 456 tell the saved series from the five bars and 123 written by hand.
    BacktestKlineCache reread([&] { return dir.path(); });
    const auto back = await(reread.load(key));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->series.size(), 7u);
    EXPECT_EQ(back->updatedAtMs, 456);
}

// A damaged series is never replayed: a value that is not a number, a price at or below zero, a negative
// volume, times out of order or a file written for another key make the file unusable, and the loader fetches
// the series again and stores it over the damaged file.
TEST(BacktestKlineCacheFiles, DamagedSeriesAreRefused)
{
    const QString key = QStringLiteral("BINANCE|FUTURES|USDT|BTCUSDT|1m");
    const QByteArray good = BacktestKlineCache::encode(key, BacktestKlineCacheEntry{bars(3), 9});
    // Pins the number format the replacements below search for.
    ASSERT_TRUE(good.contains("\"closes\":[100.5,101.5,102.5]")) << good.toStdString();
    struct Case
    {
        const char* what;
        const char *from, *to;
        bool usable;
    };
    // Each case swaps one piece of the good file for another. The limits differ by list: 0 is a
    // valid volume but not a valid price, and text passes if it reads as a number, even with
    // spaces around it.
    const Case cases[] = {
        {"as written", "", "", true},
        {"numeric text", "\"closes\":[100.5,", "\"closes\":[\" 100.5 \",", true},
        {"a zero volume", "\"volumes\":[0.0,1.0,2.0]", "\"volumes\":[0,0,0]", true},
        {"text that is no number", "\"closes\":[100.5,", "\"closes\":[\"abc\",", false},
        {"null", "\"opens\":[100.0,", "\"opens\":[null,", false},
        {"an object", "\"highs\":[101.0,", "\"highs\":[{},", false},
        {"a zero price", "\"lows\":[99.0,", "\"lows\":[0,", false},
        {"a negative price", "\"closes\":[100.5,", "\"closes\":[-100.5,", false},
        {"a negative open", "\"opens\":[100.0,", "\"opens\":[-1,", false},
        {"a negative volume", "\"volumes\":[0.0,", "\"volumes\":[-1,", false},
        {"a price beyond a double", "\"highs\":[101.0,", "\"highs\":[1e999,", false},
        {"a list that is not one", "\"closes\":[100.5,101.5,102.5]", "\"closes\":\"100.5\"", false},
        {"times out of order", "\"timeline\":[1700000000000,1700000060000", "\"timeline\":[1700000060000,1700000000000", false},
        {"a time that is text", "\"timeline\":[1700000000000,", "\"timeline\":[\"soon\",", false},
        {"another key", "\"key\":\"BINANCE|FUTURES|USDT|BTCUSDT|1m\"", "\"key\":\"BINANCE|FUTURES|USDT|ETHUSDT|1m\"", false},
        {"no key", "\"key\":\"BINANCE|FUTURES|USDT|BTCUSDT|1m\",", "", false},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        QByteArray bytes = good;
        // An empty "from" marks the untouched file, which must skip the replacement.
        if (*c.from) {
            ASSERT_TRUE(bytes.contains(c.from)) << c.what;
            bytes.replace(c.from, c.to);
        }
        EXPECT_EQ(BacktestKlineCache::decode(bytes, key).has_value(), c.usable) << c.what;
        // Through the cache: an unusable file is not an entry, and the next save replaces it.
        BacktestKlineCache cache([&] { return dir.path(); });
        // A cache remembers a failed look-up, so each case has its own and the file is in place
        // before the load.
        writeFile(cache.filePathForKey(key), bytes);
        const auto loaded = await(cache.load(key));
        EXPECT_EQ(loaded.has_value(), c.usable) << c.what;
        if (c.usable)
            continue;
        // Four bars, where the damaged file had three, so the size read back shows which of the
        // two was found.
        cache.save(key, bars(4), 10);
        cache.waitForDisk();
        BacktestKlineCache reread([&] { return dir.path(); });
        const auto back = await(reread.load(key));
        ASSERT_TRUE(back) << c.what;
        EXPECT_EQ(back->series.size(), 4u) << c.what;
    }
}

// The 25th series evicts the oldest from memory and deletes its file; a folder of 30 files keeps the 24 newest
// cache files; files not named like cache files are never touched.
TEST(BacktestKlineCacheFiles, AtMost24SeriesAndOnlyCacheFilesArePruned)
{
    QTemporaryDir dir;
    BacktestKlineCache cache([&] { return dir.path(); });
    // The update times rise with i, so key0 is the oldest when i = 24 brings in the 25th series.
    for (int i = 0; i < 25; ++i)
        cache.save(QStringLiteral("key%1").arg(i), bars(3), 1000 + i);
    cache.waitForDisk();
    EXPECT_EQ(cache.memoryEntryCount(), 24);
    EXPECT_FALSE(cache.hasMemoryEntry(QStringLiteral("key0")));
    EXPECT_FALSE(QFile::exists(cache.filePathForKey(QStringLiteral("key0"))));
    // Gone from memory and from disk, so nothing is left to load.
    EXPECT_FALSE(await(cache.load(QStringLiteral("key0"))));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 24);

    QTemporaryDir other;
    // The last name has 40 hex digits but in upper case, so it is not a cache file name and must
    // survive the pruning.
    const QStringList foreign{QStringLiteral("notes.json"), QStringLiteral("README"),
                              QStringLiteral("ABCDEF0123456789ABCDEF0123456789ABCDEF01.json")};
    for (const QString& f : foreign)
        writeFile(other.filePath(f), "{}");
    // 30 older cache files, written before the cache starts.
    for (int i = 0; i < 30; ++i) {
        const QString path = other.filePath(BacktestKlineCache::fileNameForKey(QStringLiteral("old%1").arg(i)));
        // "{}" is not a usable series, yet such files still count towards the 24: pruning goes by
        // name and age, not by content.
        writeFile(path, "{}");
        QFile f(path);
        // ReadWrite keeps the content, and setFileTime needs the file to be open.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // old0 gets the earliest time, 1000 seconds back, and old29 the latest, 971 seconds back,
        // so all are older than the file saved next.
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-1000 + i), QFileDevice::FileModificationTime));
    }
    BacktestKlineCache pruning([&] { return other.path(); });
    pruning.save(QStringLiteral("new"), bars(3), 1);
    pruning.waitForDisk();
    QStringList cacheNames;
    for (const QString& f : QDir(other.path()).entryList(QDir::Files))
        if (BacktestKlineCache::isCacheFileName(f))
            cacheNames << f;
    // 30 old files and the new one make 31, so the 7 oldest, old0 to old6, have to go.
    EXPECT_EQ(cacheNames.size(), 24);
    EXPECT_TRUE(cacheNames.contains(BacktestKlineCache::fileNameForKey(QStringLiteral("new"))));
    for (int i = 0; i < 7; ++i)
        EXPECT_FALSE(cacheNames.contains(BacktestKlineCache::fileNameForKey(QStringLiteral("old%1").arg(i)))) << i;
    for (const QString& f : foreign)
        EXPECT_TRUE(QFile::exists(other.filePath(f))) << f.toStdString();
}

// Two look-ups of a key not in memory share one read of its file: whenever the file goes away meanwhile, both
// see the same outcome.
TEST(BacktestKlineCacheFiles, ConcurrentLookUpsShareOneRead)
{
    QTemporaryDir dir;
    const QString key = QStringLiteral("shared");
    {
        // The writer lives only in this block, so later rounds can find the series nowhere but on
        // disk.
        BacktestKlineCache writer([&] { return dir.path(); });
        writer.save(key, bars(4), 9);
        writer.waitForDisk();
    }
    for (int round = 0; round < 20; ++round) {
        BacktestKlineCache cache([&] { return dir.path(); });
        // Both look-ups are started before either is waited for; one after the other, the second
        // could be answered from what the first left in memory.
        auto a = start(cache.load(key));
        auto b = start(cache.load(key));
        if (round % 2)
            QFile::rename(cache.filePathForKey(key), dir.filePath(QStringLiteral("aside")));
        // The outer optional says that the look-up returned, the inner one whether it found a
        // series.
        ASSERT_TRUE(spinUntil([&] { return a->done && b->done; }));
        ASSERT_TRUE(a->value && b->value);
        // On odd rounds the rename races the read, so either outcome is allowed as long as both
        // look-ups agree.
        EXPECT_EQ(bool(*a->value), bool(*b->value)) << round;
        cache.waitForDisk();
        // Puts the file back for the next round. On even rounds there is no "aside", so the rename
        // fails and changes nothing.
        QFile::rename(dir.filePath(QStringLiteral("aside")), cache.filePathForKey(key));
    }
}
