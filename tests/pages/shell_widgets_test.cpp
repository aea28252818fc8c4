/*
 * Runs the whole shell in a shown window and checks how its widgets react to presses, passing time
 * and changed data. The fixture puts a MyApp into a MainWindow on top of the services from
 * ShellFixture. Tests act through mouse events, the controller, the MainShellLinks callbacks or
 * the service values, and read the outcome back from the widgets. Queued work is let through with
 * settle(), and flush() is used where a closed widget is deleted later. Several tests also save
 * pictures of the window or its parts.
 */
#include <gtest/gtest.h>
#include <algorithm>

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/app_checkbox.h"
#include "common/widgets/app_dropdown.h"
#include "common/widgets/app_dialog.h"
#include "common/widgets/hover_auto_scroll.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/overlay_dialog.h"
#include "common/widgets/text_widget.h"
#include "pages/analysis/analysis_page.h"
#include "pages/main/app_bar_widgets.h"
#include "pages/main/footer_widgets.h"
#include "pages/main/left_bar.h"
#include "pages/main/main_controller.h"
#include "pages/main/main_page.h"
#include "pages/main/main_window.h"
#include "pages/main/message_panel.h"
#include "pages/main/my_app.h"
#include "windowing/widgets/app_shortcut_host.h"
#include "pages_test_support.h"
#include "support/async_wait.h"

using namespace morvi;
using morvi::test::savePng;

namespace {

class ShellWidgetsTest : public morvi::test::ShellFixture
{
protected:
    void SetUp() override
    {
        // The services and the clock have to exist before the window, because the shell reads them
        // while it is being built.
        ShellFixture::SetUp();
        window = new MainWindow;
        app = new MyApp;
        window->setContent(app);
        window->resize(1330, 748);
        window->show();
        settle();
        // Looked up after the first settle(), once the shell is up. The registry holds the object;
        // this pointer must not outlive the base TearDown().
        controller = &morvi::find<MainController>();
    }
    void TearDown() override
    {
        // Dialogs left open by a test are popped while the window they belong to still exists.
        for (OverlayDialogRoute* route : OverlayDialogRoute::routesOf(window))
            route->pop();
        delete window;
        // Runs pending widget deletions before the base class takes the services away, so that no
        // widget is destroyed after the objects it may refer to.
        flush();
        ShellFixture::TearDown();
    }
    // Asked from the app at each call instead of being stored, so a test does not hold on to an
    // old page.
    MainPage* page() const { return app->mainPage(); }
    AppBarWidgets* bar() const { return page()->appBar(); }
    static QPoint centreOf(QWidget* w) { return QPoint(w->width() / 2, w->height() / 2); }
    // Sends press and release straight to the widget and then lets the reaction finish. The widget
    // is used again for the release, so the press itself may schedule its deletion but not destroy
    // it at once.
    void press(QWidget* w)
    {
        QTest::mousePress(w, Qt::LeftButton, {}, centreOf(w));
        QTest::mouseRelease(w, Qt::LeftButton, {}, centreOf(w));
        settle();
    }

    MainWindow* window = nullptr;
    MyApp* app = nullptr;
    MainController* controller = nullptr;
};

} // namespace

TEST_F(ShellWidgetsTest, TheShellIsWrappedInTheGlobalShortcutHostOnTheInitialRoute)
{
    ASSERT_NE(app->shortcutHost(), nullptr);
    // Asserted, not just expected, because first() below must not be called on an empty list.
    ASSERT_EQ(app->shortcutHost()->scopes().size(), 1);
    EXPECT_EQ(app->shortcutHost()->scopes().first(), ShortcutScopes::global());
    EXPECT_EQ(app->currentRoute(), QStringLiteral("/home"));
    EXPECT_EQ(controller->activeNavIndex(), 0);
    EXPECT_EQ(page()->shownTabIndex(), 0);
    EXPECT_EQ(bar()->height(), 43);
    EXPECT_EQ(page()->leftBar()->width(), 48);
    EXPECT_EQ(page()->footer()->height(), 29);
}

TEST_F(ShellWidgetsTest, LeftBarSwitchesTabsAndKeepsBuiltPagesAlive)
{
    LeftBar* left = page()->leftBar();
    EXPECT_TRUE(left->button(0)->isActive());
    // Remembered so that the pointer can be compared after the tab has been left and entered
    // again.
    QWidget* home = page()->tabPage(0);
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(page()->tabPage(3), nullptr);  // built on first show

    // A press has to arrive in three places: the controller's index, the page shown, and the look
    // of the old and the new button.
    press(left->button(3));
    EXPECT_EQ(controller->activeNavIndex(), 3);
    EXPECT_EQ(page()->shownTabIndex(), 3);
    EXPECT_TRUE(left->button(3)->isActive());
    EXPECT_TRUE(left->button(3)->activeIndicator()->isVisible());
    EXPECT_FALSE(left->button(0)->activeIndicator()->isVisible());
    EXPECT_EQ(left->button(3)->icon()->color(), QColor::fromRgba(0xFFFF5714));
    EXPECT_EQ(left->button(0)->icon()->color(), QColor::fromRgba(0xFF808080));

    press(left->button(0));
    EXPECT_EQ(page()->tabPage(0), home);  // the same page, not rebuilt

    // Index 5 can be reached by route but has no button in the left bar, whose buttons run from 0
    // to 4, so none of them may stay active.
    app->navigateTo(QStringLiteral("/analysis"));
    EXPECT_EQ(page()->shownTabIndex(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(left->button(i)->isActive()) << i;
    auto* analysis = qobject_cast<AnalysisPage*>(page()->tabPage(5));
    ASSERT_NE(analysis, nullptr);
    EXPECT_TRUE(analysis->hello()->shownTitle().isEmpty());
    savePng(window, QStringLiteral("main_window_analysis_tab"));
}

TEST_F(ShellWidgetsTest, MissingTabPagesShowTheirTitleAndInstalledPagesAreUsed)
{
    // No page is installed for tab 0 in this test, so a text with the tab's name stands in its
    // place.
    auto* placeholder = page()->tabPage(0)->findChild<TextWidget*>();
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->shownText(), QStringLiteral("Trade"));
    // Installed before tab 1 is first shown. A page is built once and then kept, so a factory set
    // after that would come too late for this window.
    MainShellLinks::instance().tabPages[1] = [] {
        auto* w = new QWidget;
        w->setObjectName(QStringLiteral("insights_page"));
        return w;
    };
    controller->setActiveNavIndex(1);
    settle();
    EXPECT_EQ(page()->tabPage(1)->objectName(), QStringLiteral("insights_page"));
}

TEST_F(ShellWidgetsTest, LeftBarTooltipShowsAfter300Ms)
{
    LeftBar* left = page()->leftBar();
    LeftBarTooltip* first = left->button(0)->tooltip();
    LeftBarTooltip* second = left->button(1)->tooltip();
    // 200 ms, removal, then 200 ms more: 400 ms have passed since the start, beyond the 300 ms
    // delay, so the tooltip stays hidden only if removal also cancels the pending timer.
    first->scheduleTooltip();
    clock.advance(200);
    first->removeTooltip();  // the pointer left
    clock.advance(200);
    EXPECT_FALSE(first->isShown());

    first->scheduleTooltip();
    clock.advance(300);
    ASSERT_TRUE(first->isShown());
    EXPECT_EQ(first->bubble()->label(), QStringLiteral("Trade"));
    const QRect button = PopupPanel::rectInRoot(left->button(0));
    // QRect::right() is the last pixel inside the rectangle, so 1 is added to get the edge. With
    // the 6 on the other side, the bubble's widget starts 8 - 6 = 2 to the right of the button.
    EXPECT_EQ(first->bubble()->geometry().left() + 6, button.right() + 1 + 8);
    // The bubble must not take mouse events, or it could come between the pointer and what lies
    // under it.
    EXPECT_TRUE(first->bubble()->testAttribute(Qt::WA_TransparentForMouseEvents));
    savePng(window, QStringLiteral("left_bar_tooltip"));

    // Straight to the next button: the first goes, the next label follows 300 ms later.
    first->removeTooltip();
    second->scheduleTooltip();
    EXPECT_FALSE(first->isShown());
    // 299 ms and then 1 ms pin the delay exactly. The second button starts its own 300 ms and
    // gains nothing from the tooltip that was open before it.
    clock.advance(299);
    EXPECT_FALSE(second->isShown());
    clock.advance(1);
    ASSERT_TRUE(second->isShown());
    EXPECT_EQ(second->bubble()->label(), QStringLiteral("Insights"));
}

TEST_F(ShellWidgetsTest, LeftBarScrollsInAShortWindow)
{
    LeftBar left;
    left.resize(48, 200);
    left.show();
    settle();
    // The buttons keep their height instead of being squeezed: 0 to 4 at 48 each need 5 x 48 =
    // 240, more than the 200 available, so the scroll bar gets a range.
    EXPECT_EQ(left.button(4)->height(), 48);
    EXPECT_GT(left.scrollArea()->verticalScrollBar()->maximum(), 0);
}

TEST_F(ShellWidgetsTest, MessageBadgeFollowsTheUnreadCount)
{
    struct Case
    {
        int unread;
        const char* text;
    };
    // 99 is the last count shown exactly.
    const Case cases[] = {{7, "7"}, {99, "99"}, {100, "99+"}};
    for (const Case& c : cases)
        EXPECT_EQ(AppBarWidgets::badgeText(c.unread), QLatin1String(c.text));
    EXPECT_FALSE(bar()->messageBadge()->isVisible());
    // Numbered titles keep the seven records apart, since raise() uses the title as dedupe key.
    for (int i = 0; i < 7; ++i)
        raise(QStringLiteral("Order %1").arg(i), AppNotificationLevel::info);
    settle();
    ASSERT_TRUE(bar()->messageBadge()->isVisible());
    EXPECT_EQ(bar()->badgeLabel()->shownText(), QStringLiteral("7"));
    const QRect button = bar()->messageButton()->geometry();
    // The badge sticks out by 4 above and to the right of the button. geometry() is relative to
    // the parent, so this comparison relies on both widgets sharing one coordinate origin.
    EXPECT_EQ(bar()->messageBadge()->geometry().top(), button.top() - 4);
    EXPECT_EQ(bar()->messageBadge()->geometry().right(), button.right() + 4);
    savePng(bar(), QStringLiteral("app_bar_badge"));
    notifications->markAllRead();
    settle();
    EXPECT_FALSE(bar()->messageBadge()->isVisible());
}

TEST_F(ShellWidgetsTest, MessagePanelHeaderAndListFollowTheRecords)
{
    press(bar()->messageButton());
    MessagePanel* panel = bar()->messagePanel();
    ASSERT_NE(panel, nullptr);
    // Header parts that have nothing to act on do not exist, so their getters return null rather
    // than a hidden widget.
    EXPECT_EQ(panel->unreadPill(), nullptr);
    EXPECT_EQ(panel->markAllReadAction(), nullptr);
    EXPECT_EQ(panel->clearAction(), nullptr);
    ASSERT_NE(panel->emptyText(), nullptr);
    EXPECT_EQ(panel->emptyText()->shownText(), QStringLiteral("No content"));
    EXPECT_EQ(panel->size(), QSize(350, 360));
    savePng(window, QStringLiteral("message_panel_empty"));

    // The panel stays open while these arrive, so its list and header have to follow the service
    // and not just be filled on opening. The second record has no source, and with the newest
    // first it sits in the middle, at index 1.
    raise(QStringLiteral("Position opened BTCUSDT"), AppNotificationLevel::success, QStringLiteral("Binance · main"));
    raise(QStringLiteral("Price alert ETHUSDT"), AppNotificationLevel::warning);
    raise(QStringLiteral("Order rejected"), AppNotificationLevel::error, QStringLiteral("OKX"));
    settle();
    ASSERT_EQ(panel->items().size(), 3);
    EXPECT_EQ(panel->items().first()->record().title, QStringLiteral("Order rejected"));  // newest first
    ASSERT_NE(panel->unreadPill(), nullptr);
    EXPECT_EQ(panel->unreadPill()->shownText(), QStringLiteral("Unread messages 3"));
    EXPECT_NE(panel->markAllReadAction(), nullptr);
    EXPECT_FALSE(panel->items().at(1)->hasSourceLine());
    EXPECT_TRUE(panel->items().at(0)->hasSourceLine());
    savePng(window, QStringLiteral("message_panel_records"));

    // Marking as read keeps the three records and removes the highlight, the unread pill and the
    // action itself. Pointers to header parts are fetched again after each step, because the
    // header changes with the records.
    press(panel->markAllReadAction());
    ASSERT_EQ(panel->items().size(), 3);
    for (NotificationRecordItem* item : panel->items())
        EXPECT_FALSE(item->isHighlighted());
    EXPECT_EQ(panel->unreadPill(), nullptr);
    EXPECT_EQ(panel->markAllReadAction(), nullptr);
    ASSERT_NE(panel->clearAction(), nullptr);
    EXPECT_FALSE(bar()->messageBadge()->isVisible());

    // Clearing empties the service's own list, not just the view, and the empty text comes back.
    press(panel->clearAction());
    EXPECT_TRUE(notifications->records.isEmpty());
    EXPECT_NE(panel->emptyText(), nullptr);
}

TEST_F(ShellWidgetsTest, TappingARecordMarksItReadAndOpensItsDetail)
{
    raise(QStringLiteral("First"), AppNotificationLevel::info);
    // The returned record is kept because its id tells whether the first item in the panel is the
    // one raised last.
    const AppNotificationRecord second = raise(QStringLiteral("Second"), AppNotificationLevel::error);
    settle();
    press(bar()->messageButton());
    NotificationRecordItem* item = bar()->messagePanel()->items().first();
    ASSERT_EQ(item->record().id, second.id);
    press(item);
    // The tap closes the dropdown, and its deletion is only carried out here, so the null check
    // comes after it.
    flush();
    EXPECT_EQ(bar()->messageDropdown(), nullptr);
    // Two records were raised and one was tapped, which leaves 2 - 1 = 1 for the service and for
    // the badge.
    EXPECT_EQ(notifications->unreadCount(), 1);
    EXPECT_EQ(bar()->badgeLabel()->shownText(), QStringLiteral("1"));
    const QList<OverlayDialogRoute*> routes = OverlayDialogRoute::routesOf(window);
    ASSERT_EQ(routes.size(), 1);
    auto* detail = routes.first()->findChild<QWidget*>(QStringLiteral("notification_detail"));
    ASSERT_NE(detail, nullptr);
    // This record was raised without a source, so the dialog leaves the source out entirely.
    EXPECT_EQ(detail->findChild<QWidget*>(QStringLiteral("notification_detail_source")), nullptr);
    EXPECT_NE(routes.first()->findChild<AppDialog*>(), nullptr);
    savePng(window, QStringLiteral("notification_detail_dialog"));

    // Seen the next time the panel opens.
    routes.first()->pop();
    flush();
    // The panel is built anew on this opening. "Second" comes first and is read by now; "First" is
    // last and was never tapped, so it keeps its highlight.
    press(bar()->messageButton());
    EXPECT_FALSE(bar()->messagePanel()->items().first()->isHighlighted());
    EXPECT_TRUE(bar()->messagePanel()->items().last()->isHighlighted());
}

TEST_F(ShellWidgetsTest, OutsidePressRulesOfTheTwoDropdowns)
{
    bool loggedIn = true;
    int settingsOpened = 0;
    MainShellLinks& links = MainShellLinks::instance();
    links.isLoggedIn = [&] { return loggedIn; };
    links.userEmail = [] { return QString(); };
    links.openSettingsWindow = [&] { ++settingsOpened; };
    // The links are plain callbacks, and replacing one tells nobody. The signal is what makes the
    // bar ask again, so it follows after the callbacks are set.
    emit links.authChanged();
    settle();
    ASSERT_NE(bar()->avatarLetter(), nullptr);
    // With an empty email the avatar falls back to "U", and the menu shows "--" in place of the
    // address.
    EXPECT_EQ(bar()->avatarLetter()->shownText(), QStringLiteral("U"));
    EXPECT_EQ(bar()->userButton()->width(), 42);

    // User menu open, press on the user button: closes and stays closed.
    press(bar()->userButton());
    ASSERT_NE(bar()->userDropdown(), nullptr);
    EXPECT_EQ(bar()->userDropdown()->width(), 280);
    auto* email = bar()->userDropdown()->findChild<TextWidget*>(QStringLiteral("user_panel_email"));
    ASSERT_NE(email, nullptr);
    EXPECT_EQ(email->shownText(), QStringLiteral("--"));
    savePng(window, QStringLiteral("user_menu"));
    // This one press lies outside the menu and also on the button that opens it. Handled
    // separately, the two would close the menu and open it again at once.
    press(bar()->userButton());
    flush();
    EXPECT_EQ(bar()->userDropdown(), nullptr);

    // User menu open, press on the message button: the panel opens instead.
    press(bar()->userButton());
    press(bar()->messageButton());
    flush();
    EXPECT_EQ(bar()->userDropdown(), nullptr);
    EXPECT_NE(bar()->messageDropdown(), nullptr);

    // Message panel open, press on the message button: closes and stays closed.
    press(bar()->messageButton());
    flush();
    EXPECT_EQ(bar()->messageDropdown(), nullptr);

    // Message panel open, press on the user button: the user menu opens.
    press(bar()->messageButton());
    press(bar()->userButton());
    flush();
    EXPECT_EQ(bar()->messageDropdown(), nullptr);
    EXPECT_NE(bar()->userDropdown(), nullptr);

    // User menu open, press on settings: the menu closes, the settings window opens once.
    press(bar()->settingsButton());
    flush();
    EXPECT_EQ(bar()->userDropdown(), nullptr);
    EXPECT_EQ(settingsOpened, 1);

    // A press elsewhere only closes it.
    press(bar()->messageButton());
    press(page()->leftBar()->button(2));
    flush();
    EXPECT_EQ(bar()->messageDropdown(), nullptr);
    EXPECT_EQ(controller->activeNavIndex(), 2);  // the press also reached the left bar

    // Logging out turns the avatar back into the login button.
    loggedIn = false;
    // Nothing is settled after this signal, so the bar has to swap avatar and login button while
    // handling it.
    emit links.authChanged();
    EXPECT_EQ(bar()->avatarLetter(), nullptr);
    EXPECT_EQ(bar()->userButton()->width(), 28);
}

TEST_F(ShellWidgetsTest, UserMenuActions)
{
    int logouts = 0;
    int rewards = 0;
    MainShellLinks& links = MainShellLinks::instance();
    links.isLoggedIn = [] { return true; };
    // The blanks around the address are trimmed before the first letter is taken and put in
    // capitals; otherwise the avatar would show a space instead of "T".
    links.userEmail = [] { return QStringLiteral(" trader@example.com "); };
    // The task never suspends, so its body has finished when the call returns, and the count can
    // be read without running events.
    links.clearSession = [&]() -> QCoro::Task<void> {
        ++logouts;
        co_return;
    };
    links.showInvitationRewards = [&](QWidget*) { ++rewards; };
    emit links.authChanged();
    EXPECT_EQ(bar()->avatarLetter()->shownText(), QStringLiteral("T"));
    bar()->openUserDropdown();
    // An unknown action does nothing, not even close the menu. The two known ones close it and
    // call their link once.
    bar()->handleUserMenuAction(QStringLiteral("unknown"));
    EXPECT_NE(bar()->userDropdown(), nullptr);
    bar()->handleUserMenuAction(QStringLiteral("invitation_rewards"));
    EXPECT_EQ(bar()->userDropdown(), nullptr);
    EXPECT_EQ(rewards, 1);
    bar()->openUserDropdown();
    bar()->handleUserMenuAction(QStringLiteral("user_logout"));
    EXPECT_EQ(bar()->userDropdown(), nullptr);
    EXPECT_EQ(logouts, 1);
}

TEST_F(ShellWidgetsTest, DragAndDoubleClickOnlyOutsideTheInteractiveArea)
{
    QWidget* logo = bar()->findChild<QWidget*>(QStringLiteral("app_bar_logo"));
    ASSERT_NE(logo, nullptr);
    EXPECT_FALSE(window->isMaximized());
    // Double click on the empty middle maximises, a second restores.
    // Just right of the market switch: empty whatever the window's width.
    const QPoint middle(bar()->marketSwitch()->geometry().right() + 40, 20);
    QTest::mouseDClick(bar(), Qt::LeftButton, {}, middle);
    settle();
    EXPECT_TRUE(window->isMaximized());
    QTest::mouseDClick(bar(), Qt::LeftButton, {}, middle);
    settle();
    EXPECT_FALSE(window->isMaximized());
    // On the settings button: nothing happens to the window.
    QTest::mouseDClick(bar()->settingsButton(), Qt::LeftButton, {}, centreOf(bar()->settingsButton()));
    settle();
    EXPECT_TRUE(bar()->lastPressInInteractiveArea());
    EXPECT_FALSE(window->isMaximized());
    // Press and release are sent apart so that the flag can be read in between. The release ends
    // the gesture, so it does not run into the next press.
    QTest::mousePress(bar()->marketSwitch(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(bar()->lastPressInInteractiveArea());
    QTest::mouseRelease(bar()->marketSwitch(), Qt::LeftButton, {}, QPoint(10, 10));
    // The logo counts as empty bar, so the window can be dragged by it.
    QTest::mousePress(logo, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(bar()->lastPressInInteractiveArea());
    QTest::mouseRelease(logo, Qt::LeftButton, {}, QPoint(10, 10));
    // The maximise button toggles too.
    press(bar()->maximizeButton());
    EXPECT_TRUE(window->isMaximized());
    press(bar()->maximizeButton());
    EXPECT_FALSE(window->isMaximized());
}

TEST_F(ShellWidgetsTest, MarketSwitchFollowsTheMode)
{
    EXPECT_FALSE(bar()->marketSwitch()->value());  // "Futures" by default
    // On means Spot, off means Futures. The switch follows the config value directly, without
    // events having to run.
    config->marketMode().set(QStringLiteral("Spot"));
    EXPECT_TRUE(bar()->marketSwitch()->value());
}

TEST_F(ShellWidgetsTest, FooterShowsLatencySummaryClockAndVersion)
{
    FooterWidgets* footer = page()->footer();
    EXPECT_EQ(footer->latencyText()->shownText(), QStringLiteral("--"));
    // 1200 lies between 1000 and 3000, which gives the signal_2 icon and the orange colour.
    // Setting the value is enough; the footer listens to it.
    ping->latencyMs.set(1200);
    EXPECT_EQ(footer->latencyText()->shownText(), QStringLiteral("1200ms"));
    EXPECT_EQ(footer->latencyIcon()->name(), QStringLiteral("assets/svg/signal_2.svg"));
    EXPECT_EQ(footer->latencyText()->color(), QColor::fromRgba(0xFFFF5714));

    // No account in futures mode.
    EXPECT_EQ(footer->summaryTexts(),
              (QStringList{"Account balance", "0.0000", "Unrealized PnL", "0.0000", "Total position size", "0.0000",
                           "Total margin", "0.0000"}));
    config->marketMode().set(QStringLiteral("Spot"));
    EXPECT_EQ(footer->summaryTexts(), (QStringList{"Current assets", "--"}));

    MainShellLinks& links = MainShellLinks::instance();
    links.apiAccounts = [] {
        return std::vector<Json>{
            *parseJson(R"({"isDefault":1,"balance":[{"asset":"BTC","amount":0.1},{"asset":"USDC","amount":5}]})")};
    };
    // The negative notional is shown as a size, without its sign and with grouping: -2500 becomes
    // "2,500.0000".
    links.currentAccountFuturesPositions = [] {
        return std::vector<Json>{*parseJson(R"({"unrealizedPnl":12.5,"notional":-2500,"margin":250})")};
    };
    // The footer learns of the new callbacks through this signal. It is still in Spot mode, so the
    // balances appear first and the position figures only after the mode is changed back.
    emit links.accountsChanged();
    EXPECT_EQ(footer->summaryTexts(), (QStringList{"Current assets", "USDC 5.0000", "BTC 0.1000"}));
    EXPECT_EQ(footer->summaryKey(), QStringLiteral("spot|USDC:5|BTC:0.1|en-US"));
    config->marketMode().set(QStringLiteral("Futures"));
    EXPECT_EQ(footer->summaryTexts(),
              (QStringList{"Account balance", "5.0000 USDC", "Unrealized PnL", "12.5000", "Total position size",
                           "2,500.0000", "Total margin", "250.0000"}));

    // The manual clock stands at midnight UTC, and the zone is eight hours ahead.
    EXPECT_EQ(footer->clockText()->shownText(), QStringLiteral("2026-01-01 08:00:00"));  // Asia/Shanghai
    clock.advance(1000);
    EXPECT_EQ(footer->clockText()->shownText(), QStringLiteral("2026-01-01 08:00:01"));
    // A footer made in the middle of a second shows the next one when it starts.
    clock.advance(600);
    FooterWidgets late;
    late.show();
    clock.advance(399);
    EXPECT_EQ(late.clockText()->shownText(), QStringLiteral("2026-01-01 08:00:01"));
    clock.advance(1);
    EXPECT_EQ(late.clockText()->shownText(), QStringLiteral("2026-01-01 08:00:02"));
    clock.advance(1000);
    EXPECT_EQ(late.clockText()->shownText(), QStringLiteral("2026-01-01 08:00:03"));
    EXPECT_EQ(footer->versionText()->shownText(), QStringLiteral("1.4.2"));
    EXPECT_FALSE(footer->updateButton()->isVisible());
    savePng(footer, QStringLiteral("footer_futures"));
    // The update button takes the place of the version text, so the two are not shown together.
    updates->updateAvailable.set(true);
    EXPECT_TRUE(footer->updateButton()->isVisible());
    EXPECT_FALSE(footer->versionText()->isVisible());
    savePng(footer, QStringLiteral("footer_update"));
}

TEST_F(ShellWidgetsTest, FooterTimeZoneMenuListsTheZonesWhenItOpens)
{
    AppDropdown* menu = page()->footer()->timeZoneDropdown();
    // Opened by the same call that a press on the anchor makes, since the zones are listed on
    // opening.
    menu->toggleFromAnchorPress();
    ASSERT_TRUE(menu->isMenuOpen());
    const QList<AppDropdownItem>& items = menu->items();
    const auto shanghai = std::find_if(items.begin(), items.end(),
                                       [](const AppDropdownItem& i) { return i.value == QStringLiteral("Asia/Shanghai"); });
    EXPECT_NE(shanghai, items.end());
    menu->closeMenu();
    menu->toggleFromAnchorPress();  // a second open keeps the one list
    EXPECT_EQ(menu->items().size(), items.size());
    menu->closeMenu();
    // After a language switch the menu lists the zones by the same labels.
    morvi::test::await(config->updateAppLocaleId(QStringLiteral("zh_CN")));
    settle();
    menu->toggleFromAnchorPress();
    ASSERT_TRUE(menu->isMenuOpen());
    const QList<AppDropdownItem>& relabelled = menu->items();
    const auto zh = std::find_if(relabelled.begin(), relabelled.end(),
                                 [](const AppDropdownItem& i) { return i.value == QStringLiteral("Asia/Shanghai"); });
    // Has to be an assertion, because the iterator is dereferenced on the next line.
    ASSERT_NE(zh, relabelled.end());
    EXPECT_EQ(zh->text, QStringLiteral("(UTC+8) Asia / Shanghai"));
    menu->closeMenu();
    // Puts English back, so the language does not stay changed after this test.
    morvi::test::await(config->updateAppLocaleId(QStringLiteral("en_US")));
}

TEST_F(ShellWidgetsTest, UpdateTapWithoutFeedShowsTheWarningAlone)
{
    updates->updateAvailable.set(true);
    // feedUrl is left unset here, so there is no flow to offer: a single dialog appears, and with
    // nothing to decide it has no cancel button.
    page()->footer()->handleUpdateTap();
    settle();
    const QList<OverlayDialogRoute*> routes = OverlayDialogRoute::routesOf(window);
    ASSERT_EQ(routes.size(), 1);
    auto* alert = routes.first()->findChild<AppAlertDialog*>();
    ASSERT_NE(alert, nullptr);
    // Compared with the looked-up text, so a new wording in the translation table does not break
    // the test.
    EXPECT_EQ(alert->titleText(), lookUpText(QStringLiteral("update_available_short")));
    EXPECT_EQ(alert->cancelButton(), nullptr);
}

// With a feed the tap asks whether to open the native update flow; an optional update can be cancelled.
TEST_F(ShellWidgetsTest, UpdateTapWithAFeedAsksToOpenTheNativeFlow)
{
    updates->updateAvailable.set(true);
    // This value is the one difference from the test before, and it turns the plain warning into a
    // question.
    updates->feedUrl.set(QStringLiteral("https://d.example/appcast.xml"));
    page()->footer()->handleUpdateTap();
    settle();
    const QList<OverlayDialogRoute*> routes = OverlayDialogRoute::routesOf(window);
    ASSERT_EQ(routes.size(), 1);
    auto* alert = routes.first()->findChild<AppAlertDialog*>();
    ASSERT_NE(alert, nullptr);
    // The message is searched for among the labels of the dialog, so the check does not depend on
    // where it is placed.
    QStringList texts;
    for (const QLabel* l : alert->findChildren<QLabel*>())
        texts << l->text();
    EXPECT_TRUE(texts.contains(lookUpText(QStringLiteral("update_open_native_flow_message")))) << texts.join(u'|').toStdString();
    EXPECT_NE(alert->cancelButton(), nullptr);
    EXPECT_NE(alert->closeButton(), nullptr);
    // Cancelling has to remove the whole route, not just hide the alert, or an empty overlay would
    // stay above the window.
    press(alert->cancelButton());
    settle();
    EXPECT_TRUE(OverlayDialogRoute::routesOf(window).isEmpty());
}

TEST_F(ShellWidgetsTest, FeedbackWhileLoggedOutEndsQuietlyWhenTheLoginIsDropped)
{
    int logins = 0;
    int forms = 0;
    bool loggedIn = false;
    MainShellLinks& links = MainShellLinks::instance();
    links.isLoggedIn = [&] { return loggedIn; };
    // Returns without changing loggedIn, which is how a login dialog closed by the user looks to
    // the caller.
    links.showLoginDialog = [&](QWidget*) -> QCoro::Task<void> {
        ++logins;
        co_return;
    };
    // Stands in for the permission check: it asks for a login only while logged out and passes on
    // the answer. The feature name is checked here because it is an argument the user never sees.
    links.ensurePermission = [&](QWidget*, QString feature,
                                 std::function<QCoro::Task<bool>()> login) -> QCoro::Task<bool> {
        EXPECT_EQ(feature, QStringLiteral("feedback"));
        if (!loggedIn && !co_await login())
            co_return false;
        co_return true;
    };
    links.showFeedbackPage = [&](QWidget*) -> QCoro::Task<void> {
        ++forms;
        co_return;
    };
    press(page()->footer()->feedbackButton());
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(forms, 0);
    // This time the login succeeds, and the same press carries on to the form without a second
    // one. The totals include the first attempt: two logins, one form.
    links.showLoginDialog = [&](QWidget*) -> QCoro::Task<void> {
        ++logins;
        loggedIn = true;
        co_return;
    };
    press(page()->footer()->feedbackButton());
    EXPECT_EQ(logins, 2);
    EXPECT_EQ(forms, 1);
}

TEST_F(ShellWidgetsTest, FullScreenMaskCoversThePage)
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("mask_view"));
    // A QPointer turns null when its object is destroyed, which makes the deletion visible to the
    // test.
    QPointer<QWidget> watch(view);
    // The page takes charge of the view from here: it stretches it over its whole area and deletes
    // it once hidden, so a caller must not delete it or use it after hideFullMask().
    ConfigService::showFullMask(view);
    ASSERT_EQ(page()->maskView(), view);
    EXPECT_EQ(view->geometry(), page()->rect());
    EXPECT_TRUE(view->isVisible());
    ConfigService::hideFullMask();
    EXPECT_EQ(page()->maskView(), nullptr);
    // The mask is gone from the page at once, but the view itself is only deleted when this runs.
    flush();
    EXPECT_TRUE(watch.isNull());
}

TEST_F(ShellWidgetsTest, MinimisedWindowKeepsTheLastLayout)
{
    // The page itself really gets this size, while the column inside refuses it. 0 x 0 and 160 x
    // 30 are far below 45 % of 1330 x 748, about 598 x 336, and count as passing states of a
    // minimised window. Without this the layout would collapse and have to be built up again on
    // restore.
    page()->resize(0, 0);
    EXPECT_EQ(page()->mainColumn()->size(), QSize(1330, 748));
    page()->resize(160, 30);
    EXPECT_EQ(page()->mainColumn()->size(), QSize(1330, 748));
    page()->resize(1330, 748);
    EXPECT_EQ(page()->mainColumn()->size(), QSize(1330, 748));
}

TEST_F(ShellWidgetsTest, RendersTheMainWindowAtBothSizes)
{
    // Puts a badge in the bar and a measured latency in the footer, so the pictures show both.
    raise(QStringLiteral("Position opened"), AppNotificationLevel::success);
    ping->latencyMs.set(86);
    settle();
    savePng(window, QStringLiteral("main_window_1330x748"));
    savePng(bar(), QStringLiteral("app_bar"));
    savePng(page()->leftBar(), QStringLiteral("left_bar"));
    savePng(page()->footer(), QStringLiteral("footer"));
    window->resize(1920, 1040);
    settle();
    // Growing is never mistaken for a minimised window: the column takes the new size in full.
    EXPECT_EQ(page()->mainColumn()->size(), QSize(1920, 1040));
    savePng(window, QStringLiteral("main_window_1920x1040"));
    press(bar()->messageButton());
    savePng(window, QStringLiteral("main_window_message_panel"));
}

// The summary row after a rebuild while the window is shown: still laid out; a row wider than its slot
// scrolls while hovered.
TEST_F(ShellWidgetsTest, FooterSummaryStaysVisibleAfterARebuild)
{
    FooterWidgets* footer = page()->footer();
    // Futures is the default, so starting with Spot makes both rounds change the mode and rebuild
    // the row.
    for (const char* mode : {"Spot", "Futures"}) {
        SCOPED_TRACE(mode);
        config->marketMode().set(QString::fromLatin1(mode));
        settle();
        // Fetched anew in each round, because the rebuild may have replaced the content.
        QWidget* holder = footer->summary()->findChild<QScrollArea*>()->widget();
        ASSERT_NE(holder, nullptr);
        // The holder must be at least as wide as its content asks for. A row rebuilt in a shown
        // window could otherwise keep its old or zero width and leave its texts squeezed.
        EXPECT_GE(holder->width(), holder->sizeHint().width());
        const QList<TextWidget*> texts = holder->findChildren<TextWidget*>();
        ASSERT_FALSE(texts.isEmpty());
        for (TextWidget* t : texts) {
            EXPECT_TRUE(t->isVisible()) << t->shownText().toStdString();
            EXPECT_GT(t->width(), 0) << t->shownText().toStdString();
        }
    }
    savePng(footer, QStringLiteral("footer_after_switch"));
    // Where the futures row does not fit (a window narrower than the restored size), there is room to scroll.
    page()->resize(1000, page()->height());
    settle();
    EXPECT_GT(footer->summary()->maxOffset(), 0);
}

// Every footer text follows a language switch there and back, and fits its slot.
TEST_F(ShellWidgetsTest, FooterTextsFollowALanguageSwitchAndFitTheirSlots)
{
    FooterWidgets* footer = page()->footer();
    MainShellLinks& links = MainShellLinks::instance();
    links.apiAccounts = [] {
        return std::vector<Json>{*parseJson(R"({"isDefault":1,"balance":[{"asset":"USDT","amount":250}]})")};
    };
    links.currentAccountFuturesPositions = [] {
        return std::vector<Json>{*parseJson(R"({"unrealizedPnl":0,"notional":786.22,"margin":39.311})")};
    };
    config->marketMode().set(QStringLiteral("Futures"));
    emit links.accountsChanged();
    settle();
    // An assertion that fails in here leaves the lambda, not the test, so later calls still run.
    // It does stop the reads by index that follow it.
    const auto check = [&](const QStringList& labels, const QString& feedback) {
        settle();
        const QStringList texts = footer->summaryTexts();
        ASSERT_EQ(texts.size(), 8);
        // Labels stand at the even places and values at the odd ones, so index 7 is the margin:
        // 39.311 with four decimals is "39.3110".
        EXPECT_EQ((QStringList{texts[0], texts[2], texts[4], texts[6]}), labels);
        EXPECT_EQ(texts[7], QStringLiteral("39.3110"));
        auto* feedbackText = footer->feedbackButton()->findChild<TextWidget*>();
        ASSERT_TRUE(feedbackText);
        EXPECT_EQ(feedbackText->shownText(), feedback);
        // A text narrower than its size hint would be cut off. The slots are checked in both
        // languages, because a translated text needs a different width.
        EXPECT_GE(feedbackText->width(), feedbackText->sizeHint().width());
        EXPECT_GE(footer->versionText()->width(), footer->versionText()->sizeHint().width());
        EXPECT_GE(footer->clockText()->width(), footer->clockText()->sizeHint().width());
    };
    // Set explicitly, so the label checked below does not depend on the default zone.
    morvi::test::await(config->updateTimeZoneId(QStringLiteral("Asia/Shanghai")));
    check({"Account balance", "Unrealized PnL", "Total position size", "Total margin"}, QStringLiteral("Feedback"));
    EXPECT_EQ(footer->timeZoneLabel()->shownText(), QStringLiteral("(UTC+8) Asia / Shanghai"));
    savePng(footer, QStringLiteral("footer_restored_en"));
    morvi::test::await(config->updateAppLocaleId(QStringLiteral("zh_CN")));
    check({QStringLiteral("账户余额"), QStringLiteral("未实现盈亏"), QStringLiteral("总仓位规模"), QStringLiteral("总保证金")},
          QStringLiteral("反馈"));
    // The zone label is the same in both languages, unlike the texts around it.
    EXPECT_EQ(footer->timeZoneLabel()->shownText(), QStringLiteral("(UTC+8) Asia / Shanghai"));
    savePng(footer, QStringLiteral("footer_restored_zh"));
    // Going back matters as well: texts filled in once for the second language would stay Chinese
    // here.
    morvi::test::await(config->updateAppLocaleId(QStringLiteral("en_US")));
    check({"Account balance", "Unrealized PnL", "Total position size", "Total margin"}, QStringLiteral("Feedback"));
    EXPECT_EQ(footer->timeZoneLabel()->shownText(), QStringLiteral("(UTC+8) Asia / Shanghai"));
}

TEST_F(ShellWidgetsTest, LeftBarActiveMarkerIsPainted)
{
    // Here bar is the left bar, and the local name hides the fixture's bar().
    LeftBar* bar = page()->leftBar();
    controller->setActiveNavIndex(2);
    settle();
    // Renders the bar into an image. A marker can count as visible and still be covered or never
    // drawn; only the pixels tell.
    const QImage image = bar->grab().toImage();
    savePng(bar, QStringLiteral("left_bar_active"));
    QWidget* marker = bar->button(2)->activeIndicator();
    ASSERT_TRUE(marker->isVisible());
    // The image is in device pixels and the widgets in logical ones, so the marker's centre is
    // scaled: at a ratio of 2, the point (1, 24) is pixel (2, 48).
    const QPoint at = marker->mapTo(bar, QPoint(marker->width() / 2, marker->height() / 2)) * image.devicePixelRatio();
    EXPECT_EQ(image.pixelColor(at), QColor::fromRgba(0xFFFF5714));
}
