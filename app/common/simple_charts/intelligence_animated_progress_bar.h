#pragma once

#include <optional>

#include <QPainterPath>
#include <QRectF>
#include <QRgb>
#include <QString>
#include <QWidget>

#include "common/simple_charts/simple_chart_animation.h"

namespace morvi {

// A thin percentage bar that glides to a new value with a slight overshoot and a pulsing glow.
class IntelligenceAnimatedProgressBar final : public QWidget
{
public:
    explicit IntelligenceAnimatedProgressBar(QWidget* parent = nullptr);

    // The first value glides from 0; a later value whose shown percentage differs glides from where the
    // fill is; one shown the same moves the fill without a glide.
    void setValue(double value);
    void setColor(QRgb color);
    void setTrackColor(QRgb color);
    void setBarHeight(double h);
    void setDurationMs(qint64 ms) { m_durationMs = ms; }
    void setSemanticsLabel(const QString& label);

    // The fill fraction (0..1) now.
    double fillFraction() const;
    // The controller's value now (0 at the start of a glide, 1 at rest).
    double controllerValue() const { return m_controller.value(); }
    // The value clamped to 0..100 and rounded (0 when not finite), then "%".
    QString percentText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void animateTo(double target);

    std::optional<double> m_value;
    QRgb m_color = 0xFF5ECC89;
    QRgb m_trackColor = 0xFF4B4C4E;
    double m_barHeight = 5;
    qint64 m_durationMs = 760;
    SimpleChartAnimation m_controller;
    // The glide: from current to peak (first 78 %), then back to target.
    double m_from = 0;
    double m_peak = 0;
    double m_target = 0;
    // The bar's rounded outline, kept while its rectangle stays.
    QPainterPath m_shape;
    QRectF m_shapeRect;
};

} // namespace morvi
