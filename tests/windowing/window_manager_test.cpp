/*
 * Drives the window manager service through opening, focusing, updating and closing windows, with
 * a fake toolkit, a fake channel and a manual clock in place of the platform. An open request
 * becomes a registry entry, then a native window, and the entry is attached once the toolkit lists
 * the new view. The tests check three records against each other: the windows the toolkit created,
 * the ordered channel calls, and the registry's entries. Time moves only when a test advances the
 * clock, so waits can be checked to the millisecond.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <QSignalSpy>

#include "common/i18n/translation.h"
#include "windowing_fakes.h"

using namespace morvi;
using namespace morvi::test;
using State = AppWindowLifecycleState;

namespace {

// GoogleTest builds a new fixture object for each test, so the toolkit, channel and manager from
// WindowLayerFixture start fresh and created.front() is the test's own first window.
class ManagerTest : public ::testing::Test, public WindowLayerFixture
{
protected:
    void SetUp() override { Translation::ensureRegistered(); }

    // Minimum and preferred size are the same and the size is fixed, so the resulting constraints
    // are tight.
    static AppWindowOpenRequest dialogRequest(AppWindowSceneType type, QSizeF size, QString key = {})
    {
        AppWindowOpenRequest r(type);
        r.containerType = AppWindowContainerType::modalDialog;
        r.minSize = size;
        r.preferredSize = size;
        r.chrome.fixedSize = true;
        r.chrome.disableMaximizeButton = true;
        r.chrome.showSystemTitleBar = false;
        r.chrome.titleBarColor = QColor(0xFF2E2E2E);
        // An empty key leaves singletonKey unset instead of storing an empty string as a key.
        if (!key.isEmpty())
            r.singletonKey = key;
        return r;
    }

    // Opens a window and advances the clock by 200 ms, enough for the open to finish when the
    // toolkit lists the new view. An error from the open is thrown again, so a test that expects a
    // failure has to start the open itself.
    QString openNow(AppWindowOpenRequest r)
    {
        auto run = start(manager->openWindow(std::move(r)));
        clock.advance(200);
        EXPECT_TRUE(run->done);
        if (run->error)
            std::rethrow_exception(run->error);
        // An open that has not finished has no value; the empty id keeps the test running after
        // the failed expectation.
        return run->value.value_or(QString());
    }
};

} // namespace

TEST_F(ManagerTest, OpensAttachesConfiguresAndActivatesAWindow)
{
    const QString id = openNow(dialogRequest(AppWindowSceneType::settings, {600, 500}));
    ASSERT_EQ(toolkit.created.size(), 1u);
    const auto& native = toolkit.created.front();
    EXPECT_TRUE(native->dialog);
    EXPECT_EQ(native->spec.preferredSize, QSizeF(600, 500));
    EXPECT_EQ(native->spec.constraints, WindowSizeConstraints::tight({600, 500}));
    // The toolkit is asked for a decorated window even though the request turns the system title
    // bar off; that choice travels in the channel's chrome calls.
    EXPECT_EQ(native->spec.decorated, true);
    const auto entry = manager->findWindowById(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->lifecycleState(), State::attached);
    EXPECT_EQ(entry->viewId(), native->viewId);
    // The order matters: the two prepare calls come before the native window exists, so they
    // cannot name its view, while the later calls address it by view id. Configuring and
    // activating each happen twice.
    EXPECT_EQ(channel.methods(),
              (QStringList{"prepareNextWindowSpawnOnParentByViewId", "prepareNextWindowChrome",
                           "configureWindowChromeByViewId", "bindChildWindowToParentByViewId",
                           "centerWindowOnParentByViewId", "configureWindowChromeByViewId",
                           "activateWindowByViewId", "activateWindowByViewId"}));
    // A modal dialog without a parent belongs to the main window.
    EXPECT_EQ(channel.callsOf("bindChildWindowToParentByViewId").front().arguments.value("parentViewId").toLongLong(), 0);
    EXPECT_EQ(native->activations, 0);  // modal dialogs are activated through the channel only
}

TEST_F(ManagerTest, RegularWindowWithAParentOpensOverItAndIsActivatedByTheToolkitToo)
{
    const QString parent = openNow(dialogRequest(AppWindowSceneType::settings, {600, 500}));
    // Drops the calls made for the parent, so the counts below belong to the chart window alone.
    channel.calls.clear();
    AppWindowOpenRequest r(AppWindowSceneType::chart);
    r.parentWindowId = parent;
    r.minSize = QSizeF(920, 620);
    r.preferredSize = QSizeF(1180, 760);
    openNow(r);
    const qint64 parentView = *manager->findWindowById(parent)->viewId();
    const auto spawn = channel.callsOf("prepareNextWindowSpawnOnParentByViewId");
    ASSERT_EQ(spawn.size(), 1u);
    EXPECT_EQ(spawn.front().arguments.value("parentViewId").toLongLong(), parentView);
    EXPECT_EQ(channel.callsOf("centerWindowOnParentByViewId").size(), 1u);
    // A regular window is centred over its parent but not bound to it; binding is seen for the
    // modal dialog in the test above.
    EXPECT_TRUE(channel.callsOf("bindChildWindowToParentByViewId").empty());
    EXPECT_EQ(toolkit.created.back()->activations, 2);  // now and once more after the current step
}

TEST_F(ManagerTest, FailedSpawnOnParentFallsBackToTheCurrentScreen)
{
    // Both calls that need the parent fail, one before creation and one after. Each falls back on
    // its own to the current screen, and the open still succeeds, since openNow would throw
    // otherwise.
    channel.replies["prepareNextWindowSpawnOnParentByViewId"] = ChannelReply::error("ERROR", "no parent");
    channel.replies["centerWindowOnParentByViewId"] = ChannelReply::error("ERROR", "no parent");
    openNow(dialogRequest(AppWindowSceneType::depth, {490, 570}));
    EXPECT_EQ(channel.callsOf("prepareNextWindowSpawnOnCurrentScreen").size(), 1u);
    EXPECT_EQ(channel.callsOf("centerWindowOnCurrentScreen").size(), 1u);
}

TEST_F(ManagerTest, SingletonIsFocusedInsteadOfOpenedTwice)
{
    const QString first = openNow(dialogRequest(AppWindowSceneType::settings, {600, 500}, "settings_window_singleton"));
    channel.calls.clear();
    const QString second = openNow(dialogRequest(AppWindowSceneType::settings, {600, 500}, "settings_window_singleton"));
    // The second open returns the first window's id and creates nothing native; it only activates
    // the existing window, twice as after a fresh open.
    EXPECT_EQ(second, first);
    EXPECT_EQ(toolkit.created.size(), 1u);
    EXPECT_EQ(channel.callsOf("activateWindowByViewId").size(), 2u);
}

TEST_F(ManagerTest, LeftoverSingletonWithoutNativeWindowIsReplaced)
{
    const QString first = openNow(dialogRequest(AppWindowSceneType::depth, {490, 570}, "depth_BTCUSDT_Futures_USDT"));
    // The native side goes away without telling the manager's map: simulate a leftover entry.
    manager->registry().closeWindow(first);
    // Registered directly in the registry, so the manager has no native window for this entry.
    AppWindowOpenRequest leftover = dialogRequest(AppWindowSceneType::depth, {490, 570}, "depth_ETHUSDT_Spot_");
    manager->registry().openWindow(leftover);
    // View 99 is not one the toolkit created. Listing it makes the registry attach the leftover
    // entry, which then looks like an open window.
    manager->registry().syncViews(0, {0, 99});  // attached, but no native window of ours
    ASSERT_EQ(manager->registry().findById(leftover.id)->lifecycleState(), State::attached);
    const QString again = openNow(dialogRequest(AppWindowSceneType::depth, {490, 570}, "depth_ETHUSDT_Spot_"));
    // Focusing the leftover would show nothing, so the same key has to give a new id, and the old
    // entry must be gone.
    EXPECT_NE(again, leftover.id);
    EXPECT_FALSE(manager->findWindowById(leftover.id));
    EXPECT_TRUE(manager->hasManagedWindow(again));
}

TEST_F(ManagerTest, PendingSingletonIsFocusedThroughTheCommandBus)
{
    // New native windows are not listed as views, so no view can take in the pending entry.
    toolkit.listNewViews = false;
    AppWindowOpenRequest r = dialogRequest(AppWindowSceneType::settings, {600, 500}, "settings_window_singleton");
    manager->registry().openWindow(r);  // registered, no native window yet
    std::vector<AppWindowCommand> seen;
    QObject::connect(bus, &AppWindowCommandBus::commandDispatched, [&](const AppWindowCommand& c) { seen.push_back(c); });
    const QString id = openNow(dialogRequest(AppWindowSceneType::settings, {600, 500}, "settings_window_singleton"));
    EXPECT_EQ(id, r.id);
    // With no native window to activate, exactly one command goes out on the bus, addressed to the
    // pending entry.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.front().targetWindowId, r.id);
    EXPECT_TRUE(seen.front().id.startsWith("cmd_"));
}

TEST_F(ManagerTest, FocusingTheMainWindowAsksForTheCurrentWindow)
{
    auto run = startVoid(manager->focusWindow(kMainWindowId));
    EXPECT_TRUE(run->done);
    EXPECT_EQ(channel.methods(), QStringList{"focusCurrentWindow"});
    // An unknown id is ignored: the channel still holds only the one call from above.
    startVoid(manager->focusWindow("unknown"));
    EXPECT_EQ(channel.calls.size(), 1u);
}

TEST_F(ManagerTest, FailedCreationRemovesTheHalfMadeEntryAndReportsTheError)
{
    toolkit.failCreate = [] { throw std::runtime_error("out of windows"); };
    // Started by hand because openNow would throw the creation error again; here it has to stay
    // readable in the run.
    auto run = start(manager->openWindow(AppWindowOpenRequest(AppWindowSceneType::chart)));
    clock.advance(100);
    ASSERT_TRUE(run->done);
    EXPECT_TRUE(run->error);
    EXPECT_EQ(manager->windows().size(), 1u);  // the main window only
    // Without this clean-up the failed entry would stay pending and could be attached to the next
    // view that appears.
    EXPECT_TRUE(manager->pendingWindows().empty());
}

TEST_F(ManagerTest, ToolkitWithoutTheDecoratedOptionGetsTheWindowWithoutIt)
{
    // The fake refuses a spec that carries the decorated option, so the manager has to try again
    // without it. Only the successful attempt is in created, and there the option is unset, not
    // false.
    toolkit.rejectDecorated = true;
    openNow(AppWindowOpenRequest(AppWindowSceneType::chart));
    ASSERT_EQ(toolkit.created.size(), 1u);
    EXPECT_FALSE(toolkit.created.front()->spec.decorated.has_value());
}

TEST_F(ManagerTest, CustomFrameIsRefreshedToTheFinalContentSize)
{
    AppWindowOpenRequest r(AppWindowSceneType::backtest);
    r.minSize = QSizeF(980, 680);
    r.preferredSize = QSizeF(1360, 860);
    r.chrome.showSystemTitleBar = false;
    openNow(r);
    const auto& native = toolkit.created.front();
    // One resize to the preferred 1360 by 860 and a second chrome configuration make up the
    // refresh of a custom frame.
    ASSERT_EQ(native->sizesSet.size(), 1u);
    EXPECT_EQ(native->sizesSet.front(), QSizeF(1360, 860));
    EXPECT_EQ(channel.callsOf("configureWindowChromeByViewId").size(), 2u);

    AppWindowOpenRequest system(AppWindowSceneType::chart);  // system title bar: no refresh
    openNow(system);
    EXPECT_TRUE(toolkit.created.back()->sizesSet.empty());
}

TEST_F(ManagerTest, PreferredSizeAndConstraintRules)
{
    struct Case
    {
        const char* name;
        std::optional<QSizeF> min;
        std::optional<QSizeF> preferred;
        bool fixed;
        QSizeF expectedPreferred;
        std::optional<WindowSizeConstraints> expectedConstraints;
    };
    // Infinity stands for no upper limit on a size that is not fixed.
    const double inf = std::numeric_limits<double>::infinity();
    // Without a preferred size, each side is the larger of the default 1024 by 768 and the
    // minimum: 1500 by 300 gives 1500 by 768. A fixed window takes its minimum directly, so 600 by
    // 500 stays 600 by 500. One positive side is enough for constraints, as 400 by 0 shows, while
    // 0 by 0 gives none.
    const Case cases[] = {
        {"min 400x0, not fixed", QSizeF(400, 0), {}, false, QSizeF(1024, 768), WindowSizeConstraints{400, 0, inf, inf}},
        {"fixed, min only", QSizeF(600, 500), {}, true, QSizeF(600, 500), WindowSizeConstraints::tight({600, 500})},
        {"nothing given", {}, {}, false, QSizeF(1024, 768), std::nullopt},
        {"large min", QSizeF(1500, 300), {}, false, QSizeF(1500, 768), WindowSizeConstraints{1500, 300, inf, inf}},
        {"preferred wins", QSizeF(920, 620), QSizeF(1180, 760), false, QSizeF(1180, 760),
         WindowSizeConstraints{920, 620, inf, inf}},
        {"zero min", QSizeF(0, 0), {}, false, QSizeF(1024, 768), std::nullopt},
    };
    for (const auto& c : cases) {
        AppWindowOpenRequest r(AppWindowSceneType::createOrder);
        r.minSize = c.min;
        r.preferredSize = c.preferred;
        r.chrome.fixedSize = c.fixed;
        const AppWindowEntry e = AppWindowEntry::fromRequest(r);
        EXPECT_EQ(AppWindowManagerService::resolvePreferredSize(e), c.expectedPreferred) << c.name;
        EXPECT_EQ(AppWindowManagerService::buildPreferredConstraints(e), c.expectedConstraints) << c.name;
    }
}

TEST_F(ManagerTest, CloseWithoutDestroyedReportCompletesAfterTheWait)
{
    const QString id = openNow(AppWindowOpenRequest(AppWindowSceneType::chart));
    // Switched off only after the open, so the close below never hears that the window was
    // destroyed and has to run into its time limit.
    toolkit.reportDestroyed = false;
    auto first = startVoid(manager->closeWindow(id));
    // A second close while the first is still waiting joins it: both finish at the same moment.
    auto second = startVoid(manager->closeWindow(id));
    EXPECT_TRUE(toolkit.created.front()->destroyRequested);
    // The wait is 1200 ms. At 1199 the entry must still be there; one more millisecond completes
    // the close and removes it.
    clock.advance(1199);
    EXPECT_FALSE(first->done);
    EXPECT_TRUE(manager->findWindowById(id));
    clock.advance(1);
    EXPECT_TRUE(first->done);
    EXPECT_TRUE(second->done);
    EXPECT_FALSE(manager->findWindowById(id));
    EXPECT_FALSE(manager->hasManagedWindow(id));
}

TEST_F(ManagerTest, ClosedWindowsViewShowsAPlaceholderUntilTheViewGoes)
{
    toolkit.reportDestroyed = false;
    const QString id = openNow(AppWindowOpenRequest(AppWindowSceneType::chart));
    const auto native = toolkit.created.front();
    auto close = startVoid(manager->closeWindow(id));
    native->destroyed = true;
    // The destroyed report completes the close at once, without the clock moving.
    native->delegate.onDestroyed();  // the view is still listed
    EXPECT_TRUE(close->done);
    // The view is still listed and needs something to show, so the registry keeps an idle entry
    // for it in place of the closed window.
    const auto idle = manager->registry().findByViewId(native->viewId);
    ASSERT_TRUE(idle);
    EXPECT_TRUE(idle->canReuseAsPlaceholder());
    toolkit.removeView(native->viewId);
    manager->syncPlatformViews(toolkit.views());
    // Only a sync without the view removes the idle entry.
    EXPECT_FALSE(manager->registry().findByViewId(native->viewId));
}

TEST_F(ManagerTest, MainViewGoneClosesEverySecondaryWindowOnce)
{
    openNow(AppWindowOpenRequest(AppWindowSceneType::chart));
    openNow(AppWindowOpenRequest(AppWindowSceneType::backtest));
    // Without destroyed reports both windows are still managed at the second sync, which is what
    // makes repeating it a real check.
    toolkit.reportDestroyed = false;
    toolkit.removeView(0);
    manager->syncPlatformViews(toolkit.views());
    manager->syncPlatformViews(toolkit.views());
    for (const auto& w : toolkit.created)
        EXPECT_TRUE(w->destroyRequested);
    // A single wait of 1200 ms is enough for both windows, so their closes run side by side; one
    // after the other would need 2400 ms.
    clock.advance(1200);
    EXPECT_TRUE(manager->managedWindowIds().empty());
}

TEST_F(ManagerTest, CloseAllSecondaryWindowsClosesThemInTurn)
{
    openNow(AppWindowOpenRequest(AppWindowSceneType::chart));
    openNow(dialogRequest(AppWindowSceneType::depth, {490, 570}));
    auto run = startVoid(manager->closeAllSecondaryWindows());
    // The toolkit reports destruction here, so both closes finish without advancing the clock.
    EXPECT_TRUE(run->done);
    EXPECT_TRUE(manager->managedWindowIds().empty());
    EXPECT_EQ(manager->windows().size(), 1u);
}

TEST_F(ManagerTest, SystemCloseRequestClosesTheWindow)
{
    const QString id = openNow(AppWindowOpenRequest(AppWindowSceneType::chart));
    toolkit.created.front()->delegate.onCloseRequested();
    EXPECT_FALSE(manager->findWindowById(id));
}

TEST_F(ManagerTest, TitleUpdatesReachTheNativeWindowAndArgumentsStayInTheRegistry)
{
    const QString id = openNow(AppWindowOpenRequest(AppWindowSceneType::chart, "BTCUSDT 15m"));
    manager->updateWindowTitle(id, "BTCUSDT 1h");
    // Arguments are checked in the registry only, whereas the title has to reach the native window
    // as well.
    manager->updateWindowArguments(id, {{"interval", "1h"}});
    EXPECT_EQ(toolkit.created.front()->title, QStringLiteral("BTCUSDT 1h"));
    EXPECT_EQ(manager->findWindowById(id)->title(), QStringLiteral("BTCUSDT 1h"));
    EXPECT_EQ(manager->findWindowById(id)->arguments().value("interval").toString(), QStringLiteral("1h"));
}

TEST_F(ManagerTest, ViewEntryResolutionPrefersTheManagedWindowOverAnIdleEntry)
{
    toolkit.listNewViews = false;
    auto run = start(manager->openWindow(AppWindowOpenRequest(AppWindowSceneType::chart)));
    // The native window already exists before the clock moves; the open is still waiting for its
    // view to be listed.
    const auto native = toolkit.created.front();
    // The view shows up first as an idle view while two windows are pending elsewhere.
    manager->registry().openWindow(AppWindowOpenRequest(AppWindowSceneType::debug));
    manager->registry().syncViews(0, {0});
    // The id matches no pending window, so the view ends up with an idle entry instead of one of
    // the two waiting ones.
    manager->registry().attachPendingWindowToView(native->viewId, "none");
    manager->registry().syncViews(0, {0});
    // Now the toolkit lists the view, and advancing the clock lets the waiting open find it.
    toolkit.currentViews.push_back({native->viewId, QSizeF(100, 100)});
    clock.advance(200);
    ASSERT_TRUE(run->done);
    const auto e = manager->resolveWindowEntryForViewId(native->viewId);
    ASSERT_TRUE(e);
    // Both the idle entry and the managed window could claim this view; the managed one has to
    // win.
    EXPECT_EQ(e->id(), *run->value);
}

TEST_F(ManagerTest, PrimaryViewIsTheLargestWhenTheMainWindowHasNone)
{
    ServiceRegistry::instance().reset();
    AppWindowCommandBus b;
    AppWindowSceneFactory f;
    AppWindowManagerService m(b, f);
    m.setToolkit(&toolkit);
    // The areas are 10000, 120000 and 120000. Views 2 and 5 tie, and view 2, which comes first in
    // the list, becomes the main window's view.
    m.syncPlatformViews({{3, QSizeF(100, 100)}, {2, QSizeF(400, 300)}, {5, QSizeF(300, 400)}});
    EXPECT_EQ(m.findWindowById(kMainWindowId)->viewId(), 2);
    // A new manager is needed because the main window of the first one already has a view.
    AppWindowManagerService m2(b, f);
    m2.setToolkit(&toolkit);
    // With no size known for either view, area cannot decide, so view 0 is taken although it is
    // listed second.
    m2.syncPlatformViews({{3, QSizeF(0, 0)}, {0, QSizeF(0, 0)}});
    EXPECT_EQ(m2.findWindowById(kMainWindowId)->viewId(), 0);  // the implicit view
}
