#pragma once

#include <functional>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "core/qix_trade_line.h"

namespace qix {

class QixChartWidget;

// The two painter layers of the plot plus the line overlays, in one repaint boundary. The candle layer is kept
// as an image and painted again only when one of its triggers fired.
class ChartPlotLayer final : public QWidget
{
public:
    explicit ChartPlotLayer(QixChartWidget* chart);
    void markMainDirty() { m_mainDirty = true; }
    int mainPaints() const { return m_mainPaints; }
    int crosshairPaints() const { return m_crosshairPaints; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void renderMain();
    void paintPriceAlertLines(QPainter& p);
    void paintTradeLineLabels(QPainter& p, int decimals);
    void paintDragGuide(QPainter& p, int decimals);
    void paintPriceAlertLabel(QPainter& p, int decimals);

    QixChartWidget* m_chart;
    QImage m_main;
    bool m_mainDirty = true;
    int m_mainPaints = 0;
    int m_crosshairPaints = 0;
};

// Symbol, interval and the OHLC read-out of the top bar.
class ChartTopBarInfo final : public QWidget
{
public:
    explicit ChartTopBarInfo(QixChartWidget* chart);
    QSize sizeHint() const override;
    // The texts as shown, for checks: symbol part and OHLC part.
    QString symbolText() const;
    QString ohlcText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Run
    {
        QString text;
        QRgb color;
        double gapAfter = 0;
    };
    QList<Run> runs() const;
    QixChartWidget* m_chart;
};

// The three-entry menu of the crosshair action button, floating over the window.
class CrosshairActionMenu final : public QWidget
{
public:
    CrosshairActionMenu(QWidget* layer, QStringList labels, QRgb baseColor,
        std::function<void(QixCrosshairActionType)> onChoose, std::function<void()> onDismiss);
    QRect menuRect() const { return m_menu; }
    void placeMenu(QPoint topLeft);
    QRect itemRect(int index) const;
    int hovered() const { return m_hovered; }

    static constexpr int kWidth = 256;
    static constexpr int kHeightForPlacement = 102;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QStringList m_labels;
    QRgb m_base;
    std::function<void(QixCrosshairActionType)> m_onChoose;
    std::function<void()> m_onDismiss;
    QRect m_menu;
    int m_hovered = -1;
    int m_pressedItem = -1;
};

} // namespace qix
