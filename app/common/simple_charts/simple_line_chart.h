#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QMarginsF>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include "common/simple_charts/simple_chart_viewport.h"
#include "common/simple_charts/simple_zoomable_chart.h"

namespace morvi {

// A formatter may give nothing for a value; the next choice is then used.
using SimpleValueFormatter = std::function<std::optional<QString>(double)>;

struct SimpleLineChartParams
{
    QList<SimpleLineSeries> series;  // the first sets the number of points
    QList<SimplePlotBand> bands;
    std::optional<double> minY;
    std::optional<double> maxY;
    QStringList xLabels;
    QStringList pointLabels;
    SimpleValueFormatter yLabelFormatter;
    SimpleValueFormatter valueFormatter;
    QString valueLabel;
    bool showLabels = false;
    bool showGrid = false;
    int minVisiblePoints = 8;
};

// Small line chart: series across the plot, bands behind them, optional grid and labels and,
// under the mouse, a hover line with dots and a tooltip. Wheel zooms, drag pans.
class SimpleLineChart final : public SimpleZoomableChart
{
public:
    explicit SimpleLineChart(QWidget* parent = nullptr);

    void setParams(SimpleLineChartParams params);
    const SimpleLineChartParams& params() const { return m_params; }

    QMarginsF effectivePadding() const;
    // Of the params, size and viewport now.
    QRectF plotRect() const override;
    // The visible part of each series, of the point labels and of the bands, and the x labels to show.
    QList<SimpleLineSeries> visibleSeries() const;
    QStringList visiblePointLabels() const;
    QStringList visibleXLabels() const;
    QList<SimplePlotBand> visibleBands() const;
    // The value range of a frame (nullopt: no finite visible value, nothing is drawn).
    std::optional<SimpleChartRange> valueRange(const QList<SimpleLineSeries>& series) const;

protected:
    int totalPoints() const override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void paintHover(QPainter& p, const QRectF& plot, const SimpleChartRange& range,
                    const QList<SimpleLineSeries>& series, const QStringList& pointLabels) const;
    // Bands, grid, labels and lines: everything but the hover; with a part, what reaches into it.
    void paintFrame(QPainter& p, const QRectF& plot, const SimpleChartRange& range,
                    const QList<SimpleLineSeries>& series, const QRectF* part = nullptr) const;

    // What a frame is drawn from in the current size and viewport, to tell which part new params change.
    struct Layout
    {
        QRectF plot;
        QList<SimpleLineSeries> series;
        std::optional<SimpleChartRange> range;
        QList<SimplePlotBand> bands;
        QStringList xLabels;
    };
    // Computed once per change of the params, the size or the viewport, and kept for the paint that follows.
    const Layout& layout() const;
    // The part of the frame drawn from `before` that the current params draw otherwise (empty: none); nullopt
    // when it is not known.
    std::optional<QRect> changedPart(const SimpleLineChartParams& before, const Layout& was) const;

    SimpleLineChartParams m_params;
    mutable std::optional<Layout> m_layout;
    mutable QSize m_layoutSize;
    mutable SimpleChartViewport m_layoutViewport;
    // The last frame drawn, kept until the params, the size or the viewport change; new params that change only
    // its right end draw that part again.
    QPixmap m_frame;
    SimpleChartViewport m_frameViewport;
    bool m_frameValid = false;
    // The part of the frame that new params draw otherwise, drawn again at the next paint (through the scratch
    // image).
    QRect m_frameStale;
    QImage m_scratch;
};

} // namespace morvi
