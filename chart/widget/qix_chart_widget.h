/*
 * Presents an interactive price chart as a widget, together with the parameter struct that feeds
 * it. Edits flow outwards: dragging a trade line or price alert keeps the moving price in the
 * widget's own fields and reports it through the params' callbacks, while the given lists stay as
 * they were. Hit tests and label layout work through the coordinate mapper and answer with nothing
 * while it is null. Lines are known by their position in the params' lists, so hover, armed and
 * drag fields are indices that must be checked or cleared when a list changes. A drag runs as
 * start, updates, end; start blocks the controller's crosshair and end releases it.
 */
#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include <QFutureWatcher>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "core/chart_coordinate_mapper.h"
#include "core/indicator_renderer.h"
#include "core/kline_entity.h"
#include "core/qix_chart_controller.h"
#include "core/qix_chart_style.h"
#include "core/qix_trade_line.h"
#include "drawing/drawing_controller.h"
#include "visuals/qix_visual_controller.h"
#include "widget/chart_interaction_handler.h"

namespace qix {

class ChartButtonWidget;
class ChartPlotLayer;
class ChartTopBarInfo;
class ChartLineLabelLayer;
class TextEditingHandler;
class DrawingToolbar;
class CrosshairActionMenu;
class IndicatorOverlay;
class QixVisualTableOverlay;
class QuickTradePanel;

enum class ChartPointerMode { crosshair, mouse };

// Everything a chart component is created with. The component never changes what it is given.
struct QixChartWidgetParams
{
    // May be null: the line drags and crosshair code test it before each use, and without it no
    // crosshair button is shown.
    QixChartController* controller = nullptr;
    // Expected in rising time order, since crosshairTimestamp() takes the gap between the last two
    // entries as the length of one bar.
    KLineList data;
    DrawingController* drawingController = nullptr;
    QList<IndicatorRendererPtr> indicators;
    QixLoadMoreCallback onLoadMore;
    // Also helps decide how many decimals the line labels show, along with the low and high of the
    // data.
    double currentPrice = 0;
    bool quickTradeEnabled = false;
    bool showSymbolInfo = true;
    QixChartStyle style;
    QixVisualController* visualController = nullptr;

    // A line's position in this list is its identity for hover, drags and callbacks, so reordering
    // the list during a drag makes the held index name another line.
    QList<QixTradeLine> tradeLines;
    // When false the display entries are empty and the hit tests find nothing, so the lines can be
    // neither hovered, tapped nor dragged.
    bool showTradeLines = true;
    // Addressed by position like the trade lines, but with no visible flag tested: a finite price
    // inside the visible range is enough for a hit.
    QList<QixPriceAlertLine> priceAlertLines;
    ChartPointerMode pointerMode = ChartPointerMode::crosshair;
    bool showCrosshairActionButton = false;
    bool showDepthButton = true;
    bool showTradeButton = true;
    bool showOhlc = true;
    // When blank after trimming, the crosshair menu falls back to the prefix and suffix joined,
    // then to the word "symbol".
    QString symbolName;
    QString symbolPrefix;
    QString symbolSuffix;
    bool isFutures = false;
    QString intervalLabel;
    // A guarded pointer: it reads as null once the widget it names has been destroyed elsewhere.
    QPointer<QWidget> topRightOverlay;
    double quickTradeAmount = 0.15;
    std::optional<double> quickBuyPrice;
    std::optional<double> quickSellPrice;

    std::function<void(double)> onQuickAmountChanged;
    std::function<void()> onQuickBuyTap;
    std::function<void()> onQuickSellTap;
    std::function<void()> onDepthTap;
    std::function<void(const IndicatorInstance&)> onIndicatorRemoved;
    std::function<void()> onViewportInteraction;
    // Receives the details as they were when the menu opened, with the chosen action filled in.
    std::function<void(const QixCrosshairActionDetails&)> onCrosshairActionSelected;
    // Called on press, not on release. Giving it also makes the line itself and its label box
    // hittable; without it only the handles respond.
    std::function<void(const QixTradeLineTapDetails&)> onTradeLineTap;
    // Called for each drag step that changes the price, with the line before and after that step.
    std::function<void(const QixTradeLineChangeDetails&)> onTradeLineChanged;
    // Called once at the end of a drag, with the line as it was at the start and as it was
    // dropped; not called if the price ended where it began.
    std::function<void(const QixTradeLineChangeDetails&)> onTradeLineChangeEnd;
    std::function<void(const QixTradeLineRemoveDetails&)> onTradeLineRemoveRequested;
    // Dragging alerts needs this handler or the next one; with neither, a press on an alert line
    // is left to other handling.
    std::function<void(const QixPriceAlertLineChangeDetails&)> onPriceAlertLineChanged;
    std::function<void(const QixPriceAlertLineChangeDetails&)> onPriceAlertLineChangeEnd;
    // Without this handler the remove button's area acts as part of the label's drag grip.
    std::function<void(const QixPriceAlertLineRemoveDetails&)> onPriceAlertLineRemoveRequested;
};

// The embeddable interactive chart: painter layers, price axis, top bar, overlays, lines and gestures.
class QixChartWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit QixChartWidget(QixChartWidgetParams params, QWidget* parent = nullptr);
    ~QixChartWidget() override;

    // The owner's re-creation with new parameters; the state carries over.
    void setParams(QixChartWidgetParams params);
    // New parameters whose handlers are those given before: the owner's resync of data, prices and looks.
    void setParamsKeepingHandlers(QixChartWidgetParams params);
    // New live quick prices, everything else as it is.
    void setQuickPrices(std::optional<double> buy, std::optional<double> sell);
    // A reference to the widget's own member, so copy whatever must outlive the widget or the
    // current parameter set.
    const QixChartWidgetParams& params() const { return m_p; }

    // Layout results and state, for the owner and tests.
    std::shared_ptr<const ChartCoordinateMapper> mapper() const { return m_mapper; }
    IndicatorController* indicatorController() const { return m_indicators.get(); }
    // Use this rather than params().style where the axis width matters, as the two can differ
    // there.
    const QixChartStyle& effectiveStyle() const { return m_style; }
    double currentAxisWidth() const;
    double currentChartLeft() const;
    double currentChartRight() const;
    double plotWidth() const;
    bool isInsidePriceAxis(QPointF local) const;
    bool isKlineCountdownRunning() const { return m_countdownRunning; }
    int klineCountdownTick() const { return m_countdownTick; }
    const QImage& chartBackgroundImage() const { return m_backgroundImage; }
    QString loadedBackgroundImagePath() const { return m_loadedBackgroundPath; }
    bool isLoadingBackgroundImage() const { return !m_loadingBackgroundPath.isEmpty(); }
    bool isQuickTradePanelOpen() const { return m_quickTradePanelOpen; }
    QuickTradePanel* quickTradePanel() const { return m_quickPanel; }
    bool initialAutoFitDone() const { return m_initialAutoFitDone; }
    double resolvedTopOverlayHeight() const;
    // Set only while a trade line is dragged to a price outside the base range; empty means the
    // base range applies.
    std::optional<QixBounds> dragPriceBoundsOverride() const { return m_dragBoundsOverride; }
    std::optional<int> draggedTradeLineIndex() const { return m_tlDragIndex; }
    std::optional<int> hoveredTradeLineIndex() const { return m_tlHoverIndex; }
    std::optional<int> hoveredPriceAlertIndex() const { return m_paHoverIndex; }
    std::optional<int> draggedPriceAlertIndex() const { return m_paDragIndex; }
    std::optional<double> maxPriceAxisWidth() const { return m_maxPriceAxisWidth; }
    // The axis strip grows to `width` when its labels need more room than the prices suggested; never narrows.
    void widenPriceAxis(double width);
    ChartInteractionHandler& interactionHandler() { return *m_handler; }
    ChartButtonWidget* crosshairActionButton() const { return m_crosshairButton; }
    // The menu is held by a guarded pointer, so this turns false also when the menu is destroyed
    // along with its parent window.
    bool isCrosshairActionMenuOpen() const { return m_crosshairMenu != nullptr; }
    QWidget* crosshairActionMenu() const;
    IndicatorOverlay* indicatorOverlay() const { return m_overlay; }
    QWidget* topBarInfo() const;
    ChartButtonWidget* depthButton() const { return m_depthButton; }
    ChartButtonWidget* tradeButton() const { return m_tradeButton; }
    TextEditingHandler* textEditingHandler() const { return m_textHandler; }
    QWidget* lineLabelLayer() const;
    DrawingToolbar* drawingToolbar() const;
    // Where the drawing toolbar stays: the plot beside the axis strip, above the time axis.
    QRectF drawingToolbarBounds() const;
    // Paint counts of the two layers, for checking what a change repaints; the main count includes the partial
    // repaints of the live candle and the countdown.
    int mainLayerPaints() const;
    int partialMainLayerPaints() const;
    bool quickPanelShown() const;
    bool isLongPressActive() const { return m_longPress; }
    static constexpr int kLongPressMs = 500;
    int crosshairLayerPaints() const;

    // One drawn trade line. During a drag the dragged line yields two of these, the faded original
    // and the moving copy.
    struct TradeLineDisplayEntry
    {
        int index = 0;
        QixTradeLine line;
        double opacityFactor = 1;
        // False for the faded original of a dragged line, which is drawn but skipped by the hit
        // tests.
        bool interactive = true;
    };
    QList<TradeLineDisplayEntry> tradeLineDisplayEntries() const;
    // Same length and order as the params' list, so a position here is a valid index there; only
    // the dragged alert's price differs.
    QList<QixPriceAlertLine> priceAlertLineDisplayLines() const;
    // Empty when the line is hidden, has no finite price, lies outside the visible range, or the
    // chart has no width.
    std::optional<QixTradeLineLabelLayout> tradeLineLabelLayout(const QixTradeLine& line, int decimals) const;
    // The topmost pressable label under a chart point.
    std::optional<QixTradeLineLabelLayout> tradeLineLabelAt(QPointF p) const;

    // What a press does depends on this: body reports a tap, dragHandle also arms a drag,
    // closeHandle asks for removal at once.
    enum class TradeLineHitTarget { body, dragHandle, closeHandle };
    struct TradeLineHit
    {
        int index = -1;
        TradeLineHitTarget target = TradeLineHitTarget::body;
        bool operator==(const TradeLineHit&) const = default;
    };
    // Pass removable as false to leave the close handles out of the search.
    std::optional<TradeLineHit> findTradeLineHitAt(QPointF p, bool removable) const;
    std::optional<int> findPriceAlertLineHitAt(QPointF p) const;
    // Rectangle of the hovered alert's label remove button, if shown.
    std::optional<QRectF> priceAlertRemoveRect() const;
    // Answers for the hovered alert only, so it is empty whenever no alert is hovered.
    std::optional<QRectF> priceAlertLabelRect() const;

    std::optional<QRectF> crosshairActionButtonRect() const;
    std::optional<QixCrosshairActionDetails> crosshairActionDetails() const;
    // Works from a plain pointer position, so it needs neither a shown crosshair nor the action
    // button; empty outside the plot or without data.
    std::optional<QixCrosshairActionDetails> pointerActionDetails(QPointF local) const;
    qint64 crosshairTimestamp(int index) const;
    QString crosshairActionMenuLabel(QixCrosshairActionType action, const QixCrosshairActionDetails& details) const;
    QString crosshairActionSymbolLabel() const;
    void showCrosshairActionMenu(const QixCrosshairActionDetails& details, QRectF buttonRect);
    void hideCrosshairActionMenu();

    int resolveTradeLineAxisDecimals() const;
    static QString formatTradeLineAxisPrice(int decimals, double value);
    static QString formatTradeLinePriceDelta(int decimals, double delta);
    QString formatTradeLineLabel(const QixTradeLine& line, int decimals) const;
    // Returns the nearest allowed price for the line at that index; an unknown index or a line
    // without limits gives the price back unchanged.
    double constrainDraggedTradeLinePrice(int index, double price) const;
    static QString resolveTradeLineSideToken(const QixTradeLine& line);

    // Label drags, as the label's own drag handle does them.
    bool startTradeLineLabelDrag(int index);
    // Takes screen coordinates. False means there is no drag to move or the point could not be
    // converted; a step that leaves the price alone still gives true.
    bool updateTradeLineLabelDrag(QPointF globalPosition);
    // Returns false when no drag was running, in which case nothing is changed or reported.
    bool endTradeLineLabelDrag();
    bool startPriceAlertLineDrag(int index);
    bool updatePriceAlertLineDrag(QPointF globalPosition);
    bool endPriceAlertLineDrag();

    static int getPriceDecimals(double value);
    // Runs the layout pass now (it otherwise runs on resize and on changes).
    void layoutNow();
    // What the owner shows under the chart where its background is transparent, painted in the chart's
    // coordinates for the region asked. With it the plot paints every pixel of its own, so a strip of it that
    // changes repaints nothing beneath.
    using Backdrop = std::function<void(QPainter&, const QRegion&)>;
    void setBackdrop(Backdrop backdrop);

    static constexpr qint64 kMaxBackgroundImageBytes = 20LL * 1024 * 1024;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class ChartPlotLayer;
    friend class ChartLineLabelLayer;
    friend class IndicatorOverlay;

    void initIndicatorController();
    void attachIndicatorController();
    void handleIndicatorControllerChange();
    void replaceIndicatorsIfChanged();
    QList<quintptr> buildIndicatorSignature(const QList<IndicatorRendererPtr>& renderers) const;
    bool canShowKlineCountdown() const;
    void syncKlineCountdownTimer();
    void syncChartBackgroundImage();
    void maybeDoInitialAutoFit();
    void scheduleTopOverlayHeightMeasure();
    bool hasVisibleTopOverlay() const;
    double estimatedTopOverlayHeight() const;
    bool paneMaximized() const;
    void layoutPass();
    void calculateInitialPriceAxisWidth();
    void ensurePriceAxisDataBounds();
    bool topBarShown() const;
    void layoutTopBar();
    void rebuildTopBar();
    void connectController();
    void requestRedraw();
    void markMainDirty();
    QixCrosshairTarget resolveCrosshairTarget(QPointF local) const;
    // Empty when the point cannot be converted; callers then leave their state as it is.
    std::optional<QPointF> globalToOverlayLocal(QPointF global) const;
    void updateCursor();

    // Trade lines.
    void clearTradeLineInteractionState();
    // forceClear drops the hover without a hit test, for when the pointer has no place over the
    // chart.
    void updateHoveredTradeLine(QPointF p, bool forceClear = false);
    // True means the press is used up by a line; false leaves it to other handling. The alert
    // counterpart follows the same rule.
    bool handleTradeLinePointerDown(const ChartPointerEvent& e);
    void handleTradeLineTapAtIndex(int index);
    void handleTradeLineRemoveRequested(int index);
    bool handleTradeLineScaleStart(const ChartScaleStartDetails& d);
    bool handleTradeLineScaleUpdate(const ChartScaleUpdateDetails& d);
    bool handleTradeLineScaleEnd();
    bool beginTradeLineDrag(int index);
    bool stepTradeLineDrag(double localY);
    std::optional<QixBounds> buildDragPriceBoundsOverride(double price) const;
    bool isTradeLineWithinVisibleBounds(const QixTradeLine& line) const;

    // Price alerts.
    bool canDragPriceAlertLines() const;
    void clearPriceAlertLineInteractionState();
    // A running alert drag pins the hover to the dragged line, even when forceClear is given.
    void updateHoveredPriceAlertLine(QPointF p, bool forceClear = false);
    bool handlePriceAlertLinePointerDown(const ChartPointerEvent& e);
    bool handlePriceAlertLineScaleStart(const ChartScaleStartDetails& d);
    void handlePriceAlertLineRemoveRequested(int index);
    bool isPriceAlertLineWithinVisibleBounds(const QixPriceAlertLine& line) const;

    // Crosshair action button.
    bool canShowCrosshairActionButton() const;
    void syncCrosshairFromGlobalPosition(QPointF global);
    bool shouldRetainCrosshairForActionOverlay(QPointF local) const;
    void placeCrosshairActionButton();

    // Pointer routing.
    void routePointerDown(const ChartPointerEvent& e);
    void routeHover(const ChartPointerEvent& e);
    void routeScaleStart(const ChartScaleStartDetails& d);
    void routeScaleUpdate(const ChartScaleUpdateDetails& d);
    void routeScaleEnd();
    void longPressAt(QPointF local);

    QixChartWidgetParams m_p;
    // Counts parameter sets: the style's formatters can change only with one.
    quint64 m_paramsGeneration = 0;
    QixChartStyle m_style; // the given style with the kept axis width
    QixChartStylePtr m_stylePtr;
    // May be null, so test it before use; the hit tests here do so first.
    std::shared_ptr<ChartCoordinateMapper> m_mapper;
    std::unique_ptr<ChartInteractionHandler> m_handler;
    double m_scaleStartCandleWidth = 1;
    bool m_doubleTapConsumed = false;
    std::unique_ptr<IndicatorController> m_indicators;
    QList<quintptr> m_indicatorSignature;
    QHash<QString, IndicatorInstance> m_instancesById;
    QStringList m_instanceOrder;
    bool m_initialAutoFitDone = false;
    bool m_autoFitScheduled = false;
    double m_priceAxisDragStartScale = 1;
    std::optional<double> m_priceAxisDragStartY;
    bool m_priceAxisDragging = false;
    std::optional<double> m_maxPriceAxisWidth;
    size_t m_priceAxisDataSignature = 0;
    // Empty until a low is known; the label decimals use this and the high only when they are set.
    std::optional<double> m_priceAxisMinLow;
    std::optional<double> m_priceAxisMaxHigh;
    int m_priceAxisDataLength = 0;
    qint64 m_priceAxisFirstTimestamp = 0;
    int m_priceAxisMinLowIndex = -1;
    int m_priceAxisMaxHighIndex = -1;
    // The low and the high of the price axis's range, and the live price, as last measured: the live price's
    // text is measured again only when it changes.
    struct AxisLabel
    {
        // NaN equals nothing, itself included, so a comparison with a fresh label never matches
        // and its width gets measured.
        double value = std::numeric_limits<double>::quiet_NaN();
        int decimals = 0;
        int digits = -1;
        double width = 0;
    };
    AxisLabel m_axisLow;
    AxisLabel m_axisHigh;
    AxisLabel m_axisPrice;
    bool m_countdownRunning = false;
    // The countdown's place among the ticker's charts.
    quint64 m_countdownEntry = 0;
    int m_countdownTick = 0;
    QImage m_backgroundImage;
    Backdrop m_backdrop;
    QString m_loadedBackgroundPath;
    QString m_loadingBackgroundPath;
    int m_backgroundGeneration = 0;
    bool m_quickTradePanelOpen = false;
    double m_measuredTopOverlayHeight = 0;
    bool m_topMeasureScheduled = false;
    std::optional<QixBounds> m_dragBoundsOverride;

    std::optional<int> m_tlHoverIndex;
    std::optional<TradeLineHitTarget> m_tlHoverTarget;
    // Set by a press on a drag handle and taken by the next scale start, so the drag begins even
    // if the pointer has already slipped off the handle.
    std::optional<int> m_tlArmedIndex;
    std::optional<int> m_tlDragIndex;
    // The moving price during a drag. The params' line keeps its old price, so drawing and hit
    // tests must combine the two through tradeLineDisplayEntries().
    std::optional<double> m_tlDragPrice;
    // The line as it was when the drag began: drawn faded meanwhile, and compared with the final
    // price to decide whether a change is reported.
    std::optional<QixTradeLine> m_tlDragOrigin;

    std::optional<int> m_paHoverIndex;
    // Set by a press on an alert line or its label, then consumed by the scale start like the
    // trade-line one.
    std::optional<int> m_paArmedIndex;
    std::optional<int> m_paDragIndex;
    std::optional<double> m_paDragPrice;
    std::optional<QixPriceAlertLine> m_paDragOrigin;

    // Gesture recognition from mouse events.
    bool m_pressed = false;
    bool m_scaleActive = false;
    bool m_pressOnAxis = false;
    QPointF m_pressLocal;
    QPointF m_pressGlobal;
    QPointF m_lastLocal;
    bool m_hasLastHover = false;
    bool m_longPress = false;
    quint64 m_longPressGeneration = 0;

    ChartPlotLayer* m_plot = nullptr;
    ChartLineLabelLayer* m_lineLabels = nullptr;
    TextEditingHandler* m_textHandler = nullptr;
    QPointer<DrawingToolbar> m_drawingToolbar;
    ChartButtonWidget* m_depthButton = nullptr;
    ChartButtonWidget* m_tradeButton = nullptr;
    ChartTopBarInfo* m_topInfo = nullptr;
    QuickTradePanel* m_quickPanel = nullptr;
    IndicatorOverlay* m_overlay = nullptr;
    QixVisualTableOverlay* m_tables = nullptr;
    ChartButtonWidget* m_crosshairButton = nullptr;
    // Parented to the top-level window rather than to the chart, so it may be destroyed from
    // outside; the guarded pointer then reads null.
    QPointer<QWidget> m_crosshairMenu;
    QPointer<QWidget> m_shownTopRightOverlay;
    QList<QMetaObject::Connection> m_controllerConnections;
    QPointer<QixChartController> m_connectedController;
    QPointer<DrawingController> m_connectedDrawings;
    QPointer<QixVisualController> m_connectedVisual;
    std::shared_ptr<bool> m_alive;
    bool m_layoutPending = false;
};

} // namespace qix
