/*
 * Tests how the keep-alive service turns channel replies into an active flag and a detail text,
 * and how it passes on sleep and wake notices from the host. A fake channel supplies the replies
 * and keeps the handler that the service installs, so a test can call it as the host would. The
 * last test runs the real logind channel, with or without a system bus.
 */
#include <gtest/gtest.h>

#include "common/services/system/logind_keep_alive_channel.h"
#include "common/services/system/system_keep_alive_service.h"
#include "support/async_wait.h"
#include "windowing_fakes.h"

using namespace morvi;
using namespace morvi::test;

namespace {

class FakeKeepAliveChannel final : public KeepAliveChannel
{
public:
    ChannelReply reply = ChannelReply::ok();
    bool throwOnCall = false;
    int starts = 0;
    HostCallHandler handler;
    std::vector<QString>* log = nullptr;

    // The throw happens inside a coroutine, so the exception is stored in the task and surfaces
    // where the service awaits it. The call is logged first, so a failing one is recorded too.
    QCoro::Task<ChannelReply> invoke(QString method) override
    {
        if (log)
            log->push_back(method);
        ++starts;
        if (throwOnCall)
            throw std::runtime_error("pipe closed");
        co_return reply;
    }
    void setHostCallHandler(HostCallHandler h) override { handler = std::move(h); }
};

class KeepAliveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Clock::setInstance(&clock);
        auto ch = std::make_unique<FakeKeepAliveChannel>();
        // Keeps a plain pointer before ownership moves to the service; it is valid only until
        // TearDown resets the service.
        channel = ch.get();
        service = std::make_unique<SystemKeepAliveService>(std::move(ch));
        service->startLifecycle();
    }
    void TearDown() override
    {
        // The service goes first, while the clock it was started under is still installed.
        service.reset();
        Clock::setInstance(nullptr);
    }
    // Demands that the start finishes without waiting. A failed ASSERT leaves only this helper,
    // and the calling test goes on.
    void startNow() { ASSERT_TRUE(startVoid(service->start())->done); }

    ManualClock clock;
    FakeKeepAliveChannel* channel = nullptr;
    std::unique_ptr<SystemKeepAliveService> service;
};

} // namespace

// One service handles the cases in turn, so each reply must overwrite the state left by the one
// before. Only a real bool counts as active: the text "true" gives false. A map without a detail
// gives an empty text, not the default one.
TEST_F(KeepAliveTest, RepliesSetActiveAndDetail)
{
    const struct
    {
        const char* name;
        ChannelReply reply;
        bool active;
        QString detail;
    } cases[] = {
        {"map", ChannelReply::ok(QVariantMap{{"active", true}, {"detail", "held"}}), true, "held"},
        {"map with text true", ChannelReply::ok(QVariantMap{{"active", "true"}, {"detail", "x"}}), false, "x"},
        {"map without detail", ChannelReply::ok(QVariantMap{{"active", true}}), true, ""},
        {"true", ChannelReply::ok(true), true, "系统保活已启用"},
        {"false", ChannelReply::ok(false), false, "系统保活未启用"},
        {"not implemented", ChannelReply::notImplemented(), false, "当前平台暂未接入系统保活"},
        {"platform error", ChannelReply::error("ERROR", "denied"), false, "系统保活启动失败: ERROR denied"},
    };
    for (const auto& c : cases) {
        channel->reply = c.reply;
        startNow();
        EXPECT_EQ(service->keepAliveActive().value(), c.active) << c.name;
        EXPECT_EQ(service->statusDetail().value(), c.detail) << c.name;
    }
}

TEST_F(KeepAliveTest, NoReplyKeepsActiveAndAFailureNeverReachesTheCaller)
{
    channel->reply = ChannelReply::ok(true);
    startNow();
    channel->reply = ChannelReply::ok();  // the host answers nothing
    startNow();
    EXPECT_TRUE(service->keepAliveActive().value());
    EXPECT_EQ(service->statusDetail().value(), QStringLiteral("系统保活已启用"));
    channel->throwOnCall = true;
    startNow();
    EXPECT_FALSE(service->keepAliveActive().value());
    EXPECT_EQ(service->statusDetail().value(), QStringLiteral("系统保活启动失败: pipe closed"));
}

TEST_F(KeepAliveTest, SleepAndWakeAreStampedAndWakeAsksForKeepAliveAgain)
{
    std::vector<QString> log;
    channel->log = &log;
    std::vector<SystemPowerEvent> events;
    // Listener and channel write to the same log, which makes their relative order visible.
    QObject::connect(service.get(), &SystemKeepAliveService::powerEvent, [&](const SystemPowerEvent& e) {
        events.push_back(e);
        log.push_back(e.kind == SystemPowerEventKind::willSleep ? "willSleep" : "didWake");
    });
    const qint64 t0 = clock.epochMs();
    channel->handler("systemWillSleep");
    clock.advance(30 * 60 * 1000);  // half an hour asleep
    channel->handler("systemDidWake");
    channel->handler("somethingElse");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (SystemPowerEvent{SystemPowerEventKind::willSleep, t0}));
    // 30 * 60 * 1000 = 1,800,000 ms on the manual clock, so the stamp is exact.
    EXPECT_EQ(events[1], (SystemPowerEvent{SystemPowerEventKind::didWake, t0 + 1'800'000}));
    // Listeners hear of the wake before the service asks for keep-alive again. Sleep sends no
    // request, and the unknown notice leaves no trace.
    EXPECT_EQ(log, (std::vector<QString>{"willSleep", "didWake", "startKeepAlive"}));
}

TEST_F(KeepAliveTest, LateListenersMissEarlierNoticesAndCloseEndsTheStream)
{
    channel->handler("systemWillSleep");
    int heard = 0;
    QObject::connect(service.get(), &SystemKeepAliveService::powerEvent, [&](const auto&) { ++heard; });
    EXPECT_EQ(heard, 0);
    channel->handler("systemWillSleep");
    EXPECT_EQ(heard, 1);
    service->closeLifecycle();
    // Closing must also take the handler out of the channel, or the host could still call into a
    // closed service.
    EXPECT_FALSE(channel->handler);
}

TEST(LogindKeepAliveChannel, WithoutASystemBusItServesNothingAndNeverFails)
{
    LogindKeepAliveChannel channel;
    auto r = start(channel.invoke("startKeepAlive"));
    // With a bus the answer may need the event loop, so the test waits for it.
    ASSERT_TRUE(spinUntil([&] { return r->done; }));
    EXPECT_FALSE(r->error);
    // Whether a bus exists depends on the machine, so this status is demanded only without one.
    if (!channel.hasBus()) {
        EXPECT_EQ(r->value->status, ChannelReply::Status::notImplemented);
    }
    auto other = start(channel.invoke("somethingElse"));
    // The value is read without waiting, so an unknown method must be answered at once, bus or
    // not.
    EXPECT_EQ(other->value->status, ChannelReply::Status::notImplemented);
}
