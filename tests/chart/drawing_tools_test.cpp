/*
 * Puts every drawing tool through the same checks: creation, toolbar actions, odd placements,
 * moving, culling and painting. The tests walk the table from allTools(), build drawings with
 * place(), which imitates the chart's clicks, and paint them either straight onto a transparent
 * image or through a full chart render. Tools must be registered first, because ToolManager
 * creates drawings through registered factories. A chart render borrows a controller by plain
 * pointer, which the tests set before rendering and clear afterwards.
 */
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "drawing/drawing_controller.h"
#include "drawing/drawing_tools.h"
#include "drawing/tools/drawing_tool_registry.h"
#include "drawing/tools/measure_drawing.h"
#include "drawing/tools/regression_trend_drawing.h"
#include "drawing/tools/stroke_drawings.h"
#include "drawing/tools/text_drawings.h"
#include "drawing_test_support.h"

using namespace qix;
using namespace qix::drawing;
using qix::test::DrawingRig;

namespace {

// One row of the tool table. The name labels failures, is the key for a tool's expectations and
// names its image file, so it must be unique.
struct ToolCase
{
    const char* name;
    std::shared_ptr<BaseTool> tool;
    const char* type; // the drawing's class name
};

// A new tool added here is picked up by each test that walks the table. It also needs an entry in
// the expected toolbar actions, where a missing name counts as "no actions".
QList<ToolCase> allTools()
{
    return {
        {"line", std::make_shared<LineTool>(), "LineObject"},
        {"horizontal_line", std::make_shared<HorizontalLineTool>(), "HorizontalLineObject"},
        {"horizontal_ray", std::make_shared<HorizontalRayTool>(), "HorizontalRayObject"},
        {"vertical_line", std::make_shared<VerticalLineTool>(), "VerticalLineObject"},
        {"cross_line", std::make_shared<CrossLineTool>(), "CrossLineObject"},
        {"ray", std::make_shared<RayLineTool>(), "RayLineObject"},
        {"extended_line", std::make_shared<ExtendedLineTool>(), "ExtendedLineObject"},
        {"trend_angle", std::make_shared<TrendAngleTool>(), "TrendAngleObject"},
        {"fib_retracement", std::make_shared<FibRetracementTool>(), "FibRetracementObject"},
        {"fib_channel", std::make_shared<FibChannelTool>(), "FibChannelObject"},
        {"fib_extension", std::make_shared<TrendBasedFibExtensionTool>(), "TrendBasedFibExtensionObject"},
        {"fib_time_zone", std::make_shared<FibTimeZoneTool>(), "FibTimeZoneObject"},
        {"parallel_channel", std::make_shared<ParallelChannelTool>(), "ParallelChannelObject"},
        {"pitchfork", std::make_shared<PitchforkTool>(), "PitchforkObject"},
        {"brush", std::make_shared<BrushTool>(), "BrushObject"},
        {"highlighter", std::make_shared<HighlighterTool>(), "HighlighterObject"},
        {"arrow_marker", std::make_shared<ArrowMarkerTool>(), "ArrowMarkerObject"},
        {"arrow_up", std::make_shared<ArrowMarkUpTool>(), "ArrowMarkUpObject"},
        {"arrow_down", std::make_shared<ArrowMarkDownTool>(), "ArrowMarkDownObject"},
        {"rectangle", std::make_shared<RectangleTool>(), "RectangleObject"},
        {"triangle", std::make_shared<TriangleTool>(), "TriangleObject"},
        {"circle", std::make_shared<CircleTool>(), "CircleObject"},
        {"measure", std::make_shared<MeasureTool>(), "MeasureObject"},
        {"text", std::make_shared<TextTool>(), "TextObject"},
        {"price_note", std::make_shared<PriceNoteTool>(), "PriceNoteObject"},
        {"note", std::make_shared<NoteTool>(), "NoteObject"},
        {"regression", std::make_shared<RegressionTrendTool>(), "RegressionTrendObject"},
    };
}

// Places a drawing the way the chart does: first point, then each later point followed by a step.
DrawingObjectPtr place(const drawing::MapperPtr& mapper, const BaseTool& tool, QList<DataPoint> points)
{
    // `points` must not be empty. A null mapper is allowed and gives a drawing that relies on the
    // painter's own conversion.
    DrawingObjectPtr o = ToolManager::createObject(mapper, tool, points[0].index, points[0].price);
    // A tool that finishes on the first click never enters this loop. Three-click tools step on
    // after each later point; the others only have their moving point updated.
    for (qsizetype i = 1; i < points.size() && !tool.finishesOnFirstClick(); ++i) {
        o->update(points[i].index, points[i].price);
        if (tool.requiredClicks() == 3)
            o->nextStep();
    }
    // Finishing a two-click or one-click drawing goes through copyWith, which takes the end before
    // the start. The end is the second point, so a third point given to a two-click tool does not
    // become its end; with a single point, start and end coincide.
    if (tool.requiredClicks() == 2 || tool.finishesOnFirstClick()) {
        const DataPoint end = points.size() > 1 ? points[1] : points[0];
        o = o->copyWith(end.index, end.price, o->startIndex(), o->startPrice());
    }
    // A text drawing starts out empty, and without some text there would be nothing to paint or
    // hit.
    if (auto* text = dynamic_cast<EditableTextObject*>(o.get()); text && text->text.isEmpty())
        text->text = "Note text";
    return o;
}

bool finite(QPointF p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

} // namespace

TEST(DrawingTools, EveryToolHasItsDrawing)
{
    registerDrawingTools();
    registerDrawingTools(); // twice is harmless
    DrawingRig r;
    for (const ToolCase& c : allTools()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ToolManager::hasFactory(*c.tool));
        const DrawingObjectPtr o = ToolManager::createObject(r.mapper(), *c.tool, 12, 100);
        ASSERT_TRUE(o);
        // The text of a typeid name depends on the compiler and may be decorated, so the class
        // name is searched for inside it instead of compared. Dereferencing the pointer gives the
        // type of the actual drawing, not of its base.
        EXPECT_NE(QString(typeid(*o).name()).indexOf(c.type), -1) << typeid(*o).name();
        EXPECT_DOUBLE_EQ(o->startIndex(), 12);
        EXPECT_DOUBLE_EQ(o->startPrice(), 100);
        EXPECT_EQ(o->mapper(), r.mapper());
    }
    // Removing objects creates no drawing, so registration must leave this tool without a factory.
    EXPECT_FALSE(ToolManager::hasFactory(RemoveObjectsTool()));
}

TEST(DrawingTools, ToolbarActionsPerKind)
{
    registerDrawingTools();
    using A = DrawingToolbarActionId;
    // The lists are compared with their order, which is the order of the buttons on the bar.
    const QList<A> full{A::color, A::width, A::dashed, A::lock, A::deleteObject};
    const QList<A> noDash{A::color, A::width, A::lock, A::deleteObject};
    const QList<A> noColor{A::width, A::lock, A::deleteObject};
    const QList<A> text{A::color, A::fontSize, A::lock, A::deleteObject};
    const QHash<QString, QList<A>> expected{{"line", full}, {"horizontal_line", full}, {"horizontal_ray", full},
        {"vertical_line", full}, {"cross_line", full}, {"ray", full}, {"extended_line", full}, {"rectangle", full},
        {"circle", full}, {"trend_angle", full}, {"regression", full}, {"triangle", full},
        {"fib_retracement", noDash}, {"fib_time_zone", noDash}, {"arrow_marker", noDash}, {"arrow_up", noDash},
        {"arrow_down", noDash}, {"fib_extension", noDash}, {"parallel_channel", noDash}, {"brush", noDash},
        {"highlighter", {A::color, A::lock, A::deleteObject}}, {"fib_channel", noColor}, {"pitchfork", noColor},
        {"text", text}, {"note", text}, {"price_note", text}, {"measure", {}}};
    for (const ToolCase& c : allTools()) {
        // No mapper is given, so the actions must not depend on a laid-out chart.
        const DrawingObjectPtr o = ToolManager::createObject(nullptr, *c.tool, 0, 0);
        EXPECT_EQ(o->toolbarActions(), expected.value(c.name)) << c.name;
        // Strokes and the measure cannot be dragged, but only the measure goes without a toolbar:
        // a brush is fixed in place and can still be restyled.
        const bool strokeOrMeasure = QString(c.name) == "brush" || QString(c.name) == "highlighter"
            || QString(c.name) == "measure";
        EXPECT_EQ(o->isDraggable(), !strokeOrMeasure) << c.name;
        EXPECT_EQ(o->showsToolbar(), QString(c.name) != "measure") << c.name;
    }
}

// Degenerate placements: every drawing still paints, stays hittable (but a stroke on one spot) and computes
// finite geometry.
TEST(DrawingTools, DegeneratePointsStayPaintableAndHittable)
{
    registerDrawingTools();
    DrawingRig r;
    const double p = r.midPrice();
    const struct
    {
        const char* name;
        QList<DataPoint> points;
        // Whether the points lie in the visible part of the chart; only then must something appear
        // on the canvas.
        bool onScreen;
    } cases[] = {
        {"one point", {{30, p}, {30, p}, {30, p}}, true},
        {"equal times", {{30, p}, {30, p + 5}, {30, p - 5}}, true},
        {"equal prices", {{20, p}, {40, p}, {60, p}}, true},
        {"off the data", {{-500, -1e7}, {5000, 1e9}, {-7000, 1e8}}, false},
        {"a single click", {{30, p}}, true},
        {"price zero", {{20, 0}, {40, 0}, {60, 0}}, false},
    };
    QImage canvas(800, 600, QImage::Format_ARGB32_Premultiplied);
    // Stands in for the conversion the chart's painter passes along, which a drawing without a
    // mapper needs to find its pixels.
    const DrawingPointMapping fallback = [&](double i, double price) { return r.screen(i, price); };
    for (const auto& c : cases) {
        for (const ToolCase& t : allTools()) {
            SCOPED_TRACE(std::string(c.name) + " / " + t.name);
            // The pass without a mapper only has to paint and keep a finite start; hit tests and
            // the pixel count are left to the pass with one.
            for (bool withMapper : {true, false}) {
                const DrawingObjectPtr o = place(withMapper ? r.mapper() : nullptr, *t.tool, c.points);
                canvas.fill(Qt::transparent);
                {
                    // The inner block ends the painter before the canvas is read back.
                    QPainter painter(&canvas);
                    o->setSelected(true);
                    o->paint(painter, fallback);
                    o->paintSelection(painter, fallback);
                }
                EXPECT_TRUE(std::isfinite(o->startIndex()) && std::isfinite(o->startPrice()));
                if (!withMapper)
                    continue;
                // The first point is the probe: each drawing must be found there, by its body or
                // by one of its handles.
                DataPoint a = c.points[0];
                if (auto* reg = dynamic_cast<RegressionTrendObject*>(o.get()))
                    a.price = reg->computeRegression().priceAt(a.index); // its handles sit on the fitted line
                const bool hit = o->hitTest(a.index, a.price)
                    || o->hitTestHandles(a.index, a.price, 3, r.priceTolerance()).has_value();
                // A stroke that never left its spot draws no line and cannot be hit.
                const bool still = dynamic_cast<StrokeObject*>(o.get()) && c.points.first() == c.points.last();
                // Compared both ways, so a stroke that stayed on its spot must also not be hit. In
                // "a single click" the first and last point are the same element, which makes
                // `still` true for strokes; in "equal times" they differ by 5 in price, so the
                // stroke must be hit.
                EXPECT_EQ(hit, !still);
                if (c.onScreen) {
                    int painted = 0;
                    for (int y = 0; y < canvas.height(); y += 1)
                        for (int x = 0; x < canvas.width(); x += 1)
                            painted += qAlpha(canvas.pixel(x, y)) > 0;
                    EXPECT_GT(painted, 0);
                }
                EXPECT_TRUE(finite(r.screen(o->startIndex(), o->startPrice())));
            }
        }
    }
}

// Moving, locked or not, keeps the drawing's shape: every defining point shifts by the same change.
TEST(DrawingTools, MovingTranslatesEveryKind)
{
    registerDrawingTools();
    DrawingRig r;
    const double p = r.midPrice();
    for (const ToolCase& t : allTools()) {
        SCOPED_TRACE(t.name);
        const DrawingObjectPtr o = place(r.mapper(), *t.tool, {{20, p}, {30, p + 4}, {40, p - 2}});
        o->updateMoving(99, 99); // no move yet: nothing
        EXPECT_DOUBLE_EQ(o->startIndex(), 20);
        // The grab point need not lie on the drawing, as only the change from it counts. Grabbing
        // at bar 25 and moving to bar 27 and one price unit up shifts the start from bar 20 to 22
        // and from p to p + 1.
        o->startMoving(25, p);
        o->updateMoving(27, p + 1);
        o->finishMoving();
        EXPECT_DOUBLE_EQ(o->startIndex(), 22);
        if (QString(t.name) != "fib_time_zone")
            EXPECT_DOUBLE_EQ(o->startPrice(), p + 1);
        else
            EXPECT_DOUBLE_EQ(o->startPrice(), p); // time zones move in bars only
        o->updateMoving(40, p + 10); // finished: nothing
        EXPECT_DOUBLE_EQ(o->startIndex(), 22);
    }
}

// Every drawing, plain, selected, dashed and dotted, on a real chart frame.
TEST(DrawingTools, RendersEveryToolOnAChart)
{
    registerDrawingTools();
    const QString dir = qix::test::outputDir("chart/drawing");
    struct Variant
    {
        const char* suffix;
        bool selected;
        LineStyle style;
    };
    for (const Variant& v : {Variant{"", false, LineStyle::solid}, Variant{"_selected", true, LineStyle::solid},
             Variant{"_dashed", false, LineStyle::dashed}, Variant{"_dotted", false, LineStyle::dotted}}) {
        const bool selected = v.selected;
        QImage sheet;
        QList<QImage> tiles;
        for (const ToolCase& t : allTools()) {
            DrawingRig r;
            const auto b = r.rig.mapper->getVisiblePriceBounds();
            const double span = b.max - b.min;
            // The prices are shares of the visible span, so the drawing fits the frame whatever
            // prices the candles have.
            const QList<DataPoint> points{{25, b.min + span * 0.35}, {55, b.min + span * 0.7}, {62, b.min + span * 0.4}};
            DrawingObjectPtr o = place(r.mapper(), *t.tool, points);
            // A stroke gets 41 further points along a sine wave, so that its picture shows a
            // curve.
            if (auto* stroke = dynamic_cast<StrokeObject*>(o.get()))
                for (int i = 0; i <= 40; ++i)
                    stroke->addPoint(25 + i, b.min + span * (0.5 + 0.2 * std::sin(i * 0.3)));
            // Styled only after placing, because place() may return a copy instead of the drawing
            // it first created.
            o->setColor(0xFF2196F3);
            o->setStrokeWidth(2);
            o->setSelected(selected);
            o->setLineStyle(v.style);
            DrawingController controller;
            controller.addObject(o);
            r.rig.drawings = &controller;
            QImage image = r.rig.render();
            // The controller is local to this pass, so the rig must not keep pointing at it.
            r.rig.drawings = nullptr;
            {
                QPainter painter(&image);
                painter.setPen(Qt::white);
                painter.drawText(QPointF(10, 20), t.name);
            }
            image.save(dir + '/' + t.name + v.suffix + ".png");
            tiles << image.scaled(image.width() / 2, image.height() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        const int cols = 6;
        const QSize tile = tiles.first().size();
        // The row count is rounded up: 27 tools in 6 columns give (27 + 5) / 6 = 5 rows, the last
        // one partly filled. Tile 7 lands in column 1 of row 1.
        sheet = QImage(tile.width() * cols, tile.height() * int((tiles.size() + cols - 1) / cols), QImage::Format_RGB32);
        sheet.fill(Qt::black);
        QPainter painter(&sheet);
        for (int i = 0; i < tiles.size(); ++i)
            painter.drawImage(QPoint(i % cols * tile.width(), i / cols * tile.height()), tiles[i]);
        // The painter has to let go of the sheet before it is saved.
        painter.end();
        ASSERT_TRUE(sheet.save(dir + "/all" + v.suffix + ".png"));
    }
}

// The painter skips a drawing that says it cannot show, so such a drawing must paint nothing in the area: its
// rays, extensions, labels and handles included, wherever its points lie.
TEST(DrawingTools, SkippedDrawingsPaintNothingInTheArea)
{
    registerDrawingTools();
    DrawingRig r;
    const auto b = r.rig.mapper->getVisiblePriceBounds();
    const double span = b.max - b.min;
    const double mid = (b.max + b.min) / 2;
    // Only the main chart area counts: the price axis beside it and whatever lies below the main
    // rectangle are left out.
    const QRectF area(0, 0, r.rig.width, r.rig.mapper->mainRect().height());
    // The placements put the points inside the view and off several of its sides. "left, rising
    // into view" matters most: its points are all before bar 0 and under the price range, yet a
    // line extended through them can cross the area.
    const struct
    {
        const char* name;
        QList<DataPoint> points;
    } cases[] = {
        {"in view", {{20, mid}, {40, mid + span * 0.2}, {50, mid - span * 0.1}}},
        {"left, rising into view", {{-60, b.min - span}, {-40, b.min - span * 0.5}, {-50, b.min - span * 0.8}}},
        {"left, level", {{-80, mid}, {-60, mid + span * 0.05}, {-70, mid - span * 0.05}}},
        {"just left", {{-9, mid}, {-3, mid + span * 0.1}, {-6, mid - span * 0.1}}},
        {"right", {{200, mid}, {220, mid + span * 0.1}, {210, mid}}},
        {"above", {{20, b.max + span}, {40, b.max + span * 1.2}, {30, b.max + span * 1.1}}},
        {"far away", {{-500, b.max + 10 * span}, {-480, b.max + 10.5 * span}, {-490, b.max + 11 * span}}},
    };
    QImage canvas(int(r.rig.width + r.rig.axis), int(r.rig.height), QImage::Format_ARGB32_Premultiplied);
    const DrawingPointMapping fallback = [&](double i, double price) { return r.screen(i, price); };
    for (const auto& c : cases) {
        for (const ToolCase& t : allTools()) {
            for (bool selected : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + " / " + t.name + (selected ? " / selected" : ""));
                const DrawingObjectPtr o = place(r.mapper(), *t.tool, c.points);
                o->setStrokeWidth(2);
                o->setSelected(selected);
                canvas.fill(Qt::transparent);
                {
                    QPainter painter(&canvas);
                    // The canvas is larger than the area, so painting is clipped to it; the scan
                    // below can then run over the whole canvas and still see only pixels from
                    // inside.
                    painter.setClipRect(area);
                    o->paint(painter, fallback);
                    if (selected)
                        o->paintSelection(painter, fallback);
                }
                bool painted = false;
                for (int y = 0; y < canvas.height() && !painted; ++y)
                    for (int x = 0; x < canvas.width() && !painted; ++x)
                        painted = qAlpha(canvas.pixel(x, y)) > 0;
                // Checked in one direction only: a drawing that painted must have said it may
                // show, while one that says so and paints nothing merely costs time.
                if (painted) {
                    EXPECT_TRUE(o->mayShow(area));
                }
                if (QString(c.name) == "far away") {
                    // Only the time zones (lines up to 89 units right) and the measure (its label is kept in view)
                    // cannot rule themselves out there.
                    const bool keeps = QString(t.name) == "fib_time_zone" || QString(t.name) == "measure";
                    // Here the answer must be exact, so that far-off drawings really are skipped.
                    // The time zones have a unit of 20 bars, from -500 to -480, so their last line
                    // is at -500 + 89 * 20 = 1280 and the set spans the whole chart.
                    EXPECT_EQ(o->mayShow(area), keeps);
                }
            }
        }
    }
}

// Every line of the time zones is as wide as the drawing (each zone's label once left a 1 px pen to the next).
TEST(DrawingTools, TimeZoneLinesKeepTheDrawingsWidth)
{
    qix::test::ScopedManualClock clock;
    registerDrawingTools();
    DrawingRig r;
    const double p = r.midPrice();
    // The two points are 6 bars apart, which becomes the distance of one zone unit.
    const DrawingObjectPtr o = place(r.mapper(), FibTimeZoneTool(), {{10, p}, {16, p}});
    // Pure magenta, which the pixel test below can tell from the rest of the chart by high red and
    // blue with low green.
    o->setColor(0xFFFF00FF);
    o->setStrokeWidth(3);
    DrawingController controller;
    controller.addObject(o);
    r.rig.drawings = &controller;
    const QImage image = r.rig.render();
    r.rig.drawings = nullptr;
    // Zones 0, 1, 2 and 3 at bars 10, 16, 22 and 28; a row below the labels.
    const int y = int(r.rig.mapper->mainRect().height() * 0.6);
    for (double bar : {10.0, 16.0, 22.0, 28.0}) {
        SCOPED_TRACE(bar);
        const int x = int(std::round(r.screen(bar, p).x()));
        int lit = 0;
        for (int dx = -4; dx <= 4; ++dx) {
            const QRgb c = image.pixel(x + dx, y);
            lit += qRed(c) > 200 && qBlue(c) > 200 && qGreen(c) < 60;
        }
        EXPECT_EQ(lit, 3);
    }
}

// Many drawings are painted in row bands on several threads: every kind, plain, selected and dashed, across the
// chart, looks as it does painted on one thread.
TEST(DrawingTools, ManyDrawingsLookTheSamePaintedInBands)
{
    qix::test::ScopedManualClock clock;
    registerDrawingTools();
    DrawingRig r;
    const auto b = r.rig.mapper->getVisiblePriceBounds();
    const double span = b.max - b.min;
    DrawingController controller;
    // Runs on through all three rounds, so the same kind lands elsewhere each time: the first tool
    // has n = 0, 27 and 54 and starts at bars 3, 52 and 31.
    int n = 0;
    for (int round = 0; round < 3; ++round) {
        for (const ToolCase& t : allTools()) {
            // The start bar lies between 3 and 66, so the points 12 and 18 bars later and the
            // stroke's 20 further points stay within the 90 bars.
            const double i0 = 3 + (n * 7) % 70;
            // Start prices spread over 10 % to 90 % of the span, so the drawings lie across many
            // row bands; n = 1 gives 0.1 + 0.8 * 0.37 = 0.396 of it.
            const double p0 = b.min + span * (0.1 + 0.8 * ((n * 37) % 100) / 100.0);
            DrawingObjectPtr o = place(r.mapper(), *t.tool,
                {{i0, p0}, {i0 + 12, p0 + span * 0.15}, {i0 + 18, p0 - span * 0.1}});
            if (auto* stroke = dynamic_cast<StrokeObject*>(o.get()))
                for (int i = 1; i <= 20; ++i)
                    stroke->addPoint(i0 + i, p0 + span * 0.1 * std::sin(i * 0.4));
            o->setColor(QColor::fromHsv((n * 29) % 360, 200, 240).rgba());
            // The round picks the look: the first is plain and 1 px wide, the second selected and
            // 2 px, the third dashed and 3 px.
            o->setStrokeWidth(1 + round);
            o->setSelected(round == 1);
            o->setLineStyle(round == 2 ? LineStyle::dashed : LineStyle::solid);
            controller.addObject(o);
            ++n;
        }
    }
    r.rig.drawings = &controller;
    // The same rig and controller are rendered twice, so the way of painting is the only thing
    // that changes between the images.
    r.rig.drawingBands = false;
    const QImage oneThread = r.rig.render();
    r.rig.drawingBands = true;
    const QImage banded = r.rig.render();
    r.rig.drawings = nullptr;
    // A small tolerance instead of equality, because the seams between bands may differ slightly.
    EXPECT_LE(qix::test::blockDifference(oneThread, banded), qix::test::kBandSeamTolerance);
    qix::test::savePng(banded, "drawings_in_bands");
}

// The painter's conversion, used while a drawing has no mapper, puts a point at its bar's centre: where the
// mapper puts the point half a bar later.
TEST(DrawingTools, PainterFallbackPaintsAtTheBarsCentre)
{
    // The price axis counts down to the candle's close: on the wall clock two renders can differ by a second.
    qix::test::ScopedManualClock clock;
    registerDrawingTools();
    DrawingRig r;
    const double p = r.midPrice();
    // Renders the chart with one drawing, or with none for a null pointer. The controller lives
    // only for this call, so the rig's pointer to it is cleared before returning.
    auto render = [&](const DrawingObjectPtr& o) {
        DrawingController controller;
        if (o)
            controller.addObject(o);
        r.rig.drawings = &controller;
        const QImage image = r.rig.render();
        r.rig.drawings = nullptr;
        return image;
    };
    const QImage empty = render(nullptr);
    const QList<ToolCase> tools = allTools();
    for (const char* name : {"line", "trend_angle", "arrow_marker", "arrow_up", "brush", "text", "note"}) {
        SCOPED_TRACE(name);
        const ToolCase* t = nullptr;
        for (const ToolCase& c : tools)
            if (QString(c.name) == name)
                t = &c;
        ASSERT_TRUE(t);
        // The same drawing is described twice. Bars are 8 px wide, so the half bar added for the
        // mapper is 4 px: index 20.5 through the mapper must land where the painter's conversion
        // puts index 20.
        const QList<DataPoint> points{{20, p}, {41, p + 3}, {50, p - 2}};
        const QList<DataPoint> centred{{20.5, p}, {41.5, p + 3}, {50.5, p - 2}};
        const DrawingObjectPtr withMapper = place(r.mapper(), *t->tool, centred);
        const DrawingObjectPtr without = place(nullptr, *t->tool, points);
        without->setMapper(nullptr);
        withMapper->setSelected(true);
        without->setSelected(true);
        const QImage a = render(withMapper);
        // Without this check, two drawings that both painted nothing would pass as equal.
        EXPECT_NE(a, empty);
        // Exact equality of the whole frame, so handles and labels have to match as well as the
        // lines.
        EXPECT_EQ(a, render(without));
    }
}
