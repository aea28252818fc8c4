// A context menu in the real app takes the pointer only where it is drawn: a left click where the right click was
// made, or just below the menu, closes it and runs none of its entries (the first entry of a strategy's menu in the
// resource tree starts a quick replay), while a click on its first entry runs it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>

#include "blueprint_core/services/file_codec.h"
#include "blueprint_core/services/templates.h"
#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/context_menu_probe.h"
#include "e2e/fake_endpoints.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBinance;

namespace {

bool writeGridPackage(const AppProcess& app)
{
    const auto grid = BlueprintTemplateLibrary::buildTemplate(QStringLiteral("tpl_demo_grid_trading"), 1700000000000);
    if (!grid)
        return false;
    const BlueprintDocument doc(grid->id(), QStringLiteral("Grid Menu"), grid->version(), 1700000000000, grid->nodes(),
                                grid->connections(), grid->metadata());
    const QString folder = QDir(app.programDir()).filePath(QStringLiteral("data/blueprint"));
    QDir().mkpath(folder);
    QFile f(QDir(folder).filePath(doc.id() + QStringLiteral(".blueprint")));
    return f.open(QIODevice::WriteOnly) && f.write(BlueprintFileCodecService().encodePackage(doc, true, 1700000000000)) > 0;
}

} // namespace

using ContextMenuClicks = XvfbWindowManagerCase;

TEST_P(ContextMenuClicks, ClicksBesideTheMenuCloseItAndRunNoEntry)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    AppProcess app;
    app.useBackend(backend);
    useFakeBinanceEndpoints(app, binance);
    app.useDisplay(display());
    ASSERT_TRUE(writeGridPackage(app));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const auto window = mainWindowPastLogin(app, display());
    ASSERT_TRUE(window);
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[ResourceManagement] tree "), 30000)) << app.output().toStdString();
    // The tree's menu acts through the blueprint editor, made when its page is first shown.
    const QImage first = window->grabSettled();
    const QRect quotes(50, 45, 290, 100);
    ASSERT_TRUE(display().click(window->toScreen({24, 43 + 3 * 53 + 24})));
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(first, window->grab(), quotes, 12) > 0.1; }, 10000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("menu-no-editor")).toStdString();
    window->grabSettled();
    ASSERT_TRUE(display().click(window->toScreen({24, 43 + 24})));
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(first, window->grab(), quotes, 12) < 0.02; }, 10000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("menu-no-home")).toStdString();
    const QImage home = window->grabSettled();
    const std::optional<QPoint> treeRow = resourceTreeRow(home, 1, QStringLiteral("menu"));
    ASSERT_TRUE(treeRow);
    const QPoint row = window->toScreen(*treeRow);

    // Where the right click was made (the menu opens 5 px right of it, level with its first entry), and 8 px below
    // the menu: each click closes the menu and starts nothing.
    for (const bool below : {false, true}) {
        const QImage beforeMenu = display().screenshot();
        const std::optional<QRect> menu = contextMenuAt(app, display(), *window, row, QStringLiteral("menu"));
        ASSERT_TRUE(menu);
        XvfbDisplay::save(display().screenshot(), below ? QStringLiteral("menu-2-open") : QStringLiteral("menu-1-open"));
        const QPoint at = below ? QPoint(menu->left() + 60, menu->bottom() + 8) : row;
        ASSERT_TRUE(display().click(at));
        ASSERT_TRUE(app.waitUntil([&] { return !openedContextMenu(beforeMenu, display().screenshot(), *menu); }, 10000))
            << XvfbDisplay::save(display().screenshot(), QStringLiteral("menu-still-open")).toStdString();
        window->grabSettled();
        EXPECT_FALSE(app.output().contains(QStringLiteral("[BlueprintExecution]")))
            << XvfbDisplay::save(display().screenshot(), QStringLiteral("menu-entry-ran")).toStdString();
    }

    // On the menu, its first entry runs.
    const std::optional<QRect> menu = contextMenuAt(app, display(), *window, row, QStringLiteral("menu"));
    ASSERT_TRUE(menu);
    ASSERT_TRUE(display().click(firstContextMenuEntry(*menu)));
    EXPECT_TRUE(app.waitForOutput(QStringLiteral("[BlueprintExecution]"), 30000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("menu-entry-not-run")).toStdString();
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, ContextMenuClicks,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
