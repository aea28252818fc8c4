#pragma once

#include <functional>

#include <QColor>
#include <QList>
#include <QRgb>
#include <optional>

#include <QSet>
#include <QWidget>

#include "common/simple_charts/simple_chart_animation.h"

namespace morvi {

// One horizontal bar per row (row 0 at the top), gliding from the values shown to new ones.
class SimpleHorizontalBarChart final : public QWidget
{
public:
    explicit SimpleHorizontalBarChart(QWidget* parent = nullptr);

    // The first call shows the values at once; later different values animate over the duration.
    void setValues(QList<double> values);
    void setHighlightedIndices(QSet<int> indices);
    void setColors(QRgb color, QRgb highlightColor);
    void setDurationMs(qint64 ms) { m_durationMs = ms; }
    // The opaque colour under the chart, when there is one: the chart then paints it itself, so a frame of the
    // glide paints nothing under the chart. Asked again when the palette changes.
    void setBackdrop(std::function<std::optional<QColor>()> backdrop);

    // The values shown now.
    QList<double> shownValues() const;
    bool isAnimating() const { return m_controller.isRunning(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The values shown at a controller value.
    QList<double> valuesAt(double t) const;
    QList<double> interpolatedValues(double progress) const;
    void onFrame();
    // The device pixels of the bars at a controller value, as a plain fill at that scale covers them.
    void pixelsAt(double t, double scale, QList<QRect>& out) const;

    bool m_hasValues = false;
    QList<double> m_fromValues;
    QList<double> m_toValues;
    QSet<int> m_highlighted;
    QRgb m_color = 0xFF32A5E4;
    QRgb m_highlightColor = 0xFFFF5714;
    qint64 m_durationMs = 260;
    // The device pixels of the bars last drawn, where they are known exactly.
    std::optional<QList<QRect>> m_painted;
    double m_paintedScale = 1;
    // Room for the pixels of a frame asked about.
    QList<QRect> m_scratch;
    // Counts the glides started, so what is known of one is not taken for the next.
    quint64 m_glide = 0;
    std::function<std::optional<QColor>()> m_backdrop;
    std::optional<QColor> m_backdropColor;
    SimpleChartAnimation m_controller;
};

} // namespace morvi
