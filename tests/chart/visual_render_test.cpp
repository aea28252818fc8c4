/*
 * Draws scenes through the chart rig into images and checks pixels, geometry and time spent. The
 * usual order is to give the controller its scene, hand it to the rig, call layout and then
 * render; the mapper is read after layout, which takes the panes the scene needs into account.
 * Tables are painted by a separate overlay widget on top of the finished image. Some tests call
 * the renderer or the overlay directly to check single numbers, and several images are saved for
 * viewing.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFontInfo>

#include "chart_render.h"
#include "fake_indicators.h"
#include "visuals/qix_visual_controller.h"
#include "visuals/qix_visual_renderer.h"
#include "visuals/qix_visual_table_overlay.h"

using namespace qix;
using test::ChartRig;

namespace {

// Takes the render layer first, as these tests place nodes on all four; zIndex and id keep their
// defaults.
template <typename N>
std::shared_ptr<N> node(QixVisualRenderLayer layer = QixVisualRenderLayer::overlay, QixVisualPaneTarget pane = {})
{
    auto n = std::make_shared<N>();
    n->layer = layer;
    n->pane = pane;
    return n;
}

QixVisualScene sceneOf(std::vector<QixVisualNodePtr> nodes)
{
    QixVisualScene s;
    s.layers.push_back({"strategy", {}, true, 0, std::move(nodes)});
    return s;
}

// Puts one of nearly everything into a single scene: a background span, a filled channel, plots, a
// histogram, levels, a box, a line, twelve markers, a bar colour and a table. The markers reach
// bar 8 + 11 * 7 = 85, so the list needs at least 86 candles.
QixVisualScene richScene(const KLineList& candles)
{
    using S = QixVisualTextShape;
    auto bg = node<QixVisualBackgroundNode>(QixVisualRenderLayer::background);
    // The top byte of a colour is its opacity: 0x26 is 38 of 255, about 15%, so the candles show
    // through the span.
    bg->spans.push_back({QixVisualAnchor::atIndex(20), QixVisualAnchor::atIndex(30), 0x2622C55E});
    auto fill = node<QixVisualFillNode>(QixVisualRenderLayer::underlay);
    auto plotUpper = node<QixVisualPlotNode>();
    auto plotLower = node<QixVisualPlotNode>();
    plotLower->color = 0xFFF472B6;
    // This is the only node on an indicator pane, and it is what makes the chart open one.
    auto hist = node<QixVisualPlotNode>(QixVisualRenderLayer::overlay, {QixVisualPaneKind::indicator, 0});
    hist->style = QixVisualPlotStyle::histogram;
    for (int i = 0; i < candles.size(); ++i) {
        const double mid = (candles[i].high + candles[i].low) / 2;
        fill->points->push_back({QixVisualAnchor::atIndex(i), mid + 4, mid - 4});
        plotUpper->points->push_back({QixVisualAnchor::atIndex(i), mid + 4});
        plotLower->points->push_back({QixVisualAnchor::atIndex(i), mid - 4});
        hist->points->push_back({QixVisualAnchor::atIndex(i), std::sin(i * 0.2) * 5,
            std::sin(i * 0.2) >= 0 ? std::optional<QRgb>(0xFF34CE81) : std::optional<QRgb>(0xFFE02D2D)});
    }
    auto levels = node<QixVisualLevelNode>();
    levels->levels.push_back({105, std::nullopt, std::nullopt, 0xFFFACC15, 1, QixVisualStrokeStyle::dashed, "R1", true});
    levels->levels.push_back({92, QixVisualAnchor::atIndex(40), QixVisualAnchor::atIndex(70), 0xFF38BDF8, 1,
        QixVisualStrokeStyle::dotted, "S1"});
    auto box = node<QixVisualBoxNode>();
    box->boxes.push_back({QixVisualAnchor::atIndex(50), QixVisualAnchor::atIndex(62), 98, 94, 0x2238BDF8, 0xFF38BDF8, 1,
        QixVisualStrokeStyle::dashed, "range"});
    auto seg = node<QixVisualLineNode>();
    seg->lines.push_back({QixVisualAnchor::atIndex(5), QixVisualAnchor::atIndex(35), 90, 112, 0xFFA78BFA, 2});
    auto marks = node<QixVisualTextShapeNode>(QixVisualRenderLayer::annotation);
    const S shapes[] = {S::circle, S::square, S::diamond, S::triangleUp, S::triangleDown, S::arrowUp, S::arrowDown,
        S::labelUp, S::labelDown, S::flag, S::text, S::icon};
    // Odd markers go above their bar and even ones below. Screen y grows downwards, so -8 moves a
    // marker up and 8 moves it down, in both cases away from the bar. Texts follow the shapes by
    // position: 7 is labelUp, 8 labelDown and 10 plain text.
    for (int k = 0; k < 12; ++k) {
        QixVisualTextShapeItem item;
        item.anchor = QixVisualAnchor::atIndex(8 + k * 7);
        item.value = candles[8 + k * 7].high;
        item.shape = shapes[k];
        item.iconName = "grade_sharp";
        item.barExtremaPlacement = k % 2 ? "above" : "below";
        item.yOffsetPx = k % 2 ? -8 : 8;
        item.text = k == 7 ? "BUY" : k == 8 ? "SELL" : k == 10 ? "note" : QString();
        item.color = k % 2 ? 0xFF34CE81 : 0xFFE02D2D;
        marks->items->push_back(item);
    }
    auto bars = node<QixVisualBarColorNode>();
    bars->points->push_back({QixVisualAnchor::atIndex(60), {.bodyColor = 0xFFFACC15}});
    auto table = node<QixVisualTableNode>();
    table->title = "Stats";
    table->rows = {{{{"Net"}, {"+12.5%", std::nullopt, 0xFF34CE81, QixVisualTextAlign::end, true}}},
        {{{"Trades"}, {"42", std::nullopt, std::nullopt, QixVisualTextAlign::end}}}};
    return sceneOf({bg, fill, plotUpper, plotLower, hist, levels, box, seg, marks, bars, table});
}

TEST(VisualRender, SceneOverCandlesToPng)
{
    ChartRig rig;
    rig.candles = test::makeCandles(120);
    QixVisualController visual;
    visual.setScene(richScene(rig.candles));
    rig.visual = &visual;
    rig.layout();
    const QImage image = rig.render();
    test::savePng(image, "visual_scene");
    // The scene's bar colour recolours bar 60.
    const auto& c = rig.candles[60];
    // Bar 60 is centred at 60.5 * 8 = 484, and the height is the middle of the candle's body.
    const QPoint centre(int(60.5 * 8), int(rig.mapper->priceToScreenY((c.open + c.close) / 2)));
    // A body of 4 px or less is too thin to sample reliably, so the colour is then not checked.
    if (std::fabs(rig.mapper->priceToScreenY(c.open) - rig.mapper->priceToScreenY(c.close)) > 4) {
        EXPECT_TRUE(test::sameColor(image.pixel(centre), 0xFFFACC15, 20));
    }
    // The scene asked for one indicator pane, and its histogram is drawn there.
    ASSERT_EQ(rig.mapper->paneRects().size(), 1);
    const QRect pane = rig.mapper->paneRects()[0].toRect();
    // The histogram uses this colour for values of zero and above, and counting inside the pane's
    // rectangle leaves out the markers of the same colour on the main chart.
    EXPECT_GT(test::countColor(image, 0xFF34CE81, pane, 30), 50);

    QixVisualTableOverlay overlay(&visual, rig.mapper, 0, 60, 600, 0);
    overlay.resize(800, 600);
    // A copy, so that the picture without the table stays as it was.
    QImage withTable = image;
    // DrawChildren without DrawWindowBackground keeps the widget's own background from being
    // painted over the chart.
    overlay.render(&withTable, QPoint(), QRegion(), QWidget::DrawChildren);
    test::savePng(withTable, "visual_scene_table");
}

// Checks sizes and positions against formulas, without drawing. The inputs are filled in by hand,
// with fixed bounds of 200 to 0 on a 740 by 580 area, so that expected positions don't depend on
// automatic scaling.
TEST(VisualRender, TextShapeGeometry)
{
    ChartRig rig;
    rig.candles = test::makeCandles(50);
    rig.controller.setScale(50, 20, 0);
    QixVisualController visual;
    rig.visual = &visual;
    rig.layout();
    QixVisualRendererInputs in;
    in.visualController = &visual;
    in.controller = &rig.controller;
    in.mapper = rig.mapper.get();
    in.candles = rig.candles;
    in.visibleEnd = 50;
    in.mainRect = QRectF(0, 0, 740, 580);
    in.mainBounds = {200, 0};
    QixVisualRenderer r(in);

    QixVisualTextShapeItem above;
    above.barExtremaPlacement = "above";
    above.yOffsetPx = -12;
    above.scaleWithBar = true;
    const double size = r.textShapeSize(above);
    // Markers that scale with the bar grow with the square root of its width: 20 px against the
    // usual 8 is 2.5 times, which takes size 10 to about 15.8.
    EXPECT_NEAR(size, 10 * std::sqrt(2.5), 1e-9);
    const double highY = QixVisualRenderer::valueToY(in.mainRect, in.mainBounds, rig.candles[3].high);
    // The offset grows by the same factor as the marker, from -12 to about -19, so the two stay in
    // proportion.
    EXPECT_NEAR(r.textShapeCenterY(in.mainBounds, 3, above, in.mainRect, size / 10, 0, size), highY - 12 * std::sqrt(2.5), 1e-9);

    QixVisualTextShapeItem text;
    text.shape = QixVisualTextShape::text;
    text.barBodyPlacement = "below";
    const auto& c = rig.candles[3];
    // The larger y is the lower edge on screen, whether the candle rose or fell.
    const double bodyBottom = std::max(QixVisualRenderer::valueToY(in.mainRect, in.mainBounds, c.open),
        QixVisualRenderer::valueToY(in.mainRect, in.mainBounds, c.close));
    EXPECT_NEAR(r.textShapeCenterY(in.mainBounds, 3, text, in.mainRect, 1, 0, 10), bodyBottom + 9, 1e-9);

    QixVisualTextShapeItem up;
    up.shape = QixVisualTextShape::labelUp;
    EXPECT_EQ(QixVisualRenderer::inlineTextDirection(up), -1);
    EXPECT_DOUBLE_EQ(QixVisualRenderer::halfExtent(QixVisualTextShape::diamond, 10), 8);
    EXPECT_DOUBLE_EQ(QixVisualRenderer::halfExtent(QixVisualTextShape::icon, 10), 9);
    // Bounds with equal ends have no height to divide by; the value then goes to the top of the
    // rectangle.
    EXPECT_DOUBLE_EQ(QixVisualRenderer::valueToY(QRectF(0, 10, 10, 100), {5, 5}, 5), 10);

    // There is no indicator pane 3, so it has no rectangle. The chart as a whole has a rectangle
    // but no value scale, so it has no bounds.
    EXPECT_FALSE(r.resolveRect({QixVisualPaneKind::indicator, 3}));
    EXPECT_FALSE(r.resolveBounds({QixVisualPaneKind::chart, std::nullopt}));
    EXPECT_TRUE(r.resolveRect({QixVisualPaneKind::chart, std::nullopt}));
}

// A dash is 5 px with a gap of 5: over 100 px that makes ten, the second from 10 to 15. A line
// shorter than a dash still gets one, but a length of 0.0005 gets none.
TEST(VisualRender, StrokeDashesAreClippedToThePane)
{
    const QRectF pane(0, 0, 740, 580);
    const auto dashes = QixVisualRenderer::strokeDashes({0, 100}, {100, 100}, QixVisualStrokeStyle::dashed, pane);
    ASSERT_EQ(dashes.size(), 10);
    EXPECT_DOUBLE_EQ(dashes[1].p1().x(), 10);
    EXPECT_DOUBLE_EQ(dashes[1].p2().x(), 15);
    EXPECT_EQ(QixVisualRenderer::strokeDashes({0, 0}, {0.0005, 0}, QixVisualStrokeStyle::dashed, pane).size(), 0);
    EXPECT_EQ(QixVisualRenderer::strokeDashes({0, 0}, {3, 0}, QixVisualStrokeStyle::dashed, pane).size(), 1);
    // A segment running far beyond the pane is dashed only where it can be seen.
    const auto far = QixVisualRenderer::strokeDashes({-1e15, 50}, {1e15, 50}, QixVisualStrokeStyle::dotted, pane);
    EXPECT_LT(far.size(), 300);
    EXPECT_GT(far.size(), 100);
    // The whole line lies above the pane, so nothing is left to dash.
    EXPECT_TRUE(QixVisualRenderer::strokeDashes({0, -1e15}, {740, -1e15}, QixVisualStrokeStyle::dashed, pane).isEmpty());
}

// Extreme input must cost no more than what can be seen of it. Each node below aims at one loop or
// size that could otherwise grow with the input.
TEST(VisualRender, HostileScenesPaintInBoundedTime)
{
    ChartRig rig;
    rig.candles = test::makeCandles(300);
    QixVisualController visual;
    // Taken literally, this index would ask for a million and one panes; the layout must stop at
    // kMaxIndicatorPanes.
    auto farPane = node<QixVisualPlotNode>(QixVisualRenderLayer::overlay, {QixVisualPaneKind::indicator, 1'000'000});
    farPane->points->push_back({QixVisualAnchor::atIndex(5), 1});
    auto level = node<QixVisualLevelNode>();
    level->levels.push_back({1e15, std::nullopt, std::nullopt, 0xFFFFFFFF, 1, QixVisualStrokeStyle::dashed, "far", true, false});
    level->levels.push_back({100, std::nullopt, std::nullopt, 0xFFFFFFFF, 1, QixVisualStrokeStyle::dotted, "near", true, false});
    auto steep = node<QixVisualLineNode>();
    steep->lines.push_back({QixVisualAnchor::atIndex(0), QixVisualAnchor::atIndex(299), -1e15, 1e15, 0xFFFF00FF, 1,
        QixVisualStrokeStyle::dashed});
    auto bigBox = node<QixVisualBoxNode>();
    bigBox->boxes.push_back({QixVisualAnchor::atIndex(0), QixVisualAnchor::atIndex(1'000'000'000), 1e15, -1e15,
        0x10FFFFFF, 0xFFFFFFFF, 1, QixVisualStrokeStyle::dotted});
    auto nanPlot = node<QixVisualPlotNode>();
    // Two of three values are not numbers, so each valid point stands alone between gaps.
    for (int i = 0; i < 300; ++i)
        nanPlot->points->push_back({QixVisualAnchor::atIndex(i), i % 3 ? std::nan("") : 100.0});
    auto table = node<QixVisualTableNode>();
    // 100 rows of 50 cells make 5000 cells to measure and paint.
    for (int r = 0; r < 100; ++r) {
        QixVisualTableRow row;
        for (int c = 0; c < 50; ++c)
            row.cells.push_back({QString::number(r * 50 + c)});
        table->rows.push_back(row);
    }
    visual.setScene(sceneOf({farPane, level, steep, bigBox, nanPlot, table}));
    rig.visual = &visual;
    rig.layout();
    EXPECT_LE(rig.mapper->paneRects().size(), QixVisualController::kMaxIndicatorPanes);
    QElapsedTimer timer;
    // Started after layout, so the limit of two seconds covers painting the scene and the table
    // overlay.
    timer.start();
    QImage image = rig.render();
    QixVisualTableOverlay overlay(&visual, rig.mapper, 0, 60, 600, 0);
    overlay.resize(800, 600);
    overlay.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_LT(timer.elapsed(), 2000);
    test::savePng(image, "visual_hostile");
}

TEST(VisualRender, TableOverlayWidthsAndPlacement)
{
    QixVisualTableNode table;
    table.rows = {{{{"a"}, {"b"}}}, {{{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}}, {{{"x"}}}};
    // The result is not simply the width passed in: 1000 is cut to 540, while 200 is raised to
    // 220.
    EXPECT_DOUBLE_EQ(QixVisualTableOverlay::resolveMaxTableWidth(table, 1000), 540);
    EXPECT_DOUBLE_EQ(QixVisualTableOverlay::resolveMaxTableWidth(table, 200), 220);

    QixChartController c;
    auto mapper = std::make_shared<ChartCoordinateMapper>(QSizeF(740, 600), &c, test::makeCandles(10),
        QList<IndicatorInstance>{test::paneIndicator()}, QList<std::shared_ptr<IndicatorRenderer>>{}, std::nullopt,
        std::make_shared<const QixChartStyle>(), nullptr);
    // layoutTable works from the table it is given, so no controller is needed here. The last four
    // numbers are insets and sizes that the expected positions refer to.
    QixVisualTableOverlay overlay(nullptr, mapper, 0, 60, 600, 30);
    table.placement = QixVisualTablePlacement::paneHeaderEnd; // on the main pane: top left
    auto l = overlay.layoutTable(table, {800, 600});
    // A margin of 10 applies on both sides, and the top inset of 30 comes on top of it: 30 + 10 =
    // 40.
    EXPECT_EQ(l.panel.topLeft(), QPointF(10, 40));
    table.placement = QixVisualTablePlacement::topRight;
    l = overlay.layoutTable(table, {800, 600});
    // The price axis takes 60 px at the right and the margin 10, so the panel ends at 730.
    EXPECT_DOUBLE_EQ(l.panel.right(), 800 - 70);
    table.placement = QixVisualTablePlacement::paneHeaderStart;
    table.pane = {QixVisualPaneKind::indicator, 0};
    l = overlay.layoutTable(table, {800, 600});
    // For an indicator pane the panel hangs from that pane's header, so its position follows the
    // mapper and not the overlay's top inset.
    EXPECT_DOUBLE_EQ(l.panel.top(), mapper->paneHeaderRects()[0].top() + 10);
    table.placement = QixVisualTablePlacement::bottomLeft;
    l = overlay.layoutTable(table, {800, 600});
    // Measured from the bottom of the overlay: 20 px for the time axis and a margin of 10 leave
    // 570.
    EXPECT_DOUBLE_EQ(l.panel.bottom(), 600 - 20 - 10);
}

} // namespace

// Icon markers draw their Material Icons glyph: two names give two pictures, a name outside the table none.
TEST(VisualRender, IconMarkersDrawTheirGlyphs)
{
    // Asking for a missing font silently gives another one. QFontInfo reports the family really in
    // use, so the test is skipped where the glyphs could not be drawn at all.
    QFont probe(QStringLiteral("Material Icons"));
    probe.setStyleStrategy(QFont::NoFontMerging);
    if (QFontInfo(probe).family() != QLatin1String("Material Icons"))
        GTEST_SKIP() << "the Material Icons font is not installed";
    // Draws one marker on the same bar each time and cuts out 40 by 40 px around it. Grid and
    // price axis are off, and the marker is magenta, so that its pixels can be told from the
    // candles.
    const auto draw = [](const QString& name) {
        ChartRig rig;
        rig.candles = test::makeCandles(40);
        rig.style.showGrid = false;
        rig.style.showPriceAxis = false;
        QixVisualController visual;
        auto marks = node<QixVisualTextShapeNode>(QixVisualRenderLayer::annotation);
        QixVisualTextShapeItem item;
        item.anchor = QixVisualAnchor::atIndex(20);
        item.value = rig.candles[20].close;
        item.shape = QixVisualTextShape::icon;
        item.iconName = name;
        item.size = 20;
        item.color = 0xFFFF00FF;
        marks->items->push_back(item);
        visual.setScene(sceneOf({marks}));
        rig.visual = &visual;
        rig.layout();
        const QImage image = rig.render();
        test::savePng(image, "visual_icon_" + name);
        const QPointF at(rig.mapper->candleCenterX(20), rig.mapper->priceToScreenY(item.value));
        return image.copy(QRectF(at - QPointF(20, 20), QSizeF(40, 40)).toRect());
    };
    const QImage grade = draw(QStringLiteral("grade_sharp"));
    const QImage close = draw(QStringLiteral("close_sharp"));
    const QImage none = draw(QStringLiteral("no_such_icon"));
    const QRect all(0, 0, 40, 40);
    EXPECT_GT(test::countColor(grade, 0xFFFF00FF, all, 40), 60);
    EXPECT_GT(test::countColor(close, 0xFFFF00FF, all, 40), 60);
    // Bar, size, colour and cut-out are the same for both, so a difference can come only from the
    // glyph.
    EXPECT_NE(grade, close);
    // An unknown name must leave no mark at all, neither a substitute box nor the name as text.
    EXPECT_EQ(test::countColor(none, 0xFFFF00FF, all, 40), 0);
}
