// Open-interest history for backtests from the fake Binance's statistics endpoint.

#include "blueprint_app/execution/backtest_open_interest.h"
#include "blueprint_core/graph_builder.h"
#include "support/binance_fixture.h"

using namespace morvi;
using namespace morvi::test;

namespace {

constexpr qint64 k15m = 900'000;
constexpr qint64 kDay = 86'400'000;

class OpenInterestHistory : public BinanceFixture
{
protected:
    void SetUp() override
    {
        BinanceFixture::SetUp();
        clock = &manualClock();
        // Seven minutes past a quarter hour.
        const qint64 now = clock->epochMs();
        // Flooring to the quarter hour and adding seven minutes keeps both ends of a window off
        // the 15m grid. Thirty days then hold exactly 30 * 96 = 2,880 points, where a boundary
        // time could make one more fall inside.
        clock->setEpochMs(now - now % k15m + 7 * 60'000);
        // The sink joins level and key with a space and drops the arguments, so tests match
        // strings such as "INFO some_key". It captures this, so the loader must not log after the
        // fixture is gone.
        loader = std::make_unique<BacktestOpenInterestLoader>(
            [] { return TradePlatform::getPlatformValue(QStringLiteral("futures_usdt_http"), QStringLiteral("Binance")); },
            [] { return Clock::instance().epochMs(); },
            [this](const QString& level, const QString& key, const QList<QPair<QString, QString>>&) { lines << level + u' ' + key; });
    }
    // The count is cumulative within a test, so a later check needs an earlier count to compare
    // with.
    int requests() const { return int(fake.requestsTo(QStringLiteral("/futures/data/openInterestHist")).size()); }

    // Not owned here; SetUp borrows it from the base fixture.
    ManualClock* clock = nullptr;
    std::unique_ptr<BacktestOpenInterestLoader> loader;
    QStringList lines;
};

} // namespace

TEST(OpenInterestTimeframes, NodesAskForTheirTimeframesAndPeriodsFollowTheTable)
{
    GraphBuilder g;
    g.node("a", "market.open_interest", R"({"timeframe":"runtime"})")
        .node("b", "market.open_interest", R"({"timeframe":"1h"})")
        .node("c", "market.open_interest", R"({"timeframe":"1H"})")
        .node("d", "market.open_interest")
        .node("e", "market.open_interest", R"({"timeframe":" 1h "})")
        .node("x", "market.get_ohlcv", R"({"timeframe":"4h"})");
    // "runtime" takes the 15m passed in, and " 1h " is trimmed into a duplicate of 1h. Comparison
    // is case-sensitive, so 1H stays separate, while the candle node's 4h is ignored.
    EXPECT_EQ(BacktestOpenInterestLoader::collectTimeframes(g.doc(), QStringLiteral("15m")),
              (QStringList{QStringLiteral("15m"), QStringLiteral("1h"), QStringLiteral("1H")}));

    // Case separates 1M (a month, giving 1d) from 1m (a minute, giving 5m), yet 1H still gives 1h.
    // 45m ends at 15m, the same as an empty timeframe.
    const std::pair<const char*, const char*> periods[] = {
        {"1M", "1d"}, {"1m", "5m"}, {"3m", "5m"}, {"5m", "5m"}, {"15m", "15m"}, {"1H", "1h"}, {"4h", "4h"},
        {"8h", "6h"}, {"12h", "12h"}, {"1d", "1d"}, {"3d", "1d"}, {"1w", "1d"}, {"45m", "15m"}, {"", "15m"},
    };
    for (const auto& [tf, period] : periods)
        EXPECT_EQ(BacktestOpenInterestLoader::normalizePeriod(QString::fromLatin1(tf)), QString::fromLatin1(period)) << tf;
}

// A year asked at 15m: only the last 30 days exist, 2,880 points in six pages of at most 500. The same load
// within ten minutes asks nothing; after that it asks again.
TEST_F(OpenInterestHistory, ThirtyDaysInPagesOfFiveHundredThenFromTheCache)
{
    const qint64 now = clock->epochMs();
    // The end time comes first and the start third; both are qint64, so swapping them would still
    // compile.
    const auto oi = await(loader->load(now, QStringLiteral("15m"), now - 365 * kDay, QStringLiteral("BTCUSDT")));
    EXPECT_EQ(oi.period, QStringLiteral("15m"));
    EXPECT_EQ(oi.values.size(), 2880u);
    // Fatal, because front() and back() below need a non-empty list.
    ASSERT_EQ(oi.timestamps.size(), 2880u);
    EXPECT_TRUE(std::is_sorted(oi.timestamps.begin(), oi.timestamps.end()));
    EXPECT_GE(oi.timestamps.front(), now - 30 * kDay);
    EXPECT_LE(oi.timestamps.back(), now);
    // 2,880 / 500 = 5.76, so five full pages and one of 380.
    EXPECT_EQ(requests(), 6);
    const auto pages = fake.requestsTo(QStringLiteral("/futures/data/openInterestHist"));
    for (int i = 1; i < pages.size(); ++i)
        EXPECT_GT(pages[i].query.queryItemValue(QStringLiteral("startTime")).toLongLong(),
                  pages[i - 1].query.queryItemValue(QStringLiteral("startTime")).toLongLong());
    EXPECT_EQ(pages[0].query.queryItemValue(QStringLiteral("limit")), QStringLiteral("500"));
    EXPECT_TRUE(lines.contains(QStringLiteral("INFO blueprint_open_interest_loaded_log")));

    // The arguments stay identical and only the clock moves: the entry is 9 minutes old here, then
    // 11 after the next advance.
    clock->advance(9 * 60'000);
    const auto cached = await(loader->load(now, QStringLiteral("15m"), now - 365 * kDay, QStringLiteral("BTCUSDT")));
    EXPECT_EQ(requests(), 6);
    EXPECT_EQ(cached.values, oi.values);
    clock->advance(2 * 60'000);
    (void)await(loader->load(now, QStringLiteral("15m"), now - 365 * kDay, QStringLiteral("BTCUSDT")));
    EXPECT_GT(requests(), 6);
}

// Points that are not positive are dropped; a range wholly older than 30 days is told and asks nothing.
TEST_F(OpenInterestHistory, UnusablePointsAndOutOfRangeRequests)
{
    const qint64 now = clock->epochMs();
    // Set before loading, since the fake applies it to its answers.
    fake.openInterestOffset = -1250;
    const auto oi = await(loader->load(now, QStringLiteral("1h"), now - 2 * kDay, QStringLiteral("ETHUSDT")));
    EXPECT_FALSE(oi.values.empty());
    // Two days hold 48 hourly points, so fewer shows that some were dropped.
    EXPECT_LT(oi.values.size(), 48u);
    for (double v : oi.values)
        EXPECT_GT(v, 0);

    const int before = requests();
    // This range ends ten days before the 30-day window opens.
    const auto old = await(loader->load(now - 40 * kDay, QStringLiteral("1h"), now - 50 * kDay, QStringLiteral("ETHUSDT")));
    EXPECT_TRUE(old.values.empty());
    EXPECT_EQ(requests(), before);
    EXPECT_TRUE(lines.contains(QStringLiteral("WARN blueprint_open_interest_history_out_of_range_log")));
}
