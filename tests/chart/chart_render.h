#pragma once

#include <QImage>
#include <QPainter>

#include "chart_test_support.h"
#include "core/chart_coordinate_mapper.h"
#include "core/qix_chart_controller.h"
#include "renderer/painter.h"

namespace qix::test {

constexpr QRgb kBackground = 0xFF131722;

// One chart of the test: controller, candles, mapper and the two painters over a canvas with the axis column.
struct ChartRig
{
    double width = 740; // plot width; the price-axis column is added on the right
    double height = 600;
    double axis = 60;
    QixChartController controller;
    KLineList candles;
    QixChartStyle style;
    QList<IndicatorInstance> indicators;
    QList<QixTradeLine> tradeLines;
    QixVisualController* visual = nullptr;
    DrawingController* drawings = nullptr;
    bool drawingBands = true;
    QImage background;
    double currentPrice = 0;
    std::shared_ptr<ChartCoordinateMapper> mapper;
    QixChartStylePtr stylePtr;

    void layout()
    {
        controller.updateViewport(int(candles.size()), width);
        stylePtr = std::make_shared<const QixChartStyle>(style);
        mapper = std::make_shared<ChartCoordinateMapper>(QSizeF(width, height), &controller, candles, indicators,
            QList<std::shared_ptr<IndicatorRenderer>>{}, std::nullopt, stylePtr, visual);
    }

    PainterInputs inputs(bool crosshairLayer = false)
    {
        if (!mapper)
            layout();
        PainterInputs in;
        in.backgroundImage = background;
        in.controller = &controller;
        in.candles = candles;
        in.isCrosshairLayer = crosshairLayer;
        in.width = width;
        in.height = height;
        in.currentPrice = currentPrice != 0 ? currentPrice : (candles.isEmpty() ? 0 : candles.constLast().close);
        in.indicators = indicators;
        in.intervalLabel = "1m";
        in.mapper = mapper;
        in.style = stylePtr;
        in.tradeLines = tradeLines;
        in.visualController = visual;
        in.drawingController = drawings;
        in.paintDrawingsInBands = drawingBands;
        in.drawMain = !crosshairLayer;
        return in;
    }

    QImage render(bool withCrosshairLayer = false)
    {
        QImage image(int(width + axis), int(height), QImage::Format_ARGB32_Premultiplied);
        image.fill(kBackground);
        QPainter p(&image);
        Painter(inputs()).paint(p, QSizeF(width, height));
        if (withCrosshairLayer)
            Painter(inputs(true)).paint(p, QSizeF(width, height));
        return image;
    }
};

inline bool sameColor(QRgb a, QRgb b, int tolerance = 8)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

inline int countColor(const QImage& image, QRgb color, QRect area, int tolerance = 8)
{
    area = area.intersected(image.rect());
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += sameColor(image.pixel(x, y), color, tolerance) ? 1 : 0;
    return n;
}

// Pixels of the orange line colour (antialiased edges included).
inline int countOrange(const QImage& image, QRect area)
{
    area = area.intersected(image.rect());
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            n += qRed(p) > 120 && qRed(p) > qGreen(p) + 40 && qBlue(p) < 90 ? 1 : 0;
        }
    return n;
}

// The largest difference of a colour channel between two images' 4 x 4 pixel averages. Painted in row bands, the
// engine may step a line cut at a band's edge a fraction of a pixel differently, which no eye sees (up to about 20
// where many lines meet), while a band lost, painted twice or shifted shows far more.
inline int blockDifference(const QImage& a, const QImage& b)
{
    int worst = 0;
    for (int y = 0; y + 4 <= a.height(); y += 4)
        for (int x = 0; x + 4 <= a.width(); x += 4) {
            int sum[2][3] = {};
            for (int dy = 0; dy < 4; ++dy)
                for (int dx = 0; dx < 4; ++dx) {
                    const QRgb pa = a.pixel(x + dx, y + dy), pb = b.pixel(x + dx, y + dy);
                    sum[0][0] += qRed(pa), sum[0][1] += qGreen(pa), sum[0][2] += qBlue(pa);
                    sum[1][0] += qRed(pb), sum[1][1] += qGreen(pb), sum[1][2] += qBlue(pb);
                }
            for (int k = 0; k < 3; ++k)
                worst = std::max(worst, std::abs(sum[0][k] - sum[1][k]) / 16);
        }
    return worst;
}
constexpr int kBandSeamTolerance = 24;

inline void savePng(const QImage& image, const QString& name)
{
    image.save(outputDir("chart") + '/' + name + ".png");
}

} // namespace qix::test
