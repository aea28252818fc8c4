/*
 * Drives AppUpdateService against a local HTTP server, a native updater that records its calls and
 * a window channel that returns no result. The fixture sets the current build to 39 and then
 * awaits init(), which hands the updater its listener. Tests queue backend answers with answer(),
 * await a refresh or the update flow, and compare the published values with what UpdaterLog and
 * the server recorded. The backend address travels through an environment variable, so TearDown
 * removes it along with the registered services.
 */
#include <gtest/gtest.h>

#include "common/services/app_info_service.h"
#include "common/services/app_update_service.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/fake_http_server.h"
#include "support/http_client_setup.h"

using namespace morvi;
using namespace morvi::test;
using Reply = FakeHttpServer::Reply;

namespace {

// Kept outside FakeUpdater because the service takes ownership of the updater; the fixture holds
// the log and outlives the registered services.
struct UpdaterLog
{
    QStringList feeds;
    QList<bool> checks;  // inBackground flags
    std::optional<NativeUpdater::Listener> listener;
};

class FakeUpdater final : public NativeUpdater
{
public:
    explicit FakeUpdater(UpdaterLog* log)
        : m_log(log)
    {
    }
    void setListener(std::optional<Listener> l) override { m_log->listener = std::move(l); }
    void setFeedUrl(const QString& url) override { m_log->feeds.append(url); }
    void setScheduledCheckInterval(int) override {}
    QCoro::Task<void> checkForUpdates(bool inBackground) override
    {
        m_log->checks.append(inBackground);
        co_return;
    }

private:
    UpdaterLog* m_log;
};

class MissingChannel final : public NativeUpdateWindowChannel
{
public:
    int calls = 0;
    QCoro::Task<std::optional<Json>> invoke(const QString&, const Json&) override
    {
        ++calls;
        co_return std::nullopt;
    }
};

class UpdateFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        qputenv("MORVI_BACKEND_URL", (server.baseUrl() + "/api").toUtf8());
        auto& reg = ServiceRegistry::instance();
        putDirectHttpService();
        info = &reg.put(std::make_unique<AppInfoService>());
        info->applyVersionInfo("Morvi Direzi", "1.4.2", "39");
        // The raw pointer is taken before the move, since the service owns the channel from then
        // on; it stays usable until the registry is reset.
        auto channel = std::make_unique<MissingChannel>();
        channelPtr = channel.get();
        updates = &reg.put(std::make_unique<AppUpdateService>(std::make_unique<FakeUpdater>(&log), std::move(channel)));
        await(updates->init());
    }
    void TearDown() override
    {
        ServiceRegistry::instance().reset();
        qunsetenv("MORVI_BACKEND_URL");
    }
    // "@here" stands for this platform's name, "@other" for another one.
    static QByteArray forPlatform(QByteArray json)
    {
        const QString here = AppUpdateService::platformName();
        return json.replace("@here", here.toUtf8())
            .replace("@other", here == QLatin1String("windows") ? "macos" : "windows");
    }
    void answer(const QByteArray& json) { server.enqueue("/api/updater", Reply::json(forPlatform(json))); }

    FakeHttpServer server;
    AppInfoService* info = nullptr;
    AppUpdateService* updates = nullptr;
    MissingChannel* channelPtr = nullptr;
    UpdaterLog log;
};

} // namespace

TEST_F(UpdateFixture, PicksTheNewestItemOfThisPlatformAboveTheCurrentBuild)
{
    // Only the two 40s can win: the 50 belongs to another platform, and the bare string is no item
    // at all. Both 40s beat build 39, one written as text and one as a number, and the tie goes to
    // the first. Its feed is read from appcast_url.
    answer(R"({"data":{"items":[
        {"version":"2.0.0","shortVersion":50,"platform":"@other","feedUrl":"https://u.example/mac.xml"},
        {"version":"1.5.0","shortVersion":"40","platform":"@here","mandatory":"yes","appcast_url":"https://u.example/win.xml"},
        {"version":"1.5.1","shortVersion":40,"platform":" @here ","feedUrl":"https://u.example/other.xml"},
        "junk"]}})");
    await(updates->refreshUpdateState());
    EXPECT_TRUE(updates->updateAvailable.value());
    EXPECT_EQ(updates->availableVersion.value(), "1.5.0");  // the earlier of two equal short versions
    EXPECT_TRUE(updates->mandatory.value());
    EXPECT_EQ(updates->feedUrl.value(), "https://u.example/win.xml");
    EXPECT_EQ(log.checks, QList<bool>{false});  // first prompt runs in the foreground
    const auto req = server.requestsTo("/api/updater").value(0);
    EXPECT_EQ(req.query.queryItemValue("platform"), AppUpdateService::platformName());
    EXPECT_FALSE(req.query.queryItemValue("t").isEmpty());
    EXPECT_EQ(req.header("x-client-build"), "39");

    // The same build again within 30 minutes stays in the background.
    answer(R"({"items":{"version":"1.5.0","shortVersion":40,"platform":"@here","feedUrl":"https://u.example/win.xml"}})");
    // This answer has no data wrapper and gives items as one object instead of a list; the refresh
    // reads it just the same.
    await(updates->refreshUpdateState());
    EXPECT_EQ(log.checks, (QList<bool>{false, true}));
    EXPECT_EQ(log.feeds, QStringList{"https://u.example/win.xml"});  // set once
}

TEST_F(UpdateFixture, NoRecordClearsAndFailuresChangeNothing)
{
    answer(R"({"items":[{"version":"1.5.0","shortVersion":45,"platform":"@here","feedUrl":"https://u.example/a.xml"}]})");
    await(updates->refreshUpdateState());
    ASSERT_TRUE(updates->updateAvailable.value());

    server.enqueue("/api/updater", Reply::withStatus(503));
    await(updates->refreshUpdateState());
    EXPECT_TRUE(updates->updateAvailable.value());  // a failed check keeps what was known
    server.enqueue("/api/updater", Reply::json("not json"));
    await(updates->refreshUpdateState());
    EXPECT_TRUE(updates->updateAvailable.value());
    EXPECT_FALSE(updates->checking.value());

    // With the current build raised to 45 the same record is no longer newer (45 is not above 45),
    // so this valid answer clears the flag and the version, which the two failed ones did not.
    info->applyVersionInfo("Morvi Direzi", "1.5.0", "45");
    answer(R"({"items":[{"version":"1.5.0","shortVersion":45,"platform":"@here","feedUrl":"https://u.example/a.xml"}]})");
    await(updates->refreshUpdateState());
    EXPECT_FALSE(updates->updateAvailable.value());
    EXPECT_TRUE(updates->availableVersion.value().isEmpty());
}

TEST_F(UpdateFixture, FeedUrlsResolveAgainstTheBackendAndMustBeHttps)
{
    struct Case
    {
        QByteArray item;
        QByteArray payloadExtra;
        QString feed;
    };
    const QString backendOrigin = server.baseUrl();
    // The first item has no feed and takes the one given beside the list. A plain url counts as a
    // feed only when it ends in .xml, in either letter case, so setup.exe leaves the feed empty
    // while the item itself is kept.
    const Case cases[] = {
        {R"({"shortVersion":1})", R"(,"feedUrl":"https://cdn.example/p.xml")", "https://cdn.example/p.xml"},
        {R"({"shortVersion":1,"url":"https://cdn.example/A.XML"})", "", "https://cdn.example/A.XML"},
        {R"({"shortVersion":1,"url":"https://cdn.example/setup.exe"})", "", ""},
        {R"({"shortVersion":1,"feed":"http://cdn.example/plain.xml"})", "", ""},  // not https: refused
        {R"({"shortVersion":1,"feed":"/appcast/windows.xml"})", "", ""},          // resolves to the http test origin
    };
    for (const auto& c : cases) {
        const auto items = AppUpdateService::readItems(*parseJson("{\"items\":[" + c.item + "]" + c.payloadExtra + "}"));
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].feedUrl, c.feed) << c.item.toStdString();
    }
    // normalizeFeedUrl() sees the new value at once, so the backend address is not held from
    // SetUp. A leading slash replaces the whole path, dropping /api, while feeds/win.xml is added
    // below /api/.
    qputenv("MORVI_BACKEND_URL", "https://backend.example/api");
    EXPECT_EQ(AppUpdateService::normalizeFeedUrl("/appcast/windows.xml"), "https://backend.example/appcast/windows.xml");
    EXPECT_EQ(AppUpdateService::normalizeFeedUrl("feeds/win.xml"), "https://backend.example/api/feeds/win.xml");
    EXPECT_EQ(AppUpdateService::normalizeFeedUrl("javascript:alert(1)"), "");
}

TEST_F(UpdateFixture, BuildOfUnknownCountsAsZero)
{
    // An empty build text counts as 0, and short version 1 is above it. The version texts take no
    // part: 0.0.1 is offered although the app says 1.0.0.
    info->applyVersionInfo("Morvi Direzi", "1.0.0", "");
    answer(R"({"items":[{"version":"0.0.1","shortVersion":1,"platform":"@here","feedUrl":"https://u.example/a.xml"}]})");
    await(updates->refreshUpdateState());
    EXPECT_TRUE(updates->updateAvailable.value());
}

TEST_F(UpdateFixture, MissingWindowChannelIsReportedOnceThenNeverCalled)
{
    answer(R"({"items":[{"version":"1.5.0","shortVersion":45,"platform":"@here","feedUrl":"https://u.example/a.xml"}]})");
    EXPECT_TRUE(await(updates->openUpdateFlow()));
    EXPECT_TRUE(updates->nativeWindowChannelUnavailable());
    // The first flow has found the channel missing, so the count must stand still from here, while
    // openUpdateFlow() still returns true.
    const int calls = channelPtr->calls;
    answer(R"({"items":[{"version":"1.5.0","shortVersion":45,"platform":"@here","feedUrl":"https://u.example/a.xml"}]})");
    EXPECT_TRUE(await(updates->openUpdateFlow()));
    EXPECT_EQ(channelPtr->calls, calls);
}

TEST_F(UpdateFixture, WatcherChecksAtOneMinuteThenEveryTenMinutes)
{
    ManualClock clock;
    Clock::setInstance(&clock);
    updates->startWatcher();
    updates->startWatcher();  // only logs
    auto answerNone = [&] { answer(R"({"items":[]})"); };
    for (int i = 0; i < 3; ++i)
        answerNone();
    // One millisecond short of 60,000. The 100 ms spin runs in real time and gives a request sent
    // too early the chance to show up.
    clock.advance(59'999);
    EXPECT_FALSE(spinUntil([&] { return !server.requests().isEmpty(); }, 100));
    clock.advance(1);
    // Waiting for checking to drop as well makes sure the first check is over before time moves
    // on. The exact counts of 1 and 2 also show that the second startWatcher() added no second
    // timer.
    EXPECT_TRUE(spinUntil([&] { return server.requests().size() == 1 && !updates->checking.value(); }));
    clock.advance(599'999);
    EXPECT_FALSE(spinUntil([&] { return server.requests().size() > 1; }, 100));
    clock.advance(1);
    EXPECT_TRUE(spinUntil([&] { return server.requests().size() == 2 && !updates->checking.value(); }));
    // The clock is a local variable, so the global pointer has to be cleared before it goes away.
    Clock::setInstance(nullptr);
}

TEST_F(UpdateFixture, UpdaterEventsDriveThePublishedState)
{
    ASSERT_TRUE(log.listener.has_value());
    log.listener->onAvailable(AppcastItem{"1.6.0", " 1.6.0 (60) ", "https://u.example/setup.exe"});
    EXPECT_TRUE(updates->updateAvailable.value());
    // The published version is the item's second text with its outer spaces cut, not the plain
    // 1.6.0.
    EXPECT_EQ(updates->availableVersion.value(), "1.6.0 (60)");
    log.listener->onNotAvailable({});  // current build 39 >= remote short version 0
    EXPECT_FALSE(updates->updateAvailable.value());
}

TEST(UpdatePlatform, AsksForWindowsAndAnUnnamedItemIsAWindowsBuild)
{
    EXPECT_EQ(AppUpdateService::platformName(), "windows");
    const auto items = AppUpdateService::readItems(*parseJson(R"({"items":[{"shortVersion":1}]})"));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].platform, "windows");
}

