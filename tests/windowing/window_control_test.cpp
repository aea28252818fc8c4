/*
 * Runs the window control calls against a fake channel that records each call and answers with
 * prepared replies, then checks which methods were called, with which arguments, and how replies
 * and errors reach the caller. The fixture installs the channel before each test and removes it
 * afterwards, and two helpers unwrap the coroutine results. The title bar double-click tracker is
 * tested separately with a manually advanced clock.
 */
#include <gtest/gtest.h>

#include "windowing/services/title_bar_double_click_tracker.h"
#include "windowing_fakes.h"

using namespace morvi;
using namespace morvi::test;

namespace {

class ChannelTest : public ::testing::Test
{
protected:
    void SetUp() override { WindowControlService::setChannel(&channel); }
    // The service holds a pointer to a member of this fixture, so it is cleared before the fixture
    // is destroyed.
    void TearDown() override { WindowControlService::setChannel(nullptr); }
    FakeWindowChannel channel;
};

// For tasks that finish within start(): nothing here drives an event loop or a clock, and the
// value is read at once. A stored error is thrown again so that tests can expect it like an
// ordinary exception.
bool awaitBool(QCoro::Task<bool> t)
{
    auto r = start(std::move(t));
    if (r->error)
        std::rethrow_exception(r->error);
    return *r->value;
}

void awaitVoid(QCoro::Task<void> t)
{
    auto r = startVoid(std::move(t));
    if (r->error)
        std::rethrow_exception(r->error);
}

} // namespace

TEST_F(ChannelTest, BooleanQueriesAnswerFalseUnlessTheHostSaysTrue)
{
    // A null answer, an unimplemented method and a gone window all collapse to false; only an
    // explicit true counts as true.
    const struct
    {
        const char* name;
        ChannelReply reply;
        bool expected;
    } cases[] = {
        {"null answer", ChannelReply::ok(), false},
        {"not implemented", ChannelReply::notImplemented(), false},
        {"window gone", ChannelReply::error("UNAVAILABLE"), false},
        {"true", ChannelReply::ok(true), true},
        {"false", ChannelReply::ok(false), false},
    };
    for (const auto& c : cases) {
        channel.replies["isWindowMaximizedByViewId"] = c.reply;
        EXPECT_EQ(awaitBool(WindowControlService::isWindowMaximizedByViewId(4)), c.expected) << c.name;
    }
    EXPECT_EQ(channel.calls.back().arguments.value("targetViewId").toLongLong(), 4);
}

TEST_F(ChannelTest, ToggleMaximisedRestoresOrMaximisesTheAddressedWindow)
{
    // Each methods list holds the state query followed by the action. Without a view id, the calls
    // for the current window are used instead.
    const struct
    {
        const char* name;
        std::optional<qint64> viewId;
        bool maximized;
        QStringList methods;
    } cases[] = {
        {"view, maximised", 7, true, {"isWindowMaximizedByViewId", "unmaximizeWindowByViewId"}},
        {"view, normal", 7, false, {"isWindowMaximizedByViewId", "maximizeWindowByViewId"}},
        {"main, maximised", std::nullopt, true, {"isCurrentWindowMaximized", "unmaximizeCurrentWindow"}},
        {"main, normal", std::nullopt, false, {"isCurrentWindowMaximized", "maximizeCurrentWindow"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake channel is shared by all cases, so old calls must go before the recorded
        // methods are compared.
        channel.calls.clear();
        channel.replies["isWindowMaximizedByViewId"] = ChannelReply::ok(c.maximized);
        channel.replies["isCurrentWindowMaximized"] = ChannelReply::ok(c.maximized);
        EXPECT_EQ(awaitBool(WindowControlService::isWindowMaximized(c.viewId)), c.maximized);
        // The result is the state found before the toggle: a maximised window gives true although
        // it is being restored.
        EXPECT_EQ(awaitBool(WindowControlService::toggleWindowMaximized(c.viewId)), c.maximized);
        // The plain query above adds one call before the toggle's own two, so view 7 when
        // maximised records query, query, unmaximise.
        EXPECT_EQ(channel.methods(), QStringList{c.methods.first()} + c.methods);
        if (c.viewId) {
            EXPECT_EQ(channel.calls.back().arguments.value("targetViewId").toLongLong(), *c.viewId);
        }
    }
}

TEST_F(ChannelTest, VoidCallsSwallowMissingHostAndGoneWindowsOnly)
{
    channel.replies["maximizeWindowByViewId"] = ChannelReply::error("UNAVAILABLE", "closed");
    EXPECT_NO_THROW(awaitVoid(WindowControlService::maximizeWindowByViewId(9)));
    channel.replies["maximizeWindowByViewId"] = ChannelReply::notImplemented();
    EXPECT_NO_THROW(awaitVoid(WindowControlService::maximizeWindowByViewId(9)));
    channel.replies["maximizeWindowByViewId"] = ChannelReply::error("ERROR", "boom");
    // A try block is used instead of EXPECT_THROW so that the error code can be checked too. FAIL
    // does not throw here, so the catch cannot hide it.
    try {
        awaitVoid(WindowControlService::maximizeWindowByViewId(9));
        FAIL() << "expected a channel error";
    } catch (const ChannelError& e) {
        EXPECT_EQ(e.code(), QStringLiteral("ERROR"));
    }
    channel.replies["isCurrentWindowMaximized"] = ChannelReply::error("ERROR", "boom");
    // Boolean queries pass this error on as well; they do not turn it into false.
    EXPECT_THROW(awaitBool(WindowControlService::isCurrentWindowMaximized()), ChannelError);
}

TEST_F(ChannelTest, WithoutAChannelEveryCallCompletes)
{
    WindowControlService::setChannel(nullptr);
    EXPECT_NO_THROW(awaitVoid(WindowFocusService::focusCurrentWindow()));
    EXPECT_FALSE(awaitBool(WindowControlService::isCurrentWindowMaximized()));
}

TEST_F(ChannelTest, FrameOptionsCarryTheFlagsAndRoundedSizeHints)
{
    AppWindowChromeConfig chrome;
    chrome.fixedSize = true;
    chrome.showSystemTitleBar = false;
    chrome.darkWindowTitleBar = true;  // never sent as true
    // Sizes are rounded to whole numbers: 400.5 becomes 401 and 441.49 becomes 441. With no
    // minimum size given, the two minimum keys are left out entirely.
    awaitVoid(WindowControlService::prepareNextWindowChrome({chrome, QSizeF(400.5, 441.49), std::nullopt}));
    const QVariantMap a = channel.calls.back().arguments;
    EXPECT_EQ(a.value("fixedSize"), true);
    EXPECT_EQ(a.value("showSystemTitleBar"), false);
    EXPECT_EQ(a.value("darkWindowTitleBar"), false);
    EXPECT_EQ(a.value("preferredWidth").toInt(), 401);
    EXPECT_EQ(a.value("preferredHeight").toInt(), 441);
    EXPECT_FALSE(a.contains("minWidth"));
    EXPECT_FALSE(a.contains("minHeight"));

    // A given minimum is sent even where it is zero: 599.5 by 0 arrives as 600 and 0, which
    // differs from leaving the keys out.
    awaitVoid(WindowControlService::configureWindowChromeByViewId(3, {chrome, QSizeF(600, 500), QSizeF(599.5, 0)}));
    const QVariantMap b = channel.calls.back().arguments;
    EXPECT_EQ(b.value("targetViewId").toLongLong(), 3);
    EXPECT_EQ(b.value("minWidth").toInt(), 600);
    EXPECT_EQ(b.value("minHeight").toInt(), 0);
}

TEST_F(ChannelTest, DragAndBindCallsCarryTheirArguments)
{
    awaitVoid(WindowControlService::startWindowDragByViewId(2, 10.5, 20.25));
    EXPECT_EQ(channel.calls.back().arguments.value("globalX").toDouble(), 10.5);
    EXPECT_EQ(channel.calls.back().arguments.value("globalY").toDouble(), 20.25);
    awaitVoid(WindowControlService::bindChildWindowToParentByViewId(5, 0));
    // The whole map is compared, so an extra key would fail too. Parent 0 is a real view id and
    // has to be sent.
    EXPECT_EQ(channel.calls.back().arguments,
              (QVariantMap{{"childViewId", qint64(5)}, {"parentViewId", qint64(0)}}));
}

TEST(TitleBarDoubleClickTracker, PairsPressesWithin420MsAnd8Pixels)
{
    ManualClock clock;
    // The clock is a local object, so the global pointer is cleared at the end of the test before
    // it goes away.
    Clock::setInstance(&clock);
    TitleBarDoubleClickTracker t;
    EXPECT_FALSE(t.isDoubleClick(true, false, {10, 10}));
    clock.advance(400);
    // Moving from 10,10 to 13,14 is 3 across and 4 down, a distance of 5, and 400 ms have passed,
    // so both limits hold.
    EXPECT_TRUE(t.isDoubleClick(true, false, {13, 14}));
    EXPECT_FALSE(t.isDoubleClick(true, false, {13, 14}));  // a third press starts a new pair
    clock.advance(500);
    EXPECT_FALSE(t.isDoubleClick(true, false, {13, 14}));  // too late
    clock.advance(100);
    // The press moves 17 pixels sideways after only 100 ms, so distance alone rules it out.
    EXPECT_FALSE(t.isDoubleClick(true, false, {30, 14}));  // too far
    clock.advance(100);
    EXPECT_FALSE(t.isDoubleClick(true, true, {30, 14}));   // on a button: resets
    clock.advance(100);
    // Same place and only 100 ms later, yet no pair, because the press on a button cleared the
    // earlier one.
    EXPECT_FALSE(t.isDoubleClick(true, false, {30, 14}));
    clock.advance(100);
    EXPECT_FALSE(t.isDoubleClick(false, false, {30, 14}));  // secondary button
    clock.advance(100);
    // The previous primary press was 200 ms ago at the same point; it does not pair, so the
    // secondary press in between must have reset the tracker.
    EXPECT_FALSE(t.isDoubleClick(true, false, {30, 14}));
    Clock::setInstance(nullptr);
}
