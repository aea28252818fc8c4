#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QRegion>
#include <QWidget>

#include "support/test_support.h"

namespace morvi::test {

// Renders a chart on black at a fixed size and keeps the picture under the test output folder.
inline QImage renderChart(QWidget& chart, QSize size, const QString& name)
{
    chart.resize(size);
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::black);
    chart.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    image.save(outputDir(QStringLiteral("simple_charts")) + u'/' + name + QStringLiteral(".png"));
    return image;
}

inline bool colorNear(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Whether a pixel within `radius` of the point has the colour (anti-aliased lines fall between pixels).
inline bool hasColorNear(const QImage& image, QPointF at, QRgb color, int radius = 1, int tolerance = 40)
{
    const int cx = int(std::floor(at.x()));
    const int cy = int(std::floor(at.y()));
    for (int y = cy - radius; y <= cy + radius; ++y)
        for (int x = cx - radius; x <= cx + radius; ++x)
            if (image.rect().contains(x, y) && colorNear(image.pixel(x, y), color, tolerance))
                return true;
    return false;
}

inline QRgb pixelAt(const QImage& image, QPointF at)
{
    return image.pixel(int(std::floor(at.x())), int(std::floor(at.y())));
}

inline bool isBlack(QRgb c)
{
    return qRed(c) < 8 && qGreen(c) < 8 && qBlue(c) < 8;
}

inline bool allBlack(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!isBlack(image.pixel(x, y)))
                return false;
    return true;
}

// The region of the paint events a widget gets.
class PaintRegion final : public QObject
{
public:
    QRegion region;
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            region += static_cast<QPaintEvent*>(event)->region();
            ++paints;
        }
        return false;
    }
};

inline void hoverAt(QWidget& w, QPointF pos)
{
    QMouseEvent move(QEvent::MouseMove, pos, w.mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &move);
}

} // namespace morvi::test
