/*
 * Checks how the time difference to the Binance servers is measured, cached per base key and
 * applied to timestamps. A manual clock replaces real time and a fake server answers the time
 * endpoints, so each test can move either side and then count the requests that arrived. The
 * timestamp handed out is local time plus offset minus a 3000 ms margin. Request counts run on
 * through a test, so later expectations include earlier calls.
 */
#include "support/binance_fixture.h"

using namespace morvi;
using namespace morvi::test;

namespace {

const QString kFutures = QStringLiteral("futures_usdt_http");
const QString kSpot = QStringLiteral("spot_http");

class TimeSync : public BinanceFixture
{
protected:
    void SetUp() override
    {
        BinanceFixture::SetUp();
        clock = &manualClock();
        // A fixed start makes offsets exact; TimeReplyShapes relies on the same number for its
        // server times.
        clock->setEpochMs(1'760'000'000'000);
    }
    int timeRequests(const char* path) { return int(fake.requestsTo(QString::fromLatin1(path)).size()); }
    // Waits until the call has finished, so the offset and the request count can be read right
    // after it.
    void sync(const QString& key, bool force = false) { await(BinanceTimeSync::ensureSynchronized(key, force)); }
    ManualClock* clock = nullptr;
};

} // namespace

TEST_F(TimeSync, NeverMeasuredUsesTheLocalClockBackedOff)
{
    // With no offset known the margin alone applies: local time minus 3000 ms.
    EXPECT_EQ(BinanceTimeSync::currentTimestampMsCached(kSpot), clock->epochMs() - 3000);
}

TEST_F(TimeSync, ConcurrentStaleCallersShareOneMeasurement)
{
    fake.setServerOffsetMs(5000);
    std::vector<std::shared_ptr<StartedVoid>> calls;
    // The calls are started without being awaited, so they overlap; awaiting them one by one would
    // let the first finish and leave nothing to share.
    for (int i = 0; i < 5; ++i)
        calls.push_back(startVoid(BinanceTimeSync::ensureSynchronized(kFutures)));
    // A forced caller joins the running measurement too.
    calls.push_back(startVoid(BinanceTimeSync::ensureSynchronized(kFutures, true)));
    ASSERT_TRUE(spinUntil([&] { return std::all_of(calls.begin(), calls.end(), [](auto& c) { return c->done; }); }));
    EXPECT_EQ(timeRequests("/fapi/v1/time"), 1);
    EXPECT_EQ(timeRequests("/api/v3/time"), 0);
    EXPECT_EQ(BinanceTimeSync::offsetMs(kFutures), 5000);
    // With an offset of 5000 this is local time plus 2000, which is 3000 behind the server.
    EXPECT_EQ(BinanceTimeSync::currentTimestampMsCached(kFutures), fake.serverTimeMs() - 3000);
    // The other base key is measured on its own.
    sync(kSpot);
    EXPECT_EQ(timeRequests("/api/v3/time"), 1);
}

TEST_F(TimeSync, FreshnessWindowAndClockJumps)
{
    sync(kSpot);
    ASSERT_EQ(timeRequests("/api/v3/time"), 1);
    struct Step
    {
        const char* what;
        std::function<void()> act;
        // Running total after the step, not the requests of that step alone.
        int requests;
    };
    // The steps build on each other: 119 s and then 2 s make 121 s since the first measurement. A
    // directly set wall clock is judged by the size of its jump, so 600 ms causes a measurement
    // and 400 ms does not, although 119 s of normal time were fine.
    const Step steps[] = {
        {"within 120 s", [&] { clock->advance(119'000); }, 1},
        {"past 120 s", [&] { clock->advance(2'000); }, 2},
        {"wall clock ahead by 600 ms", [&] { clock->setEpochMs(clock->epochMs() + 600); }, 3},
        {"wall clock ahead by 400 ms", [&] { clock->setEpochMs(clock->epochMs() + 400); }, 3},
        {"wall clock before the last sync", [&] { clock->setEpochMs(clock->epochMs() - 5'000); }, 4},
        {"forced", [] {}, 5},
    };
    for (const Step& s : steps) {
        s.act();
        // Compared as string_view because == on two char pointers would compare addresses.
        sync(kSpot, std::string_view(s.what) == "forced");
        EXPECT_EQ(timeRequests("/api/v3/time"), s.requests) << s.what;
    }
}

TEST_F(TimeSync, TimeReplyShapes)
{
    struct Case
    {
        const char* body;
        std::optional<qint64> offset;
    };
    const qint64 now = 1'760'000'000'000;
    const Case cases[] = {
        {R"({"server_time":1760000002000})", 2000},
        {R"({"serverTime":"1760000003000"})", 3000},
        {R"({"serverTime":0})", std::nullopt},
        {R"({"other":1})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& c : cases) {
        // Clears the offset of the previous case; otherwise a failed measurement could still show
        // the old value instead of none.
        BinanceTimeSync::resetForTests();
        clock->setEpochMs(now);
        fake.rest.enqueue(QStringLiteral("/api/v3/time"), FakeHttpServer::Reply::json(c.body));
        sync(kSpot);
        // The offset is server time minus local time: 1760000002000 - 1760000000000 = 2000. A
        // server time of 0 counts as no answer.
        EXPECT_EQ(BinanceTimeSync::offsetMs(kSpot), c.offset) << c.body;
    }
    // A failed measurement leaves the key stale: the next call measures again.
    const int before = timeRequests("/api/v3/time");
    sync(kSpot);
    EXPECT_EQ(timeRequests("/api/v3/time"), before + 1);
}

TEST_F(TimeSync, AheadRejectionLowersTheOffsetUntilTheNextGoodMeasurement)
{
    fake.setServerOffsetMs(1000);
    sync(kFutures);
    const qint64 server = fake.serverTimeMs();
    const auto ahead = morvi::binance::parse(
        QByteArray(R"({"code":-1021,"msg":"Timestamp for this request was 1000ms ahead of the server's time."})"));
    BinanceTimeSync::recordTimestampError(kFutures, *ahead);
    // The rejection takes 3000 off the measured 1000, leaving -2000.
    EXPECT_EQ(BinanceTimeSync::offsetMs(kFutures), 1000 - 3000);
    fake.failWithStatus(QStringLiteral("/fapi/v1/time"), 500);
    sync(kFutures);
    // The failed measurement keeps the lowered offset. Local time is server - 1000, so the result
    // is server - 1000 - 2000 - 3000 = server - 6000.
    EXPECT_EQ(BinanceTimeSync::currentTimestampMsCached(kFutures), server - 6000);
    // Not forced and with the clock standing still, yet it measures again, because the previous
    // attempt failed. The offset returns to 1000 and the timestamp to server - 3000.
    sync(kFutures);
    EXPECT_EQ(BinanceTimeSync::currentTimestampMsCached(kFutures), server - 3000);
    // Outside the window: marks dropped, offset kept.
    const auto outside = morvi::binance::parse(QByteArray(R"({"code":-1021,"msg":"outside of the recvWindow"})"));
    BinanceTimeSync::recordTimestampError(kFutures, *outside);
    EXPECT_EQ(BinanceTimeSync::offsetMs(kFutures), 1000);
    const int before = timeRequests("/fapi/v1/time");
    sync(kFutures);
    // The clock has not moved, so the extra request comes from the dropped marks and not from age.
    EXPECT_EQ(timeRequests("/fapi/v1/time"), before + 1);
}
