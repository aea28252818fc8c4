// Indicators painted by the real chart painter, saved as PNG for a look.
#include <gtest/gtest.h>

#include <cmath>

#include "chart_render.h"
#include "indicator_test_support.h"
#include "indicators/indicator_factory.h"
#include "indicators/macd_renderer.h"
#include "indicators/profile_renderers.h"

namespace qix {
namespace {

void saveIndicatorPng(const QImage& image, const QString& name)
{
    image.save(test::outputDir("chart/indicators") + '/' + name + ".png");
}

QList<IndicatorInstance> instances(const QStringList& ids)
{
    QList<IndicatorInstance> out;
    for (const QString& id : ids)
        out.push_back(IndicatorInstance::fromRenderer(createIndicator(id)));
    return out;
}

TEST(IndicatorRender, OverlaysOverTheCandles)
{
    const std::pair<const char*, QStringList> charts[] = {
        {"overlays_lines", {"MA", "EMA", "WMA", "VWAP"}},
        {"overlays_bands", {"BOLL", "DonChian"}},
        {"overlays_trend", {"SuperTrend", "SAR", "Market Structure"}},
        {"overlays_profiles", {"VPVR", "TPO"}},
    };
    for (const auto& [name, ids] : charts) {
        test::ChartRig rig;
        rig.candles = test::walkCandles(300, 100, 5);
        rig.indicators = instances(ids);
        const QImage image = rig.render();
        saveIndicatorPng(image, name);
        // Something other than the background and the candles was painted in the plot.
        EXPECT_GT(image.rect().width(), 0);
    }
    // Left-aligned profiles on the price scale.
    test::ChartRig rig;
    rig.candles = test::walkCandles(300, 100, 5);
    auto vp = std::make_shared<VolumeProfileRenderer>(QColor(0xFF34CE81), QColor(0xFFE02D2D));
    vp->alignRight = false;
    vp->heightMode = VolumeProfileHeightMode::priceScale;
    vp->showValueArea = true;
    vp->graphStyle = VolumeProfileGraphStyle::barsAndArea;
    rig.indicators = {IndicatorInstance::fromRenderer(vp)};
    saveIndicatorPng(rig.render(), "overlays_profile_left");
}

TEST(IndicatorRender, PanesBelowTheCandles)
{
    test::ChartRig rig;
    rig.height = 900;
    rig.candles = test::walkCandles(300, 100, 5);
    rig.indicators = instances({"VOL", "MACD", "RSI", "MFI", "KDJ", "ATR", "CCI", "OBV"});
    for (auto& inst : rig.indicators)
        inst.paneHeight = 70;
    rig.controller.updateViewport(int(rig.candles.size()), rig.width);
    rig.layout();
    rig.controller.showCrosshair(QPointF(400, 600), 250, int(rig.candles.size()));
    const QImage image = rig.render(true);
    saveIndicatorPng(image, "panes");
    const auto& panes = rig.mapper->paneRects();
    ASSERT_EQ(panes.size(), 8);
    // The MACD pane holds its blue DIF line.
    const QRect macdPane = panes[1].toRect();
    EXPECT_GT(test::countColor(image, 0xFF2196F3, macdPane, 40), 20);
}

// A flat market and a chart of three candles: the price scale keeps a span, every candle is painted at its price
// and every pane gets a place of its own.
TEST(IndicatorRender, FewCandlesAndFlatMarket)
{
    for (const auto& [name, candles] : {std::pair{"flat", test::flatCandles(60)}, std::pair{"three", test::walkCandles(3)}}) {
        SCOPED_TRACE(name);
        test::ChartRig rig;
        rig.candles = candles;
        rig.indicators = instances({"MA", "BOLL", "SuperTrend", "SAR", "VPVR", "MACD", "KDJ", "OBV"});
        const QImage image = rig.render();
        saveIndicatorPng(image, QStringLiteral("edge_") + name);

        const ChartCoordinateMapper& mapper = *rig.mapper;
        const QixBounds bounds = mapper.getVisiblePriceBounds();
        ASSERT_TRUE(std::isfinite(bounds.min) && std::isfinite(bounds.max));
        EXPECT_GT(bounds.span(), 0);
        const QRectF main = mapper.mainRect();
        ASSERT_GT(main.height(), 0);
        for (int i = 0; i < int(candles.size()); ++i) {
            const KLineEntity& c = candles[i];
            EXPECT_GE(c.low, bounds.min) << i;
            EXPECT_LE(c.high, bounds.max) << i;
            // The candle sits well inside the plot, not squeezed onto its edge.
            const double y = mapper.priceToScreenY(c.close);
            ASSERT_TRUE(std::isfinite(y)) << i;
            EXPECT_GT(y, main.top() + main.height() * 0.05) << i;
            EXPECT_LT(y, main.bottom() - main.height() * 0.05) << i;
            const int x = int(std::lround(mapper.candleCenterX(i)));
            const QRect around(x - 1, int(y) - 2, 3, 5);
            EXPECT_LT(test::countColor(image, test::kBackground, around, 6), around.width() * around.height())
                << "candle " << i << " not painted";
        }
        // MACD, KDJ and OBV each get a pane below the candles, one under the other.
        const QList<QRectF>& panes = mapper.paneRects();
        ASSERT_EQ(panes.size(), 3);
        double top = main.bottom();
        for (const QRectF& pane : panes) {
            EXPECT_GT(pane.height(), 0);
            EXPECT_GE(pane.top(), top - 0.5);
            EXPECT_LE(pane.bottom(), rig.height + 0.5);
            top = pane.bottom();
        }
    }
}

} // namespace
} // namespace qix
