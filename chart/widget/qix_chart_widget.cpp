/*
 * Routes the parameters, data and pointer input of a chart to its child layers, its interaction
 * handler and its controllers. View and parameter changes go through requestRedraw(), which queues
 * a single layoutPass(); that pass settles the price-axis width first, then the viewport and the
 * coordinate mapper, and then places and restacks the children. Presses and drags are offered to
 * the trade lines, then to the price-alert lines, then to the general handler. Work that runs
 * later is guarded by a context object, a QPointer or a generation number, so that a late callback
 * finds out that it is stale.
 */
#include "widget/qix_chart_widget.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPainter>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include "core/chart_clock.h"
#include "drawing/drawing_toolbar.h"
#include "drawing/text_editing_handler.h"
#include "renderer/chart_text.h"
#include "renderer/painter.h"
#include "utils/math_utils.h"
#include "visuals/qix_visual_table_overlay.h"
#include "widget/chart_controls.h"
#include "widget/indicator_overlay.h"
#include "widget/private/chart_layers.h"
#include "widget/private/placement.h"
#include "widget/private/stacking.h"
#include "widget/quick_trade_panel.h"

namespace qix {

namespace {

// Decodes a background picture off the UI thread; a null image for anything that is not a usable picture.
QImage loadBackgroundImage(const QString& path, qint64 maxBytes)
{
    QFileInfo info(path);
    // The size is tested before anything is read, so a file over the limit is turned away without
    // its bytes entering memory. A missing file, a directory and an empty file end here as well,
    // all with a null image.
    if (!info.exists() || !info.isFile() || info.size() <= 0 || info.size() > maxBytes)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return {};
    QImage image;
    // No format name is passed, so the decoder is chosen from the bytes themselves and a wrong
    // file extension does no harm.
    if (!image.loadFromData(bytes))
        return {};
    // Premultiplied ARGB is a format QPainter composites quickly; the conversion is paid once
    // here, on the worker thread, and not at each paint.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Height in pixels of the time-axis strip at the bottom, where the wheel does not zoom.
// drawingToolbarBounds() takes off the same 20 as a literal, so the two have to change together.
constexpr double kTimeBand = 20;

} // namespace

namespace {

// One tick a second, on the second, for every running countdown: the remaining time shown changes on the second, and
// the labels of all charts change together, in one frame.
class CountdownTicker final : public QObject
{
public:
    // Returns the id that remove() wants; ids start at 1 and are not used again. The owner is held
    // weakly: an entry whose owner was destroyed drops out at the next firing even if remove() was
    // not called.
    quint64 add(QObject* owner, std::function<void()> tick)
    {
        m_entries.push_back({++m_lastId, owner, std::move(tick)});
        arm();
        return m_lastId;
    }
    // The timer stays armed even when the last entry goes. Its next firing finds an empty list and
    // does not arm again.
    void remove(quint64 id)
    {
        std::erase_if(m_entries, [id](const Entry& e) { return e.id == id; });
    }

private:
    struct Entry
    {
        quint64 id;
        QPointer<QObject> owner;
        std::function<void()> tick;
    };
    // Schedules one firing. While one is pending on the same clock further calls return at once,
    // so all entries share a single timer.
    void arm()
    {
        // A timer of a clock that was replaced never fires.
        if (m_armed && m_armedOn == ChartClock::installs())
            return;
        ChartClock& clock = ChartClock::instance();
        m_armed = true;
        m_armedOn = ChartClock::installs();
        // A callback whose number is no longer the latest returns without ticking, so at most one
        // chain of firings goes on after the clock was replaced.
        const quint64 round = ++m_round;
        const qint64 now = clock.epochMillis();
        // The wait up to the next full second: at 12345 ms the remainder is 345 and the wait 655,
        // and exactly on a second it is 1000. The added 1000 keeps the remainder in 0 to 999 for
        // times before the epoch too: -300 gives 700 and a wait of 300.
        clock.singleShot(1000 - (now % 1000 + 1000) % 1000, this, [this, round] {
            if (round != m_round)
                return;
            // Cleared before the ticks run, so that an add() from inside a tick can arm the next
            // firing; the arm() at the end then returns early.
            m_armed = false;
            std::erase_if(m_entries, [](const Entry& e) { return !e.owner; });
            // A tick may stop another chart's countdown.
            const std::vector<Entry> due = m_entries;
            // The loop walks a copy, so ticks may add and remove entries freely. The live list is
            // asked again before each call: an entry removed by an earlier tick is not called, and
            // one added meanwhile waits for the next second.
            const auto kept = [this](quint64 id) {
                return std::any_of(m_entries.begin(), m_entries.end(), [id](const Entry& e) { return e.id == id; });
            };
            for (const Entry& e : due)
                if (e.owner && kept(e.id))
                    e.tick();
            if (!m_entries.empty())
                arm();
        });
    }

    std::vector<Entry> m_entries;
    quint64 m_lastId = 0;
    bool m_armed = false;
    quint64 m_armedOn = 0;
    quint64 m_round = 0;
};

CountdownTicker& countdownTicker()
{
    // Made at first use and not deleted, so a chart destroyed late during shutdown can still call
    // remove() on it.
    static CountdownTicker* ticker = new CountdownTicker;
    return *ticker;
}

} // namespace

// The order of the steps matters. The indicator list comes before rebuildTopBar(), which reads it
// through paneMaximized() without a null check, and the plot layer and the read-out come before
// connectController(), whose slots use both unchecked. The label layer takes the plot in its
// constructor and so follows it.
QixChartWidget::QixChartWidget(QixChartWidgetParams params, QWidget* parent)
    : QWidget(parent)
    , m_p(std::move(params))
    , m_alive(std::make_shared<bool>(true))
{
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_Hover);
    m_style = m_p.style;
    // An immutable snapshot: a layout pass puts a new object behind the pointer and does not alter
    // this one, so whoever holds it sees one consistent style until the next is handed over.
    m_stylePtr = std::make_shared<const QixChartStyle>(m_style);

    // Creation order: quick-trade flag, indicators, handler, layers, countdown, background.
    m_quickTradePanelOpen = m_p.quickTradeEnabled;
    initIndicatorController();

    ChartInteractionHandler::Inputs hin;
    hin.controller = m_p.controller;
    hin.drawingController = m_p.drawingController;
    hin.style = m_stylePtr;
    hin.data = m_p.data;
    hin.crosshairFollows = true;
    hin.snapToCandle = m_p.pointerMode == ChartPointerMode::crosshair;
    // Passed as a function and not as a value, because routeScaleStart() stores a new width at the
    // start of each gesture, long after the handler was built.
    hin.scaleStartCandleWidth = [this] { return m_scaleStartCandleWidth; };
    hin.beginTextEdit = [this](EditableTextObject& text) {
        if (!m_textHandler)
            return;
        m_textHandler->startEditing(text);
        requestRedraw();
        // The hidden input takes the keys once the frame that shows the edit is drawn.
        QPointer<TextEditingHandler> handler(m_textHandler);
        QTimer::singleShot(0, this, [handler] {
            if (handler)
                handler->requestFocus();
        });
    };
    hin.onViewportInteraction = [this] {
        if (m_p.onViewportInteraction)
            m_p.onViewportInteraction();
    };
    hin.onLoadMore = [this](std::function<void()> done) {
        // Without a load handler `done` runs at once, so the request still comes to an end;
        // otherwise calling it is up to the handler.
        if (m_p.onLoadMore)
            m_p.onLoadMore(std::move(done));
        else
            done();
    };
    m_handler = std::make_unique<ChartInteractionHandler>(std::move(hin));

    m_plot = new ChartPlotLayer(this);
    m_plot->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_topInfo = new ChartTopBarInfo(this);
    m_topInfo->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_lineLabels = new ChartLineLabelLayer(this, m_plot);
    // Text editing and the toolbar exist only when a drawing controller is there at construction.
    // setParams() keeps the first controller, so they are not made later either, and their users
    // test for null.
    if (m_p.drawingController) {
        QPointer<QixChartWidget> self(this);
        m_textHandler = new TextEditingHandler(m_p.drawingController, [self] {
            if (self)
                self->requestRedraw();
        }, this);
        m_textHandler->buildHiddenInput(this);
        m_drawingToolbar = new DrawingToolbar(m_p.drawingController, m_stylePtr, drawingToolbarBounds(), {}, this);
    }
    rebuildTopBar();

    connectController();
    syncKlineCountdownTimer();
    syncChartBackgroundImage();
    QTimer::singleShot(0, this, [this] { scheduleTopOverlayHeightMeasure(); });
}

QixChartWidget::~QixChartWidget()
{
    *m_alive = false;
    hideCrosshairActionMenu();
    if (m_p.controller)
        Painter::clearAxisDecimalsCache(m_p.controller);
    // The exchange reads and clears the flag in one step, so the ticker entry is given back once
    // and only if it was taken.
    if (std::exchange(m_countdownRunning, false))
        countdownTicker().remove(m_countdownEntry);
    // Makes the result of a picture load still under way stale.
    ++m_backgroundGeneration;
    m_backgroundImage = QImage();
    if (m_p.controller && m_tlDragIndex)
        m_p.controller->setCrosshairBlocked(false);
    if (m_overlay)
        m_overlay->release();
    // Cut before the members go, so that a late signal of the list cannot reach
    // handleIndicatorControllerChange() on a widget that is being destroyed.
    if (m_indicators)
        m_indicators->disconnect(this);
    IndicatorOverlay::closeStaleSettings(this, nullptr);
    if (m_textHandler)
        m_textHandler->dispose();
}

// ---- parameters and lifecycle ----

void QixChartWidget::setParams(QixChartWidgetParams params)
{
    // The new parameters are swapped in first and the old ones kept only for comparison:
    // everything called below reads m_p and so already sees the new state.
    const QixChartWidgetParams old = std::exchange(m_p, std::move(params));
    ++m_paramsGeneration;
    // The handler keeps its controller, drawing controller and callbacks for the whole life of the state.
    m_p.controller = old.controller;
    m_p.drawingController = old.drawingController;

    if (m_p.symbolName != old.symbolName || m_p.style.pricePrecision != old.style.pricePrecision)
        Painter::clearAxisDecimalsCache(m_p.controller);
    const double keptWidth = m_style.priceAxisWidth;
    m_style = m_p.style;
    // An axis that grew for long price labels keeps its width across the update. Otherwise hit
    // tests made before the next layout would use the narrower width of the style. With no data
    // the style's own width counts again.
    if (m_maxPriceAxisWidth && !m_p.data.isEmpty())
        m_style.priceAxisWidth = keptWidth;

    // Gives up the interaction when the lines were switched off, or when the dragged index lies
    // past the end of the new list, for example index 2 with two lines left. The crosshair is
    // unblocked with it, since the drag that held it back is gone.
    if ((old.showTradeLines && !m_p.showTradeLines) || (m_tlDragIndex && *m_tlDragIndex >= m_p.tradeLines.size())) {
        clearTradeLineInteractionState();
        if (m_p.controller)
            m_p.controller->setCrosshairBlocked(false);
    }
    if (m_paHoverIndex && *m_paHoverIndex >= m_p.priceAlertLines.size())
        m_paHoverIndex.reset();
    if (m_paDragIndex && *m_paDragIndex >= m_p.priceAlertLines.size()) {
        clearPriceAlertLineInteractionState();
        if (m_p.controller)
            m_p.controller->setCrosshairBlocked(false);
    }
    const bool topChanged = m_p.showDepthButton != old.showDepthButton || m_p.showTradeButton != old.showTradeButton
        || m_p.showSymbolInfo != old.showSymbolInfo || m_p.showOhlc != old.showOhlc
        || m_p.symbolName != old.symbolName || m_p.isFutures != old.isFutures
        || m_p.intervalLabel != old.intervalLabel || bool(m_p.topRightOverlay) != bool(old.topRightOverlay);
    if (m_p.pointerMode != old.pointerMode && m_p.pointerMode == ChartPointerMode::mouse && m_p.controller)
        m_p.controller->hideCrosshair();
    if (topChanged)
        scheduleTopOverlayHeightMeasure();
    syncKlineCountdownTimer();
    syncChartBackgroundImage();
    // Only the step from disabled to enabled opens the panel. While trading stays enabled, a panel
    // closed with the button stays closed across parameter updates.
    if (m_p.quickTradeEnabled && !old.quickTradeEnabled) {
        m_quickTradePanelOpen = true;
        scheduleTopOverlayHeightMeasure();
    } else if (!m_p.quickTradeEnabled && m_quickTradePanelOpen) {
        m_quickTradePanelOpen = false;
        scheduleTopOverlayHeightMeasure();
    }
    // Comes before rebuildTopBar(), because whether the bar shows depends on the maximized panes
    // of the list that is in place by then.
    replaceIndicatorsIfChanged();
    if (m_p.visualController != old.visualController || m_p.drawingController != old.drawingController)
        connectController();
    rebuildTopBar();
    requestRedraw();
}

// Takes everything from `params` except the callbacks listed here, which are moved over from the
// current parameters and overwrite those passed in. setParams() neither calls nor compares the
// moved-from ones it then receives as the old state. A callback added to the parameters has to be
// added to this list as well, or an update through here would drop it.
void QixChartWidget::setParamsKeepingHandlers(QixChartWidgetParams params)
{
    params.onLoadMore = std::move(m_p.onLoadMore);
    params.onQuickAmountChanged = std::move(m_p.onQuickAmountChanged);
    params.onQuickBuyTap = std::move(m_p.onQuickBuyTap);
    params.onQuickSellTap = std::move(m_p.onQuickSellTap);
    params.onDepthTap = std::move(m_p.onDepthTap);
    params.onIndicatorRemoved = std::move(m_p.onIndicatorRemoved);
    params.onViewportInteraction = std::move(m_p.onViewportInteraction);
    params.onCrosshairActionSelected = std::move(m_p.onCrosshairActionSelected);
    params.onTradeLineTap = std::move(m_p.onTradeLineTap);
    params.onTradeLineChanged = std::move(m_p.onTradeLineChanged);
    params.onTradeLineChangeEnd = std::move(m_p.onTradeLineChangeEnd);
    params.onTradeLineRemoveRequested = std::move(m_p.onTradeLineRemoveRequested);
    params.onPriceAlertLineChanged = std::move(m_p.onPriceAlertLineChanged);
    params.onPriceAlertLineChangeEnd = std::move(m_p.onPriceAlertLineChangeEnd);
    params.onPriceAlertLineRemoveRequested = std::move(m_p.onPriceAlertLineRemoveRequested);
    setParams(std::move(params));
}

void QixChartWidget::setQuickPrices(std::optional<double> buy, std::optional<double> sell)
{
    // Stored as well as shown: a panel that rebuildTopBar() makes or refills later takes its
    // prices from here. No layout is needed for a price alone.
    m_p.quickBuyPrice = buy;
    m_p.quickSellPrice = sell;
    if (m_quickPanel)
        m_quickPanel->setPrices(buy, sell);
}

// Drops the connections recorded by an earlier call before it makes new ones; without that, a
// second call would run every slot twice for each signal.
void QixChartWidget::connectController()
{
    for (const auto& c : m_controllerConnections)
        disconnect(c);
    m_controllerConnections.clear();
    if (QixChartController* c = m_p.controller) {
        // A data refresh bumps the view too: the candle layer compares what it shows with what it would show
        // (scroll, zoom, bounds, count) and repaints only the live candle when nothing else moved.
        m_controllerConnections << connect(c->viewRevision(), &QixRevision::changed, this, [this] { requestRedraw(); });
        // A crosshair move goes round the layout pass and leaves the candle layer unmarked, so its
        // kept image can be shown again; only what follows the crosshair is refreshed.
        m_controllerConnections << connect(c->crosshairRevision(), &QixRevision::changed, this, [this] {
            m_plot->update();
            m_topInfo->refresh();
            placeCrosshairActionButton();
            if (m_overlay)
                m_overlay->refreshValues();
        });
        m_controllerConnections << connect(c, &QixChartController::changed, this, [this] { requestRedraw(); });
    }
    if (DrawingController* d = m_p.drawingController)
        m_controllerConnections << connect(d, &DrawingController::changed, this, [this] {
            // Drawings are part of the kept candle image, so update() alone would show the old
            // picture again. Nothing changes place, so no layout is asked for.
            markMainDirty();
            m_plot->update();
        });
    if (QixVisualController* v = m_p.visualController)
        m_controllerConnections << connect(v, &QixVisualController::changed, this, [this] {
            // Asks for a layout as well as a repaint, because the visual controller may have
            // gained or lost tables, and layoutPass() is what creates and deletes their overlay.
            markMainDirty();
            requestRedraw();
        });
}

void QixChartWidget::markMainDirty()
{
    m_plot->markMainDirty();
}

// Folds any number of calls made before the event loop turns into one layout pass: the flag stays
// set until that pass starts.
void QixChartWidget::requestRedraw()
{
    if (m_layoutPending)
        return;
    m_layoutPending = true;
    QPointer<QixChartWidget> self(this);
    QTimer::singleShot(0, this, [self] {
        // A layout run meanwhile by layoutNow leaves nothing to do.
        if (!self || !std::exchange(self->m_layoutPending, false))
            return;
        self->layoutPass();
    });
}

void QixChartWidget::layoutNow()
{
    // Cleared before the pass and not after it, so that a redraw asked for while laying out is
    // queued and not swallowed.
    m_layoutPending = false;
    layoutPass();
}

void QixChartWidget::setBackdrop(Backdrop backdrop)
{
    m_backdrop = std::move(backdrop);
    // With this attribute Qt does not paint what lies beneath, so the layer must fill each pixel
    // itself. That holds for a background of full alpha or with a backdrop; layoutPass() repeats
    // the test because the style may change.
    m_plot->setAttribute(Qt::WA_OpaquePaintEvent, qAlpha(m_style.backgroundColor) == 255 || m_backdrop);
    m_plot->update();
}

void QixChartWidget::resizeEvent(QResizeEvent*)
{
    layoutPass();
}

void QixChartWidget::showEvent(QShowEvent*)
{
    layoutPass();
}

// ---- indicators ----

QList<quintptr> QixChartWidget::buildIndicatorSignature(const QList<IndicatorRendererPtr>& renderers) const
{
    // The signature is the identity and order of the renderer objects, not their settings: the
    // same pointers in the same order count as unchanged, and a settings edit inside a renderer
    // does not rebuild the list.
    QList<quintptr> out;
    for (const auto& r : renderers)
        out << quintptr(r.get());
    return out;
}

void QixChartWidget::initIndicatorController()
{
    if (m_indicators)
        m_indicators->disconnect(this);
    m_indicators = IndicatorController::fromRenderers(m_p.indicators);
    m_indicatorSignature = buildIndicatorSignature(m_p.indicators);
    attachIndicatorController();
    scheduleTopOverlayHeightMeasure();
}

// Connects the list and takes a snapshot of its instances and their order.
// handleIndicatorControllerChange() compares the next state with that snapshot, so it must be
// taken anew whenever the list object is replaced.
void QixChartWidget::attachIndicatorController()
{
    connect(m_indicators.get(), &IndicatorController::changed, this, &QixChartWidget::handleIndicatorControllerChange);
    m_instancesById.clear();
    m_instanceOrder.clear();
    for (const IndicatorInstance& i : m_indicators->items()) {
        m_instancesById.insert(i.id, i);
        m_instanceOrder << i.id;
    }
}

void QixChartWidget::handleIndicatorControllerChange()
{
    QHash<QString, IndicatorInstance> next;
    QStringList order;
    for (const IndicatorInstance& i : m_indicators->items()) {
        next.insert(i.id, i);
        order << i.id;
    }
    // Must run before the snapshot is replaced, since a removed instance can be found only in the
    // old map. Removals are reported in the order the instances had in the list.
    if (m_p.onIndicatorRemoved)
        for (const QString& id : m_instanceOrder)
            if (!next.contains(id))
                m_p.onIndicatorRemoved(m_instancesById.value(id));
    m_instancesById = next;
    m_instanceOrder = order;
    IndicatorOverlay::closeStaleSettings(this, m_indicators.get());
    scheduleTopOverlayHeightMeasure();
    markMainDirty();
    requestRedraw();
}

void QixChartWidget::replaceIndicatorsIfChanged()
{
    const QList<quintptr> sig = buildIndicatorSignature(m_p.indicators);
    if (sig == m_indicatorSignature)
        return;
    // Pane heights are carried over by renderer type. When two panes share a type, the later
    // insert overwrites the earlier one: heights of 80 and 120 both come back as 120. Main-chart
    // indicators have no pane and are left out.
    QHash<int, double> heights;
    for (const IndicatorInstance& i : m_indicators->items())
        if (!i.isMainChart() && i.renderer)
            heights.insert(int(i.renderer->type()), i.paneHeight);
    // Disconnected before dispose(), so that a change signalled while the old list is taken down
    // is not mistaken for removals and passed to onIndicatorRemoved.
    m_indicators->disconnect(this);
    m_indicators->dispose();
    if (m_overlay)
        m_overlay->release();
    // This first list only serves to turn the renderers into instances. The heights are put into a
    // copy of its items, and the controller that is kept is built from that copy.
    std::unique_ptr<IndicatorController> next = IndicatorController::fromRenderers(m_p.indicators);
    QList<IndicatorInstance> items = next->items();
    for (IndicatorInstance& i : items)
        if (!i.isMainChart() && i.renderer && heights.contains(int(i.renderer->type())))
            i.paneHeight = heights.value(int(i.renderer->type()));
    // The old list and overlay may be running a handler of their own right now (a legend's delete button
    // removes through the list): both go from the event loop.
    m_indicators.release()->deleteLater();
    m_indicators = std::make_unique<IndicatorController>(items);
    m_indicatorSignature = sig;
    attachIndicatorController();
    if (m_overlay)
        m_overlay->discard();
    // With the pointer cleared, the next layoutPass() makes a new overlay and hands it the new
    // list.
    m_overlay = nullptr;
    IndicatorOverlay::closeStaleSettings(this, m_indicators.get());
    scheduleTopOverlayHeightMeasure();
    markMainDirty();
}

bool QixChartWidget::paneMaximized() const
{
    for (const IndicatorInstance& i : m_indicators->items())
        if (!i.isMainChart() && i.maximized)
            return true;
    return false;
}

// ---- countdown and background ----

bool QixChartWidget::canShowKlineCountdown() const
{
    const QixChartStyle& s = m_p.style;
    // A single candle has no gap to a neighbour from which its length could be told, so it needs
    // an interval label that is not blank; from two candles on the label may be empty.
    return s.showKlineCountdown && s.showCurrentPrice && s.showPriceAxis && s.priceAxisAlignment != PriceAxisAlignment::none
        && !m_p.data.isEmpty() && (m_p.data.size() >= 2 || !m_p.intervalLabel.trimmed().isEmpty());
}

// Can be called after every parameter update: it registers with the ticker or leaves it only when
// the wanted state differs from the running one.
void QixChartWidget::syncKlineCountdownTimer()
{
    if (!canShowKlineCountdown()) {
        if (std::exchange(m_countdownRunning, false))
            countdownTicker().remove(m_countdownEntry);
        return;
    }
    if (!m_countdownRunning) {
        m_countdownRunning = true;
        m_countdownEntry = countdownTicker().add(this, [this] {
            ++m_countdownTick;
            m_plot->refreshCountdown();
        });
    }
}

void QixChartWidget::syncChartBackgroundImage()
{
    const QString path = m_p.style.chartBackgroundImagePath.trimmed();
    if (path.isEmpty()) {
        // Raising the number disowns a load still under way, whose result would otherwise bring
        // back a picture after the path was cleared.
        ++m_backgroundGeneration;
        m_loadedBackgroundPath.clear();
        m_loadingBackgroundPath.clear();
        if (!m_backgroundImage.isNull()) {
            m_backgroundImage = QImage();
            markMainDirty();
            requestRedraw();
        }
        return;
    }
    // A null image does not count as held, so a path whose load failed is tried again at the next
    // sync. A load already running for this path is not started twice.
    const bool held = !m_backgroundImage.isNull() && m_loadedBackgroundPath == path;
    if (held || m_loadingBackgroundPath == path)
        return;
    const int generation = ++m_backgroundGeneration;
    m_loadingBackgroundPath = path;
    auto* watcher = new QFutureWatcher<QImage>(this);
    QPointer<QixChartWidget> self(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [self, watcher, generation, path] {
        watcher->deleteLater();
        // A result counts only for the latest number: if one path was started as 4 and another as
        // 5, the first is dropped even when it finishes last. Until a result is accepted the
        // previous picture stays on screen.
        if (!self || self->m_backgroundGeneration != generation)
            return; // the image goes with the watcher
        self->m_backgroundImage = watcher->result();
        self->m_loadedBackgroundPath = path;
        self->m_loadingBackgroundPath.clear();
        self->markMainDirty();
        self->requestRedraw();
    });
    // Set after `finished` is connected, so that a load that ends at once is not missed. The
    // worker gets a copy of the path and touches no member of the widget.
    watcher->setFuture(QtConcurrent::run([path] { return loadBackgroundImage(path, kMaxBackgroundImageBytes); }));
}

// ---- top overlay ----

bool QixChartWidget::hasVisibleTopOverlay() const
{
    if (paneMaximized())
        return false;
    // Unlike in topBarShown(), the symbol part counts only when there is a name: switched on but
    // empty, it takes up no height.
    return m_p.showDepthButton || m_p.showTradeButton || (m_p.showSymbolInfo && !m_p.symbolName.isEmpty())
        || m_p.showOhlc || m_p.topRightOverlay;
}

double QixChartWidget::estimatedTopOverlayHeight() const
{
    if (quickPanelShown())
        return 87;
    return m_p.topRightOverlay ? 24 : 22;
}

bool QixChartWidget::quickPanelShown() const
{
    return m_quickTradePanelOpen && m_p.quickTradeEnabled;
}

// The estimate is a lower bound for the measured height: with an estimate of 22, a measured 30
// gives 30 and a measured 18 gives 22. A measured 0 stands for nothing measured. While the
// quick-trade panel is open its estimate is used whatever was measured.
double QixChartWidget::resolvedTopOverlayHeight() const
{
    if (!hasVisibleTopOverlay())
        return 0;
    const double est = estimatedTopOverlayHeight();
    if (quickPanelShown())
        return est;
    return m_measuredTopOverlayHeight > 0 ? std::max(est, m_measuredTopOverlayHeight) : est;
}

// Measures from the event loop, once for any number of calls, and asks for a layout only when the
// height it finds differs from the stored one.
void QixChartWidget::scheduleTopOverlayHeightMeasure()
{
    if (m_topMeasureScheduled)
        return;
    m_topMeasureScheduled = true;
    QPointer<QixChartWidget> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->m_topMeasureScheduled = false;
        if (!self->hasVisibleTopOverlay()) {
            if (self->m_measuredTopOverlayHeight != 0) {
                self->m_measuredTopOverlayHeight = 0;
                self->requestRedraw();
            }
            return;
        }
        double bottom = 0;
        for (QWidget* w : QList<QWidget*>{self->m_depthButton, self->m_tradeButton, self->m_topInfo,
                 self->m_quickPanel, self->m_shownTopRightOverlay.data()})
            if (w && w->isVisible())
                bottom = std::max(bottom, double(w->geometry().bottom() + 1));
        // QRect::bottom() is the last row inside the widget, hence the 1 added above: a widget at
        // y 4 with height 14 ends at 18, and the gap of 4 below it makes 22.
        const double h = bottom > 0 ? bottom + 4 : 0;
        if (std::fabs(h - self->m_measuredTopOverlayHeight) >= 0.5) {
            self->m_measuredTopOverlayHeight = h;
            self->requestRedraw();
        }
    });
}

void QixChartWidget::rebuildTopBar()
{
    const QixChartLocalizations& t = m_p.style.texts();
    auto iconButton = [this](ChartButtonWidget*& slot, const char* icon, const QString& tip, std::function<void()> tap) {
        // The handlers read the current parameters when they run: a button is rebuilt only for a new text.
        if (slot && slot->params().tooltip == tip)
            return;
        ChartButtonParams bp;
        bp.type = ButtonWidgetType::child;
        bp.child = new ChartIconWidget(ChartIconSpec{IconWidgetType::svg, QString::fromLatin1(icon), 14, 0xFFB2B2B2});
        bp.tooltip = tip;
        bp.onTap = std::move(tap);
        bp.width = 14;
        bp.height = 14;
        if (!slot)
            slot = new ChartButtonWidget(bp, this);
        else
            slot->setParams(bp);
    };
    QPointer<QixChartWidget> self(this);
    if (m_p.showDepthButton)
        iconButton(m_depthButton, "assets/svg/depth.svg", t.depthTooltip(), [self] {
            if (self && self->m_p.onDepthTap)
                self->m_p.onDepthTap();
        });
    // A button that was made once is hidden when its flag goes off, not deleted, and shown again
    // later. That is why its visibility is set here even when the block above did not run.
    if (m_depthButton)
        m_depthButton->setVisible(m_p.showDepthButton);
    if (m_p.showTradeButton)
        iconButton(m_tradeButton, "assets/svg/order.svg", t.quickTradeTooltip(), [self] {
            if (!self || !self->m_p.quickTradeEnabled)
                return;
            self->m_quickTradePanelOpen = !self->m_quickTradePanelOpen;
            // Left to the event loop, because rebuildTopBar() may give new parameters to the very
            // button whose handler is running now.
            QTimer::singleShot(0, self, [self] {
                if (self)
                    self->rebuildTopBar();
            });
            self->scheduleTopOverlayHeightMeasure();
            self->requestRedraw();
        });
    if (m_tradeButton)
        m_tradeButton->setVisible(m_p.showTradeButton);

    const bool panel = m_p.quickTradeEnabled && m_quickTradePanelOpen;
    if (panel) {
        QuickTradePanel::Inputs qi;
        qi.style = std::make_shared<const QixChartStyle>(m_p.style);
        qi.buyPrice = m_p.quickBuyPrice;
        qi.sellPrice = m_p.quickSellPrice;
        qi.unit = m_p.symbolSuffix;
        qi.onAmountChanged = m_p.onQuickAmountChanged;
        qi.onBuyTap = m_p.onQuickBuyTap;
        qi.onSellTap = m_p.onQuickSellTap;
        qi.amount = m_p.quickTradeAmount;
        if (!m_quickPanel)
            m_quickPanel = new QuickTradePanel(std::move(qi), this);
        else
            m_quickPanel->setInputs(std::move(qi));
        // As the last layout placed it: showing pads that the layout then hides again repaints the plot under them.
        m_quickPanel->setVisible(topBarShown());
    } else if (m_quickPanel) {
        // May be called from one of the panel's own handlers.
        m_quickPanel->hide();
        m_quickPanel->deleteLater();
        m_quickPanel = nullptr;
    }
    if (m_shownTopRightOverlay && m_shownTopRightOverlay != m_p.topRightOverlay)
        m_shownTopRightOverlay->hide();
    m_shownTopRightOverlay = m_p.topRightOverlay;
    if (m_shownTopRightOverlay) {
        // setParent() hides a widget even if it was visible, so setVisible() has to follow it. As
        // a child the overlay is also deleted together with this widget.
        if (m_shownTopRightOverlay->parentWidget() != this)
            m_shownTopRightOverlay->setParent(this);
        m_shownTopRightOverlay->setVisible(topBarShown());
    }
}

QWidget* QixChartWidget::topBarInfo() const
{
    return m_topInfo;
}

bool QixChartWidget::topBarShown() const
{
    return !paneMaximized()
        && (m_p.showDepthButton || m_p.showTradeButton || m_p.showSymbolInfo || m_p.showOhlc || m_p.topRightOverlay);
}

void QixChartWidget::layoutTopBar()
{
    const bool show = topBarShown();
    const double leftInset = m_style.priceAxisOnLeft() ? currentAxisWidth() : 0;
    const double rightInset = m_style.showPriceAxis && m_style.priceAxisAlignment == PriceAxisAlignment::right
        ? currentAxisWidth() : 0;
    // A margin of 3 px on either side inside the plot: 600 px wide with a 60 px axis on the right,
    // the row runs from 3 to 537 and 534 px are available.
    const int left = int(leftInset + 3);
    const int right = int(width() - rightInset - 3);
    const int avail = std::max(0, right - left);
    // A button may outlive the flag that created it, so its own flag is tested besides the bar's.
    for (QWidget* w : QList<QWidget*>{m_depthButton, m_tradeButton, m_topInfo, m_quickPanel})
        if (w)
            w->setVisible(show && (w != m_depthButton || m_p.showDepthButton)
                && (w != m_tradeButton || m_p.showTradeButton));
    if (m_shownTopRightOverlay)
        m_shownTopRightOverlay->setVisible(show);
    if (!show)
        return;
    // The row is as high as its tallest item (the 14 px buttons, the 11 px texts, the overlay), each centred in it.
    const int button = 14;
    int rowH = std::max(button, int(std::ceil(ChartText::metrics(11).height())));
    const int overlayH = m_shownTopRightOverlay ? m_shownTopRightOverlay->sizeHint().height() : 0;
    rowH = std::max(rowH, overlayH);
    const int rowTop = 4;
    int overlayW = 0;
    if (m_shownTopRightOverlay) {
        // The overlay gets its wanted width, but at most 280 px and at most half the row: with 400
        // px available, one that asks for 300 gets 200. The 8 added after it is placed is the gap
        // to the read-out.
        overlayW = std::min(m_shownTopRightOverlay->sizeHint().width(), std::min(280, avail / 2));
        const int h = overlayH > 0 ? overlayH : rowH;
        placeWidget(m_shownTopRightOverlay, QRect(right - overlayW, rowTop + (rowH - h) / 2, overlayW, h));
        overlayW += 8;
    }
    int x = left;
    const int limit = right - overlayW;
    if (m_p.showDepthButton && m_depthButton) {
        placeWidget(m_depthButton, QRect(x, rowTop + (rowH - button) / 2, button, button));
        x += button + 6;
    }
    if (m_p.showTradeButton && m_tradeButton) {
        placeWidget(m_tradeButton, QRect(x, rowTop + (rowH - button) / 2, button, button));
        x += button;
    }
    // The read-out takes what the buttons and the overlay leave; when they use up the row its
    // width becomes 0 and not negative.
    placeWidget(m_topInfo, QRect(x, rowTop, std::max(0, limit - x), rowH));
    // After the placing, since the texts shown depend on the width the widget has now.
    m_topInfo->refresh();
    if (m_quickPanel) {
        moveWidget(m_quickPanel, QPoint(left, rowTop + rowH + 6));
    }
}

// ---- geometry ----

double QixChartWidget::currentAxisWidth() const
{
    if (!m_style.showPriceAxis || m_style.priceAxisAlignment == PriceAxisAlignment::none)
        return 0;
    // Cut to the widget's width, so that a chart narrower than its axis ends up with a plot of
    // zero width and not with a negative one.
    return std::clamp(m_style.priceAxisWidth, 0.0, double(width()));
}

double QixChartWidget::currentChartLeft() const
{
    return m_style.priceAxisOnLeft() ? currentAxisWidth() : 0;
}

double QixChartWidget::currentChartRight() const
{
    if (m_style.showPriceAxis && m_style.priceAxisAlignment == PriceAxisAlignment::right)
        return width() - currentAxisWidth();
    return width();
}

double QixChartWidget::plotWidth() const
{
    const double axis = m_style.showPriceAxis ? std::min(m_style.priceAxisWidth, double(width())) : 0;
    return std::max(0.0, width() - axis);
}

bool QixChartWidget::isInsidePriceAxis(QPointF local) const
{
    if (!m_style.showPriceAxis || m_style.priceAxisAlignment == PriceAxisAlignment::none)
        return false;
    const double w = currentAxisWidth();
    if (m_style.priceAxisAlignment == PriceAxisAlignment::left)
        return local.x() >= 0 && local.x() <= w;
    return local.x() >= width() - w && local.x() <= width();
}

// Counts the decimals needed to write the value in full: 0.25 gives 2 and 1500 gives 0. The sign
// does not matter, zero and non-finite values give 0, and the result is at most 12.
int QixChartWidget::getPriceDecimals(double value)
{
    if (!std::isfinite(value) || value == 0)
        return 0;
    const double a = std::fabs(value);
    QString s;
    // Tiny values get twelve fixed decimals, whose trailing zeros are cut further down: 2.5e-7 is
    // written as 0.000000250000 and gives 8.
    if (a < 1e-6 || a >= 1e21)
        s = QString::number(a, 'f', 12);
    else {
        // Shortest form that reads back as the same double, in plain notation.
        char buf[64];
        // Between 1e-6 and 1e21 the text has at most 21 digits before the point, or some 17
        // significant ones after a few zeros, so it fits the buffer and the error code need not be
        // read. Using the shortest form makes 0.1 count one decimal, not the long tail of its
        // binary value.
        const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed);
        s = QString::fromLatin1(buf, int(r.ptr - buf));
    }
    const int dot = int(s.indexOf('.'));
    // Has to come before the zeros are cut: a whole number such as 1500 would otherwise lose its
    // last two digits.
    if (dot < 0)
        return 0;
    while (s.endsWith('0'))
        s.chop(1);
    if (s.endsWith('.'))
        return 0;
    return std::min(12, int(s.size()) - dot - 1);
}

// Keeps the lowest low and the highest high of all candles, with the index of each, while reading
// as few candles as possible: a live last candle or newly appended ones normally cost only a scan
// of the tail. Empty data clears everything.
void QixChartWidget::ensurePriceAxisDataBounds()
{
    const KLineList& d = m_p.data;
    if (d.isEmpty()) {
        m_priceAxisMinLow.reset();
        m_priceAxisMaxHigh.reset();
        m_priceAxisDataSignature = 0;
        m_priceAxisDataLength = 0;
        m_priceAxisFirstTimestamp = 0;
        m_priceAxisMinLowIndex = m_priceAxisMaxHighIndex = -1;
        return;
    }
    const KLineEntity& first = d.first();
    const KLineEntity& last = d.last();
    // Built from the count and the first and last candles alone, so the check costs the same for
    // any length. It relies on candles in between not changing by themselves.
    size_t sig = qHashMulti(0, d.size(), first.timestamp, first.low, first.high, last.timestamp, last.low, last.high, last.close);
    // Zero is the value the empty branch stores for no data, so a real hash of zero is moved off
    // it.
    if (sig == 0)
        sig = 1;
    if (sig == m_priceAxisDataSignature && m_priceAxisMinLow && m_priceAxisMaxHigh)
        return;
    const int n = int(d.size());
    auto fullScan = [&] {
        double lo = d[0].low, hi = d[0].high;
        int li = 0, hiI = 0;
        for (int i = 1; i < n; ++i) {
            if (d[i].low < lo) {
                lo = d[i].low;
                li = i;
            }
            if (d[i].high > hi) {
                hi = d[i].high;
                hiI = i;
            }
        }
        m_priceAxisMinLow = lo;
        m_priceAxisMaxHigh = hi;
        m_priceAxisMinLowIndex = li;
        m_priceAxisMaxHighIndex = hiI;
    };
    // Goes on from the known extremes and can therefore only widen them. Equal values count too
    // and move the index to the later candle.
    auto scanFrom = [&](int from) {
        double lo = *m_priceAxisMinLow, hi = *m_priceAxisMaxHigh;
        for (int i = std::max(0, from); i < n; ++i) {
            if (d[i].low <= lo) {
                lo = d[i].low;
                m_priceAxisMinLowIndex = i;
            }
            if (d[i].high >= hi) {
                hi = d[i].high;
                m_priceAxisMaxHighIndex = i;
            }
        }
        m_priceAxisMinLow = lo;
        m_priceAxisMaxHigh = hi;
    };
    // All candles are read when there is nothing to go on from, when the first candle is another
    // one, as after older history was put in front, or when the list became shorter.
    const bool full = !m_priceAxisMinLow || !m_priceAxisMaxHigh || m_priceAxisDataLength < 1
        || first.timestamp != m_priceAxisFirstTimestamp || n < m_priceAxisDataLength;
    if (full)
        fullScan();
    else if (n == m_priceAxisDataLength) {
        // A last candle that held an extreme may have moved back from it, which a tail scan cannot
        // see: if its low goes from 95 to 97, the lowest may now be another candle's 96.
        if (n - 1 == m_priceAxisMinLowIndex || n - 1 == m_priceAxisMaxHighIndex)
            fullScan();
        else
            scanFrom(n - 1);
    } else
        scanFrom(m_priceAxisDataLength - 1);
    m_priceAxisDataSignature = sig;
    m_priceAxisDataLength = n;
    m_priceAxisFirstTimestamp = first.timestamp;
}

// Only ever widens. At 60 px a request for 60.2 is rounded up to 61 and taken, while 60 changes
// nothing. The widest value is remembered, so that later layouts and setParams() do not fall back
// to the narrower one.
void QixChartWidget::widenPriceAxis(double width)
{
    const double w = std::ceil(width);
    if (w <= m_style.priceAxisWidth + 0.5)
        return;
    m_maxPriceAxisWidth = std::max(w, m_maxPriceAxisWidth.value_or(0));
    m_style.priceAxisWidth = *m_maxPriceAxisWidth;
    markMainDirty();
    requestRedraw();
}

void QixChartWidget::calculateInitialPriceAxisWidth()
{
    if (!m_style.showPriceAxis || m_style.priceAxisAlignment == PriceAxisAlignment::none || m_p.data.isEmpty())
        return;
    ensurePriceAxisDataBounds();
    if (!m_priceAxisMinLow || !m_priceAxisMaxHigh)
        return;
    const double cp = m_p.currentPrice;
    // The current price may lie outside the loaded candles, so it takes part in both ends. It is
    // the second argument on purpose of the comparison: with a NaN price std::min and std::max
    // return the first, the candle's value.
    const double lo = std::min(*m_priceAxisMinLow, cp);
    const double hi = std::max(*m_priceAxisMaxHigh, cp);
    const auto decimalsOf = [](AxisLabel& label, double v) {
        // Compares the bits and not the numbers, so a NaN matches itself and is not worked out
        // again at each pass. A new value resets the digits to -1, which makes widthOf() measure
        // its text again.
        if (std::bit_cast<quint64>(label.value) != std::bit_cast<quint64>(v))
            label = {v, getPriceDecimals(v), -1, 0};
        return label.decimals;
    };
    const auto widthOf = [](AxisLabel& label, int digits) {
        if (label.digits != digits) {
            label.digits = digits;
            label.width = ChartText::measure(MathUtils::groupedDecimal(digits, label.value), 11).width();
        }
        return label.width;
    };
    // All three labels are measured with one number of decimals, the largest any of them needs and
    // at least the style's precision: 1.25, 1.5 and 1.375 with a precision of 2 are measured with
    // three.
    const int decimals = std::max({decimalsOf(m_axisLow, lo), decimalsOf(m_axisHigh, hi), decimalsOf(m_axisPrice, cp)});
    const int digits = std::max(decimals, m_style.pricePrecision);
    double widest = 0;
    if (std::isfinite(lo))
        widest = std::max(widest, widthOf(m_axisLow, digits));
    if (std::isfinite(hi))
        widest = std::max(widest, widthOf(m_axisHigh, digits));
    if (std::isfinite(cp))
        widest = std::max(widest, widthOf(m_axisPrice, digits));
    const double candidate = std::ceil(widest + 20);
    // The axis grows but does not shrink, which keeps the plot from jumping as prices change. A
    // text 41.3 px wide plus 20 is rounded up to 62: an axis of 60 becomes 62, and one of 70 stays
    // as it is.
    const double previous = m_maxPriceAxisWidth.value_or(m_p.style.priceAxisWidth);
    double use = previous;
    if (candidate > previous + 0.5) {
        m_maxPriceAxisWidth = candidate;
        use = candidate;
    } else if (!m_maxPriceAxisWidth) {
        m_maxPriceAxisWidth = previous;
    }
    m_style.priceAxisWidth = use;
}

// ---- layout ----

void QixChartWidget::layoutPass()
{
    // Nothing is laid out without a controller or at an empty size, and the steps below,
    // maybeDoInitialAutoFit() included, use the controller without testing it again.
    if (!m_p.controller || width() <= 0 || height() <= 0)
        return;
    // Comes first because the plot width, the controller's viewport and the mapper all follow from
    // the axis width; done later, this pass would work with the previous one.
    calculateInitialPriceAxisWidth();
    m_stylePtr = std::make_shared<const QixChartStyle>(m_style);
    const double plotW = plotWidth();
    m_p.controller->updateViewport(int(m_p.data.size()), plotW);
    maybeDoInitialAutoFit();
    m_mapper = std::make_shared<ChartCoordinateMapper>(QSizeF(plotW, height()), m_p.controller, m_p.data,
        m_indicators->items(), m_p.indicators, m_dragBoundsOverride, m_stylePtr, m_p.visualController);
    m_handler->update(QSizeF(width(), height()), m_p.data, true, m_p.pointerMode == ChartPointerMode::crosshair,
        m_mapper, m_stylePtr);

    placeWidget(m_plot, rect());
    m_plot->lower();
    // An opaque candle layer spares the widgets under it a repaint whenever a part of it changes.
    m_plot->setAttribute(Qt::WA_OpaquePaintEvent, qAlpha(m_style.backgroundColor) == 255 || m_backdrop);
    m_plot->refreshMain();

    const double leftInset = m_style.priceAxisOnLeft() ? currentAxisWidth() : 0;
    const double rightInset = m_style.showPriceAxis && m_style.priceAxisAlignment == PriceAxisAlignment::right
        ? currentAxisWidth() : 0;
    if (!m_indicators->items().isEmpty()) {
        if (!m_overlay)
            m_overlay = new IndicatorOverlay(this);
        m_overlay->setInputs(m_indicators.get(), m_p.controller, m_stylePtr, m_mapper, leftInset, plotW, m_p.data,
            resolvedTopOverlayHeight());
    } else if (m_overlay) {
        m_overlay->discard();
        m_overlay = nullptr;
    }
    if (m_p.visualController && m_p.visualController->hasTables()) {
        // The overlay takes the mapper, insets and heights in its constructor, so it is made anew
        // at each pass. On the first one the pointer is null, and deleting that does nothing.
        delete m_tables;
        m_tables = new QixVisualTableOverlay(m_p.visualController, m_mapper, leftInset, rightInset, height(),
            resolvedTopOverlayHeight(), this);
        m_tables->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_tables->setGeometry(rect());
        // A child created after its parent was shown stays hidden until it is shown itself.
        m_tables->show();
    } else if (m_tables) {
        delete m_tables;
        m_tables = nullptr;
    }
    layoutTopBar();
    if (m_drawingToolbar)
        m_drawingToolbar->setBounds(drawingToolbarBounds());
    placeWidget(m_lineLabels, rect());
    // Shown only while there are lines to label: a layer over the pads makes each of their repaints reach the plot.
    m_lineLabels->setVisible((m_p.showTradeLines && !m_p.tradeLines.isEmpty()) || !m_p.priceAlertLines.isEmpty());
    m_lineLabels->refreshPointerArea();
    // Listed from the bottom to the top, the order in which stackOnTop() raises. It skips null
    // entries, so parts that do not exist need no test here.
    QList<QWidget*> stack = m_overlay ? m_overlay->stackedWidgets() : QList<QWidget*>();
    stack << m_tables << m_shownTopRightOverlay.data() << m_depthButton << m_tradeButton << m_topInfo << m_quickPanel
          << m_crosshairButton << m_drawingToolbar.data() << m_lineLabels
          << (m_textHandler ? m_textHandler->field() : nullptr);
    stackOnTop(stack);
    placeCrosshairActionButton();
    // The layout may have moved an axis or a label under a pointer that rests.
    updateCursor();
}

QWidget* QixChartWidget::lineLabelLayer() const
{
    return m_lineLabels;
}

DrawingToolbar* QixChartWidget::drawingToolbar() const
{
    return m_drawingToolbar;
}

QRectF QixChartWidget::drawingToolbarBounds() const
{
    const double leftInset = m_style.priceAxisOnLeft() ? currentAxisWidth() : 0;
    const double rightInset = m_style.showPriceAxis && m_style.priceAxisAlignment == PriceAxisAlignment::right
        ? currentAxisWidth() : 0;
    const double band = m_style.showTimeAxis ? 20 : 0;
    return QRectF(QPointF(leftInset, 0), QPointF(std::max(leftInset, width() - rightInset), std::max(0.0, height() - band)));
}

void QixChartWidget::maybeDoInitialAutoFit()
{
    // Done once, and only while nothing has placed the viewport yet. The work waits for the event
    // loop, so the same conditions are tested again there: data or placement may have changed
    // meanwhile.
    if (m_initialAutoFitDone || m_autoFitScheduled || m_p.controller->viewportPlaced() || m_p.data.isEmpty())
        return;
    m_autoFitScheduled = true;
    QPointer<QixChartWidget> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->m_autoFitScheduled = false;
        QixChartController* c = self->m_p.controller;
        if (self->m_initialAutoFitDone || !c || c->viewportPlaced() || self->m_p.data.isEmpty())
            return;
        const double w = self->width() - (self->m_style.showPriceAxis ? self->m_style.priceAxisWidth : 0);
        if (w <= 0 || c->candleWidth() <= 0)
            return;
        const int n = int(self->m_p.data.size());
        // Fills about four fifths of the width: 800 px at 8 px a candle gives 80 candles, so of
        // 200 the view starts after 120. At least two are aimed for, and with only 50 candles all
        // are visible and the offset is 0.
        const int visible = std::min(n, int(std::max(2.0, std::round(w / c->candleWidth() * 0.8))));
        c->setInitialScrollOffset(std::max(0, n - visible));
        self->m_initialAutoFitDone = true;
    });
}

QixCrosshairTarget QixChartWidget::resolveCrosshairTarget(QPointF local) const
{
    // Before the first layout, or without candles, there is nothing to snap to: the index is -1
    // and the position is returned as it came.
    if (!m_mapper || m_p.data.isEmpty())
        return {-1, local, false};
    return m_mapper->resolveCrosshairTarget(local, m_p.pointerMode == ChartPointerMode::crosshair);
}

std::optional<QPointF> QixChartWidget::globalToOverlayLocal(QPointF global) const
{
    if (!isVisible() && !testAttribute(Qt::WA_WState_Created))
        return std::nullopt;
    // The mapping is done on whole pixels and the part lost in rounding is added back: 100.4 is
    // mapped as 100 and gets its 0.4 again.
    return QPointF(mapFromGlobal(global.toPoint())) + (global - global.toPoint());
}

int QixChartWidget::mainLayerPaints() const
{
    return m_plot->mainPaints();
}

int QixChartWidget::partialMainLayerPaints() const
{
    return m_plot->partialMainPaints();
}

int QixChartWidget::crosshairLayerPaints() const
{
    return m_plot->crosshairPaints();
}

void QixChartWidget::updateCursor()
{
    Qt::CursorShape shape = m_p.pointerMode == ChartPointerMode::crosshair ? Qt::CrossCursor : Qt::ArrowCursor;
    // The branches go from the strongest claim to the weakest: the price axis, the handle or
    // button of a hovered trade line, a trade-line label, the line's body, then the alert lines.
    // Axis, trade lines and alerts come in the order in which a press is offered to them.
    if (m_hasLastHover && isInsidePriceAxis(m_lastLocal))
        shape = Qt::SizeVerCursor;
    else if (m_tlHoverIndex && m_tlHoverTarget && *m_tlHoverTarget != TradeLineHitTarget::body)
        shape = *m_tlHoverTarget == TradeLineHitTarget::dragHandle ? Qt::SizeVerCursor : Qt::PointingHandCursor;
    else if (const auto label = m_hasLastHover ? tradeLineLabelAt(m_lastLocal) : std::nullopt) {
        if (label->handleRect.contains(m_lastLocal))
            shape = Qt::SizeVerCursor;
        else if (label->removeRect.contains(m_lastLocal))
            shape = m_p.onTradeLineRemoveRequested ? Qt::PointingHandCursor : Qt::ArrowCursor;
        else
            shape = m_p.onTradeLineTap ? Qt::PointingHandCursor : Qt::ArrowCursor;
    } else if (m_tlHoverIndex && m_tlHoverTarget)
        shape = Qt::PointingHandCursor;
    else if (m_paHoverIndex) {
        shape = Qt::SizeVerCursor;
        if (auto r = priceAlertRemoveRect(); r && m_hasLastHover && r->contains(m_lastLocal))
            shape = m_p.onPriceAlertLineRemoveRequested ? Qt::PointingHandCursor : Qt::ArrowCursor;
        else if (auto box = priceAlertLabelRect();
                 box && m_hasLastHover && box->contains(m_lastLocal) && !canDragPriceAlertLines())
            shape = Qt::ArrowCursor;
    }
    // Set only when it differs, as each hover and each layout pass ends up here.
    if (cursor().shape() != shape)
        setCursor(shape);
}

// ---- pointer routing ----

void QixChartWidget::routePointerDown(const ChartPointerEvent& e)
{
    if (!hasFocus()) {
        QPointer<QixChartWidget> self(this);
        // Focus is taken once this event is over, and the state is tested again then, since the
        // widget may be hidden or already focused by that time.
        QTimer::singleShot(0, this, [self] {
            if (self && self->isVisible() && !self->hasFocus())
                self->setFocus(Qt::MouseFocusReason);
        });
    }
    // A press on the axis ends here, so it cannot grab a line that crosses the axis;
    // mouseMoveEvent() handles the drag that may follow.
    if (isInsidePriceAxis(e.localPosition)) {
        if (m_p.controller)
            m_p.controller->hideCrosshair();
        return;
    }
    // Recorded before the line handlers may return, so that a right press on a trade or alert line
    // has its details too.
    if ((e.buttons & Qt::RightButton) && m_p.controller)
        m_p.controller->setContextMenuActionDetails(pointerActionDetails(e.localPosition), e.position);
    // A handler that returns true has taken the press, so this order decides who gets it where
    // lines lie on top of each other.
    if (handleTradeLinePointerDown(e))
        return;
    if (handlePriceAlertLinePointerDown(e))
        return;
    m_handler->onPointerDown(e);
}

void QixChartWidget::routeHover(const ChartPointerEvent& e)
{
    updateHoveredTradeLine(e.localPosition);
    updateHoveredPriceAlertLine(e.localPosition);
    m_handler->onHover(e);
    if (m_overlay)
        m_overlay->pointerMoved(e.localPosition);
    // Comes last because the shape depends on the hover indexes set above.
    updateCursor();
}

void QixChartWidget::routeScaleStart(const ChartScaleStartDetails& d)
{
    if (m_p.controller)
        m_scaleStartCandleWidth = m_p.controller->candleWidth();
    if (handleTradeLineScaleStart(d))
        return;
    if (handlePriceAlertLineScaleStart(d))
        return;
    m_handler->onScaleStart(d);
}

// Start, update and end have to ask the line handlers in the same order, so that a gesture stays
// with the one that took its start.
void QixChartWidget::routeScaleUpdate(const ChartScaleUpdateDetails& d)
{
    if (handleTradeLineScaleUpdate(d))
        return;
    if (updatePriceAlertLineDrag(d.focalPoint))
        return;
    m_handler->onScaleUpdate(d);
}

void QixChartWidget::routeScaleEnd()
{
    if (handleTradeLineScaleEnd())
        return;
    if (endPriceAlertLineDrag())
        return;
    m_handler->onScaleEnd();
}

void QixChartWidget::longPressAt(QPointF local)
{
    if (!m_p.controller)
        return;
    const QixCrosshairTarget t = resolveCrosshairTarget(local);
    m_p.controller->showCrosshair(t.position, t.index, int(m_p.data.size()));
}

void QixChartWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton)
        return;
    ChartPointerEvent e{event->position(), event->globalPosition(), event->buttons(), true};
    m_pressed = true;
    m_scaleActive = false;
    m_pressLocal = e.localPosition;
    m_pressGlobal = e.position;
    m_lastLocal = e.localPosition;
    // Decided once at the press: the gesture stays an axis drag even when the pointer leaves the
    // axis on the way.
    m_pressOnAxis = isInsidePriceAxis(e.localPosition);
    m_priceAxisDragging = false;
    m_longPress = false;
    const quint64 pressGeneration = ++m_longPressGeneration;
    if (event->button() == Qt::LeftButton)
        ChartClock::instance().singleShot(kLongPressMs, this, [this, pressGeneration] {
            // The number is raised by the next press, by the start of a drag and by the release,
            // so a timer left from an earlier press does nothing.
            if (pressGeneration != m_longPressGeneration || !m_pressed || m_scaleActive || m_pressOnAxis)
                return;
            m_longPress = true;
            longPressAt(m_pressLocal);
        });
    routePointerDown(e);
    event->accept();
}

void QixChartWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF local = event->position();
    const QPointF global = event->globalPosition();
    // A move with neither the left nor the right button held is a hover, even if m_pressed is
    // still set.
    if (!m_pressed || !(event->buttons() & (Qt::LeftButton | Qt::RightButton))) {
        m_hasLastHover = true;
        m_lastLocal = local;
        routeHover({local, global, event->buttons(), true});
        return;
    }
    if (m_pressOnAxis) {
        // Vertical drag on the price axis rescales prices.
        if (!m_priceAxisDragging) {
            if (std::fabs(local.y() - m_pressLocal.y()) < 2)
                return;
            m_priceAxisDragging = true;
            m_priceAxisDragStartScale = m_p.controller ? m_p.controller->priceAxisScale() : 1;
            // Measured from the press and not from the point where the threshold was passed, so
            // the first pixels of the drag count as well.
            m_priceAxisDragStartY = m_pressGlobal.y();
            if (m_p.controller)
                m_p.controller->hideCrosshair();
            if (m_p.onViewportInteraction)
                m_p.onViewportInteraction();
        }
        if (!m_priceAxisDragStartY || !m_p.controller)
            return;
        // Moving up by one span asks for the start scale times e: in a pane 300 px high, 300 px up
        // gives about 2.72 times and 300 px down about 0.37. Working from the start scale each
        // time lets no rounding add up, and returning to the start brings back the first scale.
        // The clamp keeps very low or high panes usable.
        const double span = std::clamp(m_mapper ? m_mapper->mainRect().height() : 240.0, 160.0, 360.0);
        m_p.controller->setPriceAxisScale(m_priceAxisDragStartScale * std::exp(-(global.y() - *m_priceAxisDragStartY) / span));
        if (m_p.onViewportInteraction)
            m_p.onViewportInteraction();
        return;
    }
    if (m_longPress) {
        // After a long press the drag moves the crosshair and does not scroll the chart.
        longPressAt(local);
        return;
    }
    if (!m_scaleActive) {
        const QPointF moved = local - m_pressLocal;
        // Less than 2 px still counts as holding still, so a slight tremble does not cancel a long
        // press that is waiting.
        if (std::hypot(moved.x(), moved.y()) < 2)
            return;
        ++m_longPressGeneration;
        m_scaleActive = true;
        routeScaleStart({m_pressLocal, m_pressGlobal});
        m_lastLocal = m_pressLocal;
    }
    // Counted from the press point for the first update, so the distance used up by the threshold
    // is not lost: a press at x 100 and a first accepted move to 103 give 3.
    const QPointF delta = local - m_lastLocal;
    m_lastLocal = local;
    routeScaleUpdate({local, global, delta, 1});
}

void QixChartWidget::mouseReleaseEvent(QMouseEvent* event)
{
    Q_UNUSED(event);
    ++m_longPressGeneration;
    // A gesture ends in exactly one of four ways, tested in the order in which mouseMoveEvent()
    // lets one take over from another. The crosshair of a long press lasts only while the button
    // is held.
    if (m_longPress) {
        m_longPress = false;
        if (m_p.controller)
            m_p.controller->hideCrosshair();
    } else if (m_pressOnAxis) {
        m_priceAxisDragStartY.reset();
        m_priceAxisDragging = false;
    } else if (m_scaleActive) {
        routeScaleEnd();
    } else {
        // A press without a drag still ends any armed state.
        m_tlArmedIndex.reset();
        m_paArmedIndex.reset();
    }
    m_pressed = false;
    m_scaleActive = false;
    m_pressOnAxis = false;
}

void QixChartWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double tap is a pointer down like any other.
    mousePressEvent(event);
    const QPointF local = event->position();
    if (isInsidePriceAxis(local)) {
        m_priceAxisDragStartY.reset();
        if (m_p.controller)
            m_p.controller->resetPriceAxisScale();
        if (m_p.onViewportInteraction)
            m_p.onViewportInteraction();
        return;
    }
    // The handler has the first say. Only when it declines does the zoom reset below happen, to a
    // candle width of 10 with the middle of the widget as its anchor.
    m_doubleTapConsumed = m_handler->onDoubleTapDown(local);
    if (m_doubleTapConsumed) {
        m_doubleTapConsumed = false;
        return;
    }
    if (m_p.controller) {
        m_p.controller->updateScale(int(m_p.data.size()), 10, width() / 2.0);
        if (m_p.onViewportInteraction)
            m_p.onViewportInteraction();
    }
}

void QixChartWidget::wheelEvent(QWheelEvent* event)
{
    // Accepted before any return, so the wheel does not scroll a surrounding widget even where it
    // does not zoom.
    event->accept();
    const QPointF local = event->position();
    // A step down (towards the user) zooms out.
    const double factor = event->angleDelta().y() < 0 ? 0.95 : 1.05;
    // A purely horizontal step has no vertical part; without this return it would zoom in, as the
    // factor above treats zero like a step up.
    if (event->angleDelta().y() == 0)
        return;
    const double bottom = height() - (m_style.showTimeAxis ? kTimeBand : 0);
    if (local.x() < currentChartLeft() || local.x() > currentChartRight() || local.y() < 0 || local.y() > bottom)
        return;
    if (!m_p.controller)
        return;
    // The anchor is given from the plot's left edge: with a 60 px axis on the left, a pointer at
    // 260 becomes 200. Candles 8 px wide become 8.4 on a step up and 7.6 on a step down.
    m_p.controller->updateScale(int(m_p.data.size()), m_p.controller->candleWidth() * factor, local.x() - currentChartLeft());
    if (m_p.onViewportInteraction)
        m_p.onViewportInteraction();
}

void QixChartWidget::leaveEvent(QEvent*)
{
    m_hasLastHover = false;
    updateHoveredTradeLine({}, true);
    updateHoveredPriceAlertLine({}, true);
    if (m_overlay)
        m_overlay->pointerMoved(std::nullopt);
    // The leave event brings no position, so the cursor is asked. The crosshair is kept when the
    // pointer went onto its action overlay, which would otherwise vanish on the way there.
    const QPointF local = mapFromGlobal(QCursor::pos());
    if (!shouldRetainCrosshairForActionOverlay(local))
        m_handler->onExit();
}

void QixChartWidget::keyPressEvent(QKeyEvent* event)
{
    // With a drawing controller set, both keys are accepted even when nothing is selected, so they
    // do not travel on to the parent.
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && m_p.drawingController) {
        m_p.drawingController->deleteSelected();
        event->accept();
        return;
    }
    event->ignore();
}

} // namespace qix
