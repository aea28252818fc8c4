// The strategy editor in the real app, bare and under openbox: a blank strategy created from the empty canvas,
// two nodes dragged from the node panel, a wire drawn from an output dot to an input, undone and redone, saved
// with Ctrl+S; the workspace file holds the nodes and the wire, and the next start loads them. Boards, zoom and
// undo; the flowing wire, the display modes and the minimap.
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

namespace {

QStringList schemaIds(const JsonObject& document)
{
    QStringList out;
    for (const Json& n : document.at("nodes").get_array())
        out << fromJsonString(n.at("schemaId").get_string());
    return out;
}

int connectionCount(const JsonObject& document)
{
    return int(document.at("connections").get_array().size());
}

// Adds the entry-th node of the market category (0: symbol selector, 1: get OHLCV) by dragging its tile from the node
// panel, found by its name in the panel's search, onto the canvas: the card's top-left lands where it is let go (`at`,
// window coordinates).
void addNodeFromPanel(AppProcess& app, const XvfbDisplay& display, const XWindow& window, QPoint at, int entry,
                           const char* shot)
{
    const PanelGeometry g = panelGeometry(window.geometry());
    const QString name = entry == 0 ? QStringLiteral("Symbol Selector") : QStringLiteral("Get OHLCV");
    const QRect list = QRect(window.toScreen({g.left.left() + 92, g.page.top() + 80}), QSize(g.left.width() - 100, 300));
    // The market category, then the name typed until the list answers.
    ASSERT_TRUE(display.click(window.toScreen({g.left.left() + 40, g.page.top() + 71 + 16 + 34 * 1 + 17})));
    app.waitUntil([] { return false; }, 300);
    const QImage unfiltered = display.screenshot(list);
    ASSERT_TRUE(app.waitUntil([&] {
        display.click(window.toScreen({g.left.left() + 150, g.page.top() + 46}));
        display.key(QStringLiteral("ctrl+a"));
        display.type(name);
        return app.waitUntil(
            [&] { return image::differingShare(unfiltered, display.screenshot(list), QRect(QPoint(0, 0), list.size())) > 0.02; },
            300);
    }, 15000)) << XvfbDisplay::save(display.screenshot(), QStringLiteral("editor-no-search")).toStdString();
    XvfbDisplay::save(display.screenshot(), QString::fromLatin1(shot));
    const QPoint tile = window.toScreen({g.left.left() + 91 + 8 + 50, g.page.top() + 71 + 27});
    const QPoint drop = window.toScreen(at);
    ASSERT_TRUE(display.moveTo(tile));
    ASSERT_TRUE(display.press());
    for (int i = 1; i <= 20; ++i) {
        display.moveTo(tile + (drop - tile) * i / 20);
        app.waitUntil([] { return false; }, 30);
    }
    ASSERT_TRUE(display.release());
}

// Creates a blueprint from the empty canvas: its button opens the name dialog, Enter confirms the default name.
void createFromBlank(AppProcess& app, const XvfbDisplay& display, const XWindow& window, QPoint blankCreate)
{
    const QImage before = display.screenshot();
    ASSERT_TRUE(display.click(window.toScreen(blankCreate)));
    ASSERT_TRUE(app.waitUntil([&] { return image::differenceBox(before, display.screenshot()).width() >= 300; }, 10000))
        << XvfbDisplay::save(display.screenshot(), QStringLiteral("editor-no-create-dialog")).toStdString();
    XvfbDisplay::save(display.screenshot(), QStringLiteral("editor-create-dialog"));
    ASSERT_TRUE(display.key(QStringLiteral("Return")));
}

// Starts the app against the backend on the display, opens the editor from the fourth entry of the left bar and
// creates a blank strategy from its empty canvas, once its workspace file is written; the editor is saved as
// `<name>-1-empty` and `<name>-2-created`. Call inside ASSERT_NO_FATAL_FAILURE.
void startWithBlankStrategy(AppProcess& app, const XvfbDisplay& display, const test::FakeBackend& backend,
                            const QString& name, std::optional<XWindow>& window, EditorGeometry& g)
{
    app.useBackend(backend);
    app.useDisplay(display);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    window = mainWindowPastLogin(app, display);
    ASSERT_TRUE(window);
    g = editorGeometry(window->geometry());
    ASSERT_TRUE(display.click(window->toScreen({24, 43 + 3 * 53 + 24})));
    const QRect createArea(window->toScreen(g.blankCreate) - QPoint(100, 14), QSize(200, 28));
    ASSERT_TRUE(app.waitUntil([&] { return hasAccent(display.screenshot(), createArea); }, 10000))
        << XvfbDisplay::save(display.screenshot(), name + QStringLiteral("-no-page")).toStdString();
    window->grabSettled();
    XvfbDisplay::save(display.screenshot(), name + QStringLiteral("-1-empty"));
    ASSERT_NO_FATAL_FAILURE(createFromBlank(app, display, *window, g.blankCreate));
    ASSERT_TRUE(app.waitUntil([&] { return workspaceFiles(app).size() == 1; }, 15000))
        << XvfbDisplay::save(display.screenshot(), name + QStringLiteral("-no-create")).toStdString();
    window->grabSettled();
    XvfbDisplay::save(display.screenshot(), name + QStringLiteral("-2-created"));
}

} // namespace

using BlueprintEditorOnDisplay = XvfbWindowManagerCase;

TEST_P(BlueprintEditorOnDisplay, CreatesConnectsUndoesRedoesAndSavesAStrategyThatTheNextStartLoads)
{
    test::FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    AppProcess app;
    std::optional<XWindow> window;
    EditorGeometry g;
    // The fourth entry of the left bar opens the editor with its empty canvas.
    ASSERT_NO_FATAL_FAILURE(startWithBlankStrategy(app, display(), backend, QStringLiteral("editor"), window, g));

    // Two nodes of the market category dragged from the node panel: each card's top-left lands where it is let go.
    const QPoint first = g.canvas.topLeft() + QPoint(30, 30);
    const QPoint second = first + QPoint(400, 0);
    auto addFromPanel = [&](QPoint at, int entry, const char* shot) { addNodeFromPanel(app, display(), *window, at, entry, shot); };
    ASSERT_NO_FATAL_FAILURE(addFromPanel(first, 0, "editor-3-menu"));
    ASSERT_TRUE(app.waitUntil([&] {
        const auto d = readDocument(workspaceFiles(app).value(0));
        return d && schemaIds(*d).contains(QStringLiteral("market.symbol_selector"));
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("editor-no-first-node")).toStdString();
    ASSERT_NO_FATAL_FAILURE(addFromPanel(second, 1, "editor-4-menu"));
    ASSERT_TRUE(app.waitUntil([&] {
        const auto d = readDocument(workspaceFiles(app).value(0));
        return d && schemaIds(*d).contains(QStringLiteral("market.get_ohlcv"));
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("editor-no-second-node")).toStdString();
    window->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("editor-5-two-nodes"));

    // From the symbol output dot (second row of the first card) to the symbol input (first row of the second).
    const QPoint outputDot = window->toScreen(first + QPoint(228 - 13, 36 + 22 + 11));
    const QPoint inputDot = window->toScreen(second + QPoint(13, 36 + 11));
    ASSERT_TRUE(display().drag(outputDot, inputDot, 16));
    ASSERT_TRUE(app.waitUntil([&] {
        const auto d = readDocument(workspaceFiles(app).value(0));
        return d && connectionCount(*d) == 1;
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("editor-no-wire")).toStdString()
               << app.output().toStdString();
    window->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("editor-6-wired"));

    ASSERT_TRUE(display().key(QStringLiteral("ctrl+z")));
    ASSERT_TRUE(app.waitUntil([&] {
        const auto d = readDocument(workspaceFiles(app).value(0));
        return d && connectionCount(*d) == 0;
    }, 10000)) << "undo removes the wire";
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+shift+z")));
    ASSERT_TRUE(app.waitUntil([&] {
        const auto d = readDocument(workspaceFiles(app).value(0));
        return d && connectionCount(*d) == 1;
    }, 10000)) << "redo puts it back";
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+s")));
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[BlueprintEditor][save] ok=1"), 10000)) << app.output().toStdString();
    window->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("editor-7-saved"));
    EXPECT_TRUE(app.stop()) << app.output().toStdString();

    const QStringList files = workspaceFiles(app);
    ASSERT_EQ(files.size(), 1);
    const auto saved = readDocument(files[0]);
    ASSERT_TRUE(saved);
    EXPECT_EQ(schemaIds(*saved),
              QStringList({QStringLiteral("event.on_bar"), QStringLiteral("market.symbol_selector"), QStringLiteral("market.get_ohlcv")}));
    const JsonObject wire = saved->at("connections").get_array()[0].get_object();
    EXPECT_EQ(fromJsonString(wire.at("fromPortKey").get_string()), QStringLiteral("symbol"));
    EXPECT_EQ(fromJsonString(wire.at("toPortKey").get_string()), QStringLiteral("symbol"));
    const QString id = fromJsonString(saved->at("id").get_string());

    // The next start reads the file back: three nodes and the wire.
    AppProcess again(app.folders());
    again.useBackend(backend);
    again.useDisplay(display());
    ASSERT_TRUE(again.start());
    ASSERT_TRUE(again.waitForFirstFrame()) << again.output().toStdString();
    const auto second_window = mainWindowPastLogin(again, display());
    ASSERT_TRUE(second_window);
    ASSERT_TRUE(display().click(second_window->toScreen({24, 43 + 3 * 53 + 24})));
    EXPECT_TRUE(again.waitForOutput(QStringLiteral("[BlueprintEditor][workspace] loaded id=") + id + QStringLiteral(" nodes=3 connections=1"), 15000))
        << again.output().toStdString();
    EXPECT_TRUE(again.stop()) << again.output().toStdString();
}

// Box-select, drag, a board drawn around the nodes and collapsed, the view zoomed to 2.0 and 0.4 with the wheel,
// and every step undone: the file follows each step and ends as the blank strategy.
TEST_P(BlueprintEditorOnDisplay, BoxSelectsDragsGroupsCollapsesZoomsAndUndoesItAll)
{
    test::FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    AppProcess app;
    std::optional<XWindow> window;
    EditorGeometry g;
    ASSERT_NO_FATAL_FAILURE(startWithBlankStrategy(app, display(), backend, QStringLiteral("boards"), window, g));
    auto document = [&] { return readDocument(workspaceFiles(app).value(0)); };
    auto nodeAt = [&](const JsonObject& d, int i) {
        const JsonObject& p = d.at("nodes").get_array()[std::size_t(i)].at("position").get_object();
        return QPointF(p.at("dx").to_number<double>(), p.at("dy").to_number<double>());
    };
    const QPoint first = g.canvas.topLeft() + QPoint(30, 30);
    const QPoint second = first + QPoint(260, 0);
    ASSERT_NO_FATAL_FAILURE(addNodeFromPanel(app, display(), *window, first, 0, "boards-1-menu"));
    ASSERT_TRUE(app.waitUntil([&] { const auto d = document(); return d && schemaIds(*d).size() == 2; }, 10000));
    ASSERT_NO_FATAL_FAILURE(addNodeFromPanel(app, display(), *window, second, 1, "boards-2-menu"));
    ASSERT_TRUE(app.waitUntil([&] { const auto d = document(); return d && schemaIds(*d).size() == 3; }, 10000));
    const QPointF firstAt = nodeAt(*document(), 1);
    const QPointF secondAt = nodeAt(*document(), 2);

    // A rubber band from the empty canvas above-left of the two cards to below them selects both.
    ASSERT_TRUE(display().drag(window->toScreen(first - QPoint(20, 15)), window->toScreen(second + QPoint(240, 100)), 16));
    // Dragging the first card's title moves both.
    ASSERT_TRUE(display().drag(window->toScreen(first + QPoint(60, 15)), window->toScreen(first + QPoint(100, 215)), 16));
    ASSERT_TRUE(app.waitUntil([&] {
        const auto d = document();
        return d && nodeAt(*d, 1) == firstAt + QPointF(40, 200) && nodeAt(*d, 2) == secondAt + QPointF(40, 200);
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("boards-no-drag")).toStdString();
    window->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("boards-3-dragged"));

    // Ctrl+G, then a board drawn around both cards (the blank's own node, in the middle, may join them).
    const QPoint moved = first + QPoint(40, 200);
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+g")));
    {
        // While it is drawn the board shows its accent outline (grey canvas elsewhere).
        const QPoint from = window->toScreen(moved - QPoint(20, 50));
        const QPoint to = window->toScreen(moved + QPoint(260 + 228 + 20, 270));
        ASSERT_TRUE(display().moveTo(from) && display().press(1));
        for (int i = 1; i <= 16; ++i)
            ASSERT_TRUE(display().moveTo(from + (to - from) * i / 16));
        const QPoint edge(from.x(), (from.y() + to.y()) / 2);
        EXPECT_TRUE(app.waitUntil([&] {
            const QImage shot = display().screenshot(QRect(edge - QPoint(2, 0), QSize(5, 1)));
            for (int x = 0; x < shot.width(); ++x)
                if (qRed(shot.pixel(x, 0)) > 0x80 && qRed(shot.pixel(x, 0)) > qGreen(shot.pixel(x, 0)) + 0x40)
                    return true;
            return false;
        }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("boards-no-outline")).toStdString();
        XvfbDisplay::save(display().screenshot(), QStringLiteral("boards-3b-drawing"));
        ASSERT_TRUE(display().release(1));
    }
    ASSERT_TRUE(app.waitUntil([&] {
        const auto d = document();
        const Json* groups = d ? d->at("metadata").get_object().if_contains("canvasGroups") : nullptr;
        return groups && groups->is_array() && groups->get_array().size() == 1
               && groups->get_array()[0].at("nodeIds").get_array().size() >= 2;
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("boards-no-board")).toStdString();
    window->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("boards-4-board"));

    // The board's menu, opened on its empty body below the first card, edits its title in a small dialog.
    const QPoint body = moved + QPoint(40, 200);
    ASSERT_TRUE(display().click(window->toScreen(body), 3));
    window->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("boards-4a-menu"));
    ASSERT_TRUE(display().click(window->toScreen(body + QPoint(60, -20 + 18))));
    window->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("boards-4b-dialog"));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(display().type(QStringLiteral("Entries")));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    ASSERT_TRUE(app.waitUntil([&] {
        const auto d = document();
        const Json* groups = d ? d->at("metadata").get_object().if_contains("canvasGroups") : nullptr;
        return groups && groups->get_array()[0].at("title") == "Entries";
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("boards-no-title")).toStdString();

    // Its bottom-right corner drags the frame 60 wider and 40 taller.
    auto frameSize = [&]() -> std::optional<QSizeF> {
        const auto d = document();
        const Json* groups = d ? d->at("metadata").get_object().if_contains("canvasGroups") : nullptr;
        if (!groups)
            return std::nullopt;
        const auto& board = groups->get_array()[0].get_object();
        return QSizeF(board.at("frameWidth").to_number<double>(), board.at("frameHeight").to_number<double>());
    };
    const auto drawnSize = frameSize();
    ASSERT_TRUE(drawnSize);
    const QPoint corner = moved + QPoint(260 + 228 + 20, 270) - QPoint(4, 4);
    ASSERT_TRUE(display().drag(window->toScreen(corner), window->toScreen(corner + QPoint(60, 40)), 12));
    ASSERT_TRUE(app.waitUntil([&] {
        const auto size = frameSize();
        return size && std::abs(size->width() - drawnSize->width() - 60) < 1 && std::abs(size->height() - drawnSize->height() - 40) < 1;
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("boards-no-resize")).toStdString();
    window->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("boards-4c-resized"));

    // The board's menu, opened on its title, collapses it with its second entry (rows of 36 px from the
    // pointer's height less 20).
    const QPoint boardTitle = window->toScreen(moved + QPoint(120, -42));
    const QImage beforeMenu = display().screenshot();
    ASSERT_TRUE(display().click(boardTitle, 3));
    ASSERT_TRUE(app.waitUntil([&] { return image::differenceBox(beforeMenu, display().screenshot()).height() > 150; }, 5000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("boards-no-menu")).toStdString();
    ASSERT_TRUE(display().moveTo(boardTitle + QPoint(60, -20 + 36 + 18)));
    ASSERT_TRUE(display().click(boardTitle + QPoint(60, -20 + 36 + 18)));
    ASSERT_TRUE(app.waitUntil([&] {
        const auto d = document();
        const Json* groups = d ? d->at("metadata").get_object().if_contains("canvasGroups") : nullptr;
        return groups && groups->get_array()[0].at("collapsed") == true;
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("boards-no-collapse")).toStdString();
    window->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("boards-5-collapsed"));

    // The wheel with the Super key held zooms about the pointer: up to 2.0, then down to 0.4.
    const QPoint middle = window->toScreen(g.canvas.center());
    ASSERT_TRUE(display().moveTo(middle));
    ASSERT_TRUE(display().keyDown(QStringLiteral("super")));
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(display().click(middle, 4));
    window->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("boards-6-zoom-2.0"));
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(display().click(middle, 5));
    ASSERT_TRUE(display().keyUp(QStringLiteral("super")));
    window->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("boards-7-zoom-0.4"));

    // Undo every step: collapse, resize, title, board, drag, the two nodes.
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(display().key(QStringLiteral("ctrl+z")));
    ASSERT_TRUE(app.waitUntil([&] {
        const auto d = document();
        return d && schemaIds(*d) == QStringList{QStringLiteral("event.on_bar")} && !d->at("metadata").get_object().contains("canvasGroups");
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("boards-no-undo")).toStdString();
    window->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("boards-8-undone"));
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

// The wire around a selected card flows; the minimap in the canvas's top-right corner centres the canvas on the
// place clicked or dragged to: with its corner, the nodes' top-left corner lands in the middle of the canvas.
TEST_P(BlueprintEditorOnDisplay, DashesFlowAroundTheSelectionAndTheMiniMapNavigates)
{
    test::FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    AppProcess app;
    std::optional<XWindow> window;
    EditorGeometry g;
    ASSERT_NO_FATAL_FAILURE(startWithBlankStrategy(app, display(), backend, QStringLiteral("canvas"), window, g));
    auto document = [&] { return readDocument(workspaceFiles(app).value(0)); };
    const QPoint first = g.canvas.topLeft() + QPoint(30, 30);
    const QPoint second = first + QPoint(400, 0);
    ASSERT_NO_FATAL_FAILURE(addNodeFromPanel(app, display(), *window, first, 0, "canvas-1-menu"));
    ASSERT_TRUE(app.waitUntil([&] { const auto d = document(); return d && schemaIds(*d).size() == 2; }, 10000));
    ASSERT_NO_FATAL_FAILURE(addNodeFromPanel(app, display(), *window, second, 1, "canvas-2-menu"));
    ASSERT_TRUE(app.waitUntil([&] { const auto d = document(); return d && schemaIds(*d).size() == 3; }, 10000));
    const QPoint outputDot = window->toScreen(first + QPoint(228 - 13, 36 + 22 + 11));
    const QPoint inputDot = window->toScreen(second + QPoint(13, 36 + 11));
    ASSERT_TRUE(display().drag(outputDot, inputDot, 16));
    ASSERT_TRUE(app.waitUntil([&] { const auto d = document(); return d && connectionCount(*d) == 1; }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("canvas-no-wire")).toStdString();

    // The first card selected: its wire is dashed and the dashes move.
    ASSERT_TRUE(display().click(window->toScreen(first + QPoint(120, 12))));
    const QRect wire = QRect(outputDot, inputDot).normalized().adjusted(16, -12, -16, 12);
    const QImage still = display().screenshot().copy(wire);
    ASSERT_TRUE(app.waitUntil([&] { return !image::differenceBox(still, display().screenshot().copy(wire)).isEmpty(); }, 5000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("canvas-no-flow")).toStdString();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("canvas-3-flowing"));

    // The toolbar's display modes: the current one ("All") in the accent, then "Event" and "Hidden" to its right.
    const QRect bar(window->toScreen(QPoint(g.centre.left(), g.centre.top() + 36 + 8)), QSize(g.centre.width(), 20));
    auto wireShows = [&] {
        const QImage shot = display().screenshot().copy(wire);
        int blue = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb c = shot.pixel(x, y);
                blue += qBlue(c) > qRed(c) + 60;
            }
        return blue >= 10;
    };
    // The modes close the scrolling group: wheel it to its end first.
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(display().click(bar.topLeft() + QPoint(bar.width() / 3, 10), 5));
    window->grabSettled();
    const QImage toolbar = display().screenshot().copy(bar);
    std::vector<std::pair<int, int>> words;
    int accentWord = -1;
    for (int x = 0; x < toolbar.width(); ++x) {
        bool ink = false;
        bool accent = false;
        for (int y = 0; y < toolbar.height(); ++y) {
            const QColor c = toolbar.pixelColor(x, y);
            ink = ink || c.lightness() > 110;
            accent = accent || (c.red() > 200 && c.green() < 140 && c.blue() < 80);
        }
        if (ink || accent) {
            if (words.empty() || x - words.back().second > 6)
                words.emplace_back(x, x);
            words.back().second = x;
        }
        if (accent && accentWord < 0)
            accentWord = int(words.size()) - 1;
    }
    // The bare display's smaller window leaves the toolbar too narrow for the group; the managed one shows it.
    if (GetParam() == XvfbDisplay::WindowManager::Openbox) {
        ASSERT_GE(accentWord, 0) << XvfbDisplay::save(display().screenshot(), QStringLiteral("canvas-no-modes")).toStdString();
        ASSERT_GE(int(words.size()), accentWord + 3);
        auto wordCentre = [&](int i) { return bar.topLeft() + QPoint((words[std::size_t(i)].first + words[std::size_t(i)].second) / 2, 10); };
        ASSERT_TRUE(wireShows());
        ASSERT_TRUE(display().click(wordCentre(accentWord + 2)));
        EXPECT_TRUE(app.waitUntil([&] { return !wireShows(); }, 5000))
            << XvfbDisplay::save(display().screenshot(), QStringLiteral("canvas-no-hidden")).toStdString();
        XvfbDisplay::save(display().screenshot(), QStringLiteral("canvas-3b-hidden"));
        ASSERT_TRUE(display().click(wordCentre(accentWord)));
        EXPECT_TRUE(app.waitUntil(wireShows, 5000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("canvas-no-all")).toStdString();
    }

    // The minimap's drawing area: 188 x 128 at 8 px from the canvas's top and right, inside 6 px of padding.
    const QPoint area = window->toScreen(QPoint(g.canvas.left() + g.canvas.width() - 8 - 188 + 6, g.canvas.top() + 8 + 6));
    const auto d = document();
    ASSERT_TRUE(d);
    std::vector<QPointF> nodes;
    for (const Json& n : d->at("nodes").get_array()) {
        const JsonObject& p = n.at("position").get_object();
        nodes.emplace_back(p.at("dx").to_number<double>(), p.at("dy").to_number<double>());
    }
    QPointF topLeft = nodes[0];
    for (const QPointF& p : nodes)
        topLeft = QPointF(std::min(topLeft.x(), p.x()), std::min(topLeft.y(), p.y()));
    const QPoint centre = window->toScreen(g.canvas.topLeft() + QPoint(g.canvas.width() / 2, g.canvas.height() / 2));
    // Every card's title bar sits where the nodes' top-left corner at the canvas's centre puts it (zoom 1); its
    // colour is strongest at the left, fading towards the bottom-right.
    auto titlesInPlace = [&] {
        const QImage shot = display().screenshot();
        int seen = 0;
        for (const QPointF& p : nodes) {
            const QPoint at = centre + (p - topLeft).toPoint() + QPoint(14, 8);
            const QRect inside = QRect(window->toScreen(g.canvas.topLeft()), g.canvas.size()).adjusted(2, 2, -2, -2);
            if (!inside.contains(at) || !inside.contains(at + QPoint(186, 0)))
                continue;
            const QColor c = shot.pixelColor(at);
            if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) < 60)
                return false;
            ++seen;
        }
        return seen > 0;
    };
    ASSERT_FALSE(titlesInPlace()) << "the cards start elsewhere";
    ASSERT_TRUE(display().click(area));
    EXPECT_TRUE(app.waitUntil(titlesInPlace, 5000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("canvas-no-minimap-click")).toStdString();
    window->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("canvas-4-minimap-click"));
    // Away with a click on the far corner, back with a drag ending on the near one.
    ASSERT_TRUE(display().click(area + QPoint(175, 115)));
    ASSERT_TRUE(app.waitUntil([&] { return !titlesInPlace(); }, 5000));
    ASSERT_TRUE(display().drag(area + QPoint(88, 58), area, 12));
    EXPECT_TRUE(app.waitUntil(titlesInPlace, 5000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("canvas-no-minimap-drag")).toStdString();
    window->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("canvas-5-minimap-drag"));
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, BlueprintEditorOnDisplay,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);

// Wires drawn at zoom 1.0, then after a pan with Space held at 2.0 and 0.4 about the pointer; a wire's input end
// re-attached to another card and the wire removed from its own menu. The workspace file follows every step.
TEST_P(BlueprintEditorOnDisplay, WiresAtThreeZoomsReattachLeaveByTheirMenuAndFollowASpacePan)
{
    test::FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    AppProcess app;
    std::optional<XWindow> window;
    EditorGeometry g;
    ASSERT_NO_FATAL_FAILURE(startWithBlankStrategy(app, display(), backend, QStringLiteral("wires"), window, g));
    auto document = [&] { return readDocument(workspaceFiles(app).value(0)); };
    // The wires of the file as (from node index, to node index) by the nodes' order.
    auto wires = [&] {
        std::vector<std::pair<int, int>> out;
        const auto d = document();
        if (!d)
            return out;
        QStringList ids;
        for (const Json& n : d->at("nodes").get_array())
            ids << fromJsonString(n.at("id").get_string());
        for (const Json& c : d->at("connections").get_array())
            out.emplace_back(int(ids.indexOf(fromJsonString(c.at("fromNodeId").get_string()))),
                             int(ids.indexOf(fromJsonString(c.at("toNodeId").get_string()))));
        return out;
    };
    using Wires = std::vector<std::pair<int, int>>;

    auto screen = [&](QPointF p) { return window->toScreen(p.toPoint()); };
    auto nodeCount = [&] { const auto d = document(); return d ? int(d->at("nodes").get_array().size()) : -1; };
    auto nodePosition = [&](int i) {
        const auto d = document();
        const JsonObject& p = d->at("nodes").get_array()[std::size_t(i)].at("position").get_object();
        return QPointF(p.at("dx").to_number<double>(), p.at("dy").to_number<double>());
    };

    // The blank strategy's bar event goes first: its card is found by its title's yellow (strongest at the
    // top-left) and deleted.
    QPoint onBar;
    auto eventYellow = [](QRgb c) {
        return qRed(c) > 100 && qGreen(c) * 10 > qRed(c) * 6 && qGreen(c) < qRed(c) && qBlue(c) * 2 < qGreen(c);
    };
    ASSERT_TRUE(app.waitUntil([&] {
        const QImage shot = display().screenshot();
        const QRect area(window->toScreen(g.canvas.topLeft()), g.canvas.size());
        for (int y = area.top(); y < area.bottom(); y += 3)
            for (int x = area.left(); x < area.right() - 200; x += 3)
                if (eventYellow(shot.pixel(x, y))) {
                    onBar = QPoint(x + 40, y + 6);
                    return true;
                }
        return false;
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("wires-no-event-card")).toStdString();
    ASSERT_TRUE(display().click(onBar));
    ASSERT_TRUE(display().key(QStringLiteral("Delete")));
    ASSERT_TRUE(app.waitUntil([&] { return nodeCount() == 0; }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("wires-no-delete")).toStdString();

    // Node 0 the symbol source and node 1 a candle reader side by side; node 2 a copy of node 1, pasted and
    // dragged under node 0.
    // High enough in the canvas for the canvas menu to open below the pointer in the smaller window too, and
    // node 1's dots left of the minimap.
    const QPoint a = g.canvas.topLeft() + QPoint(20, 30);
    const QPoint b = g.canvas.topLeft() + QPoint(250, 30);
    const QPoint c = g.canvas.topLeft() + QPoint(20, 300);
    ASSERT_NO_FATAL_FAILURE(addNodeFromPanel(app, display(), *window, a, 0, "wires-1-menu"));
    ASSERT_TRUE(app.waitUntil([&] { return nodeCount() == 1; }, 10000));
    ASSERT_NO_FATAL_FAILURE(addNodeFromPanel(app, display(), *window, b, 1, "wires-2-menu"));
    ASSERT_TRUE(app.waitUntil([&] { return nodeCount() == 2; }, 10000));
    const QPointF viewOffset = QPointF(b) - nodePosition(1);
    ASSERT_TRUE(display().click(screen(QPointF(b) + QPointF(100, 12))));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+c")));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+v")));
    ASSERT_TRUE(app.waitUntil([&] { return nodeCount() == 3; }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("wires-no-paste")).toStdString();
    window->grabSettled();
    ASSERT_TRUE(display().drag(screen(nodePosition(2) + viewOffset + QPointF(100, 12)), screen(QPointF(c) + QPointF(100, 12)), 12));
    ASSERT_TRUE(app.waitUntil([&] { return (nodePosition(2) + viewOffset - QPointF(c)).manhattanLength() < 1.5; }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("wires-no-move")).toStdString();
    window->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("wires-3-cards"));
    // Dots 13 inside the card edges, rows of 22 under the 36 px title: the symbol output is the second row.
    const QPointF outA = a + QPointF(228 - 13, 36 + 22 + 11);
    const QPointF inB = b + QPointF(13, 36 + 11);
    const QPointF inC = c + QPointF(13, 36 + 11);

    ASSERT_TRUE(display().drag(screen(outA), screen(inB), 16));
    ASSERT_TRUE(app.waitUntil([&] { return wires() == Wires{{0, 1}}; }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("wires-no-first")).toStdString();

    // The input end picked up at its dot moves to the third card's input.
    ASSERT_TRUE(display().drag(screen(inB), screen(inC), 16));
    ASSERT_TRUE(app.waitUntil([&] { return wires() == Wires{{0, 2}}; }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("wires-no-reattach")).toStdString();
    window->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("wires-4-reattached"));

    // A wire running back loops through the point halfway between its ends' gaps; its menu removes it.
    const QPointF from = outA + QPointF(13, 0);
    const QPointF to = inC - QPointF(13, 0);
    const QPointF loop((from.x() + to.x()) / 2, from.y() + (to.y() - from.y()) / 2);
    // Looked for only near the pointer: a notice may come and go elsewhere meanwhile.
    const QRect near(screen(loop) - QPoint(40, 80), QSize(420, 200));
    const QImage beforeMenu = display().screenshot().copy(near);
    ASSERT_TRUE(display().click(screen(loop), 3));
    QRect menu;
    ASSERT_TRUE(app.waitUntil([&] {
        menu = image::differenceBox(beforeMenu, display().screenshot().copy(near));
        return menu.width() > 100 && menu.height() > 20;
    }, 5000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("wires-no-menu")).toStdString();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("wires-5-menu"));
    // The menu's one row: 36 px from the pointer's height less 20, the 240 px menu 5 px right of the pointer.
    ASSERT_TRUE(display().click(screen(loop) + QPoint(5 + 120, -20 + 18)));
    ASSERT_TRUE(app.waitUntil([&] { return wires().empty(); }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("wires-no-removal")).toStdString();

    // Space held: a drag on empty canvas moves the view by the drag.
    const QPoint shift(40, 30);
    const QPointF empty = g.canvas.topLeft() + QPointF(g.canvas.width() * 0.55, g.canvas.height() * 0.8);
    ASSERT_TRUE(display().moveTo(screen(empty)));
    ASSERT_TRUE(display().keyDown(QStringLiteral("space")));
    ASSERT_TRUE(display().drag(screen(empty), screen(empty + shift), 10));
    ASSERT_TRUE(display().keyUp(QStringLiteral("space")));

    // The wheel with Super zooms about the pointer: a point P goes to anchor + (P - anchor) x ratio.
    const QPointF anchor = (outA + inB) / 2 + shift;
    auto at = [&](QPointF p, double ratio) { return anchor + (p + shift - anchor) * ratio; };
    ASSERT_TRUE(display().moveTo(screen(anchor)));
    ASSERT_TRUE(display().keyDown(QStringLiteral("super")));
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(display().click(screen(anchor), 4));
    ASSERT_TRUE(display().keyUp(QStringLiteral("super")));
    window->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("wires-6-zoom-2.0"));
    ASSERT_TRUE(display().drag(screen(at(outA, 2.0)), screen(at(inB, 2.0)), 16));
    ASSERT_TRUE(app.waitUntil([&] { return wires() == Wires{{0, 1}}; }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("wires-no-wire-at-2.0")).toStdString();
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+z")));
    ASSERT_TRUE(app.waitUntil([&] { return wires().empty(); }, 10000));

    ASSERT_TRUE(display().moveTo(screen(anchor)));
    ASSERT_TRUE(display().keyDown(QStringLiteral("super")));
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(display().click(screen(anchor), 5));
    ASSERT_TRUE(display().keyUp(QStringLiteral("super")));
    window->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("wires-7-zoom-0.4"));
    ASSERT_TRUE(display().drag(screen(at(outA, 0.4)), screen(at(inB, 0.4)), 16));
    ASSERT_TRUE(app.waitUntil([&] { return wires() == Wires{{0, 1}}; }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("wires-no-wire-at-0.4")).toStdString();
    window->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("wires-8-final"));
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
    EXPECT_EQ(wires(), (Wires{{0, 1}}));
}
