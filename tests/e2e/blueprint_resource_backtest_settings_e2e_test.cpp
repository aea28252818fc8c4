// A backtest opened from the resource tree while another blueprint is open in the editor, in the real app against
// the fake Binance: it runs the shipped template it was opened on (kept among the trader's blueprints) with that
// template's own fee and direction. The blueprint open in the editor is left as it was and no template, nor its copy,
// takes its fee (nor loses its maker/taker split).
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QImage>

#include "blueprint_core/services/file_codec.h"
#include "blueprint_core/services/templates.h"
#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/backtest_tree.h"
#include "e2e/context_menu_probe.h"
#include "e2e/fake_endpoints.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;

namespace {

using image::near;

const QString kActiveName = QStringLiteral("Active Breakout");

// The user's own blueprint, the one the editor shows: 10 bps on both sides and reversed entries.
std::optional<QString> seedActiveBlueprint(const AppProcess& app)
{
    auto doc = BlueprintTemplateLibrary::buildTemplate(QStringLiteral("tpl_breakout_trading"), 1700000000000);
    if (!doc)
        return std::nullopt;
    JsonObject metadata = doc->metadata();
    metadata["orderDirectionMode"] = "reverse";
    JsonObject execution = metadata["execution"].as_object();
    execution["feeBps"] = 10.0;
    execution["makerFeeBps"] = 10.0;
    execution["takerFeeBps"] = 10.0;
    execution["orderDirectionMode"] = "reverse";
    metadata["execution"] = std::move(execution);
    const BlueprintDocument active(doc->id(), kActiveName, doc->version(), 1700000000000, doc->nodes(), doc->connections(),
                                   std::move(metadata));
    const QString folder = QDir(app.programDir()).filePath(QStringLiteral("data/blueprint"));
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(active.id() + QStringLiteral(".blueprint"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(BlueprintFileCodecService().encodePackage(active, true, 1700000000000)) <= 0)
        return std::nullopt;
    return path;
}

std::optional<BlueprintDocument> readBlueprint(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return BlueprintFileCodecService().decodeDocumentBytes(f.readAll()).document;
}

double executionNumber(const BlueprintDocument& d, const char* key)
{
    const Json* e = d.metadata().if_contains("execution");
    const Json* v = e && e->is_object() ? e->get_object().if_contains(key) : nullptr;
    return v && v->is_number() ? v->to_number<double>() : -1;
}

QString directionOf(const BlueprintDocument& d)
{
    const Json* v = d.metadata().if_contains("orderDirectionMode");
    return v && v->is_string() ? QString::fromUtf8(v->get_string().data(), qsizetype(v->get_string().size())) : QString();
}

int redPixels(const QImage& image, const QRect& area)
{
    int n = 0;
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x) {
            const QRgb c = image.pixel(x, y);
            n += qRed(c) > 200 && qGreen(c) < 70 && qBlue(c) < 70;
        }
    return n;
}

using image::bandsOf;

} // namespace

using BlueprintResourceBacktestSettings = XvfbWindowManagerCase;

TEST_P(BlueprintResourceBacktestSettings, TheTemplateRunsWithItsOwnSettingsWhileAnotherBlueprintIsOpen)
{
    test::FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    test::FakeBinance binance;
    ASSERT_TRUE(binance.start());
    AppProcess app;
    app.useBackend(backend);
    ASSERT_TRUE(useFakeBinanceEndpoints(app, binance));
    app.useDisplay(display());
    const std::optional<QString> activePath = seedActiveBlueprint(app);
    ASSERT_TRUE(activePath);
    const QStringList copies = writeShippedTemplatesAsOwn(app);
    ASSERT_EQ(copies.size(), 5);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const auto window = mainWindowPastLogin(app, display());
    ASSERT_TRUE(window);
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[ResourceManagement] tree "), 30000)) << app.output().toStdString();

    // The editor, and the user's blueprint opened in it from "My Blueprints" (its first row: the newest file).
    const QImage first = window->grabSettled();
    const QRect quotes(50, 45, 290, 100);
    ASSERT_TRUE(display().click(window->toScreen({24, 43 + 3 * 53 + 24})));
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(first, window->grab(), quotes, 12) > 0.1; }, 10000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("resource-settings-no-editor")).toStdString();
    window->grabSettled();
    ASSERT_TRUE(display().doubleClick(window->toScreen({157, window->geometry().height() - 254})));
    // Its canvas tool bar is up once the debug button's red icon shows at its right end.
    const QRect page(49, 43, window->geometry().width() - 49, window->geometry().height() - 43 - 29);
    const int left = std::clamp(300, 250, std::max(page.width() - 320 - 2 - 420, 250));
    const int right = std::clamp(320, 220, std::max(page.width() - left - 2 - 420, 220));
    const QRect centre(page.left() + left + 1, page.top(), std::clamp(page.width() - left - right - 2, 0, page.width()),
                       page.height());
    const QRect toolbar(window->toScreen({centre.left() + centre.width() / 3, centre.top() + 36}),
                        QSize(centre.width() * 2 / 3, 36));
    ASSERT_TRUE(app.waitUntil([&] { return redPixels(display().screenshot(), toolbar) >= 6; }, 20000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("resource-settings-no-toolbar")).toStdString();
    const QImage opened = window->grabSettled();
    XvfbDisplay::save(opened, QStringLiteral("resource-settings-1-editor"));

    // Home again, and the tree's first template copy (after the "Local" folder and the user's blueprint).
    ASSERT_TRUE(display().click(window->toScreen({24, 43 + 24})));
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(first, window->grab(), quotes, 12) < 0.02; }, 10000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("resource-settings-no-home")).toStdString();
    const QImage home = window->grabSettled();
    XvfbDisplay::save(home, QStringLiteral("resource-settings-2-home"));
    const std::optional<QPoint> treeRow = resourceTreeRow(home, 2, QStringLiteral("resource-settings"));
    ASSERT_TRUE(treeRow);
    const QPoint row = window->toScreen(*treeRow);

    // Its menu's first entry, "Backtest": the window opens on the template and runs.
    const std::optional<QRect> menu = contextMenuAt(app, display(), *window, row, QStringLiteral("resource-settings"));
    ASSERT_TRUE(menu);
    const int linesBefore = int(app.output().count(QStringLiteral("Start Backtest: blueprint=")));
    ASSERT_TRUE(display().click(firstContextMenuEntry(*menu)));
    const auto backtest = XWindow::waitFor(display(), app.pid(), QStringLiteral("Backtest result"), 30000);
    ASSERT_TRUE(backtest) << app.output().toStdString();
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[BacktestWindow] run completed"), 90000)) << app.output().toStdString();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("resource-settings-3-run"));
    const QString out = app.output();
    ASSERT_GT(int(out.count(QStringLiteral("Start Backtest: blueprint="))), linesBefore);
    EXPECT_FALSE(out.contains(QStringLiteral("Start Backtest: blueprint=") + kActiveName)) << "the template was run";
    EXPECT_TRUE(app.stop()) << app.output().toStdString();

    // The user's blueprint as it was; every template and every copy with its own split and direction.
    const auto active = readBlueprint(*activePath);
    ASSERT_TRUE(active);
    EXPECT_EQ(executionNumber(*active, "makerFeeBps"), 10);
    EXPECT_EQ(directionOf(*active), QStringLiteral("reverse"));
    int templates = 0;
    QDirIterator it(QDir(app.programDir()).filePath(QStringLiteral("data/blueprint/template")), {QStringLiteral("*.qsvb"), QStringLiteral("*.blueprint")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const auto t = readBlueprint(path);
        ASSERT_TRUE(t) << path.toStdString();
        ++templates;
        EXPECT_EQ(executionNumber(*t, "makerFeeBps"), 2) << path.toStdString();
        EXPECT_EQ(executionNumber(*t, "takerFeeBps"), 5) << path.toStdString();
        EXPECT_NE(directionOf(*t), QStringLiteral("reverse")) << path.toStdString();
    }
    EXPECT_EQ(templates, 5);
    for (const QString& path : copies) {
        const auto t = readBlueprint(path);
        ASSERT_TRUE(t) << path.toStdString();
        EXPECT_EQ(executionNumber(*t, "makerFeeBps"), 2) << path.toStdString();
        EXPECT_EQ(executionNumber(*t, "takerFeeBps"), 5) << path.toStdString();
        EXPECT_NE(directionOf(*t), QStringLiteral("reverse")) << path.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(E2E, BlueprintResourceBacktestSettings,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
