#include <gtest/gtest.h>

#include <QSignalSpy>

#include "chart_widget_rig.h"
#include "core/chart_coordinate_mapper.h"
#include "drawing/drawing_controller.h"
#include "drawing/drawing_tools.h"
#include "widget/chart_interaction_handler.h"

using namespace qix;

namespace {

// A drawing of up to three points; its body is a 1-bar, 1-price band around its first point.
class PointsDrawing : public DrawingObject
{
public:
    PointsDrawing(double index, double price, int points = 2)
        : m_points(points, QPointF(index, price))
    {
    }
    void paint(QPainter&, const DrawingPointMapping&) override {}
    bool hitTest(double index, double price) const override
    {
        return std::fabs(index - m_points[0].x()) <= 1 && std::fabs(price - m_points[0].y()) <= 1;
    }
    std::optional<int> hitTestHandles(double index, double price, double it, double pt) const override
    {
        for (int i = 0; i < m_points.size(); ++i)
            if (std::fabs(index - m_points[i].x()) <= it / 6 && std::fabs(price - m_points[i].y()) <= pt / 4
                && m_handles)
                return i;
        return std::nullopt;
    }
    void startMoving(double index, double price) override
    {
        m_grab = QPointF(index, price);
        m_origin = m_points;
        m_movingNow = true;
    }
    void updateMoving(double index, double price) override
    {
        if (!m_movingNow)
            return;
        const QPointF d = QPointF(index, price) - m_grab;
        for (int i = 0; i < m_points.size(); ++i)
            m_points[i] = m_origin[i] + d;
    }
    void finishMoving() override { m_movingNow = false; }
    void updateHandle(int h, double index, double price) override { m_points[h] = QPointF(index, price); }
    void update(double index, double price) override { m_points[std::min(m_step, int(m_points.size()) - 1)] = {index, price}; }
    void nextStep() override { m_step = std::min(m_step + 1, int(m_points.size())); }
    int step() const override { return m_points.size() == 3 ? m_step : 1; }
    DrawingObjectPtr copyWith(double ei, double ep, double si, double sp) const override
    {
        auto out = std::make_shared<PointsDrawing>(si, sp, int(m_points.size()));
        out->m_points[1] = QPointF(ei, ep);
        return out;
    }
    double startIndex() const override { return m_points[0].x(); }
    double startPrice() const override { return m_points[0].y(); }
    QList<QPointF> m_points;
    bool m_handles = true;

private:
    QPointF m_grab;
    QList<QPointF> m_origin;
    bool m_movingNow = false;
    int m_step = 1;
};

class Triangle final : public PointsDrawing
{
public:
    using PointsDrawing::PointsDrawing;
};

class Stroke final : public PointsDrawing
{
public:
    using PointsDrawing::PointsDrawing;
    bool isDraggable() const override { return false; }
};

void registerTestDrawings()
{
    ToolManager::registerFactory<LineTool>([](double i, double p, auto) { return std::make_shared<PointsDrawing>(i, p); });
    ToolManager::registerFactory<TriangleTool>(
        [](double i, double p, auto) { return std::make_shared<Triangle>(i, p, 3); });
    ToolManager::registerFactory<BrushTool>([](double i, double p, auto) { return std::make_shared<Stroke>(i, p); });
}

// A handler over a real mapper of a 800 x 500 chart with 200 candles.
struct HandlerRig
{
    QixChartController controller;
    DrawingController drawings;
    KLineList candles = test::makeCandles(200);
    QixChartStylePtr style = std::make_shared<const QixChartStyle>();
    std::shared_ptr<ChartCoordinateMapper> mapper;
    std::unique_ptr<ChartInteractionHandler> handler;
    int interactions = 0;
    int loadRequests = 0;
    std::function<void()> pendingLoad;

    HandlerRig()
    {
        registerTestDrawings();
        controller.updateViewport(int(candles.size()), 740);
        controller.setInitialScrollOffset(100);
        ChartInteractionHandler::Inputs in;
        in.controller = &controller;
        in.drawingController = &drawings;
        in.style = style;
        in.data = candles;
        in.scaleStartCandleWidth = [this] { return 8.0; };
        in.onViewportInteraction = [this] { ++interactions; };
        in.onLoadMore = [this](std::function<void()> done) {
            ++loadRequests;
            pendingLoad = done;
        };
        handler = std::make_unique<ChartInteractionHandler>(in);
        relayout();
    }
    void relayout()
    {
        mapper = std::make_shared<ChartCoordinateMapper>(QSizeF(740, 500), &controller, candles,
            QList<IndicatorInstance>{}, QList<IndicatorRendererPtr>{}, std::nullopt, style, nullptr);
        handler->update(QSizeF(800, 500), candles, true, true, mapper, style);
    }
    QPointF at(double index, double price) const { return mapper->dataToScreen(index, price); }
    void press(QPointF p, Qt::MouseButtons b = Qt::LeftButton) { handler->onPointerDown({p, p, b, true}); }
    void drag(QPointF from, QPointF to)
    {
        handler->onScaleStart({from, from});
        handler->onScaleUpdate({to, to, to - from, 1});
        handler->onScaleEnd();
    }
};

} // namespace

TEST(DrawingController, HitTestSelectsAndNotifiesOnlyOnChange)
{
    DrawingController c;
    auto a = std::make_shared<PointsDrawing>(10, 100);
    auto b = std::make_shared<PointsDrawing>(10, 100);
    c.addObject(a);
    c.addObject(b);
    QSignalSpy spy(&c, &DrawingController::changed);
    EXPECT_EQ(c.hitTestData(10, 100), b) << "the later-added drawing is on top";
    EXPECT_EQ(spy.size(), 1);
    EXPECT_TRUE(b->isSelected());
    EXPECT_FALSE(a->isSelected());
    EXPECT_EQ(c.hitTestData(10, 100), b);
    EXPECT_EQ(spy.size(), 1) << "selecting the selected drawing again notifies nothing";
    EXPECT_EQ(c.hitTestData(50, 1), nullptr);
    EXPECT_EQ(spy.size(), 2);
    EXPECT_EQ(c.selectedObject(), nullptr);
    EXPECT_EQ(c.hitTestData(50, 1), nullptr);
    EXPECT_EQ(spy.size(), 2) << "a miss with nothing selected notifies nothing";

    c.setSelectedObject(a);
    c.deleteSelected();
    EXPECT_EQ(c.objects(), QList<DrawingObjectPtr>{b});
    const qsizetype before = spy.size();
    c.deleteSelected();
    EXPECT_EQ(spy.size(), before) << "deleting with no selection does nothing";
}

TEST(DrawingController, StyleMemoryPerKind)
{
    DrawingController c;
    PointsDrawing first(0, 0);
    c.applyStyleToObject(first, 0xFF112233, 1);
    EXPECT_EQ(first.color(), 0xFF112233u);
    first.setColor(0xFFABCDEF);
    first.setDashed(true);
    c.rememberStyleFromObject(first);
    PointsDrawing second(0, 0);
    c.applyStyleToObject(second, 0xFF000000, 3);
    EXPECT_EQ(second.color(), 0xFFABCDEFu);
    EXPECT_EQ(second.lineStyle(), LineStyle::dashed);
    EXPECT_EQ(second.strokeWidth(), 1);
    Triangle other(0, 0, 3);
    c.applyStyleToObject(other, 0xFF445566, 2);
    EXPECT_EQ(other.color(), 0xFF445566u) << "another kind keeps its own style";
    c.clear();
    PointsDrawing third(0, 0);
    c.applyStyleToObject(third, 0xFF000000, 3);
    EXPECT_EQ(third.color(), 0xFFABCDEFu) << "clear keeps the memory";
}

TEST(DrawingTools, DefaultsAndFactory)
{
    QixChartStyle style;
    EXPECT_EQ(ArrowMarkUpTool().resolveDefaultColor(style), style.upColor);
    EXPECT_EQ(ArrowMarkDownTool().resolveDefaultColor(style), style.downColor);
    EXPECT_EQ(ArrowMarkUpTool().defaultStrokeWidth(), 2);
    EXPECT_FALSE(LineTool().resolveDefaultColor(style));
    EXPECT_EQ(TriangleTool().requiredClicks(), 3);
    EXPECT_TRUE(TextTool().finishesOnFirstClick());
    EXPECT_EQ(NoteTool().minIndexDelta(), 0);
    registerTestDrawings();
    // A tool without a drawing of its own gives the line drawing.
    EXPECT_NE(ToolManager::createObject(nullptr, RectangleTool(), 1, 2), nullptr);
}

TEST(InteractionHandler, TwoClickLineAndShortSecondClick)
{
    HandlerRig rig;
    rig.controller.setTool(std::make_shared<LineTool>());
    rig.press(rig.at(120, 100));
    EXPECT_TRUE(rig.handler->isCreating());
    EXPECT_EQ(rig.drawings.objects().size(), 1);
    rig.press(rig.at(130, 104));
    EXPECT_FALSE(rig.handler->isCreating());
    ASSERT_EQ(rig.drawings.objects().size(), 1);
    EXPECT_EQ(rig.drawings.selectedObject(), rig.drawings.objects().first());
    EXPECT_EQ(rig.controller.tool(), nullptr);

    rig.controller.setTool(std::make_shared<LineTool>());
    rig.press(rig.at(150, 100));
    rig.press(rig.at(150.05, 101));
    EXPECT_EQ(rig.drawings.objects().size(), 1) << "a second click under 0.1 bar creates nothing";
    EXPECT_EQ(rig.controller.tool(), nullptr);
}

TEST(InteractionHandler, TriangleNeedsThreePresses)
{
    HandlerRig rig;
    rig.controller.setTool(std::make_shared<TriangleTool>());
    rig.press(rig.at(110, 100));
    rig.press(rig.at(120, 104));
    EXPECT_TRUE(rig.handler->isCreating());
    rig.press(rig.at(130, 98));
    EXPECT_FALSE(rig.handler->isCreating());
    EXPECT_EQ(rig.drawings.objects().size(), 1);
    EXPECT_EQ(rig.controller.tool(), nullptr);
    EXPECT_FALSE(rig.drawings.objects().first()->isSelected());
}

TEST(InteractionHandler, BrushRightButtonDiscardsAndIgnoresTheNextDrag)
{
    HandlerRig rig;
    rig.controller.setTool(std::make_shared<BrushTool>());
    rig.handler->onScaleStart({rig.at(110, 100), rig.at(110, 100)});
    EXPECT_TRUE(rig.handler->isCreating());
    rig.press(rig.at(112, 100), Qt::RightButton);
    EXPECT_TRUE(rig.drawings.objects().isEmpty());
    EXPECT_FALSE(rig.handler->isCreating());
    rig.handler->onScaleStart({rig.at(115, 100), rig.at(115, 100)});
    EXPECT_FALSE(rig.handler->isCreating()) << "the drag right after the discard is ignored";
    EXPECT_NE(rig.controller.tool(), nullptr) << "the brush stays active";
}

TEST(InteractionHandler, PressOutsideTheMainPaneCreatesNothing)
{
    HandlerRig rig;
    rig.controller.setTool(std::make_shared<LineTool>());
    rig.press(QPointF(300, rig.mapper->mainRect().bottom() + 5));
    EXPECT_TRUE(rig.drawings.objects().isEmpty());
    EXPECT_NE(rig.controller.tool(), nullptr);
}

TEST(InteractionHandler, MovingAndLockedDrawings)
{
    HandlerRig rig;
    auto d = std::make_shared<PointsDrawing>(120, 100);
    d->m_handles = false;
    rig.drawings.addObject(d);
    const QPointF start = rig.at(120, 100);
    rig.press(start);
    EXPECT_TRUE(rig.handler->isMoving());
    rig.drag(start, start + QPointF(8 * 5, 0));
    EXPECT_NEAR(d->startIndex(), 125, 0.01) << "five candle widths to the right";

    d->setLocked(true);
    const double offset = rig.controller.scrollOffset();
    const QPointF p = rig.at(125, 100);
    rig.press(p);
    EXPECT_TRUE(d->isSelected());
    rig.drag(p, p + QPointF(80, 0));
    EXPECT_NEAR(d->startIndex(), 125, 0.01) << "a locked drawing stays";
    EXPECT_EQ(rig.controller.scrollOffset(), offset) << "nor does the chart pan";

    // A drag away from the locked selected drawing does nothing either.
    const QPointF away = rig.at(60, 100);
    rig.drag(away, away + QPointF(80, 0));
    EXPECT_TRUE(d->isSelected());
    EXPECT_EQ(rig.controller.scrollOffset(), offset) << "no pan with a locked drawing selected";

    // With nothing selected the same drag pans.
    rig.drawings.setSelectedObject(nullptr);
    rig.drag(away, away + QPointF(80, 0));
    EXPECT_NE(rig.controller.scrollOffset(), offset);
}

TEST(InteractionHandler, RemoveAllToolClearsAndDeactivates)
{
    HandlerRig rig;
    rig.drawings.addObject(std::make_shared<PointsDrawing>(120, 100));
    rig.controller.setTool(std::make_shared<RemoveObjectsTool>());
    rig.press(rig.at(100, 100));
    EXPECT_TRUE(rig.drawings.objects().isEmpty());
    EXPECT_EQ(rig.controller.tool(), nullptr);
}

TEST(InteractionHandler, PinchScaleAndLoadMore)
{
    HandlerRig rig;
    rig.handler->onScaleStart({QPointF(300, 100), QPointF(300, 100)});
    rig.handler->onScaleUpdate({QPointF(300, 100), QPointF(300, 100), {}, 2});
    EXPECT_EQ(rig.controller.candleWidth(), 16);
    rig.handler->onScaleUpdate({QPointF(300, 100), QPointF(300, 100), {}, 100});
    EXPECT_EQ(rig.controller.candleWidth(), QixChartController::maxCandleWidth);
    rig.handler->onScaleEnd();

    struct Case
    {
        double offset;
        int requests;
    };
    for (const Case c : {Case{0.1, 1}, Case{0.11, 0}, Case{0, 1}}) {
        HandlerRig r;
        r.controller.setInitialScrollOffset(c.offset);
        r.handler->onScaleStart({QPointF(300, 100), QPointF(300, 100)});
        r.handler->onScaleUpdate({QPointF(300, 100), QPointF(300, 100), QPointF(0, 0), 1});
        r.handler->onScaleUpdate({QPointF(300, 100), QPointF(300, 100), QPointF(0, 0), 1});
        EXPECT_EQ(r.loadRequests, c.requests) << c.offset;
        if (r.pendingLoad) {
            // A load that added nothing asks again at the next step.
            r.pendingLoad();
            r.handler->onScaleUpdate({QPointF(300, 100), QPointF(300, 100), QPointF(0, 0), 1});
            EXPECT_EQ(r.loadRequests, c.requests + 1);
        }
    }
}

TEST(InteractionHandler, CrosshairIgnoresSubPixelMovesInOneBar)
{
    HandlerRig rig;
    QSignalSpy spy(rig.controller.crosshairRevision(), &QixRevision::changed);
    rig.handler->onHover({QPointF(300.2, 150), QPointF(), Qt::NoButton, true});
    const qsizetype after = spy.size();
    EXPECT_GE(after, 1);
    rig.handler->onHover({QPointF(300.2, 150.005), QPointF(), Qt::NoButton, true});
    EXPECT_EQ(spy.size(), after);
    rig.handler->onHover({QPointF(300.2, 250), QPointF(), Qt::NoButton, true});
    EXPECT_GT(spy.size(), after);
    rig.handler->onHover({QPointF(300, 499), QPointF(), Qt::NoButton, true});
    EXPECT_FALSE(rig.controller.crosshairPosition()) << "the time-axis band is outside the chart";
}
