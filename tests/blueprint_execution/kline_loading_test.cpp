// Candles for backtests paged from the fake Binance through the real Binance service, with the disk cache.

#include "execution_fixture.h"

#include <QFile>

#include "blueprint_app/execution/backtest_kline_loader.h"
#include "support/synthetic_klines.h"

using namespace morvi;
using namespace morvi::test;

namespace {

class KlineLoading : public BinanceFixture
{
protected:
    void SetUp() override
    {
        BinanceFixture::SetUp();
        clock = &manualClock();
        cache = std::make_unique<BacktestKlineCache>([this] { return dir.path(); });
        loader = std::make_unique<BacktestKlineLoader>(*cache, BacktestKlineLoader::PageFetcher{},
                                                       [] { return Clock::instance().epochMs(); },
                                                       [this](const QString& level, const QString& key, const QList<QPair<QString, QString>>& p) {
                                                           lines << level + u' ' + key;
                                                           messages << BlueprintController::text(key, p);
                                                       });
    }
    void TearDown() override
    {
        cache->waitForDisk();
        loader.reset();
        cache.reset();
        BinanceFixture::TearDown();
    }
    std::optional<BacktestSymbolSeriesData> load(const QString& market, int bars, std::optional<qint64> start = {},
                                                 std::optional<qint64> end = {}, const QString& interval = QStringLiteral("15m"))
    {
        const bool futures = market == u"Futures";
        return await(loader->load(end, interval, market, futures ? std::optional<QString>(QStringLiteral("USDT")) : std::nullopt,
                                  start, QStringLiteral("BTCUSDT"), bars));
    }
    QList<int> limitsOf(const QString& path) const
    {
        QList<int> out;
        for (const auto& r : fake.requestsTo(path))
            out << r.query.queryItemValue(QStringLiteral("limit")).toInt();
        return out;
    }
    int requests() const
    {
        return int(fake.requestsTo(QStringLiteral("/fapi/v1/klines")).size() + fake.requestsTo(QStringLiteral("/api/v3/klines")).size());
    }
    QStringList cacheFiles() const { return QDir(dir.path()).entryList(QDir::Files); }
    bool said(const QString& line) const { return lines.contains(line); }

    QTemporaryDir dir;
    ManualClock* clock = nullptr;
    std::unique_ptr<BacktestKlineCache> cache;
    std::unique_ptr<BacktestKlineLoader> loader;
    QStringList lines;
    QStringList messages;
};

constexpr qint64 k15m = 900'000;

bool closedAndContiguous(const BacktestSeriesBuffers& s, qint64 step, qint64 now)
{
    for (std::size_t i = 1; i < s.size(); ++i)
        if (s.timeline[i] - s.timeline[i - 1] != step)
            return false;
    return s.empty() || s.timeline.back() + step <= now;
}

} // namespace

// Pages by count go backwards from the last closed bar in the largest pages each market gives; by range they go
// forwards, each page starting just after the last one. The bar forming now is in neither.
TEST_F(KlineLoading, PagesBackwardsByCountAndForwardsByRangeWithoutTheFormingBar)
{
    const qint64 now = clock->epochMs();
    auto spot = load(QStringLiteral("Spot"), 2500);
    ASSERT_TRUE(spot);
    EXPECT_EQ(limitsOf(QStringLiteral("/api/v3/klines")), (QList<int>{1000, 1000, 500}));
    EXPECT_EQ(spot->series.size(), 2500u);
    EXPECT_TRUE(closedAndContiguous(spot->series, k15m, now));
    EXPECT_FALSE(spot->fromCache);

    auto futures = load(QStringLiteral("Futures"), 3100);
    ASSERT_TRUE(futures);
    EXPECT_EQ(limitsOf(QStringLiteral("/fapi/v1/klines")), (QList<int>{1500, 1500, 100}));
    EXPECT_TRUE(closedAndContiguous(futures->series, k15m, now));

    // 2,000 one-minute bars of a range: two pages, the second from 1 ms after the first's last bar.
    const qint64 end = now - now % 60'000 - 1;
    const qint64 start = end + 1 - 2000 * 60'000;
    auto range = load(QStringLiteral("Futures"), 2000, start, end, QStringLiteral("1m"));
    ASSERT_TRUE(range);
    const auto pages = fake.requestsTo(QStringLiteral("/fapi/v1/klines")).mid(3);
    ASSERT_EQ(pages.size(), 2);
    EXPECT_EQ(pages[0].query.queryItemValue(QStringLiteral("startTime")).toLongLong(), start);
    EXPECT_EQ(pages[1].query.queryItemValue(QStringLiteral("startTime")).toLongLong(), start + 1500 * 60'000 - 60'000 + 1);
    EXPECT_EQ(range->series.size(), 2000u);
    EXPECT_TRUE(closedAndContiguous(range->series, 60'000, now));
}

// Each series is saved under the SHA-1 of its key; a fresh one is read back without a request; a stale one gets
// only its newest bars again; one whose newest bars no longer reach the cached ones is fetched whole.
TEST_F(KlineLoading, CacheHitTailRefreshAndAFullFetchWhenTheTailLeavesAGap)
{
    ASSERT_TRUE(load(QStringLiteral("Futures"), 2000));
    cache->waitForDisk();
    const QString key = BacktestKlineCache::buildKey({}, QStringLiteral("15m"), QStringLiteral("Futures"), QStringLiteral("USDT"), {},
                                                     QStringLiteral("BTCUSDT"));
    EXPECT_EQ(key, QStringLiteral("BINANCE|FUTURES|USDT|BTCUSDT|15m"));
    EXPECT_EQ(cacheFiles(), QStringList{BacktestKlineCache::fileNameForKey(key)});
    const int afterFirst = requests();

    // Fresh: no request; a fresh copy that the caller may change.
    auto again = load(QStringLiteral("Futures"), 2000);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->fromCache);
    EXPECT_EQ(requests(), afterFirst);

    // Eleven minutes on: the tail is fetched (2000 / 8 = 250 bars) and the newest closed bar joins the series.
    clock->advance(11 * 60'000);
    auto refreshed = load(QStringLiteral("Futures"), 2000);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(requests(), afterFirst + 1);
    EXPECT_EQ(limitsOf(QStringLiteral("/fapi/v1/klines")).back(), 250);
    EXPECT_TRUE(said(QStringLiteral("INFO blueprint_data_tail_refresh_completed_log")));
    EXPECT_TRUE(closedAndContiguous(refreshed->series, k15m, clock->epochMs()));
    EXPECT_GE(refreshed->series.size(), 2000u);

    // Five days on: 250 newest bars no longer reach the cache, so the whole series is fetched again.
    clock->advance(5 * 86'400'000);
    lines.clear();
    auto full = load(QStringLiteral("Futures"), 2000);
    ASSERT_TRUE(full);
    EXPECT_TRUE(said(QStringLiteral("INFO blueprint_data_fetch_full_history_klines_log"))) << lines.join(u'\n').toStdString();
    EXPECT_EQ(full->series.size(), 2000u);
    EXPECT_TRUE(closedAndContiguous(full->series, k15m, clock->epochMs()));
}

// A damaged cache file (a negative price, a series of another key) is never replayed: the next process fetches
// the series again and stores it whole.
TEST_F(KlineLoading, ADamagedCacheFileIsFetchedAgain)
{
    ASSERT_TRUE(load(QStringLiteral("Futures"), 300));
    cache->waitForDisk();
    const QString key = BacktestKlineCache::buildKey({}, QStringLiteral("15m"), QStringLiteral("Futures"), QStringLiteral("USDT"), {},
                                                     QStringLiteral("BTCUSDT"));
    const QString path = cache->filePathForKey(key);
    auto readFile = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray good = readFile();
    ASSERT_TRUE(BacktestKlineCache::decode(good, key));
    QByteArray negative = good;
    negative.replace("\"closes\":[", "\"closes\":[-1,");
    negative.replace("\"opens\":[", "\"opens\":[1,");
    negative.replace("\"highs\":[", "\"highs\":[1,");
    negative.replace("\"lows\":[", "\"lows\":[1,");
    negative.replace("\"volumes\":[", "\"volumes\":[1,");
    negative.replace("\"timeline\":[", "\"timeline\":[1,");
    QByteArray foreign = good;
    foreign.replace("BTCUSDT", "ETHUSDT");
    for (const QByteArray& damaged : {negative, foreign}) {
        cache->waitForDisk();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(damaged);
        f.close();
        // A new process: its cache reads the file.
        loader.reset();
        cache = std::make_unique<BacktestKlineCache>([this] { return dir.path(); });
        loader = std::make_unique<BacktestKlineLoader>(*cache, BacktestKlineLoader::PageFetcher{},
                                                       [] { return Clock::instance().epochMs(); },
                                                       [](const QString&, const QString&, const QList<QPair<QString, QString>>&) {});
        const int before = requests();
        auto again = load(QStringLiteral("Futures"), 300);
        ASSERT_TRUE(again);
        EXPECT_FALSE(again->fromCache);
        EXPECT_GT(requests(), before);
        for (double close : again->series.closes)
            ASSERT_GT(close, 0);
        cache->waitForDisk();
        EXPECT_TRUE(BacktestKlineCache::decode(readFile(), key)) << "stored whole again";
    }
}

// A page that fails half-way fails the fetch: nothing partial is cached or handed out. A cached series of at least
// 30 bars is then the fall-back; with fewer there is no data.
TEST_F(KlineLoading, APageFailingHalfWayIsNeverCachedAndTheStaleCacheIsTheFallBack)
{
    fake.klineRequestsBeforeFailure = 1;
    EXPECT_FALSE(load(QStringLiteral("Futures"), 3000));
    EXPECT_TRUE(said(QStringLiteral("WARN blueprint_data_fetch_failed_log")));
    cache->waitForDisk();
    EXPECT_TRUE(cacheFiles().isEmpty());

    for (const int cached : {29, 30}) {
        SCOPED_TRACE(cached);
        fake.klineRequestsBeforeFailure = -1;
        const QString symbol = QStringLiteral("ETHUSDT");
        ASSERT_TRUE(await(loader->load({}, QStringLiteral("1h"), QStringLiteral("Spot"), {}, {}, symbol, cached)));
        clock->advance(11 * 60'000);
        fake.klineRequestsBeforeFailure = 0;
        lines.clear();
        const auto r = await(loader->load({}, QStringLiteral("1h"), QStringLiteral("Spot"), {}, {}, symbol, 500));
        EXPECT_TRUE(said(QStringLiteral("WARN blueprint_data_fetch_failed_log")));
        EXPECT_EQ(bool(r), cached >= 30);
        if (r) {
            EXPECT_TRUE(r->fromCache);
            EXPECT_EQ(r->series.size(), 30u);
            EXPECT_TRUE(said(QStringLiteral("WARN blueprint_data_use_cache_fallback_log")));
        }
        fake.klineRequestsBeforeFailure = -1;
        clock->advance(2 * 86'400'000);
    }
}

// Bars the exchange does not have stay missing: the series keeps its times.
TEST_F(KlineLoading, AGapInTheExchangesHistoryIsKept)
{
    const qint64 now = clock->epochMs();
    const qint64 last = now - now % k15m - k15m;
    const qint64 hole = last - 100 * k15m;
    fake.klineBarMissing = [hole](const QString&, qint64 t) { return t >= hole && t < hole + 3 * k15m; };
    auto r = load(QStringLiteral("Futures"), 500);
    ASSERT_TRUE(r);
    const auto& t = r->series.timeline;
    EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
    EXPECT_EQ(std::count_if(t.begin(), t.end(), [&](qint64 x) { return x >= hole && x < hole + 3 * k15m; }), 0);
    EXPECT_FALSE(std::any_of(messages.begin(), messages.end(), [](const QString& m) { return m.startsWith(u"WARN"); }))
        << messages.join(u'\n').toStdString();
}

// A candle without a positive price or time is left out, and one with a volume of 0 or below kept; a page with an infinite
// price or a time out of order or repeated is refused, the reason in the log, and nothing of such a fetch is cached.
TEST_F(KlineLoading, BadRowsAreLeftOutAndABrokenPageIsRefusedWithItsReason)
{
    const qint64 now = clock->epochMs();
    const qint64 base = now - now % k15m - 50 * k15m;
    const auto pageOf = [base](std::function<void(QList<qix::KLineEntity>&)> spoil) {
        return [base, spoil](QString, QString, int limit, QString, QString,
                             TradePlatformService::KlineRange) -> QCoro::Task<QList<qix::KLineEntity>> {
            QList<qix::KLineEntity> rows;
            for (int i = 0; i < std::min(limit, 40); ++i)
                rows.append({100, 101, 99, 100.5, 1, base + i * k15m});
            spoil(rows);
            co_return rows;
        };
    };
    {
        BacktestKlineCache ownCache([&] { return dir.path() + QStringLiteral("/dropped"); });
        BacktestKlineLoader dropping(ownCache, pageOf([](auto& rows) {
                                         rows[10].close = 0;
                                         rows[3].low = -1;
                                         rows[20].timestamp = 0;
                                         rows[30].volume = 0;
                                         rows[31].volume = -2;
                                     }),
                                     [] { return Clock::instance().epochMs(); }, {});
        const auto loaded = await(dropping.load({}, QStringLiteral("15m"), QStringLiteral("Futures"), QStringLiteral("USDT"), {},
                                                QStringLiteral("BTCUSDT"), 40));
        ASSERT_TRUE(loaded);
        const std::vector<qint64>& t = loaded->series.timeline;
        EXPECT_EQ(t.size(), 37u);
        for (int gone : {3, 10, 20})
            EXPECT_EQ(std::count(t.begin(), t.end(), base + gone * k15m), 0) << gone;
        const auto kept = std::find(t.begin(), t.end(), base + 30 * k15m);
        ASSERT_NE(kept, t.end());
        EXPECT_EQ(loaded->series.volumes[std::size_t(kept - t.begin())], 0);
        EXPECT_EQ(loaded->series.volumes[std::size_t(kept - t.begin()) + 1], -2);
        ownCache.waitForDisk();
    }
    struct Case
    {
        const char* name;
        std::function<void(QList<qix::KLineEntity>&)> spoil;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"not finite", [](auto& rows) { rows[7].high = std::numeric_limits<double>::infinity(); }, "unusable price"},
        {"repeated time", [](auto& rows) { rows[5].timestamp = rows[4].timestamp; }, "repeated time"},
        {"out of order", [](auto& rows) { std::swap(rows[8].timestamp, rows[9].timestamp); }, "out of order"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BacktestKlineCache ownCache([&] { return dir.path() + QStringLiteral("/") + QString::fromLatin1(c.name); });
        BacktestKlineLoader bad(ownCache, pageOf(c.spoil), [] { return Clock::instance().epochMs(); },
                                [this](const QString& level, const QString& key, const QList<QPair<QString, QString>>& p) {
                                    messages << level + u' ' + BlueprintController::text(key, p);
                                });
        messages.clear();
        EXPECT_FALSE(await(bad.load({}, QStringLiteral("15m"), QStringLiteral("Futures"), QStringLiteral("USDT"), {},
                                    QStringLiteral("BTCUSDT"), 40)));
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const QString& m) {
            return m.startsWith(QLatin1String("WARN")) && m.contains(QLatin1String(c.reason));
        })) << messages.join(u'\n').toStdString();
        ownCache.waitForDisk();
        EXPECT_TRUE(QDir(ownCache.folder()).entryList(QDir::Files).isEmpty());
    }
}

// The synthetic markets of the fake exchange tool page as the exchanges do: a range reaching past now ends at the
// last closed bar, long ranges and counts join page to page, and a bar has the same prices in every page.
TEST(SyntheticKlinePages, RangesPastNowCountsAndRepeatsAllJoinUp)
{
    constexpr qint64 now = 1'767'000'000'000 + 123'456;
    FakeCandle running;
    auto fetcher = [&running](QString symbol, QString interval, int limit, QString, QString,
                              TradePlatformService::KlineRange range) -> QCoro::Task<QList<qix::KLineEntity>> {
        const qint64 len = backtest_series::intervalToMilliseconds(interval);
        QList<qix::KLineEntity> rows;
        for (const FakeCandle& c : syntheticKlinePage(symbol, interval, len, 65'000, now, limit, range.startTime,
                                                      range.endTime, running))
            rows.append({c.open, c.high, c.low, c.close, c.volume, c.openTime});
        co_return rows;
    };
    QTemporaryDir dir;
    BacktestKlineCache cache([&dir] { return dir.path(); });
    QStringList warnings;
    BacktestKlineLoader loader(cache, fetcher, [] { return now; },
                               [&warnings](const QString& level, const QString& key, const QList<QPair<QString, QString>>& p) {
                                   if (level != u"INFO")
                                       warnings << BlueprintController::text(key, p);
                               });
    struct Case
    {
        const char* market;
        std::optional<qint64> start;
        std::optional<qint64> end;
        int bars;
        qint64 first;
        qint64 last;
    };
    const qint64 lastClosed = now - now % k15m - k15m;
    const Case cases[] = {
        // The default quick range: two days up to the end of tomorrow.
        {"Futures", lastClosed - 191 * k15m, now + 86'400'000, 200, lastClosed - 191 * k15m, lastClosed},
        // More than two pages of spot, ending in the past.
        {"Spot", lastClosed - 5000 * k15m, lastClosed - 1000 * k15m, 4100, lastClosed - 5000 * k15m, lastClosed - 1000 * k15m},
        // By count, backwards from the last closed bar.
        {"Futures", std::nullopt, std::nullopt, 3200, lastClosed - 3199 * k15m, lastClosed},
    };
    std::map<qint64, double> closes;
    for (const Case& c : cases) {
        const auto got = await(loader.load(c.end, QStringLiteral("15m"), QString::fromLatin1(c.market), std::nullopt, c.start,
                                           QStringLiteral("BTCUSDT"), c.bars));
        ASSERT_TRUE(got) << c.market << " " << warnings.join(u'\n').toStdString();
        const BacktestSeriesBuffers& s = got->series;
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s.timeline.front(), c.first) << c.market;
        EXPECT_EQ(s.timeline.back(), c.last) << c.market;
        EXPECT_TRUE(closedAndContiguous(s, k15m, now)) << c.market;
        for (std::size_t i = 0; i < s.size(); ++i) {
            ASSERT_GT(s.lows[i], 0);
            ASSERT_GE(s.highs[i], std::max(s.opens[i], s.closes[i]));
            ASSERT_LE(s.lows[i], std::min(s.opens[i], s.closes[i]));
            const auto [it, fresh] = closes.emplace(s.timeline[i], s.closes[i]);
            ASSERT_EQ(it->second, s.closes[i]) << "bar " << s.timeline[i] << " differs between pages";
        }
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
    cache.waitForDisk();
}
