// A template made the trader's own in the real app under openbox: "Create" on the first card of the editor's
// template tab makes a strategy of it, which the home tree lists; renamed through the tree's menu and its rename
// dialog, the strategy keeps the new name across a restart, while the template folder keeps the shipped bytes and
// the tree lists no template.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>

#include "common/services/database/bundled_template_sync.h"
#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/context_menu_probe.h"
#include "e2e/editor_page_geometry.h"
#include "e2e/workspace_files.h"
#include "e2e/xvfb_display.h"
#include "global/json.h"
#include "support/fake_backend.h"

using namespace morvi;
using namespace morvi::e2e;
using image::near;

namespace {

// The name the trader gave the one strategy of the workspace (its metadata's display name), or its own name.
std::optional<QString> shownName(const AppProcess& app)
{
    const QStringList files = workspaceFiles(app);
    if (files.size() != 1)
        return std::nullopt;
    QFile f(files.front());
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto parsed = parseJson(f.readAll());
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const Json* meta = parsed->get_object().if_contains("metadata");
    const Json* shown = meta && meta->is_object() ? meta->get_object().if_contains("displayName") : nullptr;
    if (shown && shown->is_string() && !fromJsonString(shown->get_string()).trimmed().isEmpty())
        return fromJsonString(shown->get_string());
    return JsonRead::str(*parsed, "name");
}

// Whether every shipped template lies in the template folder with its shipped bytes.
bool templatesAsShipped(const AppProcess& app)
{
    const QDir folder(QDir(app.programDir()).filePath(QStringLiteral("data/blueprint/template")));
    for (const QString& asset : BundledBlueprintTemplates::assetPaths()) {
        QFile f(folder.filePath(BundledBlueprintTemplates::fileNameFromPath(asset)));
        if (!f.open(QIODevice::ReadOnly) || f.readAll() != BundledBlueprintTemplates::assetBytes(asset))
            return false;
    }
    return true;
}

using image::bandsOf;

bool isAccent(QRgb c) { return near(c, 0xFFFF5714, 60); }
bool isLight(QRgb c) { return qRed(c) > 150 && qGreen(c) > 150 && qBlue(c) > 150; }

// The home tree's rows below the blueprint root's "Create" (the lower of the panel's two accent texts): the "Local"
// folder first, then its entries.
QList<std::pair<int, int>> blueprintRows(const QImage& home)
{
    const QRect panel(50, home.height() / 2, 285, home.height() / 2 - 30);
    const auto accent = bandsOf(home, QRect(panel.center().x(), panel.top(), panel.width() / 2, panel.height()), isAccent);
    if (accent.size() < 2)
        return {};
    const QRect below(panel.left() + 80, accent[1].second + 4, panel.width() - 80, panel.bottom() - accent[1].second - 4);
    return bandsOf(home, below, isLight);
}

} // namespace

class BlueprintTemplateCopy : public XvfbCase
{
protected:
    void SetUp() override { startDisplay(XvfbDisplay::WindowManager::Openbox); }
};

TEST_F(BlueprintTemplateCopy, ACopyMadeFromATemplateKeepsItsChangeAcrossARestartAndTheTemplateStaysAsShipped)
{
    test::FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    AppProcess app;
    app.useBackend(backend);
    app.useDisplay(display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    auto window = mainWindowPastLogin(app, display());
    ASSERT_TRUE(window);
    // Nothing of the trader's yet: the templates are not listed among the local strategies.
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("local=0 market=0"), 30000)) << app.output().toStdString();
    const QRect wg = window->geometry();
    const PanelGeometry g = panelGeometry(wg);
    const QRect canvasOnScreen(window->toScreen(g.canvas.topLeft()), g.canvas.size());
    auto canvasShot = [&] { return display().screenshot(canvasOnScreen); };

    // The editor, and the template tab of "My blueprints" (the second tab of its strip along the page's foot).
    const QImage first = window->grabSettled();
    const QRect quotes(50, 45, 290, 100);
    ASSERT_TRUE(display().click(window->toScreen({24, 43 + 3 * 53 + 24})));
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(first, window->grab(), quotes, 12) > 0.1; }, 10000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("copy-no-editor")).toStdString();
    window->grabSettled();
    const QRect list(g.left.left(), g.listTop + 36, g.left.width(), g.page.bottom() - 30 - g.listTop - 36);
    QList<std::pair<int, int>> creates;
    ASSERT_TRUE(app.waitUntil(
        [&] {
            display().click(window->toScreen({g.left.left() + 145, g.page.bottom() - 14}));
            creates = bandsOf(window->grab(), QRect(list.right() - 90, list.top(), 90, list.height()), isAccent);
            return !creates.isEmpty();
        },
        10000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("copy-no-templates")).toStdString();
    XvfbDisplay::save(window->grabSettled(), QStringLiteral("copy-1-templates"));

    // The first card's "Create": the create dialog proposes "New Blueprint"; Enter confirms it.
    const QImage beforeDialog = canvasShot();
    ASSERT_TRUE(display().click(window->toScreen({list.right() - 40, (creates[0].first + creates[0].second) / 2})));
    ASSERT_TRUE(app.waitUntil([&] { return image::differenceBox(beforeDialog, canvasShot()).width() >= 250; }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("copy-no-create-dialog")).toStdString();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("copy-2-create-dialog"));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    ASSERT_TRUE(app.waitUntil([&] { return workspaceFiles(app).size() == 1; }, 15000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("copy-no-strategy")).toStdString();
    const std::optional<QString> made = shownName(app);
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, QStringLiteral("New Blueprint"));
    XvfbDisplay::save(window->grabSettled(), QStringLiteral("copy-3-created"));

    // Home: the tree lists the strategy alone under "Local"; its menu's third entry opens the rename dialog.
    ASSERT_TRUE(display().click(window->toScreen({24, 43 + 24})));
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(first, window->grab(), quotes, 12) < 0.02; }, 10000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("copy-no-home")).toStdString();
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("local=1 market=0"), 10000)) << app.output().toStdString();
    const QImage home = window->grabSettled();
    XvfbDisplay::save(home, QStringLiteral("copy-4-home"));
    const auto rows = blueprintRows(home);
    ASSERT_GE(rows.size(), 2) << XvfbDisplay::save(home, QStringLiteral("copy-no-rows")).toStdString();
    const QPoint row = window->toScreen({50 + 150, (rows[1].first + rows[1].second) / 2});
    const std::optional<QRect> menu = contextMenuAt(app, display(), *window, row, QStringLiteral("copy"));
    ASSERT_TRUE(menu);
    XvfbDisplay::save(display().screenshot(), QStringLiteral("copy-5-menu"));
    const QImage beforeRename = display().screenshot();
    ASSERT_TRUE(display().click(firstContextMenuEntry(*menu) + QPoint(0, 2 * 36)));
    const QRect centre(window->toScreen({wg.width() / 2 - 200, wg.height() / 2 - 120}), QSize(400, 240));
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(beforeRename, display().screenshot(), centre, 12) > 0.3; }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("copy-no-rename-dialog")).toStdString();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("copy-6-rename-dialog"));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(display().type(QStringLiteral("My Breakout")));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    ASSERT_TRUE(app.waitUntil([&] { return shownName(app) == QStringLiteral("My Breakout"); }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("copy-no-rename")).toStdString();
    XvfbDisplay::save(window->grabSettled(), QStringLiteral("copy-7-renamed"));
    EXPECT_TRUE(templatesAsShipped(app));
    ASSERT_TRUE(app.stop()) << app.output().toStdString();

    // After a restart: the strategy with its new name, alone in the tree; the templates as shipped.
    AppProcess again(app.folders());
    again.useBackend(backend);
    again.useDisplay(display());
    ASSERT_TRUE(again.start());
    ASSERT_TRUE(again.waitForFirstFrame()) << again.output().toStdString();
    window = mainWindowPastLogin(again, display());
    ASSERT_TRUE(window);
    ASSERT_TRUE(again.waitForOutput(QStringLiteral("local=1 market=0"), 30000)) << again.output().toStdString();
    XvfbDisplay::save(window->grabSettled(), QStringLiteral("copy-8-restarted"));
    EXPECT_EQ(shownName(again), QStringLiteral("My Breakout"));
    EXPECT_TRUE(templatesAsShipped(again));
    EXPECT_TRUE(again.stop()) << again.output().toStdString();
}
