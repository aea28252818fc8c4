/*
 * Paints one chart frame in a fixed order of layers and decides whether a new painter needs a
 * repaint at all. paint() filters out frames with nothing to show and supplies a coordinate
 * mapper, then paintFrame() computes the pane layout, the visible range and the bounds, and hands
 * them through a Frame to the draw methods. A main frame leaves its geometry in a static cache
 * keyed by controller, and a crosshair-only frame that still matches it skips the recomputation.
 * User drawings are started before the chart's layers and finished after them, so they end up on
 * top.
 */
#include "renderer/painter.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <unordered_map>

#include <QDebug>
#include <QHash>

#include "core/drawing_interfaces.h"
#include "core/qix_chart_controller.h"
#include "kline_style/kline_renderer.h"
#include "renderer/chart_text.h"
#include "visuals/qix_visual_controller.h"
#include "visuals/qix_visual_renderer.h"
#include "renderer/private/painter_frame.h"
#include "renderer/private/row_bands.h"

namespace qix {

namespace {

constexpr QRgb kSeparatorColor = 0xFF797979;
// Inclusive and counted after culling: 32 drawings in view go to the bands, 31 are painted inline
// by finishDrawings().
constexpr size_t kBandedDrawingsFrom = 32;

// The map key is a bare address, which a later controller may reuse. The QPointer turns null when
// the controller is destroyed, and that is how a stale entry is told from a live one.
struct SnapshotEntry
{
    QPointer<QixChartController> owner;
    CrosshairSnapshot snapshot;
};

// Shared by the painters of the process and guarded by no lock, so snapshots have to be read and
// written on one thread.
std::unordered_map<const QixChartController*, SnapshotEntry>& snapshotCache()
{
    static std::unordered_map<const QixChartController*, SnapshotEntry> cache;
    return cache;
}

// Runs before each store, which keeps the cache from growing with controllers that are gone.
void pruneDeadSnapshots()
{
    auto& cache = snapshotCache();
    // erase() returns the next entry, so the iterator advances only in the other branch; doing
    // both would skip an entry.
    for (auto it = cache.begin(); it != cache.end();) {
        if (!it->second.owner)
            it = cache.erase(it);
        else
            ++it;
    }
}

// The limit itself counts as near. A NaN on either side compares false, which makes a snapshot
// mismatch and sends the frame down the full path.
bool near(double a, double b, double eps)
{
    return std::fabs(a - b) <= eps;
}

// Types that are given the whole candle list before their bounds are read by index range. Their
// values at a bar depend on earlier bars: OBV, for one, is a running sum, so the visible slice
// alone would give other numbers.
bool needsFullDataForBounds(IndicatorRendererType t)
{
    using T = IndicatorRendererType;
    return t == T::macd || t == T::kdj || t == T::cci || t == T::atr || t == T::obv;
}

// The same need for the indicators drawn over the candles: a moving average at the first visible
// bar takes in bars to the left of the view.
bool needsFullDataForOverlay(IndicatorRendererType t)
{
    using T = IndicatorRendererType;
    return t == T::ma || t == T::boll || t == T::donchian || t == T::sar || t == T::superTrend
        || t == T::marketStructure;
}

} // namespace


Painter::Painter(PainterInputs inputs)
    : m_in(std::move(inputs))
{
    // The rest of the class dereferences the style without a check, so a null one is replaced here
    // once.
    if (!m_in.style)
        m_in.style = std::make_shared<const QixChartStyle>();
    m_gridPaint.setColor(QColor::fromRgba(m_in.style->gridColor));
    m_gridPaint.setWidthF(0.5);
}

// Field comparisons come first and the trade-line hash, which walks the lines, later. Styles are
// compared by pointer, so a new style object with equal values still causes a repaint.
bool Painter::shouldRepaint(const Painter& old) const
{
    const PainterInputs& o = old.m_in;
    if (m_in.repaint != o.repaint || m_in.drawMain != o.drawMain || m_in.isCrosshairLayer != o.isCrosshairLayer
        || m_in.controller != o.controller)
        return true;
    // Compares the buffer's address and length instead of the bars, so the cost does not grow with
    // the history.
    if (m_in.candles.constData() != o.candles.constData() || m_in.candles.size() != o.candles.size())
        return true;
    if (m_in.currentPrice != o.currentPrice || m_in.intervalLabel != o.intervalLabel
        || m_in.backgroundImage.cacheKey() != o.backgroundImage.cacheKey()
        || m_in.canRemoveTradeLines != o.canRemoveTradeLines || m_in.draggingTradeLineIndex != o.draggingTradeLineIndex
        || m_in.draggingTradeLinePreviewPrice != o.draggingTradeLinePreviewPrice
        || m_in.draggingTradeLineOrigin != o.draggingTradeLineOrigin)
        return true;
    if (tradeLineSignature() != old.tradeLineSignature())
        return true;
    if (m_in.style->chartStyle != o.style->chartStyle || m_in.style != o.style)
        return true;
    return m_in.width != o.width || m_in.height != o.height;
}


bool Painter::draggingTradeLine() const
{
    // Tests that the three optionals hold a value, not what the value is: index 0 or a preview
    // price of 0 still counts as a drag.
    return m_in.draggingTradeLineIndex && m_in.draggingTradeLineOrigin && m_in.draggingTradeLinePreviewPrice;
}

std::optional<CrosshairSnapshot> Painter::crosshairSnapshotFor(const QixChartController* controller)
{
    auto& cache = snapshotCache();
    auto it = cache.find(controller);
    // An entry whose controller has died counts as absent even before it is pruned, so a new
    // controller at the same address does not get the old geometry.
    if (it == cache.end() || !it->second.owner)
        return std::nullopt;
    return it->second.snapshot;
}

size_t Painter::dataSignature(const KLineList& candles)
{
    // Returning early keeps first() and last() from being called on an empty list.
    if (candles.isEmpty())
        return 0;
    const KLineEntity& f = candles.first();
    const KLineEntity& l = candles.last();
    // Samples the count and the two end bars, so the cost is constant. Bars added at either end or
    // a new close in the live bar change the inputs; the bars in between are not read.
    return qHashMulti(0, candles.size(), f.timestamp, f.low, f.high, l.timestamp, l.close, l.low, l.high, l.volume);
}

size_t Painter::tradeLineSignature() const
{
    size_t h = 0;
    for (const TradeLinePaintState& s : activeTradeLines()) {
        const QixTradeLine& l = s.line;
        // The hash so far seeds the next one, so the order of the lines counts as well as their
        // contents. The drag flags are part of it, which sets a line being dragged apart from the
        // same line at rest. With no active lines the result is 0.
        h = qHashMulti(h, l.price, int(l.kind), l.label, l.color, int(l.strokeStyle), l.draggable, l.visible, l.opacity,
            s.opacityFactor, s.isDragOrigin, s.isDragPreview);
    }
    return h;
}

void Painter::paint(QPainter& canvas, QSizeF size)
{
    Q_UNUSED(size);
    QixChartController* controller = m_in.controller;
    if (!controller)
        return;
    // A crosshair-only layer has work only while a crosshair is set or a trade line is being
    // dragged; otherwise the canvas is left untouched.
    if (!m_in.drawMain && !(m_in.isCrosshairLayer && (controller->crosshairIndex() || draggingTradeLine())))
        return;
    Frame f;
    // Declared outside the branch because the frame holds only a raw pointer: the mapper has to
    // live until paintFrame() returns.
    std::shared_ptr<ChartCoordinateMapper> ownMapper;
    if (m_in.mapper) {
        f.mapper = m_in.mapper.get();
    } else {
        ownMapper = std::make_shared<ChartCoordinateMapper>(QSizeF(m_in.width, m_in.height), controller, m_in.candles,
            m_in.indicators, QList<std::shared_ptr<IndicatorRenderer>>{}, std::nullopt, m_in.style,
            m_in.visualController);
        f.mapper = ownMapper.get();
    }
    canvas.save();
    // Bars, grid and axes are drawn pixel-aligned; the line styles and the scene turn antialiasing on themselves.
    canvas.setRenderHint(QPainter::Antialiasing, false);
    // Nothing thrown while painting leaves this method: the error is logged, and control still
    // reaches the restore below.
    try {
        paintFrame(canvas, f);
    } catch (const std::exception& e) {
        qDebug() << "[Painter] frame error:" << e.what();
    } catch (...) {
        qDebug() << "[Painter] frame error";
    }
    canvas.restore();
}

void Painter::paintFrame(QPainter& canvas, Frame& f)
{
    QixChartController& ctl = *m_in.controller;
    const QixChartStyle& style = *m_in.style;
    const KLineList& candles = m_in.candles;

    // Pane numbers in the layout refer to this filtered list, not to m_in.indicators. Overlays of
    // the main chart and instances without a renderer are left out, so the two lists must not be
    // indexed interchangeably.
    for (const IndicatorInstance& inst : m_in.indicators) {
        if (inst.renderer && !inst.isMainChart())
            f.paneIndicators.push_back(inst);
    }
    const int sceneCount = m_in.visualController ? m_in.visualController->requiredIndicatorPaneCount() : 0;
    f.layout = QixPaneLayout::compute(m_in.width, m_in.height, style.showTimeAxis, f.paneIndicators, sceneCount);
    f.maximized = f.layout.maximizedPane.has_value();
    const QRectF mainRect = f.layout.mainRect;

    // True when this frame has to paint the lower layers itself. With underKept they are on the
    // canvas already, and painting a translucent one again would darken or thicken it.
    const bool under = m_in.drawMain && !m_in.underKept;
    if (under)
        drawChartBackgroundImage(canvas, mainRect);
    if (m_in.drawMain && !f.maximized) {
        // The pen is set even when the separators are skipped, so the painter's state after this
        // block is the same either way.
        canvas.setPen(QPen(QColor::fromRgba(kSeparatorColor), 0.5));
        if (under)
            for (const QRectF& slot : f.layout.slotRects)
                canvas.drawLine(QLineF(0, slot.top(), m_in.width, slot.top()));
    }
    // An empty chart ends here with its background and separators: underDrawn is not called, and
    // no snapshot is stored, so one from an earlier frame stays in the cache.
    if (candles.isEmpty())
        return;

    f.dataSig = dataSignature(candles);
    f.tradeSig = tradeLineSignature();
    const bool crosshairOnly = m_in.isCrosshairLayer && !m_in.drawMain;

    // The short path for a moving crosshair. It is taken only if data, trade lines, scroll, zoom
    // and geometry still agree with the last main frame; otherwise control falls through and the
    // frame is worked out anew.
    if (crosshairOnly && ctl.crosshairIndex()) {
        if (auto snap = crosshairSnapshotFor(&ctl)) {
            // Scroll, candle width and axis scale may differ by rounding only, rectangles by up to
            // half a pixel: a main pane moved from 10.0 to 10.4 still matches, one moved to 10.6
            // does not. The price bounds have to be equal.
            bool match = snap->dataSignature == f.dataSig && snap->tradeLineSignature == f.tradeSig
                && near(snap->scrollOffset, ctl.scrollOffset(), 1e-6) && near(snap->candleWidth, ctl.candleWidth(), 1e-6)
                && near(snap->priceAxisScale, ctl.priceAxisScale(), 1e-6)
                && near(snap->mainRect.top(), mainRect.top(), 0.5) && near(snap->mainRect.height(), mainRect.height(), 0.5)
                && snap->paneRects.size() == f.layout.paneRects.size()
                && snap->mainBounds == f.mapper->getVisiblePriceBounds();
            // The size comparison above is part of match, so this loop runs only when both lists
            // have the same length.
            for (int i = 0; match && i < snap->paneRects.size(); ++i) {
                match = near(snap->paneRects[i].top(), f.layout.paneRects[i].top(), 0.5)
                    && near(snap->paneRects[i].height(), f.layout.paneRects[i].height(), 0.5);
            }
            if (match) {
                // The crosshair call takes the frame but has no separate argument for pane bounds,
                // so they are put into the frame. The range, the visible span and the scene
                // renderer stay unset on this path.
                f.paneBounds = snap->paneBounds;
                if (draggingTradeLine() && !f.maximized)
                    drawTradeLines(canvas, f, true);
                drawCrosshairAndTooltip(canvas, f, snap->priceAxisWidth, snap->axisDecimals, snap->mainBounds,
                    snap->volumeMax, snap->volumeRect);
                return;
            }
        }
    }

    f.range = ChartCoordinateMapper::visibleRangeFor(candles.size(), m_in.width, ctl.scrollOffset(), ctl.candleWidth());
    // The range is half open: start 100 and end 180 give 80 bars, numbered 100 to 179. Position 0
    // in the span is candle 100, which is why range.start is passed along wherever the span goes.
    f.visible = KLineSpan(candles.constData() + f.range.start, size_t(f.range.end - f.range.start));
    f.mainBounds = f.mapper->getVisiblePriceBounds();
    f.axisDecimals = resolveMainAxisDecimals(f.mainBounds);

    // Pushes exactly one entry for each pane, hidden ones included, because paneBounds is read
    // with the same index as paneRects.
    for (int j = 0; j < f.layout.paneRects.size(); ++j) {
        const int inst = f.layout.paneInstance[j];
        const QRectF& rect = f.layout.paneRects[j];
        std::optional<QixBounds> bounds;
        // A negative instance marks a pane with no indicator behind it, so it is tested before
        // paneIndicators is indexed. The negated comparison also catches a NaN height.
        if ((inst >= 0 && !f.paneIndicators[inst].visible) || !(rect.height() > 0)) {
            f.paneBounds.push_back(std::nullopt);
            continue;
        }
        if (inst >= 0) {
            IndicatorRenderer& r = *f.paneIndicators[inst].renderer;
            const IndicatorRendererType t = r.type();
            if (needsFullDataForBounds(t)) {
                r.updateData(candles);
                bounds = r.boundsForRange(int(f.range.start), int(f.visible.size()));
            } else {
                // RSI and MFI get the full list too, yet take their bounds from the visible span,
                // so they stay out of needsFullDataForBounds().
                if (t == IndicatorRendererType::rsi || t == IndicatorRendererType::mfi)
                    r.updateData(candles);
                bounds = r.computeBounds(f.visible);
            }
        }
        if (m_in.visualController) {
            if (auto v = m_in.visualController->boundsForVisibleRange(candles, f.range.start, f.range.end,
                    {QixVisualPaneKind::indicator, j})) {
                // The pane has to fit both sources, so the ranges are joined: an indicator from -2
                // to 5 and scene content from 0 to 8 give -2 to 8. QixBounds takes the maximum
                // first.
                bounds = bounds ? QixBounds{std::max(bounds->max, v->max), std::min(bounds->min, v->min)} : *v;
            }
        }
        // With neither source the pane falls back to the range 0 to 1, which keeps its height
        // divisible; the empty value is reserved for hidden panes.
        f.paneBounds.push_back(bounds ? bounds : std::optional<QixBounds>(QixBounds{1.0, 0.0}));
    }

    // Finds the first volume pane and stops there. Its rectangle is recorded even when it has no
    // height, but volumeMax is set only for a positive maximum, so readers have to test both.
    for (int j = 0; j < f.layout.paneRects.size(); ++j) {
        const int inst = f.layout.paneInstance[j];
        if (inst >= 0 && f.paneIndicators[inst].isVolume()) {
            f.volumeRect = f.layout.paneRects[j];
            double maxVolume = 0;
            if (f.volumeRect->height() > 0) {
                for (const KLineEntity& c : f.visible) {
                    // One infinite volume would flatten the other bars to nothing, so non-finite
                    // values are left out: 120, NaN and 300 give 300.
                    if (std::isfinite(c.volume))
                        maxVolume = std::max(maxVolume, c.volume);
                }
            }
            if (maxVolume > 0)
                f.volumeMax = maxVolume;
            break;
        }
    }

    // Built only now because it takes the range, the pane bounds and the volume maximum as inputs.
    if (m_in.visualController) {
        QixVisualRendererInputs vi;
        vi.visualController = m_in.visualController;
        vi.controller = &ctl;
        vi.mapper = f.mapper;
        vi.candles = candles;
        vi.visibleStart = f.range.start;
        vi.visibleEnd = f.range.end;
        vi.mainBounds = f.mainBounds;
        vi.mainRect = mainRect;
        vi.paneRects = f.layout.paneRects;
        vi.paneBounds = f.paneBounds;
        vi.volumeRect = f.volumeRect;
        vi.volumeMax = f.volumeMax;
        f.visual = std::make_unique<QixVisualRenderer>(std::move(vi));
    }
    f.axisWidth = style.priceAxisWidth;

    // normal is false while one pane is maximized. Candles, price axis, overlays and trade lines
    // are then skipped, while the grid, the panes and the scene layers still draw.
    const bool main = m_in.drawMain;
    const bool normal = !f.maximized;
    // Drawings lie over everything else of the frame; painted in bands, they begin now.
    std::unique_ptr<DrawingPass> drawings = main && m_in.drawingController ? startDrawings(canvas, f) : nullptr;
    if (under && f.visual)
        f.visual->paintLayer(canvas, QixVisualRenderLayer::background);
    if (under && style.showGrid)
        drawGrid(canvas, f);
    if (under && f.visual)
        f.visual->paintLayer(canvas, QixVisualRenderLayer::underlay);
    if (main && normal && style.showPriceAxis) {
        // Also called when the lower layers are kept: the labels are then not painted, but the
        // width is needed for the current-price line, the report and the snapshot.
        f.axisWidth = drawYAxisLabels(canvas, mainRect, f.mainBounds, true);
        m_report.axisWidth = f.axisWidth;
        m_report.axisDecimals = f.axisDecimals;
    }
    // The position of this call matters. The layers above are skipped when underKept is set, so
    // one added before this point needs the same condition, or it is painted a second time over
    // the kept copy.
    if (under && m_in.underDrawn)
        m_in.underDrawn();
    if (main && normal && style.showPriceAxis && style.showCurrentPrice)
        drawCurrentPriceLine(canvas, f, f.axisWidth);
    if (main && normal)
        drawMainChart(canvas, f);
    if (main && normal) {
        for (const IndicatorInstance& inst : m_in.indicators) {
            if (!inst.renderer || !inst.isMainChart() || !inst.visible)
                continue;
            if (needsFullDataForOverlay(inst.renderer->type()))
                inst.renderer->updateData(candles);
            // Overlays are painted over the candles in list order, so a later one covers an
            // earlier one.
            inst.renderer->draw(canvas, mainRect, f.visible, f.mainBounds, int(f.range.start), ctl.candleWidth(),
                ctl.scrollOffset());
        }
    }
    for (int j = 0; j < f.layout.paneRects.size(); ++j) {
        const int inst = f.layout.paneInstance[j];
        const QRectF& rect = f.layout.paneRects[j];
        if (inst < 0 || !f.paneIndicators[inst].visible || !(rect.height() > 0) || !main)
            continue;
        const QixBounds bounds = f.paneBounds[j].value_or(QixBounds{1.0, 0.0});
        IndicatorRenderer& r = *f.paneIndicators[inst].renderer;
        canvas.save();
        canvas.setClipRect(rect, Qt::IntersectClip);
        r.draw(canvas, rect, f.visible, bounds, int(f.range.start), ctl.candleWidth(), ctl.scrollOffset());
        // The clip is lifted before the axis is drawn, because the axis values stand in the column
        // beside the pane and would be cut away.
        canvas.restore();
        using T = IndicatorRendererType;
        // MACD and ATR are in units of price, so they share the main axis's decimals. RSI and MFI
        // let the axis derive the number from its bounds, and KDJ, OBV and CCI use two. Volume
        // lands in the default branch and gets its own axis below.
        switch (r.type()) {
        case T::macd:
        case T::atr:
            drawIndicatorAxis(canvas, rect, bounds, f.axisDecimals);
            break;
        case T::rsi:
        case T::mfi:
            drawIndicatorAxis(canvas, rect, bounds, std::nullopt);
            break;
        case T::kdj:
        case T::obv:
        case T::cci:
            drawIndicatorAxis(canvas, rect, bounds, 2);
            break;
        default:
            break;
        }
    }
    if (main && f.volumeRect && f.volumeRect->height() > 0 && f.volumeMax)
        drawVolumeAxis(canvas, *f.volumeRect, *f.volumeMax);
    if (main && f.visual) {
        f.visual->paintLayer(canvas, QixVisualRenderLayer::overlay);
        f.visual->paintLayer(canvas, QixVisualRenderLayer::annotation);
    }
    // Reached by a crosshair layer that did not take the short path, for instance while a line is
    // dragged with no crosshair index set.
    if (!main && normal && m_in.isCrosshairLayer && draggingTradeLine())
        drawTradeLines(canvas, f, true);
    if (main && normal) {
        drawTradeLines(canvas, f);
        drawVisiblePriceMarks(canvas, f);
    }
    // Stored by main frames only, after the layout and the axis width are settled. These are the
    // values the short path compares and reuses, so a new input that moves the geometry belongs
    // here and in that comparison.
    if (main) {
        CrosshairSnapshot s;
        s.dataSignature = f.dataSig;
        s.tradeLineSignature = f.tradeSig;
        s.scrollOffset = ctl.scrollOffset();
        s.candleWidth = ctl.candleWidth();
        s.priceAxisScale = ctl.priceAxisScale();
        s.mainRect = mainRect;
        s.paneRects = f.layout.paneRects;
        s.paneBounds = f.paneBounds;
        s.mainBounds = f.mainBounds;
        s.axisDecimals = f.axisDecimals;
        s.priceAxisWidth = f.axisWidth;
        s.volumeRect = f.volumeRect;
        s.volumeMax = f.volumeMax;
        pruneDeadSnapshots();
        snapshotCache().insert_or_assign(&ctl, SnapshotEntry{&ctl, std::move(s)});
    }
    if (main && style.showTimeAxis)
        drawXAxis(canvas, f.range.start);
    if (m_in.isCrosshairLayer && ctl.crosshairIndex()) {
        drawCrosshairAndTooltip(canvas, f, style.priceAxisWidth, f.axisDecimals, f.mainBounds,
            f.volumeRect ? f.volumeMax : std::nullopt, f.volumeRect);
    }
    // Last on purpose: the drawings lie over the axes, the trade lines and a crosshair painted in
    // the same frame.
    if (drawings)
        finishDrawings(canvas, *drawings);
}

void Painter::drawMainChart(QPainter& canvas, const Frame& f)
{
    const QixChartStyle& style = *m_in.style;
    // Keyed by the candle's index in the full list, not by its place in the visible span.
    std::map<qint64, QixVisualBarStyle> barStyles;
    if (m_in.visualController) {
        barStyles = m_in.visualController->buildMainBarStyleMap(m_in.candles, f.range.start,
            f.range.start + qint64(f.visible.size()));
    }
    BarStyleResolver resolver;
    if (!barStyles.empty()) {
        // Returns pointers into barStyles through a captured reference, so the renderer must not
        // be used after this method ends. A bar without an entry yields null.
        resolver = [&barStyles](qint64 index, const KLineEntity&) -> const QixVisualBarStyle* {
            auto it = barStyles.find(index);
            return it == barStyles.end() ? nullptr : &it->second;
        };
    }
    // The reference price is the close of the first visible bar, so it changes as the chart is
    // scrolled.
    const double basePrice = f.visible.empty() ? 0 : f.visible.front().close;
    auto renderer = KLineRenderer::create(style.chartStyle, m_candlePaint, style, *m_in.controller, m_in.width,
        resolver, basePrice);
    const QRectF& rect = f.layout.mainRect;
    // The factory returns null for a chart style it has no renderer for; a message then takes the
    // place of the candles.
    if (!renderer) {
        drawPlaceholder(canvas, rect, style.texts().styleNotImplemented());
        return;
    }
    canvas.save();
    canvas.setClipRect(rect, Qt::IntersectClip);
    // A failing candle renderer is contained here: the message replaces the candles, and the frame
    // goes on to its indicators, axes and trade lines.
    try {
        renderer->drawKLine(canvas, rect, f.visible, f.mainBounds, f.range.start);
        canvas.restore();
    } catch (const std::exception& e) {
        canvas.restore();
        qDebug().noquote() << "Renderer.drawKLine error: " + QString::fromUtf8(e.what()) + "\n";
        drawPlaceholder(canvas, rect, style.texts().renderError());
    } catch (...) {
        canvas.restore();
        qDebug().noquote() << "Renderer.drawKLine error: unknown\n";
        drawPlaceholder(canvas, rect, style.texts().renderError());
    }
}

void Painter::drawPlaceholder(QPainter& canvas, const QRectF& rect, const QString& message)
{
    const QString text = m_in.style->texts().chartPlaceholder(message);
    canvas.save();
    canvas.setFont(ChartText::font(12));
    canvas.setPen(QColor(255, 255, 255, int(std::round(0.7 * 255))));
    canvas.drawText(rect, Qt::AlignCenter | Qt::TextWordWrap, text);
    canvas.restore();
}

// A frame's drawings: the ones that can show, culled on the painting thread, and the bands painting them.
struct Painter::DrawingPass
{
    QList<DrawingObjectPtr> objects; // keeps the drawings alive while the bands paint them
    std::vector<DrawingObject*> shown;
    DrawingPointMapping map;
    QRectF clip;
    RowBandFrame bands;

    // Shared by the bands, which may run it at the same time on one pass, so it only reads the
    // pass. A null band means the whole canvas, where the list culled in startDrawings() needs no
    // second test.
    void paintShown(QPainter& p, const QRectF* band) const
    {
        for (DrawingObject* object : shown) {
            // mayShow() can throw before the painter is saved. Without the flag the handler would
            // then restore a state that this drawing never pushed.
            bool saved = false;
            try {
                if (band && !object->mayShow(*band))
                    continue;
                p.save();
                saved = true;
                object->paint(p, map);
                // The selection marks follow their own drawing directly, so a later drawing can
                // still cover them.
                if (object->isSelected())
                    object->paintSelection(p, map);
                p.restore();
            } catch (const std::exception& e) {
                if (saved)
                    p.restore();
                qDebug().noquote() << "DrawingObject.paint error: " + QString::fromUtf8(e.what()) + "\n";
            } catch (...) {
                if (saved)
                    p.restore();
                qDebug().noquote() << "DrawingObject.paint error: unknown\n";
            }
        }
    }
};

std::unique_ptr<Painter::DrawingPass> Painter::startDrawings(QPainter& canvas, const Frame& f)
{
    auto pass = std::make_unique<DrawingPass>();
    pass->clip = QRectF(0, 0, m_in.width, f.layout.mainRect.height());
    const QRectF main = f.layout.mainRect;
    const QixBounds b = f.mainBounds;
    // Flat bounds would divide by zero. With the tiny span, a price equal to the maximum still
    // lands on the top edge.
    const double span = b.max - b.min == 0 ? 1e-9 : b.max - b.min;
    const double s = m_in.controller->scrollOffset();
    const double w = m_in.controller->candleWidth();
    // Captures plain copies, so a band can map points without touching the controller or the
    // frame. The 0.5 aims at the middle of a bar: with scroll 100, width 8 and a left edge at 0,
    // index 102 lands at (102 - 100 + 0.5) * 8 = 20.
    pass->map = [=](double index, double price) {
        return QPointF(main.left() + (index - s + 0.5) * w, main.top() + (b.max - price) / span * main.height());
    };
    pass->objects = m_in.drawingController->objects();
    // Culled on this thread, which also settles the drawings' and mappers' lazy state before any band reads it.
    pass->shown.reserve(size_t(pass->objects.size()));
    const ChartCoordinateMapper* warmed = nullptr;
    for (const auto& object : std::as_const(pass->objects)) {
        if (!object)
            continue;
        // The guard is inside the loop, so a drawing that throws while being culled is merely left
        // out of this frame.
        try {
            if (const ChartCoordinateMapper* m = object->mapper().get(); m && m != warmed) {
                // The result is dropped; the call is made for the state it settles. Only the
                // previous mapper is remembered, which is enough to skip repeats when neighbouring
                // drawings share one.
                m->getVisiblePriceBounds();
                warmed = m;
            }
            if (object->mayShow(pass->clip))
                pass->shown.push_back(object.get());
        } catch (const std::exception& e) {
            qDebug().noquote() << "DrawingObject.paint error: " + QString::fromUtf8(e.what()) + "\n";
        } catch (...) {
            qDebug().noquote() << "DrawingObject.paint error: unknown\n";
        }
    }
    // Many drawings are painted in row bands on several threads, begun now, while the chart under them is painted;
    // a few are not worth the hand-over.
    if (m_in.paintDrawingsInBands && pass->shown.size() >= kBandedDrawingsFrom) {
        canvas.save();
        canvas.setClipRect(pass->clip, Qt::IntersectClip);
        // The pass lives on the heap, so this pointer stays valid when the unique_ptr is returned.
        // The pass has to be kept until finishDrawings() has run.
        const DrawingPass* shared = pass.get();
        pass->bands.start(canvas, pass->clip, [shared](QPainter& p, const QRectF& band) { shared->paintShown(p, &band); });
        canvas.restore();
    }
    return pass;
}

void Painter::finishDrawings(QPainter& canvas, DrawingPass& pass)
{
    // Asks the bands themselves rather than repeating the count, so drawings that were not handed
    // over are painted here on the calling thread.
    if (pass.bands.started()) {
        pass.bands.finish();
        return;
    }
    canvas.save();
    canvas.setClipRect(pass.clip, Qt::IntersectClip);
    pass.paintShown(canvas, nullptr);
    canvas.restore();
}

} // namespace qix
