/*
 * Exercises the chart window's widgets: finding or opening a window, the title bar, the page's
 * loading, empty and chart states, the context menu, the interval dropdown, the space key guard
 * and the indicators window. Pages are built from window entries made by small helpers, and the
 * controller behind a page is looked up in the service registry under a tag made from the window's
 * id. Tests set the controller's observable values or send mouse events, then run the event loop
 * so the widgets can follow before they are checked.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QTest>

#include "common/components/chart_space_key_guard.h"
#include "common/i18n/translation.h"
#include "common/widgets/app_dropdown.h"
#include "common/widgets/context_menu_host.h"
#include "common/widgets/loading_indicators.h"
#include "common/widgets/text_widget.h"
#include "global/service_registry.h"
#include "windowing/services/app_window_command_bus.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"
#include "pages/window/chart_window/chart_window_controller.h"
#include "pages/window/chart_window/chart_window_page.h"
#include "pages/window/chart_window/chart_window_title_bar.h"
#include "pages/window/indicators_window/indicators_window_page.h"
#include "support/async_wait.h"

using namespace morvi;

namespace {

AppWindowEntry chartEntry(const QString& id, AppWindowArguments args,
                          AppWindowLifecycleState state = AppWindowLifecycleState::attached)
{
    AppWindowEntry::Fields f;
    f.id = id;
    f.sceneType = AppWindowSceneType::chart;
    f.title = "BTCUSDT · 1h";
    f.arguments = std::move(args);
    f.lifecycleState = state;
    return AppWindowEntry(std::move(f));
}

// The mode key is present even when no mode is given; it then holds an invalid QVariant, which has
// to read as no mode.
AppWindowArguments btc(const QString& interval, QVariant mode = {})
{
    return {{"symbol", "BTCUSDT"}, {"prefix", "BTC"}, {"suffix", "USDT"}, {"type", "Spot"},
            {"interval", interval}, {"mode", mode}};
}

// Writes a picture for people to look at; no check depends on it, and a failed save goes
// unnoticed. A later picture of the same name in the same folder replaces the earlier one.
void saveShot(QWidget& w, const QString& name)
{
    const QString dir = qEnvironmentVariable("MORVI_TEST_OUTPUT", QDir::tempPath());
    QDir().mkpath(dir);
    w.grab().save(dir + "/" + name + ".png");
}

// TearDown() empties the whole registry, translations included, so SetUp() has to register them
// again for each test before any widget looks up a text.
class PageFixture : public ::testing::Test
{
protected:
    void SetUp() override { Translation::ensureRegistered(); }
    void TearDown() override { ServiceRegistry::instance().reset(); }
};

TEST(ChartWindowOpening, FindsTheOpenWindowOfTheSameChartOnly)
{
    // The order is part of the test. The closed and detached entries describe the same chart as
    // plain and come first, so a search that ignores the state would return one of them. A pending
    // window counts as open. swap also stands before plain, so a request without a mode has to
    // pass over it.
    const std::vector<AppWindowEntry> entries{
        chartEntry("closed", btc("1h"), AppWindowLifecycleState::closed),
        chartEntry("detached", btc("1h"), AppWindowLifecycleState::detached),
        chartEntry("pending4h", btc("4h"), AppWindowLifecycleState::pending),
        chartEntry("swap", btc("1h", "SWAP")),
        chartEntry("plain", btc("1h")),
    };
    struct Case
    {
        QString interval, symbol, type;
        std::optional<QString> mode;
        QString want;
    };
    const Case cases[] = {
        {"1H", "btcusdt", "SPOT", std::nullopt, "plain"},  // case and interval form do not matter
        {"1h", "BTCUSDT", "Spot", QString("SWAP"), "swap"},
        {"4h", "BTCUSDT", "Spot", std::nullopt, "pending4h"},
        {"1d", "BTCUSDT", "Spot", std::nullopt, ""},
        {"1M", "BTCUSDT", "Spot", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto found = ChartWindowPage::findOpenChartWindow(entries, c.interval, c.mode, "btc", "usdt", c.symbol, c.type);
        // No match is turned into a null QString, which Qt treats as equal to the empty string in
        // the want column.
        EXPECT_EQ(found ? found->id() : QString(), c.want) << c.interval.toStdString();
    }
}

TEST(ChartWindowOpening, RefusesToOpenWithoutAWindowManagerOrWithMissingFields)
{
    Translation::ensureRegistered();
    ChartWindowOpenArgs args;
    args.symbol = "BTCUSDT";
    EXPECT_THROW(test::await(ChartWindowPage::openWindow(args)), std::logic_error);

    auto& reg = ServiceRegistry::instance();
    auto& bus = reg.put(std::make_unique<AppWindowCommandBus>());
    auto& scenes = reg.put(std::make_unique<AppWindowSceneFactory>());
    // The manager takes both the command bus and the scene factory, so these two have to exist
    // first. With it registered, the calls below get as far as the field checks.
    reg.put(std::make_unique<AppWindowManagerService>(bus, scenes));
    struct Case
    {
        QString symbol, prefix, type, interval, message;
    };
    const Case cases[] = {
        {"BTCUSDT", "", "Spot", "1h", "symbol/prefix/suffix/type cannot be empty"},
        {"BTCUSDT", "BTC", "", "1h", "symbol/prefix/suffix/type cannot be empty"},
    };
    for (const Case& c : cases) {
        ChartWindowOpenArgs bad;
        bad.symbol = c.symbol;
        bad.prefix = c.prefix;
        bad.suffix = "USDT";
        bad.type = c.type;
        bad.interval = c.interval;
        try {
            test::await(ChartWindowPage::openWindow(bad));
            // Reached when openWindow() did not throw. The failure is recorded without leaving the
            // loop, so the remaining rows still run.
            ADD_FAILURE() << "opened " << c.type.toStdString();
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), c.message);
        }
    }
    // This test has no fixture to clean up after it, so the services are removed here and do not
    // leak into the next test.
    reg.reset();
}

TEST(ChartWindowTitleBar, IntervalLabels)
{
    // The unit moves in front of the number, so 15m becomes M15. Case decides between month and
    // minute: 1M gives MN1, 1m gives M1. An unknown unit such as 3x is just put in capitals, and
    // empty text stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"1M", "MN1"}, {" 15m ", "M15"}, {"1m", "M1"}, {"4h", "H4"}, {"1d", "D1"}, {"1w", "W1"}, {"3x", "3X"}, {"", ""},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(ChartWindowCustomBar::formatIntervalLabel(in), want) << in;
}

TEST_F(PageFixture, TitleBarShowsTheChartAndToggleSurvivesWithoutANativeSide)
{
    ChartWindowStandalonePage scene(chartEntry("wt", btc(" 15m ")));
    auto* bar = scene.findChild<ChartWindowCustomBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->titleText(), "BTCUSDT");
    EXPECT_EQ(bar->intervalText(), "M15");
    EXPECT_TRUE(bar->contractTagText().isEmpty());  // spot: no contract tag
    scene.show();
    bar->toggleWindowMaximize();
    bar->toggleWindowMaximize();
    bar->scheduleWindowMaximizedStateSync({0, 48});
    // The predicate is never true, so this is a plain wait that lets the scheduled syncs run. They
    // have to leave the bar in its normal, not maximized state.
    test::spinUntil([] { return false; }, 200);
    EXPECT_FALSE(bar->showsMaximized());
    // The returned task is not awaited and no events are processed before the next check, so the
    // controller has to set the new interval, and the bar its label, before the change first
    // suspends.
    scene.page()->controller()->changeInterval("1M");
    EXPECT_EQ(bar->intervalText(), "MN1");
    // Too narrow for the title: it is cut with an ellipsis, in one line.
    auto* title = bar->findChild<TextWidget*>("title");
    ASSERT_NE(title, nullptr);
    title->setFixedWidth(30);
    // Wrapped text would need more height at 30 than at 300, so equal heights show a single line.
    // The minimum width has to be below the preferred one, or a layout could not shrink the title.
    EXPECT_EQ(title->heightForWidth(30), title->heightForWidth(300));
    EXPECT_LT(title->minimumSizeHint().width(), title->sizeHint().width());
}

TEST_F(PageFixture, InvalidArgumentsShowAMessageAndMakeNoController)
{
    ChartWindowStandalonePage page(chartEntry("w1", {{"prefix", "BTC"}}));
    EXPECT_FALSE(page.hasValidArgs());
    EXPECT_EQ(page.page(), nullptr);
    auto* text = page.findChild<QLabel*>("invalid_params_text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "Invalid chart window arguments.");
    EXPECT_FALSE(ServiceRegistry::instance().isRegistered<ChartWindowController>("chart_window_w1"));
}

TEST_F(PageFixture, TwoPagesOfOneWindowShareTheControllerAndReleaseItOnce)
{
    const QString tag = "chart_window_w2";
    auto first = std::make_unique<ChartWindowStandalonePage>(chartEntry("w2", btc("1h")));
    ChartWindowController* controller = &ServiceRegistry::instance().find<ChartWindowController>(tag);
    auto second = std::make_unique<ChartWindowStandalonePage>(chartEntry("w2", btc("1h")));
    EXPECT_EQ(&ServiceRegistry::instance().find<ChartWindowController>(tag), controller);
    EXPECT_EQ(ChartWindowStandalonePage::controllerRefCount(tag), 2);
    // The count falls from 2 to 1 and the controller has to survive, as the second page still uses
    // it. The last page to go removes it. Releasing it with the first page would leave the other
    // with a dangling pointer.
    first.reset();
    EXPECT_TRUE(ServiceRegistry::instance().isRegistered<ChartWindowController>(tag));
    second.reset();
    EXPECT_FALSE(ServiceRegistry::instance().isRegistered<ChartWindowController>(tag));
    EXPECT_EQ(ChartWindowStandalonePage::controllerRefCount(tag), 0);
}

TEST_F(PageFixture, ShowsLoadingThenEmptyThenTheChartAndOpensTheMenuOnARightPress)
{
    ChartWindowStandalonePage scene(chartEntry("w3", btc("1h")));
    scene.resize(1180, 760);
    scene.show();
    ChartWindowPage* page = scene.page();
    ASSERT_NE(page, nullptr);
    ChartWindowController* c = page->controller();
    // The first load (no market data service here) ends empty.
    ASSERT_TRUE(test::spinUntil([&] { return c->isReady() && !c->isLoading.value(); }));
    c->isLoading.set(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(page->contentState(), "loading");
    c->isLoading.set(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(page->contentState(), "empty");
    saveShot(scene, "chart_window_empty");
    qix::KLineList candles;
    for (int i = 0; i < 120; ++i)
        candles << qix::KLineEntity{.open = 100.0 + i, .high = 103.0 + i, .low = 98.0 + i, .close = 101.5 + i,
                                    .volume = 10, .timestamp = 1'700'000'000'000 + i * 3'600'000LL};
    // From here the candles decide the state: with some in the list, the page keeps the chart even
    // while isLoading is true, whereas the same flag over an empty list gave the loading state.
    c->klines.set(candles);
    QCoreApplication::processEvents();
    ASSERT_EQ(page->contentState(), "chart");
    ASSERT_NE(page->chartWidget(), nullptr);
    // A reload keeps the candles on screen.
    c->isLoading.set(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(page->contentState(), "chart");
    c->isLoading.set(false);
    saveShot(scene, "chart_window_chart");
    // An older page on its way shows the history badge in the chart's top-right corner.
    // Hidden, it takes no room beside the mounted blueprint's badge.
    ASSERT_NE(page->historyBadge(), nullptr);
    EXPECT_TRUE(page->historyBadge()->isHidden());
    c->isLoadingMore.set(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(page->historyBadge()->badgeVisible());
    EXPECT_TRUE(page->historyBadge()->isVisible());
    EXPECT_TRUE(page->chartWidget()->isAncestorOf(page->historyBadge()));
    c->isLoadingMore.set(false);
    QCoreApplication::processEvents();
    // badgeVisible() drops as soon as the change is handled, but the widget may take a while to
    // hide, hence the wait on the next line.
    EXPECT_FALSE(page->historyBadge()->badgeVisible());
    EXPECT_TRUE(test::spinUntil([&] { return page->historyBadge()->isHidden(); }, 2000));

    QWidget* chart = page->chartWidget();
    QTest::mousePress(chart, Qt::LeftButton, {}, QPoint(300, 200));
    QTest::mouseRelease(chart, Qt::LeftButton, {}, QPoint(300, 200));
    QCoreApplication::processEvents();
    EXPECT_FALSE(page->contextMenuHost()->isMenuOpen());
    QTest::mousePress(chart, Qt::RightButton, {}, QPoint(300, 200));
    QTest::mouseRelease(chart, Qt::RightButton, {}, QPoint(300, 200));
    ASSERT_TRUE(test::spinUntil([&] { return page->contextMenuHost()->isMenuOpen(); }, 2000));
    const auto& rows = page->contextMenuHost()->itemsOf(false);
    // Has to stop the test when the menu is too short, since the next line reads rows[1].
    ASSERT_GT(rows.size(), 3);
    EXPECT_TRUE(rows[1].label.startsWith("Limit Buy ")) << rows[1].label.toStdString();
    saveShot(scene, "chart_window_menu");
    page->contextMenuHost()->close();
}

TEST_F(PageFixture, ChoosingAnIntervalInTheToolBarChangesTheWindowsInterval)
{
    ChartWindowStandalonePage scene(chartEntry("wi", btc("1h")));
    scene.resize(1180, 760);
    scene.show();
    ChartWindowController* c = scene.page()->controller();
    QCoreApplication::processEvents();
    auto* dropdown = scene.findChild<AppDropdown*>(QStringLiteral("interval-switch-crosshair"));
    ASSERT_NE(dropdown, nullptr);
    QWidget* anchor = dropdown->findChild<QWidget*>();
    ASSERT_NE(anchor, nullptr);
    QTest::mouseClick(anchor, Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return dropdown->isMenuOpen(); }, 2000));
    // The eighth row of the open menu is H4 (M1, M3, M5, M15, M30, H1, H2, H4, ...).
    QWidget* panel = nullptr;
    // The popup is recognised by its class name and by being visible, so a panel that exists but
    // is closed is passed over.
    for (QWidget* w : scene.findChildren<QWidget*>())
        if (w->inherits("morvi::PopupPanel") && w->isVisible())
            panel = w;
    ASSERT_NE(panel, nullptr);
    QList<QWidget*> rows;
    // The rows are picked by shape: visible, 28 to 44 high and wider than 60. A restyled menu that
    // leaves these limits breaks the test even if it still works.
    for (QWidget* w : panel->findChildren<QWidget*>())
        if (w->isVisible() && w->height() >= 28 && w->height() <= 44 && w->width() > 60)
            rows << w;
    // findChildren() does not promise the order seen on screen, so the rows are sorted from top to
    // bottom before one is chosen by index.
    std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) {
        return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y();
    });
    ASSERT_GE(rows.size(), 8);
    QTest::mousePress(rows[7], Qt::LeftButton, {}, QPoint(20, 10));
    QTest::mouseRelease(rows[7], Qt::LeftButton, {}, QPoint(20, 10));
    ASSERT_TRUE(test::spinUntil([&] { return c->interval() == "4h"; }, 2000));
    test::spinUntil([] { return false; }, 100);
}

TEST_F(PageFixture, SpaceStopsAtTheChartAreaAndOtherKeysPass)
{
    int spaces = 0;
    auto* inner = new QWidget;
    inner->setFocusPolicy(Qt::ClickFocus);
    QWidget outer;
    ChartSpaceKeyGuard* guard = new ChartSpaceKeyGuard(inner, [&] { ++spaces; }, &outer);
    outer.resize(200, 200);
    guard->resize(200, 200);
    outer.show();
    QTest::mouseClick(inner, Qt::LeftButton);
    inner->setFocus();
    // The events go straight to the guard, so the result does not depend on which window has the
    // focus. The press counts once; the auto-repeat and the release are consumed without counting,
    // or the event would travel on past the chart. The letter returns false and is left to others.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    EXPECT_TRUE(guard->handleKeyEvent(&down));
    EXPECT_TRUE(guard->handleKeyEvent(&repeat));
    EXPECT_TRUE(guard->handleKeyEvent(&up));
    EXPECT_FALSE(guard->handleKeyEvent(&letter));
    EXPECT_EQ(spaces, 1);
}

TEST_F(PageFixture, IndicatorsWindowTogglesTheChartsOwnList)
{
    ChartIndicatorList list;
    IndicatorsWindowPage page(IndicatorListRef::of(list), {});
    page.resize(560, 486);
    page.QWidget::show();
    EXPECT_EQ(page.controller().selectedIndex.value(), 0);
    QCoreApplication::processEvents();
    // The orange bar on the right edge of the selected category row.
    EXPECT_EQ(page.grab().toImage().pixel(159, 30 + 22), 0xFFFF5714);
    QWidget* ma = page.cardFor("MA");
    ASSERT_NE(ma, nullptr);
    QTest::mouseClick(ma, Qt::LeftButton);
    ASSERT_EQ(list.size(), 1u);
    // The same card turns active (its fill and border fade), not a new one.
    EXPECT_EQ(page.cardFor("MA"), ma);
    EXPECT_TRUE(ma->property("active").toBool());
    page.controller().changeTab(2);
    page.controller().changeTab(7);  // out of range: ignored
    EXPECT_EQ(page.controller().selectedIndex.value(), 2);
    // The cards belong to the selected tab, so MA is gone now and the ma pointer taken earlier
    // must not be used any more.
    EXPECT_NE(page.cardFor("OBV"), nullptr);
    EXPECT_EQ(page.cardFor("MA"), nullptr);
    // The highlight slides to the third row.
    ASSERT_TRUE(test::spinUntil([&] { return page.highlight()->y() == 30 + 88; }, 2000));
    QCoreApplication::processEvents();
    saveShot(page, "indicators_window");
    page.controller().changeTab(0);
    ASSERT_TRUE(test::spinUntil([&] { return page.highlight()->y() == 30; }, 2000));
    saveShot(page, "indicators_window_enabled");
}

TEST_F(PageFixture, IndicatorsWindowOfAClosedChartWorksOnAnEmptyList)
{
    auto list = std::make_unique<ChartIndicatorList>();
    IndicatorListRef ref = IndicatorListRef::of(*list);
    // Destroys the list while ref still points to it, as when a chart closes before its indicators
    // window. The ref has to notice this: the toggle then works on an empty list, giving a count
    // of 1, and the callback meant for the chart must not run.
    list.reset();
    IndicatorsWindowController controller(ref, [](const ChartIndicatorOption&) { FAIL() << "callback of a gone chart"; });
    controller.toggleIndicator(*findChartIndicatorOption(QString("MA")));
    EXPECT_EQ(controller.indicatorCount(), 1);
}

} // namespace
