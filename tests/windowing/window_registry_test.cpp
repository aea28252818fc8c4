/*
 * Feeds lists of view ids to the window registry and checks which window ends up on which view.
 * syncViews gets the primary view's id and the full list of views present, so a view is lost by
 * leaving it out of the next list. Windows start pending, become attached when a view is found,
 * and turn detached when that view goes. Most tests sync view 1 first so that the main window
 * holds it before others are opened. Counts of the changed signal show whether a call altered
 * anything.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "common/i18n/translation.h"
#include "windowing/services/app_window_registry.h"

using namespace morvi;
using State = AppWindowLifecycleState;

namespace {

class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override { Translation::ensureRegistered(); }

    // Leaves the request's own singleton key alone when key is null; an empty but non-null string
    // would be set. The returned entry is a snapshot, so later state has to be looked up again by
    // id.
    AppWindowEntry open(AppWindowSceneType type = AppWindowSceneType::chart, QString key = {})
    {
        AppWindowOpenRequest r(type);
        if (!key.isNull())
            r.singletonKey = key;
        return registry.openWindow(r);
    }
    // Needs an id the registry knows, since the lookup result is dereferenced unchecked.
    State stateOf(const QString& id) const { return registry.findById(id)->lifecycleState(); }

    AppWindowRegistry registry;
};

} // namespace

TEST_F(RegistryTest, EmptyViewListChangesNothing)
{
    QSignalSpy spy(&registry, &AppWindowRegistry::changed);
    // Primary view 1 is named but not listed, so not even the main window is created.
    registry.syncViews(1, {});
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(registry.windows().empty());
}

TEST_F(RegistryTest, FirstSyncCreatesTheMainWindowOnceOnly)
{
    QSignalSpy spy(&registry, &AppWindowRegistry::changed);
    registry.syncViews(1, {1});
    ASSERT_EQ(spy.count(), 1);
    const auto main = registry.findById(kMainWindowId);
    ASSERT_TRUE(main);
    EXPECT_EQ(main->viewId(), 1);
    EXPECT_EQ(main->lifecycleState(), State::attached);
    // Repeating the same list must stay silent; the count is still the 1 from creation.
    registry.syncViews(1, {1});
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(RegistryTest, PendingWindowWaitsForAViewThenTakesTheNextNewOne)
{
    registry.syncViews(1, {1});
    const auto chart = open();
    const auto depth = open(AppWindowSceneType::depth);
    EXPECT_EQ(stateOf(chart.id()), State::pending);
    ASSERT_EQ(registry.pendingWindows().size(), 2u);
    // One new view for two waiting windows: 7 goes to chart, which was opened first, and depth
    // keeps waiting.
    registry.syncViews(1, {1, 7});
    EXPECT_EQ(stateOf(chart.id()), State::attached);
    EXPECT_EQ(registry.findByViewId(7)->id(), chart.id());
    ASSERT_EQ(registry.pendingWindowIds().size(), 1u);
    EXPECT_EQ(registry.pendingWindowIds().front(), depth.id());
}

TEST_F(RegistryTest, NewViewWithoutWindowsBecomesAnIdleView)
{
    // View 5 is not the primary one and no window is waiting, so it gets an entry named after its
    // id.
    registry.syncViews(1, {1, 5});
    const auto idle = registry.findByViewId(5);
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->id(), QStringLiteral("placeholder_5"));
    EXPECT_TRUE(idle->canReuseAsPlaceholder());
}

TEST_F(RegistryTest, ClosingAnAttachedWindowLeavesAPlaceholderThatGoesWithItsView)
{
    registry.syncViews(1, {1});
    const auto chart = open();
    registry.syncViews(1, {1, 4});
    registry.closeWindow(chart.id());
    EXPECT_FALSE(registry.findById(chart.id()));
    EXPECT_EQ(registry.findByViewId(4)->id(), QStringLiteral("placeholder_4"));
    // A placeholder is dropped with its view, where a real window would be kept as detached. That
    // leaves the main window alone.
    registry.syncViews(1, {1});
    EXPECT_FALSE(registry.findById(QStringLiteral("placeholder_4")));
    EXPECT_EQ(registry.windows().size(), 1u);
}

TEST_F(RegistryTest, DetachedWindowComesBackToItsOwnViewEvenWhileOthersArePending)
{
    registry.syncViews(1, {1});
    const auto chart = open();
    registry.syncViews(1, {1, 4});
    registry.syncViews(1, {1});
    EXPECT_EQ(stateOf(chart.id()), State::detached);
    // The old view id survives detaching; it is what lets the window be matched when view 4
    // returns.
    EXPECT_EQ(registry.findById(chart.id())->viewId(), 4);
    const auto depth = open(AppWindowSceneType::depth);
    // A returning view goes to its former window before the pending queue is served, so depth does
    // not get view 4.
    registry.syncViews(1, {1, 4});
    EXPECT_EQ(registry.findByViewId(4)->id(), chart.id());
    EXPECT_EQ(stateOf(chart.id()), State::attached);
    EXPECT_EQ(stateOf(depth.id()), State::pending);
}

TEST_F(RegistryTest, DetachedWindowTakesARenumberedViewWhenNothingIsPending)
{
    registry.syncViews(1, {1});
    const auto older = open();
    registry.syncViews(1, {1, 4});
    const auto newer = open();
    // The later window gets the smaller view id, 3 against 4, so opening order and view order
    // disagree and the check below can tell which one decides.
    registry.syncViews(1, {1, 4, 3});
    registry.syncViews(1, {1});
    // Smallest old view id first: the window that had view 3.
    registry.syncViews(1, {1, 9});
    EXPECT_EQ(registry.findByViewId(9)->id(), newer.id());
    EXPECT_EQ(stateOf(older.id()), State::detached);
}

TEST_F(RegistryTest, AttachPendingTakesOverAnIdleView)
{
    registry.syncViews(1, {1, 2});
    const auto chart = open();
    ASSERT_TRUE(registry.attachPendingWindowToView(2, chart.id()));  // takes over the idle view
    EXPECT_FALSE(registry.findById(QStringLiteral("placeholder_2")));
    // After the takeover view 2 carries a real window, so losing the view detaches it instead of
    // removing it.
    registry.syncViews(1, {1});
    EXPECT_EQ(stateOf(chart.id()), State::detached);
}

TEST_F(RegistryTest, AttachPendingRefusesAViewShowingARealWindow)
{
    registry.syncViews(1, {1});
    const auto first = open();
    registry.syncViews(1, {1, 2});
    const auto second = open();
    QSignalSpy spy(&registry, &AppWindowRegistry::changed);
    // Two refusals: second is pending but view 2 already shows first, and the main window may not
    // take that view either. Neither may emit a signal.
    EXPECT_FALSE(registry.attachPendingWindowToView(2, second.id()));
    EXPECT_FALSE(registry.attachPendingWindowToView(2, kMainWindowId));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(registry.findByViewId(2)->id(), first.id());
    EXPECT_EQ(stateOf(second.id()), State::pending);
}

TEST_F(RegistryTest, ReattachMovesAWindowOntoAnIdleViewOnly)
{
    registry.syncViews(1, {1});
    const auto a = open();
    registry.syncViews(1, {1, 2});
    registry.syncViews(1, {1, 2, 3});  // view 3 idle
    EXPECT_TRUE(registry.reattachWindowToView(3, a.id()));
    EXPECT_EQ(registry.findByViewId(3)->id(), a.id());
    // The view left behind gets no placeholder from the move itself.
    EXPECT_FALSE(registry.findByViewId(2));
    EXPECT_FALSE(registry.reattachWindowToView(3, a.id()));  // nothing to do
    const auto pending = open();
    // View 2 is free here, yet a window that has not been attached before is refused;
    // attachPendingWindowToView is the call for pending ones.
    EXPECT_FALSE(registry.reattachWindowToView(2, pending.id()));
}

TEST_F(RegistryTest, MainWindowCannotBeClosedAndSingletonsAreReturnedSilently)
{
    registry.syncViews(1, {1});
    registry.closeWindow(kMainWindowId);
    EXPECT_TRUE(registry.findById(kMainWindowId));
    const auto first = open(AppWindowSceneType::settings, QStringLiteral("settings_window_singleton"));
    QSignalSpy spy(&registry, &AppWindowRegistry::changed);
    // The key is trimmed before it is compared, so the padded spelling finds the first window. The
    // spy starts after that window was opened and therefore expects no signal.
    const auto again = open(AppWindowSceneType::settings, QStringLiteral(" settings_window_singleton "));
    EXPECT_EQ(again.id(), first.id());
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(RegistryTest, MainWindowMovesToANewPrimaryView)
{
    registry.syncViews(1, {1});
    // The primary id changes in the same sync that drops view 1. The main window must follow to
    // view 2, without being detached or leaving a second mapping behind.
    registry.syncViews(2, {2});
    const auto main = registry.findById(kMainWindowId);
    EXPECT_EQ(main->viewId(), 2);
    EXPECT_EQ(main->lifecycleState(), State::attached);
    EXPECT_EQ(registry.viewMapping().size(), 1u);
}

TEST_F(RegistryTest, TitleAndArgumentUpdatesReplaceTheEntry)
{
    registry.syncViews(1, {1});
    const auto chart = open();
    QSignalSpy spy(&registry, &AppWindowRegistry::changed);
    registry.updateWindowTitle(chart.id(), QStringLiteral("ETHUSDT 1h"));
    registry.updateWindowArguments(chart.id(), {{QStringLiteral("interval"), QStringLiteral("1h")}});
    // An unknown id is ignored without a signal, hence two signals for three calls.
    registry.updateWindowTitle(QStringLiteral("nope"), QStringLiteral("x"));
    EXPECT_EQ(spy.count(), 2);
    // Read again, because chart still holds the title and arguments from when it was opened.
    const auto now = registry.findById(chart.id());
    EXPECT_EQ(now->title(), QStringLiteral("ETHUSDT 1h"));
    EXPECT_EQ(now->arguments().value(QStringLiteral("interval")).toString(), QStringLiteral("1h"));
}
