// The editor's side panels in the real app under openbox: "EMA" found through the node panel's search, its tile
// dragged onto the canvas, its period typed in the property panel, the strategy renamed in the runtime tab, the
// period exposed as a project parameter in the parameter window, the strategy exported to a file, deleted from
// my blueprints and imported back, then two blueprints made from the folder's menu under the proposed name. Each
// step is checked in the workspace files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/editor_page_geometry.h"
#include "e2e/workspace_files.h"
#include "e2e/xvfb_display.h"
#include "global/json.h"
#include "support/fake_backend.h"

using namespace morvi;
using namespace morvi::e2e;
using morvi::JsonRead::asNum;
using morvi::JsonRead::str;

namespace {

std::optional<JsonObject> onlyDocument(const AppProcess& app)
{
    const QStringList files = workspaceFiles(app);
    return files.size() == 1 ? readDocument(files.front()) : std::nullopt;
}

const JsonObject* nodeOf(const JsonObject& document, const QString& schemaId)
{
    for (const Json& n : document.at("nodes").get_array())
        if (fromJsonString(n.at("schemaId").get_string()) == schemaId)
            return &n.get_object();
    return nullptr;
}

std::optional<qint64> emaPeriod(const JsonObject& document)
{
    const JsonObject* node = nodeOf(document, QStringLiteral("indicator.ema"));
    const Json* params = node ? node->if_contains("params") : nullptr;
    const Json* period = params && params->is_object() ? params->get_object().if_contains("period") : nullptr;
    return period && period->is_number() ? std::optional<qint64>(qint64(asNum(*period))) : std::nullopt;
}

QStringList projectParameterIds(const JsonObject& document)
{
    QStringList out;
    const Json* meta = document.if_contains("metadata");
    const Json* list = meta && meta->is_object() ? meta->get_object().if_contains("customParameters") : nullptr;
    if (list && list->is_array())
        for (const Json& e : list->get_array())
            out << str(e, "id");
    return out;
}

// The text fields of a column: runs of the field fill down a line 20 px in from the column's left edge.
QList<QRect> fieldsIn(const QImage& shot, const QRect& column)
{
    QList<QRect> out;
    const int x = column.left() + 20;
    int start = -1;
    for (int y = column.top(); y <= column.bottom() + 1; ++y) {
        const bool fill = y <= column.bottom() && qRed(shot.pixel(x, y)) == 74 && qGreen(shot.pixel(x, y)) == 74;
        if (fill && start < 0)
            start = y;
        if (!fill && start >= 0) {
            if (y - start >= 18)
                out << QRect(column.left() + 12, start, column.width() - 24, y - start);
            start = -1;
        }
    }
    return out;
}

} // namespace

using BlueprintPanelsOnDisplay = XvfbWindowManagerCase;

TEST_P(BlueprintPanelsOnDisplay, FindsDropsSetsRenamesExposesExportsDeletesAndImportsAStrategy)
{
    test::FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    AppProcess app;
    app.useBackend(backend);
    app.useDisplay(display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const auto window = mainWindowPastLogin(app, display());
    ASSERT_TRUE(window);
    const QRect wg = window->geometry();
    const PanelGeometry g = panelGeometry(wg);
    auto shot = [&](const char* name) { XvfbDisplay::save(display().screenshot(), QString::fromLatin1(name)); };
    auto localShot = [&] { return display().screenshot(wg); };
    // Waits until a dialog over the page shows (a box at least 250 px wide differs from `under`).
    // (Compared over the canvas only, where the dialogs open; the tree's selection changes beside it.)
    const QRect canvasOnScreen(window->toScreen(g.canvas.topLeft()), g.canvas.size());
    auto canvasShot = [&] { return display().screenshot(canvasOnScreen); };
    auto dialogOver = [&](const QImage& under) {
        return app.waitUntil([&] { return image::differenceBox(under, canvasShot()).width() >= 250; }, 10000);
    };
    // Opens a row's menu with a right-click and clicks its entry `index` of `count` (36 px rows, centred in the
    // menu's picture, which the host may open above the pointer).
    auto menuEntry = [&](QPoint row, int index, int count, const char* name) {
        // Selected first, so that only the menu differs between the two pictures.
        ASSERT_TRUE(display().click(row));
        window->grabSettled();
        // Looked for only around the row: a notice may come and go elsewhere meanwhile.
        const QRect near = QRect(row.x() - 150, row.y() - 450, 600, 900).intersected(QRect(QPoint(0, 0), display().screenshot().size()));
        const QImage plain = display().screenshot().copy(near);
        ASSERT_TRUE(display().click(row, 3));
        QRect box;
        ASSERT_TRUE(app.waitUntil([&] {
            box = image::differenceBox(plain, display().screenshot().copy(near)).translated(near.topLeft());
            return box.height() >= count * 36;
        }, 5000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-no-menu")).toStdString();
        XvfbDisplay::save(display().screenshot(), QString::fromLatin1(name));
        const int first = box.top() + (box.height() - count * 36) / 2 + 18;
        ASSERT_TRUE(display().click(QPoint(box.left() + 60, first + 36 * index)));
    };

    // The editor; a blank strategy from the empty canvas (its button opens the name dialog; Enter confirms).
    ASSERT_TRUE(display().click(window->toScreen({24, 43 + 3 * 53 + 24})));
    const QPoint blankCreate(g.canvas.center().x(), g.page.top() + 36 + (g.page.height() - 36) / 2 + 66);
    QImage before = display().screenshot();
    ASSERT_TRUE(app.waitUntil([&] {
        display().click(window->toScreen(blankCreate));
        return image::differenceBox(before, display().screenshot()).width() >= 300;
    }, 15000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-no-create-dialog")).toStdString();
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    ASSERT_TRUE(app.waitUntil([&] { return workspaceFiles(app).size() == 1; }, 15000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-no-strategy")).toStdString();
    const QString file = workspaceFiles(app).front();
    const QString documentId = str(Json(*readDocument(file)), "id");
    shot("panels-1-created");

    // "EMA" in the node panel's search, the Indicator category, and the first tile dragged onto the canvas.
    // Typed until the list answers (the name dialog may still hold the keyboard for a moment as it closes).
    const QRect list = QRect(window->toScreen({g.left.left() + 92, g.page.top() + 80}), QSize(g.left.width() - 100, 300));
    const QImage unfiltered = display().screenshot(list);
    ASSERT_TRUE(app.waitUntil([&] {
        display().click(window->toScreen({g.left.left() + 150, g.page.top() + 46}));
        display().key(QStringLiteral("ctrl+a"));
        display().type(QStringLiteral("EMA"));
        return app.waitUntil(
            [&] { return image::differingShare(unfiltered, display().screenshot(list), QRect(QPoint(0, 0), list.size())) > 0.05; },
            300);
    }, 15000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-no-search")).toStdString();
    ASSERT_TRUE(display().click(window->toScreen({g.left.left() + 40, g.page.top() + 71 + 16 + 34 * 2 + 17})));
    before = display().screenshot();
    window->grabSettled();
    shot("panels-2-search");
    const QPoint tile = window->toScreen({g.left.left() + 91 + 8 + 50, g.page.top() + 71 + 27});
    const QPoint drop = window->toScreen(g.canvas.center());
    ASSERT_TRUE(display().moveTo(tile));
    ASSERT_TRUE(display().press());
    for (int i = 1; i <= 20; ++i) {
        display().moveTo(tile + (drop - tile) * i / 20);
        app.waitUntil([] { return false; }, 30);
    }
    ASSERT_TRUE(display().release());
    ASSERT_TRUE(app.waitUntil([&] {
        const auto d = readDocument(file);
        return d && nodeOf(*d, QStringLiteral("indicator.ema"));
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-no-drop")).toStdString();
    shot("panels-3-dropped");

    // The dropped node is selected: its period is the second text field of the property column (after the note).
    QList<QRect> fields;
    ASSERT_TRUE(app.waitUntil([&] {
        fields = fieldsIn(display().screenshot(), g.right);
        return fields.size() >= 2;
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-no-fields")).toStdString();
    ASSERT_TRUE(display().click(window->toScreen(fields[1].center())));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(display().type(QStringLiteral("8")));
    ASSERT_TRUE(app.waitUntil([&] {
        const auto d = readDocument(file);
        return d && emaPeriod(*d) == 8;
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-no-period-8")).toStdString();
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(display().type(QStringLiteral("21")));
    ASSERT_TRUE(app.waitUntil([&] {
        const auto d = readDocument(file);
        return d && emaPeriod(*d) == 21;
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-no-period-21")).toStdString();
    shot("panels-4-period");

    // The runtime tab: the name is its first field; it is stored after a pause in typing.
    const QPoint runtimeTab = window->toScreen({g.right.left() + g.right.width() * 3 / 4, g.page.top() + 18});
    ASSERT_TRUE(app.waitUntil([&] {
        display().click(runtimeTab);
        return app.waitUntil(
            [&] {
                fields = fieldsIn(display().screenshot(), g.right);
                return fields.size() >= 4 && fields[0].top() < g.page.top() + 80;
            },
            200);
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-no-runtime")).toStdString();
    ASSERT_TRUE(display().click(window->toScreen(fields[0].center())));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(display().type(QStringLiteral("EMA Trend")));
    ASSERT_TRUE(app.waitUntil([&] {
        const auto d = readDocument(file);
        return d && str(Json(*d), "name") == QStringLiteral("EMA Trend");
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-no-rename")).toStdString();
    shot("panels-5-renamed");

    // "Add" opens the parameter window; searching the schema id leaves the EMA card, whose one row is the period.
    const QImage runtime = localShot();
    Q_UNUSED(runtime);
    ASSERT_TRUE(display().click(window->toScreen({g.right.right() - 40, fields[3].bottom() + 30})));
    const auto picker = XWindow::waitFor(display(), app.pid(), QStringLiteral("Add parameter"), 10000);
    ASSERT_TRUE(picker) << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-no-picker")).toStdString();
    picker->grabSettled();
    const QRect pg = picker->geometry();
    shot("panels-6-picker");
    ASSERT_TRUE(display().click(picker->toScreen({pg.width() / 2, 36 + 10 + 16})));
    const QImage unsearched = picker->grab();
    ASSERT_TRUE(display().type(QStringLiteral("indicator.ema")));
    // The cards narrowed to the one searched for, and drawn.
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(unsearched, picker->grab(), unsearched.rect()) > 0.01; }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-no-picker-search")).toStdString();
    picker->grabSettled();
    shot("panels-7-picker-search");
    ASSERT_TRUE(display().click(picker->toScreen({10 + 100, 36 + 10 + 33 + 10 + 10 + 20 + 4 + 14 + 4 + 14 + 4 + 1 + 4 + 22})));
    ASSERT_TRUE(app.waitUntil([&] {
        const auto d = readDocument(file);
        return d && projectParameterIds(*d).size() == 1;
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-no-exposed")).toStdString();
    {
        const auto d = readDocument(file);
        const QString emaId = str(Json(*nodeOf(*d, QStringLiteral("indicator.ema"))), "id");
        EXPECT_EQ(projectParameterIds(*d), QStringList{emaId + QStringLiteral("::period")});
    }
    shot("panels-8-exposed");
    ASSERT_TRUE(display().key(QStringLiteral("Escape")));
    app.waitUntil([] { return false; }, 300);
    ASSERT_TRUE(display().key(QStringLiteral("alt+F4")));
    ASSERT_TRUE(app.waitUntil([&] { return !picker->exists() || !picker->isViewable(); }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-picker-stays")).toStdString();

    // Export through the blueprint row's menu, into a file chosen in the save dialog.
    const QString exported = QDir(app.programDir()).filePath(QStringLiteral("ema_trend_export.qsvb"));
    const QPoint row = window->toScreen({g.left.left() + 120, g.listTop + 95});
    const QImage beforeExport = canvasShot();
    ASSERT_NO_FATAL_FAILURE(menuEntry(row, 2, 8, "panels-9-menu"));
    ASSERT_TRUE(dialogOver(beforeExport)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-no-save-dialog")).toStdString();
    // Typed only once the save dialog holds the keyboard: the main window is no longer the active one.
    ASSERT_TRUE(app.waitUntil([&] { return !window->isActive(); }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-save-dialog-no-focus")).toStdString();
    shot("panels-10-save-dialog");
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(display().type(exported));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    ASSERT_TRUE(app.waitUntil([&] { return QFile::exists(exported); }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-no-export")).toStdString();
    // The "Blueprint exported" notice, closed with Enter.
    ASSERT_TRUE(dialogOver(beforeExport)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-no-notice")).toStdString();
    ASSERT_TRUE(app.waitUntil([&] {
        display().key(QStringLiteral("Return"));
        return app.waitUntil([&] { return image::differenceBox(beforeExport, canvasShot()).width() < 250; }, 300);
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-notice-stays")).toStdString();

    // Delete through the same menu, confirmed: the workspace has no file left.
    const QImage beforeDelete = canvasShot();
    ASSERT_NO_FATAL_FAILURE(menuEntry(row, 7, 8, "panels-11-menu"));
    ASSERT_TRUE(dialogOver(beforeDelete)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-no-confirm")).toStdString();
    shot("panels-11-delete-confirm");
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    ASSERT_TRUE(app.waitUntil([&] { return workspaceFiles(app).isEmpty(); }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-no-delete")).toStdString();
    shot("panels-12-deleted");

    // Import from the local folder's menu: the exported strategy comes back with its name, period and parameter.
    const QPoint local = window->toScreen({g.left.left() + 80, g.listTop + 56});
    const QImage beforeImport = canvasShot();
    ASSERT_NO_FATAL_FAILURE(menuEntry(local, 1, 2, "panels-13-menu"));
    ASSERT_TRUE(dialogOver(beforeImport)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-no-open-dialog")).toStdString();
    // Typed only once the open dialog holds the keyboard.
    ASSERT_TRUE(app.waitUntil([&] { return !window->isActive(); }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-open-dialog-no-focus")).toStdString();
    shot("panels-13-open-dialog");
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(display().type(exported));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    ASSERT_TRUE(app.waitUntil([&] { return workspaceFiles(app).size() == 1; }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-no-import")).toStdString();
    ASSERT_TRUE(app.waitUntil([&] { return onlyDocument(app).has_value(); }, 10000));
    const auto back = onlyDocument(app);
    ASSERT_TRUE(back);
    EXPECT_EQ(str(Json(*back), "name"), QStringLiteral("EMA Trend"));
    EXPECT_EQ(emaPeriod(*back), 21);
    EXPECT_EQ(projectParameterIds(*back).size(), 1);
    EXPECT_EQ(str(Json(*back), "id"), documentId);
    shot("panels-14-imported");

    // The "Blueprint imported" notice, closed with Enter.
    // (Taken with the notice up: it is gone once the canvas differs from it by the notice's box.)
    window->grabSettled();
    const QImage withNotice = canvasShot();
    ASSERT_TRUE(app.waitUntil([&] {
        display().key(QStringLiteral("Return"));
        return app.waitUntil([&] { return image::differenceBox(withNotice, canvasShot()).width() >= 250; }, 300);
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-import-notice-stays")).toStdString();

    // New from the same menu, twice: the field proposes "New Blueprint", a blank name creates that name, and a
    // name another blueprint has is taken as it is.
    for (int made = 0; made < 2; ++made) {
        const QImage beforeCreate = canvasShot();
        ASSERT_NO_FATAL_FAILURE(menuEntry(local, 0, 2, "panels-15-menu"));
        ASSERT_TRUE(dialogOver(beforeCreate)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-no-new-dialog")).toStdString();
        shot(made == 0 ? "panels-15-new-dialog" : "panels-16-new-dialog");
        if (made == 0) {
            ASSERT_TRUE(display().key(QStringLiteral("ctrl+a")));
            ASSERT_TRUE(display().key(QStringLiteral("BackSpace")));
        }
        ASSERT_TRUE(display().key(QStringLiteral("Return")));
        ASSERT_TRUE(app.waitUntil([&] { return workspaceFiles(app).size() == qsizetype(2 + made); }, 15000))
            << XvfbDisplay::save(display().screenshot(), QStringLiteral("panels-no-new")).toStdString();
    }
    QStringList names;
    ASSERT_TRUE(app.waitUntil([&] {
        names.clear();
        for (const QString& f : workspaceFiles(app))
            if (const auto d = readDocument(f); d && str(Json(*d), "id") != documentId && d->contains("metadata"))
                names << str(d->at("metadata"), "displayName");
        return names.size() == 2;
    }, 10000));
    EXPECT_EQ(names, QStringList(2, QStringLiteral("New Blueprint")));
    EXPECT_TRUE(app.stop());
}

INSTANTIATE_TEST_SUITE_P(E2E, BlueprintPanelsOnDisplay, ::testing::Values(XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
