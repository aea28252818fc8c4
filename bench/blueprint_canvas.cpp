// The node canvas painting a 300-node, 800-wire strategy at 1920 x 1080 (QT_SCALE_FACTOR=2 for a ratio of 2): a
// Space-drag pan frame, a zoom sweep 0.4 -> 2.0 -> 0.4, a drag of 20 selected nodes touching about 100 wires, and
// the flowing dashes of 24 wires. Each reports p50 and p95 paint time, the body cache builds (one per document
// version) and the rebuilds during the gesture (none); "edit" times an edit to its next painted frame, and on the
// shown canvas the press that starts a drag, the rest after a wheel zoom and a toolbar zoom step are timed to the
// frames they bring.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QWindow>
#include <QThreadPool>

#include <QCoro/QCoroTask>

#include "blueprint_app/editor/blueprint_canvas_controller.h"
#include "blueprint_app/editor/blueprint_controller.h"
#include "blueprint_core/services/node_catalog.h"
#include "common/i18n/translation.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "global/thread_pools.h"
#include "pages/blueprint/blueprint_canvas_view.h"

using namespace morvi;

namespace {

void runUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// A schema with a data output and two data inputs, so every card can take and give wires.
BlueprintNodeCatalog::SchemaPtr wiringSchema()
{
    auto& catalog = BlueprintNodeCatalog::instance();
    for (const auto& schema : *catalog.schemas()) {
        const BlueprintNodeSchema* s = &schema;
        int inputs = 0;
        int outputs = 0;
        for (const auto& p : s->inputs)
            inputs += p.flowKind == BlueprintFlowKind::data;
        for (const auto& p : s->outputs)
            outputs += p.flowKind == BlueprintFlowKind::data;
        if (inputs >= 2 && outputs >= 1 && !BlueprintNodeCatalog::isDynamicExpressionNode(s->id) && !BlueprintNodeCatalog::isChartTablesNode(s->id))
            return catalog.schemaById(s->id);
    }
    return catalog.schemaById(catalog.schemas()->front().id);
}

QString dataPort(const std::vector<BlueprintPortSchema>& ports, int nth)
{
    int seen = 0;
    for (const auto& p : ports)
        if (p.flowKind == BlueprintFlowKind::data && seen++ == nth)
            return p.key;
    return ports.empty() ? QString() : ports.front().key;
}

// 300 cards in a 20-wide grid with 800 wires between neighbours.
BlueprintDocument bigDocument(const QString& id)
{
    const auto schema = wiringSchema();
    const QString out = dataPort(schema->outputs, 0);
    BlueprintNodeList nodes;
    for (int i = 0; i < 300; ++i)
        nodes.emplace_back(QStringLiteral("n%1").arg(i), schema->id, BlueprintOffset{double(i % 20) * 300, double(i / 20) * 220},
                           QString(), JsonObject{});
    // Each card wired to its right, lower and lower-right neighbours, as strategies are laid out.
    BlueprintConnectionList connections;
    const QString in0 = dataPort(schema->inputs, 0);
    const QString in1 = dataPort(schema->inputs, 1);
    auto wire = [&](int from, int to, const QString& input) {
        if (connections.size() < 800)
            connections.emplace_back(QStringLiteral("c%1").arg(connections.size()), QStringLiteral("n%1").arg(from), out,
                                     QStringLiteral("n%1").arg(to), input, BlueprintFlowKind::data);
    };
    for (int i = 0; i < 300; ++i) {
        const int col = i % 20;
        const int row = i / 20;
        if (col < 19)
            wire(i, i + 1, in0);
        if (row < 14)
            wire(i, i + 20, in1);
    }
    for (int i = 0; i < 300 && connections.size() < 800; ++i)
        if (i % 20 < 19 && i / 20 < 14)
            wire(i, i + 21, in0);
    return BlueprintDocument(id, id, QStringLiteral("0.1.0"), 1, std::move(nodes), std::move(connections), {});
}

// Counts the canvas's paint events and the pixels they cover.
struct PaintCounter : QObject
{
    int count = 0;
    qint64 pixels = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            ++count;
            for (const QRect& r : static_cast<QPaintEvent*>(e)->region())
                pixels += qint64(r.width()) * r.height();
        }
        return false;
    }
};

struct Canvas
{
    PaintCounter painted;
    QTemporaryDir dir;
    BlueprintController* editor = nullptr;
    std::unique_ptr<BlueprintCanvasView> view;
    QImage target;

    explicit Canvas(bool onScreen = false)
    {
        // Work deferred to the next frame (the drag offset) runs at the next turn, as once the window is up.
        if (auto* system = dynamic_cast<SystemClock*>(&Clock::instance()))
            system->frameDrawn();
        Translation::ensureRegistered();
        ServiceRegistry::instance().reset();
        editor = &ServiceRegistry::instance().put(std::make_unique<BlueprintController>(nullptr, nullptr, dir.path() + QStringLiteral("/blueprint")));
        ServiceRegistry::instance().put(std::make_unique<BlueprintCanvasController>());
        bool done = false;
        auto task = [](BlueprintController& e, bool& f) -> QCoro::Task<void> {
            co_await e.createBlueprint(QStringLiteral("bench"));
            f = true;
        }(*editor, done);
        runUntil([&] { return done; });
        editor->replaceDocument(bigDocument(editor->activeBlueprint()->id()));
        view = std::make_unique<BlueprintCanvasView>();
        view->resize(1920, 1080);
        editor->updateCanvasViewportSize({1920, 1080});
        editor->setCanvasOffset({40, 40});
        // The device pixel ratio of the screen: run with QT_SCALE_FACTOR=2 for the high-density case.
        const qreal dpr = view->devicePixelRatioF();
        target = QImage(QSize(1920, 1080) * dpr, QImage::Format_ARGB32_Premultiplied);
        target.setDevicePixelRatio(dpr);
        if (onScreen) {
            view->installEventFilter(&painted);
            view->show();
            runUntil([&] { return view->windowHandle() && view->windowHandle()->isExposed() && painted.count > 0; });
        } else {
            paint();
        }
    }
    ~Canvas()
    {
        view.reset();
        bool done = false;
        auto task = [](BlueprintController& e, bool& f) -> QCoro::Task<void> {
            co_await e.fileWriter().flush();
            f = true;
        }(*editor, done);
        runUntil([&] { return done; });
        ServiceRegistry::instance().reset();
    }

    // One frame as the screen gets it; the milliseconds it took.
    double paint()
    {
        const auto t0 = std::chrono::steady_clock::now();
        QPainter p(&target);
        view->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
        p.end();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }

    // A change to the end of the frame the shown canvas paints for it through its own updates (the area it asks
    // for, put on the offscreen screen); the milliseconds, and the view pixels painted.
    std::pair<double, qint64> frameAfter(const std::function<void()>& change)
    {
        const int before = painted.count;
        const qint64 pixels = painted.pixels;
        const auto t0 = std::chrono::steady_clock::now();
        change();
        while (painted.count == before)
            QCoreApplication::processEvents();
        return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(), painted.pixels - pixels};
    }
};

void report(benchmark::State& state, std::vector<double> frames, int buildsBefore, const Canvas& c)
{
    if (frames.empty())
        return;
    std::sort(frames.begin(), frames.end());
    state.counters["p50_ms"] = frames[frames.size() / 2];
    state.counters["p95_ms"] = frames[std::min(frames.size() - 1, frames.size() * 95 / 100)];
    state.counters["dpr"] = c.view->devicePixelRatioF();
    state.counters["cache_builds"] = c.view->cacheBuilds();
    state.counters["wires"] = double(c.view->bodyCache().lines.size());
    state.counters["rebuilds_in_gesture"] = c.view->cacheBuilds() - buildsBefore;
}

void BM_PanFrames(benchmark::State& state)
{
    Canvas c;
    std::vector<double> frames;
    const int before = c.view->cacheBuilds();
    for (auto _ : state) {
        for (int i = 0; i < 600; ++i) {
            c.editor->panCanvas({i % 2 ? -3.0 : 4.0, 2.0});
            QCoreApplication::processEvents();
            frames.push_back(c.paint());
        }
    }
    report(state, std::move(frames), before, c);
}
BENCHMARK(BM_PanFrames)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same pan with the wires hidden: what the cards and the grid cost alone.
void BM_PanFramesWiresHidden(benchmark::State& state)
{
    Canvas c;
    c.editor->setConnectionDisplayMode(BlueprintConnectionDisplayMode::hidden);
    c.paint();
    std::vector<double> frames;
    const int before = c.view->cacheBuilds();
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            c.editor->panCanvas({i % 2 ? -3.0 : 4.0, 2.0});
            QCoreApplication::processEvents();
            frames.push_back(c.paint());
        }
    }
    report(state, std::move(frames), before, c);
}
BENCHMARK(BM_PanFramesWiresHidden)->Unit(benchmark::kMillisecond)->Iterations(1);

// Notch i of the sweep: in for the first 32, out for the next 32, about the middle of the view.
void sweepNotch(Canvas& c, int i)
{
    const QPointF at(960, 540);
    QWheelEvent wheel(at, c.view->mapToGlobal(at), QPoint(), QPoint(0, i < 32 ? 12 : -12), Qt::NoButton, Qt::AltModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(c.view.get(), &wheel);
}

// The sweep as the wheel gives it (Alt held, 32 notches of e^0.05 each way) about the middle of the view:
// the frames during the gesture, and the sharp frame once the zoom rests.
void BM_ZoomSweep(benchmark::State& state)
{
    Canvas c;
    std::vector<double> frames;
    std::vector<double> sharp;
    const int before = c.view->cacheBuilds();
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) {
            sweepNotch(c, i);
            frames.push_back(c.paint());
            if (i == 31 || i == 63) {
                // The zoom rests at 2.0 and at 0.4: the next frame is sharp.
                const auto t0 = std::chrono::steady_clock::now();
                runUntil([&] { return std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(BlueprintCanvasView::kZoomSettleMs + 30); });
                sharp.push_back(c.paint());
            }
        }
    }
    state.counters["zoom_end"] = c.editor->state.canvasZoom.value();
    state.counters["sharp_at_2_ms"] = sharp.size() > 0 ? sharp[0] : 0;
    state.counters["sharp_at_0.4_ms"] = sharp.size() > 1 ? sharp[1] : 0;
    report(state, std::move(frames), before, c);
}
BENCHMARK(BM_ZoomSweep)->Unit(benchmark::kMillisecond)->Iterations(1);

// The shown canvas after a wheel zoom rests at 2.0 and at 0.4: the sharp frame drawn in tiles over turns of the
// event loop. Reports the longest turn and the p95 turn, the turns and the time from the rest to the sharp frame.
void BM_ZoomRestsSharpInTiles(benchmark::State& state)
{
    Canvas c(true);
    // The turns before the sharp frame starts (the last scaled frame, the rest), those that draw it, and the
    // turns after it is shown (the frees of the replaced pixels).
    std::vector<double> turns;
    double restMax = 0;
    double tilesMax = 0;
    double afterMax = 0;
    std::vector<double> total;
    std::vector<double> shown;
    int count = 0;
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) {
            sweepNotch(c, i);
            QCoreApplication::processEvents();
            if (i != 31 && i != 63)
                continue;
            // Every turn from the last notch on: the rest, the tiles, and the frees after the swap.
            const auto last = std::chrono::steady_clock::now();
            while (!c.view->isDrawingSharpFrame()
                   && std::chrono::steady_clock::now() - last < std::chrono::milliseconds(BlueprintCanvasView::kZoomSettleMs + 200)) {
                const auto t = std::chrono::steady_clock::now();
                QCoreApplication::processEvents();
                turns.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
                restMax = std::max(restMax, turns.back());
            }
            const auto rest = std::chrono::steady_clock::now();
            while (c.view->isDrawingSharpFrame()) {
                const auto t = std::chrono::steady_clock::now();
                QCoreApplication::processEvents();
                turns.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
                tilesMax = std::max(tilesMax, turns.back());
                ++count;
            }
            // The frame that shows it.
            const auto t = std::chrono::steady_clock::now();
            QCoreApplication::processEvents();
            shown.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
            total.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - rest).count());
            const auto freed = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - freed < std::chrono::milliseconds(30)) {
                const auto t = std::chrono::steady_clock::now();
                QCoreApplication::processEvents();
                turns.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
                afterMax = std::max(afterMax, turns.back());
            }
        }
    }
    std::sort(turns.begin(), turns.end());
    state.counters["turn_max_ms"] = turns.empty() ? 0 : turns.back();
    state.counters["turn_p95_ms"] = turns.empty() ? 0 : turns[std::min(turns.size() - 1, turns.size() * 95 / 100)];
    state.counters["turns"] = count;
    state.counters["rest_turn_max_ms"] = restMax;
    state.counters["tile_turn_max_ms"] = tilesMax;
    state.counters["after_turn_max_ms"] = afterMax;
    state.counters["shown_at_2_ms"] = shown.size() > 0 ? shown[0] : 0;
    state.counters["shown_at_0.4_ms"] = shown.size() > 1 ? shown[1] : 0;
    state.counters["to_sharp_at_2_ms"] = total.size() > 0 ? total[0] : 0;
    state.counters["to_sharp_at_0.4_ms"] = total.size() > 1 ? total[1] : 0;
    state.counters["dpr"] = c.view->devicePixelRatioF();
}
BENCHMARK(BM_ZoomRestsSharpInTiles)->Unit(benchmark::kMillisecond)->Iterations(1);

// Every zoom of the sweep drawn sharp at once, as a canvas not on screen draws it.
void BM_ZoomSharpFrames(benchmark::State& state)
{
    Canvas c;
    std::vector<double> frames;
    const int before = c.view->cacheBuilds();
    for (auto _ : state) {
        for (int i = 0; i <= 64; ++i) {
            const double t = i <= 32 ? i / 32.0 : (64 - i) / 32.0;
            c.editor->setCanvasZoom(0.4 + 1.6 * t);
            frames.push_back(c.paint());
        }
    }
    report(state, std::move(frames), before, c);
}
BENCHMARK(BM_ZoomSharpFrames)->Unit(benchmark::kMillisecond)->Iterations(1);

// The shown canvas zoomed by the toolbar's steps, 8 in from 1.0, 14 out to 0.4 and 6 in again: for each step the
// longest turn of the event loop until its sharp frame is on screen, and the time from the step to the sharp frame.
void BM_ToolbarZoomOnScreen(benchmark::State& state)
{
    Canvas c(true);
    std::vector<double> longest;
    std::vector<double> toSharp;
    std::vector<double> first;
    for (auto _ : state) {
        for (int step = 0; step < 28; ++step) {
            const auto t0 = std::chrono::steady_clock::now();
            const int renders = c.view->rasterRenders();
            const int painted = c.painted.count;
            BlueprintCanvasView::stepZoom([&] { step < 8 || step >= 22 ? c.editor->zoomIn() : c.editor->zoomOut(); });
            double worst = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            std::optional<int> complete;
            bool scaledShown = false;
            while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
                const auto t = std::chrono::steady_clock::now();
                QCoreApplication::processEvents();
                const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
                worst = std::max(worst, ms);
                if (!scaledShown && c.painted.count > painted) {
                    scaledShown = true;
                    first.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                }
                if (complete && c.painted.count > *complete)
                    break;
                if (!complete && c.view->rasterRenders() > renders)
                    complete = c.painted.count;
            }
            longest.push_back(worst);
            toSharp.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    std::sort(toSharp.begin(), toSharp.end());
    std::sort(first.begin(), first.end());
    state.counters["to_sharp_p95_ms"] = toSharp[std::min(toSharp.size() - 1, toSharp.size() * 95 / 100)];
    state.counters["to_first_frame_p95_ms"] = first.empty() ? 0 : first[std::min(first.size() - 1, first.size() * 95 / 100)];
    state.counters["zoom_end"] = c.editor->state.canvasZoom.value();
    report(state, std::move(longest), 0, c);
}
BENCHMARK(BM_ToolbarZoomOnScreen)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DragTwentyNodes(benchmark::State& state)
{
    Canvas c;
    QStringList ids;
    for (int i = 0; i < 20; ++i)
        ids << QStringLiteral("n%1").arg(i * 3);
    c.editor->setSelectedNodes(ids);
    c.paint();
    // The press that starts the drag: its frame draws the dragged cards and their wires apart.
    c.editor->startNodeDrag(ids);
    state.counters["start_frame_ms"] = c.paint();
    std::vector<double> frames;
    const int before = c.view->cacheBuilds();
    for (auto _ : state) {
        for (int i = 0; i < 300; ++i) {
            c.editor->updateNodeDragOffset({1.5, 1.0});
            QCoreApplication::processEvents();
            frames.push_back(c.paint());
        }
    }
    report(state, std::move(frames), before, c);
    c.editor->cancelNodeDrag();
}
BENCHMARK(BM_DragTwentyNodes)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FlowingDashes(benchmark::State& state)
{
    Canvas c;
    // A card with many wires: the dashes run on the first 24 round the selection.
    c.editor->setSelectedNodes({QStringLiteral("n1")});
    c.paint();
    std::vector<double> frames;
    const int before = c.view->cacheBuilds();
    for (auto _ : state) {
        for (int i = 0; i < 300; ++i)
            frames.push_back(c.paint());
    }
    state.counters["animated"] = double(c.view->bodyCache().animated.size());
    report(state, std::move(frames), before, c);
}
BENCHMARK(BM_FlowingDashes)->Unit(benchmark::kMillisecond)->Iterations(1);

// An edit (a visible node moved by the arrow keys' step) to its next painted frame.
void BM_EditToNextFrame(benchmark::State& state)
{
    Canvas c;
    std::vector<double> frames;
    int i = 0;
    int recorded = 0;
    std::vector<double> edits;
    std::vector<double> builds;
    for (auto _ : state) {
        // The cards of the first five rows and six columns are in view.
        const int node = (i % 6) + 20 * ((i / 6) % 5);
        ++i;
        const auto t0 = std::chrono::steady_clock::now();
        c.editor->moveNodes({QStringLiteral("n%1").arg(node)}, {1, 0});
        const auto t1 = std::chrono::steady_clock::now();
        c.view->bodyCache();
        const auto t2 = std::chrono::steady_clock::now();
        c.paint();
        const auto t3 = std::chrono::steady_clock::now();
        frames.push_back(std::chrono::duration<double, std::milli>(t3 - t0).count());
        edits.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        builds.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        const auto& cache = c.view->bodyCache();
        recorded = std::max(recorded, cache.under.recordedCount() + cache.content.recordedCount());
    }
    state.counters["max_recorded_items"] = recorded;
    std::sort(edits.begin(), edits.end());
    std::sort(builds.begin(), builds.end());
    state.counters["edit_p50_ms"] = edits[edits.size() / 2];
    state.counters["body_build_p50_ms"] = builds[builds.size() / 2];
    report(state, std::move(frames), 0, c);
}
BENCHMARK(BM_EditToNextFrame)->Unit(benchmark::kMillisecond)->Iterations(60);

// The edit of BM_EditToNextFrame on the shown canvas: it repaints the areas the edit changed.
void BM_EditToNextFrameOnScreen(benchmark::State& state)
{
    Canvas c(true);
    std::vector<double> frames;
    std::vector<double> pixels;
    int i = 0;
    for (auto _ : state) {
        const int node = (i % 6) + 20 * ((i / 6) % 5);
        ++i;
        const auto [ms, painted] = c.frameAfter([&] { c.editor->moveNodes({QStringLiteral("n%1").arg(node)}, {1, 0}); });
        frames.push_back(ms);
        pixels.push_back(double(painted));
    }
    std::sort(pixels.begin(), pixels.end());
    state.counters["painted_px_p50"] = pixels[pixels.size() / 2];
    report(state, std::move(frames), 0, c);
}
BENCHMARK(BM_EditToNextFrameOnScreen)->Unit(benchmark::kMillisecond)->Iterations(60);

// The drag of BM_DragTwentyNodes on the shown canvas: each pointer step to its painted frame.
void BM_DragTwentyNodesOnScreen(benchmark::State& state)
{
    Canvas c(true);
    QStringList ids;
    for (int i = 0; i < 20; ++i)
        ids << QStringLiteral("n%1").arg(i * 3);
    c.frameAfter([&] { c.editor->setSelectedNodes(ids); });
    state.counters["start_frame_ms"] = c.frameAfter([&] { c.editor->startNodeDrag(ids); }).first;
    std::vector<double> frames;
    std::vector<double> pixels;
    const int before = c.view->cacheBuilds();
    for (auto _ : state) {
        for (int i = 0; i < 300; ++i) {
            const auto [ms, painted] = c.frameAfter([&] { c.editor->updateNodeDragOffset({1.5, 1.0}); });
            frames.push_back(ms);
            pixels.push_back(double(painted));
        }
    }
    std::sort(pixels.begin(), pixels.end());
    state.counters["painted_px_p50"] = pixels[pixels.size() / 2];
    state.counters["drag_offset_x"] = c.editor->nodeDragOffsetNotifier.value().x();
    report(state, std::move(frames), before, c);
    c.editor->cancelNodeDrag();
}
BENCHMARK(BM_DragTwentyNodesOnScreen)->Unit(benchmark::kMillisecond)->Iterations(1);

// A press on one of 20 selected cards, as the mouse gives it, to the frame that shows them lifted into the drag
// layer; the release ends the drag. Each round drags another set of 20 cards from the top three rows.
void BM_DragStartFrame(benchmark::State& state)
{
    Canvas c(true);
    std::vector<double> frames;
    int round = 0;
    for (auto _ : state) {
        const int first = round++ % 3;
        QStringList ids;
        for (int i = 0; i < 20; ++i)
            ids << QStringLiteral("n%1").arg(first + i * 3);
        c.frameAfter([&] { c.editor->setSelectedNodes(ids); });
        // On the first card's title bar (the view shows canvas point p at p + offset at zoom 1).
        const QPointF at = c.editor->liveCanvasOffset.value() + QPointF(first * 300 + 100, 18);
        frames.push_back(c.frameAfter([&] {
            QMouseEvent press(QEvent::MouseButtonPress, at, c.view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(c.view.get(), &press);
        }).first);
        if (!c.editor->isNodeDragging())
            state.SkipWithError("the press did not start a drag");
        c.frameAfter([&] {
            QMouseEvent release(QEvent::MouseButtonRelease, at, c.view->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(c.view.get(), &release);
        });
    }
    report(state, std::move(frames), 0, c);
}
BENCHMARK(BM_DragStartFrame)->Unit(benchmark::kMillisecond)->Iterations(30);

// The shown canvas resting after three wheel notches, 14 times from 1.0 up to 1.8 and down to 0.4: for each rest
// the longest turn of the event loop until its sharp frame is on screen (the frame a user waits for longest),
// and the time from the last notch to the sharp frame.
void BM_ZoomRestSharpFrame(benchmark::State& state)
{
    Canvas c(true);
    std::vector<double> longest;
    std::vector<double> toSharp;
    for (auto _ : state) {
        for (int rest = 0; rest < 14; ++rest) {
            for (int notch = 0; notch < 3; ++notch) {
                sweepNotch(c, rest < 4 ? 0 : 32);
                QCoreApplication::processEvents();
            }
            const auto last = std::chrono::steady_clock::now();
            const int renders = c.view->rasterRenders();
            double worst = 0;
            // The paints when the sharp frame replaced the scaled one; done once one more has shown it.
            std::optional<int> complete;
            while (std::chrono::steady_clock::now() - last < std::chrono::seconds(5)) {
                const auto t = std::chrono::steady_clock::now();
                // One pass, not waiting: a turn's time is the work it did.
                QCoreApplication::processEvents();
                worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
                if (complete && c.painted.count > *complete)
                    break;
                if (!complete && c.view->rasterRenders() > renders)
                    complete = c.painted.count;
            }
            longest.push_back(worst);
            toSharp.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - last).count());
        }
    }
    std::sort(toSharp.begin(), toSharp.end());
    state.counters["to_sharp_p95_ms"] = toSharp[std::min(toSharp.size() - 1, toSharp.size() * 95 / 100)];
    state.counters["zoom_end"] = c.editor->state.canvasZoom.value();
    report(state, std::move(longest), 0, c);
}
BENCHMARK(BM_ZoomRestSharpFrame)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // MORVI_BENCH_SETTLED_POOL=1: Qt's global pool as the app keeps it once it is up.
    if (qEnvironmentVariableIntValue("MORVI_BENCH_SETTLED_POOL") == 1)
        QThreadPool::globalInstance()->setMaxThreadCount(ThreadPools::kSettledThreads);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
