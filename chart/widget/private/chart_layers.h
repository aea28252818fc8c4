#pragma once

#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include "core/kline_entity.h"
#include "core/qix_bounds.h"
#include "core/qix_chart_style.h"
#include "core/qix_trade_line.h"
#include "renderer/painter.h"

namespace qix {

class QixChartWidget;
struct PainterInputs;

// The two painter layers of the plot plus the line overlays, in one repaint boundary. The candle layer is kept
// as an image and painted again only when one of its triggers fired; when only the live candle and the current
// price moved, or the countdown ticked, only the strips they touch are painted again.
class ChartPlotLayer final : public QWidget
{
public:
    explicit ChartPlotLayer(QixChartWidget* chart);
    void markMainDirty()
    {
        m_mainDirty = true;
        m_partial = QRegion();
    }
    // The chart's inputs may have changed: repaints the whole candle layer, or only what a moved live candle
    // and current price touch when nothing else differs from the frame on screen.
    void refreshMain();
    // The countdown under the current price ticked: repaints only its label.
    void refreshCountdown();
    int mainPaints() const { return m_mainPaints; }
    int partialMainPaints() const { return m_partialMainPaints; }
    int crosshairPaints() const { return m_crosshairPaints; }
    // Trade-line labels with the drag guide, and the hovered alert's label: drawn by the label layer above the
    // top bar.
    void paintTradeLineLabels(QPainter& p, int decimals);
    void paintDragGuide(QPainter& p, int decimals);
    void paintPriceAlertLabel(QPainter& p, int decimals);
    // A text's shadow in `color`, blurred by `blur` px.
    void paintBlurredTextShadow(QPainter& p, QPointF at, const QString& text, const QColor& color, double blur);
    // The alert lines, drawn by the same layer under the top bar's widgets.
    void paintPriceAlertLines(QPainter& p);
    QRegion lineLabelRegion() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Everything the candle layer shows apart from the live candle, the current price and the countdown.
    struct MainKey
    {
        QSize size;
        qreal dpr = 1;
        double left = 0;
        double plotWidth = 0;
        double scrollOffset = 0;
        double candleWidth = 0;
        double priceAxisScale = 0;
        qsizetype count = 0;
        qint64 firstTimestamp = 0;
        qint64 lastTimestamp = 0;
        QixBounds bounds;
        QRectF mainRect;
        QixChartStyle style;
        QString timeProbe;
        QString intervalLabel;
        bool showTradeLines = false;
        QList<QixTradeLine> tradeLines;
        QList<QixPriceAlertLine> priceAlertLines;
        QList<int> interaction;
        QList<quintptr> indicators;
        qint64 background = 0;
        bool canRemoveTradeLines = false;
        quintptr visual = 0;
        int visualRevision = 0;
        quintptr drawings = 0;
        bool operator==(const MainKey& o) const;
    };
    // None when this frame cannot be painted in parts (panes, scenes, no candles).
    std::optional<MainKey> mainKey() const;
    // True when the candles and the key are those of the frame on screen, the live candle aside.
    bool onlyTailDiffers(const std::optional<MainKey>& key) const;
    QRegion tailRegion() const;
    QRegion labelRegion(const QRectF& plotRect) const;
    std::optional<std::pair<int, int>> priceLineRows(double y) const;
    // Painter inputs both layers take from the chart.
    PainterInputs layerInputs(bool crosshairLayer) const;
    // `key`: the main key, when the caller has just worked it out.
    // A clip draws those strips into the strips' buffer (from the kept layers under the price line with
    // `fromUnder`), none the whole layer into its image.
    void renderMain(const QRegion* clip = nullptr, std::optional<MainKey>* key = nullptr, bool fromUnder = false);
    // Draws the strips asked for into their buffer, or marks the layer for a whole repaint when they do not suffice.
    void renderStrips(bool fromUnder);
    // Whether strips can start from the kept layers under the price line.
    bool underUsable() const;
    // Whether the scene draws nodes in the layers under the price line.
    bool hasUnderNodes() const;
    // What of the plot lies under overlays that paint every pixel there themselves, in the plot's coordinates.
    QRegion coveredRegion() const;
    // Repaints what shows of `region`, or of the whole plot: the covered part changes no pixel on screen, and the
    // candle layer's image, which the overlays' moves and hiding show again, is drawn whole all the same.
    void showRegion(const QRegion& region);
    void showAll();
    // Draws the strips asked for and shows the boxes of their pixels that changed.
    void showChangedStrips();
    // Draws the strips asked for; the boxes of their pixels that changed, none when the whole layer needs drawing.
    QRegion drawChangedStrips();
    // The candle layer's image over `region`.
    void drawMainImage(QPainter& p, const QRegion& region);

    QixChartWidget* m_chart;
    QImage m_main;
    bool m_mainDirty = true;
    QRegion m_partial;
    bool m_stripsQueued = false;
    // The strips as last drawn, compared with the layer before their changed boxes are copied into it.
    QImage m_strips;
    // The candle layer of the last full render as it was under the current-price line, which strips start from.
    QImage m_under;
    bool m_underValid = false;
    mutable QImage m_lineProbe;
    // Kept painting on the probe from one height to the next.
    mutable std::unique_ptr<QPainter> m_probePainter;
    // The rows found for the heights seen lately: a price that comes back finds them again.
    struct RowsFound
    {
        double y = std::numeric_limits<double>::quiet_NaN();
        int height = 0;
        qreal dpr = 0;
        std::optional<std::pair<int, int>> rows;
    };
    mutable std::array<RowsFound, 32> m_rowsFound;
    mutable int m_nextRowsFound = 0;
    std::optional<MainKey> m_renderedKey;
    KLineList m_renderedCandles;
    double m_renderedPrice = 0;
    PainterReport m_report;
    // The axes of the last full render, which its strips reuse.
    PainterAxisMemo m_axisMemo;
    int m_mainPaints = 0;
    int m_partialMainPaints = 0;
    int m_crosshairPaints = 0;
    // The time probe of the key, kept for one last candle time (and parameter set, where the style has formatters).
    mutable QString m_probe;
    mutable qint64 m_probeTimestamp = 0;
    mutable quint64 m_probeGeneration = ~quint64(0);
    mutable bool m_probeFormatted = true;
};

// The trade-line and price-alert labels, over the top bar and the buttons; the pointer goes through to the chart,
// which hit-tests the labels itself.
class ChartLineLabelLayer final : public QWidget
{
public:
    ChartLineLabelLayer(QixChartWidget* chart, ChartPlotLayer* plot);
    // What it showed last: the plot's repaints that leave the pads out bring it along there.
    QRegion shownRegion() const { return m_shown; }
    // Takes the pointer where a pressable label lies (over the panels and legends too) and hands it to the chart.
    void refreshPointerArea();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QixChartWidget* m_chart;
    ChartPlotLayer* m_plot;
    QRegion m_shown;
    QRegion m_pointerArea;
};

// Symbol, interval and the OHLC read-out of the top bar.
class ChartTopBarInfo final : public QWidget
{
public:
    explicit ChartTopBarInfo(QixChartWidget* chart);
    QSize sizeHint() const override;
    // The texts as shown at the current width, for checks: symbol part and OHLC part.
    QString symbolText() const;
    QString ohlcText() const;
    // The plate under the shown texts, in the bar's coordinates (empty when nothing is shown).
    QRectF plateRect() const;

    // How much a narrow bar leaves out, so that no number is ever cut: 0 everything; 1 the close's change amount;
    // 2 its percent too; 3 open, high and low; 4 the interval and contract tags. What still does not fit is dropped
    // whole, from the end.
    static constexpr int kMostCompact = 4;
    // Repaints when the texts, their colours or the plate differ from the last repaint asked for: the bar lies
    // over the plot, so each repaint of it repaints what is under it too.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Run
    {
        QString text;
        QRgb color;
        double gapAfter = 0;
        bool operator==(const Run&) const = default;
    };
    // The texts of the read-out, formatted and joined once for every compact level.
    struct Texts
    {
        QString perpetual;
        QRgb color = 0;
        QString open, high, low, close;
        QString openRun, highRun, lowRun, closeRun, closeRunAlone;
        // The close with its change amount and percent, and with the percent alone.
        QString closeWithChange, closeWithPercent;
    };
    Texts texts() const;
    // The last texts with what they were formatted from: a live candle mostly moves its close alone, and the labels
    // stay for a language.
    struct TextsMade
    {
        QixChartLocalizations::Language language{};
        int pricePrecision = 0;
        bool hasCandle = false;
        double open = 0, high = 0, low = 0, close = 0;
        Texts texts;
    };
    mutable std::optional<TextsMade> m_textsMade;
    QList<Run> runs(int compact) const;
    QList<Run> runs(int compact, const Texts& t) const;
    // The runs shown at the current width.
    QList<Run> shownRuns() const;
    double leftPad() const;
    QRectF plateRect(const QList<Run>& shown) const;
    // What differs between two sets of runs: the runs whose text or colour changed, when every run keeps its width
    // and so its place; the whole bar otherwise.
    QRegion changedRegion(const QList<Run>& before, const QList<Run>& after) const;
    QixChartWidget* m_chart;
    // `onPlate`: the plate is in place already and only the runs that reach this region are drawn.
    void paintRuns(QPainter& p, const QList<Run>& shown, QRgb background, const QRegion* onPlate = nullptr);
    void drawPlate(QPainter& p, const QRectF& plate, QRgb background);
    // The plate alone on a clear image of the bar's size, kept while its place and colour stay.
    const QImage& plateImage(const QRectF& plate, QRgb background);
    QList<Run> m_asked;
    QRgb m_askedBackground = 0;
    QSize m_askedSize;
    // The bar as last drawn, and what it shows.
    QImage m_image;
    QList<Run> m_imageRuns;
    QRgb m_imageBackground = 0;
    QImage m_plate;
    QRectF m_plateRect;
    QRgb m_plateBackground = 0;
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
    // How far each item is into its hovered look (0 to 1), and the animations that move it there.
    std::array<double, 3> m_hot{};
    std::array<QVariantAnimation*, 3> m_hotAnimations{};
};

} // namespace qix
