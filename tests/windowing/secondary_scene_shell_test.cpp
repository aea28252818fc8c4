/*
 * Checks what a secondary window's shell gives the page placed in it: global shortcuts answered
 * with the window's own entry, a title bar that fits the chrome, and the application's palette.
 * The fixture registers one command and one key binding, and the command writes to a log that the
 * shortcut test reads back. A separate test covers a view without a window entry, for which the
 * collection host shows the application widget.
 */
#include <gtest/gtest.h>

#include <QLineEdit>

#include "common/shortcuts/chart_command_handlers.h"
#include "common/shortcuts/command_service.h"
#include "common/shortcuts/shortcut_service.h"
#include "global/service_registry.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/widgets/app_shortcut_host.h"
#include "windowing/widgets/app_window_collection_host.h"
#include "windowing/widgets/linux_window_resize_frame.h"
#include "windowing/widgets/qt_window_toolkit.h"
#include "windowing/windowing_fakes.h"
#include "windowing/models/app_window_entry.h"
#include "windowing/models/app_window_open_request.h"
#include "windowing/widgets/app_window_secondary_scene_shell.h"
#include "windowing/widgets/window_chart_style_bar.h"
#include "windowing/widgets/window_title_bar.h"

using namespace morvi;

namespace {

class SecondarySceneShellShortcutsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The registry is process-wide, so it is emptied first; the command must be registered
        // before the binding test presses its key.
        ServiceRegistry::instance().reset();
        ServiceRegistry::instance().put<CommandService>(std::make_unique<CommandService>(), true);
        ServiceRegistry::instance().put<ShortcutService>(std::make_unique<ShortcutService>(), true);
        std::vector<CommandDefinition> commands;
        commands.push_back(CommandDefinition::sync(QStringLiteral("order.create"), [this](const CommandContext& ctx) {
            // value() gives a default-constructed entry when the argument is missing or of another
            // type, so the log line would then not match the expected id and scene.
            const CommandWindowEntry e = ctx.arguments.value(QStringLiteral("windowEntry")).value<CommandWindowEntry>();
            log << e.id + u'@' + e.sceneType;
        }));
        CommandService::to().registerCommands(commands);
        std::vector<ShortcutDefinition> bindings;
        bindings.push_back(ShortcutDefinition::primary(QStringLiteral("order.create"),
                                                       QStringLiteral("order.create.shortcut"), Qt::Key_N));
        ShortcutService::to().registerShortcuts(bindings);
    }
    // The command handler captures the fixture, so the registry is reset while the fixture and its
    // log still exist.
    void TearDown() override { ServiceRegistry::instance().reset(); }

    QStringList log;
};

TEST_F(SecondarySceneShellShortcutsTest, SceneAnswersGlobalBindingsWithItsWindowEntry)
{
    AppWindowOpenRequest request(AppWindowSceneType::chart, QStringLiteral("BTCUSDT"));
    const AppWindowEntry entry = AppWindowEntry::fromRequest(request);
    auto* page = new QLineEdit;
    AppWindowSecondarySceneShell shell(entry, page);

    AppShortcutHost* host = nullptr;
    // Climbs from the page to the nearest shortcut host and stops with null when the parents run
    // out; the assertion below then ends the test before host is used.
    for (QWidget* w = page; w && !host; w = w->parentWidget())
        host = qobject_cast<AppShortcutHost*>(w);
    ASSERT_NE(host, nullptr);
    // The key goes straight to the host, so the test depends neither on keyboard focus nor on
    // event delivery.
    EXPECT_TRUE(host->handleKeyPress(Qt::Key_N, Qt::ControlModifier));
    EXPECT_EQ(log, QStringList{entry.id() + QStringLiteral("@chart")});
}

// A standalone page builds its title bar before the page is placed into the window's shell; the bar
// still takes its window's chrome.
TEST_F(SecondarySceneShellShortcutsTest, StandaloneTitleBarTakesTheFormOfItsWindowsChrome)
{
    // The builder is static state shared by all title bars. The last line of this test replaces it
    // with an empty one, so later tests do not inherit it.
    WindowChartStyleBar::installAsWindowButtonBar();
    struct Case
    {
        const char* name;
        bool showSystemTitleBar;
        bool fixedSize;
        bool plain;
        // Read only when the bar is not plain; in the system title bar row it has no effect.
        bool minimize;
    };
    // A system title bar leaves the page's own bar plain, without window buttons. A fixed size on
    // a custom frame removes the minimise button but keeps the close button.
    const Case cases[] = {
        {"custom frame", false, false, false, true},
        {"custom frame, fixed size", false, true, false, false},
        {"system title bar", true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* page = new QWidget;
        WindowTitleBar::Options options;
        options.title = QStringLiteral("Depth");
        options.onClose = [] {};
        options.nativeWindow = true;
        // The bar is created while page has no shell around it yet, so it cannot know the chrome
        // at this point.
        auto* bar = new WindowTitleBar(options, page);

        AppWindowOpenRequest request(AppWindowSceneType::depth, QStringLiteral("Depth"));
        AppWindowChromeConfig chrome;
        chrome.showSystemTitleBar = c.showSystemTitleBar;
        chrome.fixedSize = c.fixedSize;
        request.chrome = chrome;
        AppWindowSecondarySceneShell shell(AppWindowEntry::fromRequest(request), page);
        shell.show();

        EXPECT_EQ(bar->isPlainBar(), c.plain);
        auto* buttons = bar->findChild<WindowChartStyleBar*>();
        // Stops the test when the button bar's presence does not match the case, whichever way
        // round it is wrong.
        ASSERT_EQ(buttons != nullptr, !c.plain);
        if (buttons) {
            EXPECT_EQ(buttons->minimizeButton() != nullptr, c.minimize);
            EXPECT_NE(buttons->closeButton(), nullptr);
        }
    }
    WindowTitleBar::setWindowButtonBarBuilder({});
}

// A secondary window's controls take the application's theme: its text colour and its orange selection.
TEST_F(SecondarySceneShellShortcutsTest, SceneTakesTheApplicationsTheme)
{
    AppWindowOpenRequest request(AppWindowSceneType::backtest, QStringLiteral("Backtest"));
    auto* page = new QLineEdit(QStringLiteral("selected"));
    AppWindowSecondarySceneShell shell(AppWindowEntry::fromRequest(request), page);
    const QPalette& p = page->palette();
    // The literal reads as alpha, red, green, blue: FF FF 57 14 is opaque with red 255, green 87
    // and blue 20. The text colour below is the grey 178, 178, 178.
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Highlight).rgba(), 0xFFFF5714u);
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Text).rgba(), 0xFFB2B2B2u);
    // Compared with the shell's own colour, not a literal, so page and shell must agree even if
    // the theme's background changes.
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Window), shell.backgroundColor());
}

} // namespace

// A view that shows no window of its own (no entry, nothing pending) shows the application, built once.
TEST(AppWindowCollectionHostViews, AViewWithoutAWindowShowsTheApplication)
{
    test::WindowLayerFixture layer;
    QWidget mainWindow;
    int built = 0;
    AppWindowCollectionHost host(&mainWindow, [&] {
        ++built;
        auto* app = new QWidget;
        app->setObjectName(QStringLiteral("application"));
        return app;
    });
    // The window is made directly through the toolkit, not through the manager, so no entry is
    // registered or pending for it.
    auto native = host.toolkit().createRegularWindow(NativeWindowSpec{QSizeF(300, 200)}, {});
    ASSERT_TRUE(native);
    const qint64 viewId = native->viewId();
    // The registry has not taken the view in yet: it holds no window there.
    layer.manager->registry().syncViews(QtWindowToolkit::kImplicitViewId, {QtWindowToolkit::kImplicitViewId});
    // This check and the next confirm the starting point: with an entry or a pending window
    // present, the view would not be the case under test.
    ASSERT_FALSE(layer.manager->resolveWindowEntryForViewId(viewId));
    ASSERT_TRUE(layer.manager->pendingWindows().empty());
    // Two rebuilds in a row: the second has to reuse the application widget, which the built count
    // of 1 confirms.
    host.rebuild();
    host.rebuild();
    AppWindowView* view = host.toolkit().windowView(viewId);
    ASSERT_NE(view, nullptr);
    auto* frame = qobject_cast<LinuxWindowResizeFrame*>(view->content());
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->child(), nullptr);
    EXPECT_EQ(frame->child()->objectName(), QStringLiteral("application"));
    EXPECT_EQ(built, 1);
    // The application is shown without a secondary scene shell, so looking one up for this view
    // gives null.
    EXPECT_EQ(host.shellForView(viewId), nullptr);
}
