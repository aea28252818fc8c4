#include "widget/private/chart_layers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <QCoreApplication>
#include <QImage>
#include <QTimer>
#include <QVariantAnimation>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "core/chart_coordinate_mapper.h"
#include "core/qix_chart_controller.h"
#include "drawing/drawing_toolbar.h"
#include "renderer/banded_blend.h"
#include "renderer/chart_text.h"
#include "renderer/painter.h"
#include "utils/math_utils.h"
#include "widget/chart_controls.h"
#include "widget/indicator_overlay.h"
#include "widget/private/inset_shadow.h"
#include "widget/qix_chart_widget.h"
#include "widget/quick_trade_panel.h"

namespace qix {

// ---- plot ----

ChartPlotLayer::ChartPlotLayer(QixChartWidget* chart)
    : QWidget(chart)
    , m_chart(chart)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

PainterInputs ChartPlotLayer::layerInputs(bool crosshairLayer) const
{
    const QixChartWidget& c = *m_chart;
    PainterInputs in;
    in.controller = c.m_p.controller;
    in.candles = c.m_p.data;
    in.isCrosshairLayer = crosshairLayer;
    in.height = height();
    in.width = c.plotWidth();
    in.currentPrice = c.m_p.currentPrice;
    in.indicators = c.m_indicators->items();
    in.intervalLabel = c.m_p.intervalLabel;
    in.mapper = c.m_mapper;
    in.style = c.m_stylePtr;
    in.canRemoveTradeLines = bool(c.m_p.onTradeLineRemoveRequested);
    in.visualController = c.m_p.visualController;
    return in;
}

namespace {

// The formatters are functions: what they make of one time stands for them (a new zone or pattern shows in it).
QString timeProbe(const QixChartStyle& style, qint64 timestamp)
{
    QixTimeLabelContext context;
    context.timestamp = timestamp;
    context.intervalMs = 60'000;
    return style.formatTime(timestamp) + QLatin1Char('|') + style.formatTimeAxisLabel(context) + QLatin1Char('|')
        + style.formatCrosshairTimeLabel(context);
}

} // namespace

bool ChartPlotLayer::MainKey::operator==(const MainKey& o) const
{
    return size == o.size && dpr == o.dpr && left == o.left && plotWidth == o.plotWidth
        && scrollOffset == o.scrollOffset && candleWidth == o.candleWidth && priceAxisScale == o.priceAxisScale
        && count == o.count && firstTimestamp == o.firstTimestamp && lastTimestamp == o.lastTimestamp
        && bounds == o.bounds && mainRect == o.mainRect && sameLook(style, o.style) && timeProbe == o.timeProbe
        && intervalLabel == o.intervalLabel && showTradeLines == o.showTradeLines && tradeLines == o.tradeLines
        && priceAlertLines == o.priceAlertLines && interaction == o.interaction && indicators == o.indicators
        && background == o.background && canRemoveTradeLines == o.canRemoveTradeLines && visual == o.visual
        && visualRevision == o.visualRevision && drawings == o.drawings;
}

std::optional<ChartPlotLayer::MainKey> ChartPlotLayer::mainKey() const
{
    const QixChartWidget& c = *m_chart;
    if (!c.m_mapper || !c.m_p.controller || c.m_p.data.size() < 2 || !c.m_mapper->paneRects().isEmpty())
        return std::nullopt;
    if (c.m_p.visualController
        && (c.m_p.visualController->hasCanvasContent() || c.m_p.visualController->requiredIndicatorPaneCount() > 0))
        return std::nullopt;
    MainKey k;
    k.size = size();
    k.dpr = devicePixelRatioF();
    k.left = c.currentChartLeft();
    k.plotWidth = c.plotWidth();
    k.scrollOffset = c.m_p.controller->scrollOffset();
    k.candleWidth = c.m_p.controller->candleWidth();
    k.priceAxisScale = c.m_p.controller->priceAxisScale();
    k.count = c.m_p.data.size();
    k.firstTimestamp = c.m_p.data.first().timestamp;
    k.lastTimestamp = c.m_p.data.last().timestamp;
    k.bounds = c.m_mapper->getVisiblePriceBounds();
    k.mainRect = c.m_mapper->mainRect();
    k.style = c.m_style;
    // A style without formatters of its own formats a time the same way for every parameter set (its texts are
    // part of its look): only another last candle time asks for the probe again.
    const bool formatted = bool(c.m_style.timeFormatter) || bool(c.m_style.timeAxisLabelFormatter)
        || bool(c.m_style.crosshairTimeFormatter);
    if (m_probeTimestamp != k.lastTimestamp
        || (m_probeGeneration != c.m_paramsGeneration && (formatted || m_probeFormatted))) {
        m_probe = timeProbe(c.m_style, k.lastTimestamp);
        m_probeGeneration = c.m_paramsGeneration;
        m_probeTimestamp = k.lastTimestamp;
        m_probeFormatted = formatted;
    }
    k.timeProbe = m_probe;
    k.intervalLabel = c.m_p.intervalLabel;
    k.showTradeLines = c.m_p.showTradeLines;
    k.tradeLines = c.m_p.tradeLines;
    k.priceAlertLines = c.m_p.priceAlertLines;
    k.interaction = {c.m_tlDragIndex.value_or(-1), c.m_tlHoverIndex.value_or(-1), c.m_paHoverIndex.value_or(-1),
        c.m_paDragIndex.value_or(-1)};
    for (const IndicatorInstance& i : c.m_indicators->items())
        k.indicators << quintptr(i.renderer.get()) << quintptr(i.visible) << quintptr(i.maximized);
    k.background = c.m_backgroundImage.cacheKey();
    k.canRemoveTradeLines = bool(c.m_p.onTradeLineRemoveRequested);
    k.visual = quintptr(c.m_p.visualController);
    k.visualRevision = c.m_p.visualController ? c.m_p.visualController->revision() : 0;
    k.drawings = quintptr(c.m_p.drawingController);
    return k;
}

namespace {

// Overlays whose drawing at a bar follows that bar and the ones before it: a moved live candle changes them in its
// own column and the segment that reaches it. Others (profiles beside the bars, structure breaks run from an old
// swing, kinds the chart does not know) may redraw anywhere.
bool drawsUpToTheLiveCandle(IndicatorRendererType type)
{
    switch (type) {
    case IndicatorRendererType::ma:
    case IndicatorRendererType::ema:
    case IndicatorRendererType::wma:
    case IndicatorRendererType::boll:
    case IndicatorRendererType::donchian:
    case IndicatorRendererType::vwap:
    case IndicatorRendererType::sar:
    case IndicatorRendererType::superTrend:
        return true;
    default:
        return false;
    }
}

// The candles the highest and lowest price marks point at, with their prices, as the painter picks them.
struct PriceMarks
{
    qint64 high = -1;
    qint64 low = -1;
    double highPrice = 0;
    double lowPrice = 0;
    bool operator==(const PriceMarks&) const = default;
};

PriceMarks priceMarks(const KLineList& candles, QixVisibleRange range)
{
    PriceMarks m;
    for (qint64 i = range.start; i < range.end; ++i) {
        const KLineEntity& c = candles[i];
        if (std::isfinite(c.high) && (m.high < 0 || c.high > m.highPrice)) {
            m.high = i;
            m.highPrice = c.high;
        }
        if (std::isfinite(c.low) && (m.low < 0 || c.low < m.lowPrice)) {
            m.low = i;
            m.lowPrice = c.low;
        }
    }
    return m;
}

} // namespace

bool ChartPlotLayer::onlyTailDiffers(const std::optional<MainKey>& key) const
{
    if (!key || !m_renderedKey || !(*key == *m_renderedKey))
        return false;
    const KLineList& now = m_chart->m_p.data;
    if (now.size() != m_renderedCandles.size())
        return false;
    if (now.constData() == m_renderedCandles.constData())
        return true;
    if (now.isEmpty())
        return false;
    if (!std::equal(now.cbegin(), now.cend() - 1, m_renderedCandles.cbegin()))
        return false;
    // A live candle that moved redraws beyond its strips what an overlay draws anywhere from it.
    if (!(now.last() == m_renderedCandles.last()))
        for (const IndicatorInstance& i : m_chart->m_indicators->items())
            if (i.renderer && i.isMainChart() && i.visible && !drawsUpToTheLiveCandle(i.renderer->type()))
                return false;
    // A new high or low inside a range held open (a dragged line's) moves a price mark away from the strips.
    const KLineEntity& live = now.last();
    const KLineEntity& was = m_renderedCandles.last();
    if (live.high != was.high || live.low != was.low) {
        const QixChartController& ctl = *m_chart->m_p.controller;
        const QixVisibleRange range = ChartCoordinateMapper::visibleRangeFor(
            now.size(), m_chart->plotWidth(), ctl.scrollOffset(), ctl.candleWidth());
        if (!(priceMarks(now, range) == priceMarks(m_renderedCandles, range)))
            return false;
    }
    return true;
}

QRegion ChartPlotLayer::labelRegion(const QRectF& plotRect) const
{
    // The label's text may grow or shrink: the whole strip to the edge on its side.
    const double left = m_chart->currentChartLeft();
    QRectF r = plotRect.translated(left, 0).adjusted(-2, -2, 2, 2);
    if (m_chart->m_style.priceAxisOnLeft())
        r.setLeft(0);
    else
        r.setRight(width());
    return QRegion(r.toAlignedRect());
}

QRegion ChartPlotLayer::tailRegion() const
{
    const QixChartWidget& c = *m_chart;
    const ChartCoordinateMapper& m = *c.m_mapper;
    const double left = c.currentChartLeft();
    const qsizetype n = c.m_p.data.size();
    QRegion r;
    // The live candle and the line segments of the overlays that reach it: all of them are clipped to the main
    // rectangle, so the price and time axes beside it stay as they are; after it, the room its dot, the overlays'
    // dots and their pens' caps reach.
    const QRectF main = m.mainRect();
    const double reach = std::max(3.0, c.m_p.controller->candleWidth());
    const double from = m.candleCenterX(double(n - 2)) - reach;
    const double to = std::min({main.right(), c.plotWidth(), m.candleCenterX(double(n - 1)) + reach + 8});
    if (from < to)
        r += QRectF(QPointF(left + std::max(0.0, from), main.top() - 2), QPointF(left + to + 2, main.bottom() + 2))
                 .toAlignedRect();
    // The current-price line and label, where they were and where they go.
    const QixBounds& b = m_renderedKey->bounds;
    const double span = b.max - b.min;
    auto lineY = [&](double price) -> std::optional<double> {
        if (!(span > 0) || !std::isfinite(price))
            return std::nullopt;
        const double y = main.top() + main.height() * (1 - (price - b.min) / span);
        return y >= main.top() && y <= main.bottom() ? std::optional<double>(y) : std::nullopt;
    };
    const std::optional<double> before = lineY(m_renderedPrice);
    const std::optional<double> after = lineY(c.m_p.currentPrice);
    // A line that keeps its pixel row and its colour keeps its pixels: only its label changes.
    const auto rising = [](const KLineEntity& k) { return k.close >= k.open; };
    bool lineStays = false;
    if (before && after && rising(m_renderedCandles.last()) == rising(c.m_p.data.last())) {
        const auto rows = priceLineRows(*before);
        lineStays = rows && rows == priceLineRows(*after);
    }
    // Otherwise the rows the line leaves and the rows it comes to: the dashed hairline covers no others.
    if (!lineStays) {
        const qreal dpr = devicePixelRatioF();
        for (const std::optional<double>& y : {before, after}) {
            if (!y)
                continue;
            if (const auto rows = priceLineRows(*y))
                r += QRectF(0, rows->first / dpr, width(), (rows->second - rows->first + 1) / dpr).toAlignedRect();
            else
                r += QRectF(0, *y - 3, width(), 6).toAlignedRect();
        }
    }
    if (m_report.currentPriceLabel) {
        r += labelRegion(*m_report.currentPriceLabel);
        if (before && after)
            r += labelRegion(m_report.currentPriceLabel->translated(0, *after - *before));
    }
    return r;
}

std::optional<std::pair<int, int>> ChartPlotLayer::priceLineRows(double y) const
{
    // The painter draws the line as a dashed hairline without antialiasing; drawn the same way into a narrow
    // image it shows the device rows it covers at this height.
    const qreal dpr = devicePixelRatioF();
    const int h = m_main.height();
    // A price's rows are asked for again at the next move, as where the line was.
    for (const RowsFound& found : m_rowsFound)
        if (found.y == y && found.height == h && found.dpr == dpr)
            return found.rows;
    if (m_lineProbe.height() != h || m_lineProbe.devicePixelRatio() != dpr || !m_probePainter) {
        m_probePainter.reset();
        m_lineProbe = QImage(16, h, QImage::Format_ARGB32_Premultiplied);
        m_lineProbe.setDevicePixelRatio(dpr);
        m_lineProbe.fill(Qt::transparent);
        m_probePainter = std::make_unique<QPainter>(&m_lineProbe);
        m_probePainter->setRenderHint(QPainter::Antialiasing, false);
    }
    // Only the rows looked at are cleared before the line is drawn: they show it as on a clear probe.
    const int centre = int(std::floor(y * dpr));
    const int first = std::max(0, centre - 4);
    const int last = std::min(h - 1, centre + 4);
    for (int row = first; row <= last; ++row)
        std::memset(m_lineProbe.scanLine(row), 0, std::size_t(m_lineProbe.bytesPerLine()));
    QPen pen(Qt::white, 0.8);
    pen.setCapStyle(Qt::FlatCap);
    Painter::drawDashedLine(*m_probePainter, QPointF(0, y), QPointF(16, y), pen, 0.8, 4);
    std::optional<std::pair<int, int>> rows;
    for (int row = first; row <= last; ++row) {
        const QRgb* line = reinterpret_cast<const QRgb*>(m_lineProbe.constScanLine(row));
        if (std::any_of(line, line + m_lineProbe.width(), [](QRgb px) { return px != 0; }))
            rows = std::pair(rows ? rows->first : row, row);
    }
    m_rowsFound[m_nextRowsFound] = RowsFound{y, h, dpr, rows};
    m_nextRowsFound = (m_nextRowsFound + 1) % int(m_rowsFound.size());
    return rows;
}

QRegion ChartPlotLayer::coveredRegion() const
{
    // The quick-trade pads lie over the plot (created after it, and the plot is kept lowest): what they paint
    // opaquely and their price wells, opaque widgets, the plot's paint events leave out.
    const QuickTradePanel* pads = m_chart->m_quickPanel;
    if (!pads || !pads->isVisible() || pads->parentWidget() != parentWidget())
        return {};
    QRegion covered = pads->opaqueRegion();
    covered += pads->opaqueRect();  // all that is known opaque where the pixels are not read (a fractional scale)
    covered += pads->buyPriceWell();
    covered += pads->sellPriceWell();
    return covered.translated(pads->pos() - pos());
}

void ChartPlotLayer::showRegion(const QRegion& region)
{
    const QRegion covered = coveredRegion();
    update(covered.isEmpty() ? region : region.subtracted(covered));
    // Labels over the pads are drawn again there, where the plot leaves the pads alone.
    if (ChartLineLabelLayer* labels = m_chart->m_lineLabels; labels && !covered.isEmpty()) {
        const QRegion over = (labels->shownRegion() + lineLabelRegion()).intersected(covered).intersected(region);
        if (!over.isEmpty())
            labels->update(over);
    }
}

void ChartPlotLayer::showAll()
{
    showRegion(QRegion(rect()));
}

void ChartPlotLayer::refreshMain()
{
    if (m_mainDirty || m_main.isNull()) {
        showAll();
        return;
    }
    const std::optional<MainKey> key = mainKey();
    if (!onlyTailDiffers(key)) {
        markMainDirty();
        showAll();
        return;
    }
    const KLineList& now = m_chart->m_p.data;
    if (now.last() == m_renderedCandles.constLast() && m_chart->m_p.currentPrice == m_renderedPrice)
        return;
    // A label that appears has no known place yet: everything.
    if (!m_report.currentPriceLabel && std::isfinite(m_chart->m_p.currentPrice)) {
        markMainDirty();
        showAll();
        return;
    }
    // The strips are drawn now: where that changed no pixel (a volume, a price within the same pixel and text),
    // nothing is shown again.
    m_partial += tailRegion();
    // Once for all the changes of this turn of the event loop.
    if (m_stripsQueued)
        return;
    m_stripsQueued = true;
    QMetaObject::invokeMethod(this, [this] { showChangedStrips(); }, Qt::QueuedConnection);
}

void ChartPlotLayer::showChangedStrips()
{
    m_stripsQueued = false;
    if (m_mainDirty || m_main.isNull() || m_partial.isEmpty())
        return;
    const QRegion changed = drawChangedStrips();
    if (m_mainDirty)
        showAll();
    else if (!changed.isEmpty())
        showRegion(changed);
}

QRegion ChartPlotLayer::drawChangedStrips()
{
    if (m_mainDirty || m_main.isNull() || m_partial.isEmpty())
        return {};
    const QRegion drawn = m_partial;
    // The strips are drawn into a buffer kept for it, compared there with the layer, and only the boxes of the
    // pixels that changed are copied into the layer.
    const qreal dpr = devicePixelRatioF();
    QList<QRect> rows;
    for (const QRect& r : drawn)
        rows << QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr).toAlignedRect().intersected(m_main.rect());
    if (m_strips.size() != m_main.size() || m_strips.format() != m_main.format())
        m_strips = QImage(m_main.size(), m_main.format());
    m_strips.setDevicePixelRatio(m_main.devicePixelRatio());
    const auto rowBytes = [](const QRect& r) { return std::size_t(r.width()) * 4; };
    const auto copy = [&](QImage& to, const QImage& from, const QRect& r) {
        for (int y = r.top(); y <= r.bottom(); ++y)
            std::memcpy(to.scanLine(y) + r.left() * 4, from.constScanLine(y) + r.left() * 4, rowBytes(r));
    };
    // Started from the layers under the price line, the strips' device pixels are all drawn; otherwise those the
    // clip leaves out keep the layer's.
    const bool fromUnder = underUsable();
    if (!fromUnder)
        for (const QRect& r : rows)
            copy(m_strips, m_main, r);
    renderStrips(fromUnder);
    if (m_mainDirty)
        return {};
    // Only the box of the pixels that changed in each strip: the rest shows what it showed.
    QRegion changed;
    for (const QRect& r : rows) {
        int top = -1, bottom = -1, left = r.right() + 1, right = r.left() - 1;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const auto* was = reinterpret_cast<const quint32*>(m_main.constScanLine(y));
            const auto* now = reinterpret_cast<const quint32*>(m_strips.constScanLine(y));
            if (std::memcmp(was + r.left(), now + r.left(), rowBytes(r)) == 0)
                continue;
            if (top < 0)
                top = y;
            bottom = y;
            int x = r.left();
            while (x < left && was[x] == now[x])
                ++x;
            left = std::min(left, x);
            x = r.right();
            while (x > right && was[x] == now[x])
                --x;
            right = std::max(right, x);
        }
        if (top >= 0) {
            copy(m_main, m_strips, QRect(QPoint(left, top), QPoint(right, bottom)));
            changed += QRectF(QPointF(left, top) / dpr, QPointF(right + 1, bottom + 1) / dpr).toAlignedRect();
        }
    }
    return changed.intersected(drawn);
}

bool ChartPlotLayer::underUsable() const
{
    // Kept in whole device pixels, and with no scene nodes of their own.
    const qreal dpr = devicePixelRatioF();
    const int scale = int(std::lround(dpr));
    return m_underValid && m_under.size() == m_main.size() && scale >= 1 && std::fabs(dpr - scale) < 1e-9
        && std::fabs(m_main.devicePixelRatio() - scale) < 1e-9 && !hasUnderNodes();
}

void ChartPlotLayer::renderStrips(bool fromUnder)
{
    QixChartWidget& c = *m_chart;
    if (m_mainDirty || m_main.isNull() || m_partial.isEmpty())
        return;
    const QRegion clip = m_partial;
    const PainterReport before = m_report;
    m_partial = QRegion();
    std::optional<MainKey> key = mainKey();
    if (!onlyTailDiffers(key)) {
        m_mainDirty = true;
        return;
    }
    renderMain(&clip, &key, fromUnder);
    // The axis or the label came out other than the strips assumed: paint it all.
    const bool labelInside = !m_report.currentPriceLabel
        || clip.contains(m_report.currentPriceLabel->translated(c.currentChartLeft(), 0).toAlignedRect());
    if (m_report.axisWidth != before.axisWidth || m_report.axisDecimals != before.axisDecimals || !labelInside)
        m_mainDirty = true;
}

void ChartPlotLayer::refreshCountdown()
{
    if (m_mainDirty || m_main.isNull()) {
        showAll();
        return;
    }
    if (!m_report.currentPriceLabel)
        return; // the price, and its countdown, are out of sight
    const QRegion r = labelRegion(*m_report.currentPriceLabel);
    m_partial += r;
    showRegion(r);
}

void ChartPlotLayer::renderMain(const QRegion* clip, std::optional<MainKey>* key, bool fromUnder)
{
    QixChartWidget& c = *m_chart;
    const qreal dpr = devicePixelRatioF();
    const QSize px = (QSizeF(size()) * dpr).toSize();
    if (m_main.size() != px) {
        // Strips of a layer of another size would not match it: it is drawn whole.
        if (clip) {
            m_mainDirty = true;
            return;
        }
        m_main = QImage(px, QImage::Format_ARGB32_Premultiplied);
        m_main.setDevicePixelRatio(dpr);
    }
    // Strips go into their buffer, the whole layer into its image.
    QImage& target = clip ? m_strips : m_main;
    QPainter p(&target);
    const bool underKept = clip && fromUnder;
    if (underKept) {
        // A strip starts from the layers under the current-price line as the full render left them.
        const int scale = int(std::lround(dpr));
        p.setClipRegion(*clip);
        for (const QRect& r : *clip) {
            const QRect device = QRect(r.topLeft() * scale, r.size() * scale).intersected(target.rect());
            for (int y = device.top(); y <= device.bottom(); ++y)
                std::memcpy(target.scanLine(y) + device.left() * 4, m_under.constScanLine(y) + device.left() * 4,
                    std::size_t(device.width()) * 4);
        }
        ++m_partialMainPaints;
    } else if (clip) {
        Painter::clipAndFill(p, *clip, QColor::fromRgba(c.m_style.backgroundColor));
        ++m_partialMainPaints;
    } else {
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(QRect(QPoint(), size()), QColor::fromRgba(c.m_style.backgroundColor));
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    m_renderedKey = key ? std::move(*key) : mainKey();
    m_renderedCandles = c.m_p.data;
    m_renderedPrice = c.m_p.currentPrice;
    m_report = PainterReport();
    if (!c.m_mapper || !c.m_p.controller)
        return;
    PainterInputs in = layerInputs(false);
    // Only the candle layer draws the price marks that keep out from under the legend.
    in.backgroundImage = c.m_backgroundImage;
    in.drawingController = c.m_p.drawingController;
    // While a line is dragged the crosshair layer draws it at both prices, so the candle layer leaves it out
    // and need not repaint for every step.
    if (c.m_p.showTradeLines)
        for (int i = 0; i < c.m_p.tradeLines.size(); ++i)
            if (!c.m_tlDragIndex || *c.m_tlDragIndex != i)
                in.tradeLines << c.m_p.tradeLines[i];
    in.drawMain = true;
    in.drawCrosshairLines = false;
    // Strips are drawn only while the key and every bar but the live one stay as the full render had them.
    if (!clip)
        m_axisMemo = PainterAxisMemo();
    in.axisMemo = &m_axisMemo;
    in.reuseAxes = clip != nullptr;
    in.underKept = underKept;
    if (!clip) {
        m_underValid = false;
        in.underDrawn = [this] {
            m_under = m_main.copy();
            m_underValid = true;
        };
    }
    // The painter draws in plot coordinates; with the axis on the left the plot starts after the strip.
    p.translate(c.currentChartLeft(), 0);
    Painter painter(std::move(in));
    painter.paint(p, QSizeF(c.plotWidth(), height()));
    m_report = painter.report();
    ++m_mainPaints;
    // The axis strip's edge that faces the plot.
    if (const double axis = c.currentAxisWidth(); axis > 0) {
        p.resetTransform();
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(QColor::fromRgba(c.m_style.gridColor), 0.5));
        const double x = c.m_style.priceAxisOnLeft() ? axis - 0.25 : width() - axis + 0.25;
        p.drawLine(QLineF(x, 0, x, height()));
    }
    // Labels wider than the axis strip (more decimals than the prices have) widen it rather than being cut.
    if (m_report.axisWidth > c.m_style.priceAxisWidth + 0.5)
        c.widenPriceAxis(m_report.axisWidth);
}

bool ChartPlotLayer::hasUnderNodes() const
{
    const QixVisualController* v = m_chart->m_p.visualController;
    return v
        && (!v->sortedVisibleNodes(QixVisualRenderLayer::background).isEmpty()
            || !v->sortedVisibleNodes(QixVisualRenderLayer::underlay).isEmpty());
}

void ChartPlotLayer::paintEvent(QPaintEvent* event)
{
    QixChartWidget& c = *m_chart;
    // Strips drawn here, before they were compared, are shown too where their pixels changed.
    const QRegion changed = drawChangedStrips();
    if (!m_mainDirty && !changed.isEmpty())
        showRegion(changed.subtracted(event->region()));
    if (m_mainDirty || m_main.isNull()) {
        renderMain();
        m_mainDirty = false;
        m_partial = QRegion();
        // A strip's paint that found more changed (the key, the axis, the label) renders everything but shows
        // only the strip: the rest follows.
        if (!QRegion(rect()).subtracted(coveredRegion()).subtracted(event->region()).isEmpty())
            showAll();
    }
    QPainter p(this);
    if (c.m_backdrop) {
        p.save();
        c.m_backdrop(p, event->region());
        p.restore();
    }
    drawMainImage(p, event->region());
    if (!c.m_mapper || !c.m_p.controller)
        return;

    // The crosshair layer draws only while there is a crosshair.
    if (c.m_p.controller->crosshairIndex() || c.m_tlDragIndex) {
        PainterInputs in = layerInputs(true);
        // The painter turns the dragged line into its ghost and preview, the same entries as the labels.
        if (c.m_p.showTradeLines)
            in.tradeLines = c.m_p.tradeLines;
        in.draggingTradeLineIndex = c.m_tlDragIndex;
        in.draggingTradeLineOrigin = c.m_tlDragOrigin;
        in.draggingTradeLinePreviewPrice = c.m_tlDragPrice;
        in.drawMain = false;
        in.drawCrosshairLines = c.m_p.pointerMode == ChartPointerMode::crosshair;
        p.save();
        p.translate(c.currentChartLeft(), 0);
        Painter(std::move(in)).paint(p, QSizeF(c.plotWidth(), height()));
        p.restore();
    }
    ++m_crosshairPaints;
}

QRegion ChartPlotLayer::lineLabelRegion() const
{
    QixChartWidget& c = *m_chart;
    QRegion r;
    if (!c.m_mapper || (c.m_p.tradeLines.isEmpty() && !c.m_paHoverIndex && c.m_p.priceAlertLines.isEmpty()))
        return r;
    const int decimals = c.resolveTradeLineAxisDecimals();
    if (c.m_p.showTradeLines)
        for (const QixChartWidget::TradeLineDisplayEntry& e : c.tradeLineDisplayEntries())
            if (const std::optional<QixTradeLineLabelLayout> l = c.tradeLineLabelLayout(e.line, decimals))
                r += l->boxRect.adjusted(-1, -1, 1, 1).toAlignedRect();
    if (c.m_tlDragIndex)
        r += QRectF(c.currentChartLeft(), 0, c.currentChartRight() - c.currentChartLeft(), height()).toAlignedRect();
    if (const std::optional<QRectF> box = c.priceAlertLabelRect(); box && c.m_paHoverIndex)
        r += box->adjusted(-4, -4, 4, 5).toAlignedRect();
    const double left = c.currentChartLeft(), right = c.currentChartRight();
    for (const QixPriceAlertLine& l : c.priceAlertLineDisplayLines())
        if (std::isfinite(l.price) && left < right)
            r += QRectF(left, c.m_mapper->priceToScreenY(l.price) - 2, right - left, 4).toAlignedRect();
    return r;
}

ChartLineLabelLayer::ChartLineLabelLayer(QixChartWidget* chart, ChartPlotLayer* plot)
    : QWidget(chart)
    , m_chart(chart)
    , m_plot(plot)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMouseTracking(true);
}

void ChartLineLabelLayer::refreshPointerArea()
{
    QixChartWidget& c = *m_chart;
    QRegion area;
    if (c.m_mapper && c.m_p.showTradeLines) {
        const int decimals = c.resolveTradeLineAxisDecimals();
        for (const QixChartWidget::TradeLineDisplayEntry& e : c.tradeLineDisplayEntries())
            if (e.interactive)
                if (const std::optional<QixTradeLineLabelLayout> l = c.tradeLineLabelLayout(e.line, decimals))
                    area += l->boxRect.adjusted(-4, -4, 4, 4).toAlignedRect();
    }
    // The mask clips what the layer paints too: the alert lines it draws stay inside it (their presses reach the
    // chart through the layer, as the labels' do).
    if (!area.isEmpty() && c.m_mapper) {
        const double left = c.currentChartLeft(), right = c.currentChartRight();
        for (const QixPriceAlertLine& l : c.priceAlertLineDisplayLines())
            if (std::isfinite(l.price) && left < right)
                area += QRectF(left, c.m_mapper->priceToScreenY(l.price) - 2, right - left, 4).toAlignedRect();
    }
    if (area == m_pointerArea)
        return;
    m_pointerArea = area;
    setAttribute(Qt::WA_TransparentForMouseEvents, area.isEmpty());
    if (area.isEmpty())
        clearMask();
    else
        setMask(area);
    update();
}

bool ChartLineLabelLayer::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        // The layer lies over the whole chart: its points are the chart's.
        return QCoreApplication::sendEvent(m_chart, e);
    default:
        return QWidget::event(e);
    }
}

void ChartLineLabelLayer::paintEvent(QPaintEvent*)
{
    QixChartWidget& c = *m_chart;
    QTimer::singleShot(0, this, [this] { refreshPointerArea(); });
    m_shown = m_plot->lineLabelRegion();
    if (m_shown.isEmpty() || !c.m_mapper || !c.m_p.controller)
        return;
    QPainter p(this);
    // The alert lines lie over the legends and tables but under the top bar, its buttons and the tool bar.
    QRegion under(rect());
    for (const QWidget* w : {static_cast<const QWidget*>(c.m_topInfo), static_cast<const QWidget*>(c.m_quickPanel),
             static_cast<const QWidget*>(c.m_depthButton), static_cast<const QWidget*>(c.m_tradeButton),
             static_cast<const QWidget*>(c.m_shownTopRightOverlay.data()),
             static_cast<const QWidget*>(c.m_crosshairButton),
             static_cast<const QWidget*>(c.m_drawingToolbar.data())})
        if (w && !w->isHidden() && w->parentWidget() == &c)
            under -= w->geometry();
    p.save();
    p.setClipRegion(under);
    m_plot->paintPriceAlertLines(p);
    p.restore();
    p.setRenderHint(QPainter::Antialiasing);
    const int decimals = c.resolveTradeLineAxisDecimals();
    m_plot->paintTradeLineLabels(p, decimals);
    m_plot->paintDragGuide(p, decimals);
    m_plot->paintPriceAlertLabel(p, decimals);
}

void ChartPlotLayer::drawMainImage(QPainter& p, const QRegion& region)
{
    drawImageInBands(p, m_main, region, devicePixelRatioF());
    p.setClipping(false);
}

void ChartPlotLayer::paintPriceAlertLines(QPainter& p)
{
    QixChartWidget& c = *m_chart;
    const QList<QixPriceAlertLine> lines = c.priceAlertLineDisplayLines();
    const double left = c.currentChartLeft(), right = c.currentChartRight();
    if (lines.isEmpty() || !(left < right) || !c.m_mapper)
        return;
    const QRectF main = c.m_mapper->mainRect();
    if (!(main.height() > 0))
        return;
    const QixBounds b = c.m_mapper->getVisiblePriceBounds();
    const double span = b.max - b.min == 0 ? 1e-9 : b.max - b.min;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(QColor::fromRgba(c.m_style.baseColor), 1);
    p.setPen(pen);
    for (const QixPriceAlertLine& l : lines) {
        if (!std::isfinite(l.price))
            continue;
        const double y = main.top() + (b.max - l.price) / span * main.height();
        if (y < main.top() || y > main.bottom())
            continue;
        for (double x = left; x < right; x += 10)
            p.drawLine(QPointF(x, y), QPointF(std::min(x + 6, right), y));
    }
    p.restore();
}

void ChartPlotLayer::paintTradeLineLabels(QPainter& p, int decimals)
{
    QixChartWidget& c = *m_chart;
    if (!c.m_mapper || !c.m_p.showTradeLines || c.paneMaximized())
        return;
    for (const auto& e : c.tradeLineDisplayEntries()) {
        const std::optional<QixTradeLineLabelLayout> l = c.tradeLineLabelLayout(e.line, decimals);
        if (!l)
            continue;
        p.save();
        p.setOpacity(std::clamp(e.opacityFactor * e.line.opacity, 0.0, 1.0));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(e.line.color));
        p.drawRoundedRect(l->boxRect, 8, 8);
        if (l->draggable)
            ChartIcons::paint(p, l->handleRect, QStringLiteral("assets/svg/drag_indicator.svg"), 0xFFFFFFFF);
        const QString text = c.formatTradeLineLabel(e.line, decimals);
        p.setClipRect(l->textRect.adjusted(0, -2, 0, 2));
        ChartText::draw(p, l->textRect.topLeft(), text, Qt::white, 11);
        p.setClipping(false);
        if (l->removable)
            ChartIcons::paint(p, l->removeRect, QStringLiteral("assets/svg/close.svg"),
                c.m_p.onTradeLineRemoveRequested ? 0xFFFFFFFF : qRgba(255, 255, 255, 140));
        p.restore();
    }
}

void ChartPlotLayer::paintDragGuide(QPainter& p, int decimals)
{
    QixChartWidget& c = *m_chart;
    if (!c.m_tlDragIndex || !c.m_tlDragPrice || !c.m_tlDragOrigin || !c.m_mapper
        || *c.m_tlDragIndex >= c.m_p.tradeLines.size())
        return;
    const double delta = *c.m_tlDragPrice - c.m_tlDragOrigin->price;
    if (std::fabs(delta) < 1e-9)
        return;
    const double y0 = c.m_mapper->priceToScreenY(c.m_tlDragOrigin->price);
    const double y1 = c.m_mapper->priceToScreenY(*c.m_tlDragPrice);
    if (std::fabs(y0 - y1) <= 1)
        return;
    const double L = c.currentChartLeft(), R = c.currentChartRight();
    const double gx = std::max(L + 12, std::min(L + 50, R - 12));
    const double top = std::min(y0, y1), bottom = std::max(y0, y1);
    const QColor color = QColor::fromRgba(c.m_p.tradeLines[*c.m_tlDragIndex].color);
    p.save();
    p.setPen(QPen(color, 1));
    for (double y = top; y < bottom; y += 8)
        p.drawLine(QPointF(gx, y), QPointF(gx, std::min(y + 4, bottom)));
    const QString text = QixChartWidget::formatTradeLinePriceDelta(decimals, delta);
    const QSizeF ts = ChartText::measure(text, 11);
    const QRectF main = c.m_mapper->mainRect();
    const double tx = std::max(L + 4, std::min(gx + 8, R - ts.width() - 4));
    const double ty = std::max(main.top(), std::min((top + bottom) / 2 - ts.height() / 2, main.bottom() - ts.height()));
    paintBlurredTextShadow(p, QPointF(tx, ty + 1), text, QColor(0, 0, 0, 222), 3);
    ChartText::draw(p, QPointF(tx, ty), text, Qt::white, 11);
    p.restore();
}

namespace {

// Three box passes of radius `rr` px over every channel: close to a gaussian blur.
void blurImage(QImage& img, int rr)
{
    const int w = img.width(), h = img.height();
    std::vector<QRgb> line(size_t(std::max(w, h)));
    auto pass = [&](bool horizontal) {
        const int n = horizontal ? w : h, count = horizontal ? h : w;
        for (int k = 0; k < count; ++k) {
            auto px = [&](int i) -> QRgb& {
                return horizontal ? reinterpret_cast<QRgb*>(img.scanLine(k))[i]
                                  : reinterpret_cast<QRgb*>(img.scanLine(i))[k];
            };
            for (int i = 0; i < n; ++i)
                line[size_t(i)] = px(i);
            int sa = 0, sr = 0, sg = 0, sb = 0;
            for (int i = -rr; i <= rr; ++i)
                if (i >= 0 && i < n) {
                    const QRgb v = line[size_t(i)];
                    sa += qAlpha(v), sr += qRed(v), sg += qGreen(v), sb += qBlue(v);
                }
            const int span = 2 * rr + 1;
            for (int i = 0; i < n; ++i) {
                px(i) = qRgba(sr / span, sg / span, sb / span, sa / span);
                const int out = i - rr, in = i + rr + 1;
                if (out >= 0) {
                    const QRgb v = line[size_t(out)];
                    sa -= qAlpha(v), sr -= qRed(v), sg -= qGreen(v), sb -= qBlue(v);
                }
                if (in < n) {
                    const QRgb v = line[size_t(in)];
                    sa += qAlpha(v), sr += qRed(v), sg += qGreen(v), sb += qBlue(v);
                }
            }
        }
    };
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
}

} // namespace

void ChartPlotLayer::paintBlurredTextShadow(QPainter& p, QPointF at, const QString& text, const QColor& color,
    double blur)
{
    // Three box passes of radius r come close to a gaussian of sigma blur / 2.
    const int r = std::max(1, int(std::lround(blur / 2)));
    const int pad = 3 * r + 1;
    const QSizeF ts = ChartText::measure(text, 11);
    const qreal dpr = devicePixelRatioF();
    const QSize size(int(std::ceil((ts.width() + 2 * pad) * dpr)), int(std::ceil((ts.height() + 2 * pad) * dpr)));
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    {
        QPainter ip(&img);
        ChartText::draw(ip, QPointF(pad, pad), text, color, 11);
    }
    blurImage(img, int(std::lround(r * dpr)));
    p.drawImage(at - QPointF(pad, pad), img);
}

void ChartPlotLayer::paintPriceAlertLabel(QPainter& p, int decimals)
{
    QixChartWidget& c = *m_chart;
    const std::optional<QRectF> box = c.priceAlertLabelRect();
    if (!box || !c.m_paHoverIndex)
        return;
    const QList<QixPriceAlertLine> lines = c.priceAlertLineDisplayLines();
    const QixPriceAlertLine& line = lines[*c.m_paHoverIndex];
    p.save();
    for (int i = 3; i > 0; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 30));
        p.drawRoundedRect(box->adjusted(-i, -i + 1, i, i + 1), 4 + i, 4 + i);
    }
    p.setPen(QPen(withOpacity(c.m_style.baseColor, 0.85), 1));
    p.setBrush(Qt::black);
    p.drawRoundedRect(box->adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    const QString text = QixChartWidget::formatTradeLineAxisPrice(decimals, line.price);
    const QRectF textRect(box->left() + 4, box->top(), box->width() - 4 - 4 - 18 - 4, box->height());
    const QFontMetricsF& fm = ChartText::metrics(11, 600);
    ChartText::draw(p, QPointF(textRect.left(), textRect.center().y() - fm.height() / 2),
        fm.elidedText(text, Qt::ElideRight, textRect.width()), Qt::white, 11, 600);
    if (const std::optional<QRectF> remove = c.priceAlertRemoveRect()) {
        const QRectF icon(remove->center() - QPointF(4.5, 4.5), QSizeF(9, 9));
        ChartIcons::paint(p, icon, QStringLiteral("assets/svg/close.svg"),
            c.m_p.onPriceAlertLineRemoveRequested ? 0xFFFFFFFF : qRgba(255, 255, 255, 115));
    }
    p.restore();
}

// ---- top bar info ----

ChartTopBarInfo::ChartTopBarInfo(QixChartWidget* chart)
    : QWidget(chart)
    , m_chart(chart)
{
    // Only a read-out: the pointer over it belongs to the chart (a trade line's label beside it, the crosshair).
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

ChartTopBarInfo::Texts ChartTopBarInfo::texts() const
{
    const QixChartWidgetParams& p = m_chart->params();
    const QixChartStyle& s = m_chart->effectiveStyle();
    const KLineList& d = p.data;
    std::optional<KLineEntity> candle;
    if (!d.isEmpty()) {
        int index = int(d.size()) - 1;
        if (p.controller && p.controller->crosshairIndex())
            index = *p.controller->crosshairIndex();
        candle = d[std::clamp(index, 0, int(d.size()) - 1)];
    }
    // Bit for bit: a negative zero is written with its sign.
    const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    const TextsMade* made = m_textsMade && m_textsMade->language == s.texts().language()
            && m_textsMade->pricePrecision == s.pricePrecision
            && m_textsMade->hasCandle == candle.has_value()
        ? &*m_textsMade : nullptr;
    TextsMade next;
    next.language = s.texts().language();
    next.pricePrecision = s.pricePrecision;
    next.hasCandle = candle.has_value();
    if (candle) {
        next.open = candle->open;
        next.high = candle->high;
        next.low = candle->low;
        next.close = candle->close;
    }
    Texts& t = next.texts;
    t.color = !candle || candle->close >= candle->open ? s.upColor : s.downColor;
    if (made) {
        t.perpetual = made->texts.perpetual;
        t.openRun = made->texts.openRun;
        t.highRun = made->texts.highRun;
        t.lowRun = made->texts.lowRun;
        t.closeRun = made->texts.closeRun;
        t.closeRunAlone = made->texts.closeRunAlone;
    } else {
        t.perpetual = s.texts().perpetual();
        t.openRun = ' ' + s.translatedLabel("open") + ' ';
        t.highRun = s.translatedLabel("high") + ' ';
        t.lowRun = s.translatedLabel("low") + ' ';
        const QString closeLabel = s.translatedLabel("close");
        t.closeRun = closeLabel + ' ';
        t.closeRunAlone = ' ' + closeLabel + ' ';
    }
    auto value = [&](double v, double was, const QString& wasText) {
        if (!candle)
            return QStringLiteral("--");
        return made && same(v, was) ? wasText : s.formatPrice(v);
    };
    t.open = value(next.open, made ? made->open : 0, made ? made->texts.open : QString());
    t.high = value(next.high, made ? made->high : 0, made ? made->texts.high : QString());
    t.low = value(next.low, made ? made->low : 0, made ? made->texts.low : QString());
    t.close = value(next.close, made ? made->close : 0, made ? made->texts.close : QString());
    if (made && same(next.open, made->open) && same(next.close, made->close)) {
        t.closeWithChange = made->texts.closeWithChange;
        t.closeWithPercent = made->texts.closeWithPercent;
    } else {
        QString change = QStringLiteral("--");
        QString percent = QStringLiteral("--");
        if (candle) {
            const double ch = candle->close - candle->open;
            const double pc = candle->open == 0 ? 0 : ch / candle->open * 100;
            const int d = s.pricePrecision;
            change = ch >= 0 ? '+' + MathUtils::groupedDecimal(d, ch) : MathUtils::groupedDecimal(d, ch);
            percent = (pc >= 0 ? QStringLiteral("+") : QString()) + MathUtils::formatPercent(pc) + '%';
        }
        t.closeWithChange = t.close + " (" + change + ", " + percent + ")";
        t.closeWithPercent = t.close + " (" + percent + ")";
    }
    m_textsMade = std::move(next);
    return m_textsMade->texts;
}

QList<ChartTopBarInfo::Run> ChartTopBarInfo::runs(int compact) const
{
    return runs(compact, texts());
}

QList<ChartTopBarInfo::Run> ChartTopBarInfo::runs(int compact, const Texts& t) const
{
    const QixChartWidgetParams& p = m_chart->params();
    QList<Run> out;
    if (p.showSymbolInfo && !p.symbolName.isEmpty()) {
        out.push_back({p.symbolName, 0xFFFFFFFF, 0});
        if (p.isFutures && compact < 4)
            out.push_back({t.perpetual, 0xFFFFFFFF, 0});
        if (!p.intervalLabel.trimmed().isEmpty() && compact < 4)
            out.push_back({p.intervalLabel.trimmed(), 0xFFFFFFFF, 0});
        for (Run& r : out)
            r.gapAfter = 6;
        out.last().gapAfter = 8;
    }
    if (!p.showOhlc)
        return out;
    const QRgb label = 0xFFB2B2B2;
    if (compact < 3) {
        out.push_back({t.openRun, label, 0});
        out.push_back({t.open, t.color, 6});
        out.push_back({t.highRun, label, 0});
        out.push_back({t.high, t.color, 6});
        out.push_back({t.lowRun, label, 0});
        out.push_back({t.low, t.color, 6});
    }
    out.push_back({compact < 3 ? t.closeRun : t.closeRunAlone, label, 0});
    out.push_back({compact == 0 ? t.closeWithChange : compact == 1 ? t.closeWithPercent : t.close, t.color, 8});
    return out;
}

double ChartTopBarInfo::leftPad() const
{
    const QixChartWidgetParams& p = m_chart->params();
    return p.showSymbolInfo && !p.symbolName.isEmpty() ? 6 : 0;
}

QList<ChartTopBarInfo::Run> ChartTopBarInfo::shownRuns() const
{
    const double room = width() - leftPad();
    // The sum only grows: measuring stops once it is past the room.
    auto fits = [room](const QList<Run>& list) {
        double w = 0;
        for (const Run& r : list) {
            w += ChartText::measure(r.text, 11).width() + (&r == &list.last() ? 0 : r.gapAfter);
            if (w > room)
                return false;
        }
        return w <= room;
    };
    const Texts t = texts();
    QList<Run> list;
    for (int compact = 0; compact <= kMostCompact; ++compact) {
        list = runs(compact, t);
        if (fits(list))
            return list;
    }
    // Still too wide: whole runs from the end go (a label with its value), never a part of a number.
    while (!list.isEmpty() && !fits(list)) {
        list.removeLast();
        if (!list.isEmpty() && list.last().color == 0xFFB2B2B2)
            list.removeLast();
    }
    return list;
}

QString ChartTopBarInfo::symbolText() const
{
    QString out;
    for (const Run& r : shownRuns()) {
        if (r.color != 0xFFFFFFFF)
            break;
        out += (out.isEmpty() ? QString() : QStringLiteral(" ")) + r.text;
    }
    return out;
}

QString ChartTopBarInfo::ohlcText() const
{
    QString out;
    bool inOhlc = false;
    for (const Run& r : shownRuns()) {
        if (r.color != 0xFFFFFFFF)
            inOhlc = true;
        if (inOhlc)
            out += r.text;
    }
    return out.trimmed();
}

QRectF ChartTopBarInfo::plateRect(const QList<Run>& shown) const
{
    if (shown.isEmpty())
        return {};
    const double x = leftPad();
    double end = x;
    for (const Run& r : shown)
        end += ChartText::measure(r.text, 11).width() + r.gapAfter;
    const double h = ChartText::metrics(11).height();
    return QRectF(x - 3, (height() - h) / 2 - 1, end - shown.last().gapAfter - x + 6, h + 2);
}

QRectF ChartTopBarInfo::plateRect() const
{
    return plateRect(shownRuns());
}

QSize ChartTopBarInfo::sizeHint() const
{
    double w = 0;
    for (const Run& r : runs(0))
        w += ChartText::measure(r.text, 11).width() + r.gapAfter;
    return {int(std::ceil(w)), 22};
}

QRegion ChartTopBarInfo::changedRegion(const QList<Run>& before, const QList<Run>& after) const
{
    const std::optional<QRegion> changed = changedTextStrips(before, after, leftPad(), height(), 11,
        [](const Run& a, const Run& b) { return a.text == b.text && a.color == b.color; },
        [](const Run& r) -> const QString& { return r.text; }, [](const Run& r) { return r.gapAfter; });
    return changed ? changed->intersected(rect()) : QRegion(rect());
}

void ChartTopBarInfo::refresh()
{
    QList<Run> shown = shownRuns();
    const QRgb background = m_chart->effectiveStyle().backgroundColor;
    if (shown == m_asked && background == m_askedBackground && size() == m_askedSize)
        return;
    // The bar lies over the plot: only what changed is repainted, with the plot under it.
    const QRegion changed = background == m_askedBackground && size() == m_askedSize
        ? changedRegion(m_asked, shown) : QRegion(rect());
    m_asked = std::move(shown);
    m_askedBackground = background;
    m_askedSize = size();
    update(changed);
}

void ChartTopBarInfo::paintEvent(QPaintEvent*)
{
    const QRgb background = m_chart->effectiveStyle().backgroundColor;
    // What the last refresh found for this size, or the runs now.
    const QList<Run> shown = size() == m_askedSize && background == m_askedBackground ? m_asked : shownRuns();
    const qreal dpr = devicePixelRatioF();
    const QSize px = (QSizeF(size()) * dpr).toSize();
    const bool kept = m_image.size() == px && m_image.devicePixelRatio() == dpr && background == m_imageBackground;
    if (!kept || shown != m_imageRuns) {
        // Runs that keep their places are drawn again alone, where whole device pixels make their strips exact.
        const QRegion changed = kept && dpr == std::floor(dpr) ? changedRegion(m_imageRuns, shown) : QRegion(rect());
        if (!kept) {
            m_image = QImage(px, QImage::Format_ARGB32_Premultiplied);
            m_image.setDevicePixelRatio(dpr);
        }
        const bool onPlate = kept && changed != QRegion(rect());
        if (onPlate) {
            // The plate under the changed runs as it is drawn alone, and over it only the runs that reach them.
            const QImage& plate = plateImage(plateRect(shown), background);
            const int scale = int(dpr);
            for (const QRect& r : changed) {
                const QRect device = QRect(r.topLeft() * scale, r.size() * scale).intersected(m_image.rect());
                for (int y = device.top(); y <= device.bottom(); ++y)
                    std::memcpy(m_image.scanLine(y) + device.left() * 4, plate.constScanLine(y) + device.left() * 4,
                        std::size_t(device.width()) * 4);
            }
        }
        QPainter p(&m_image);
        if (onPlate) {
            p.setClipRegion(changed);
            paintRuns(p, shown, background, &changed);
        } else {
            Painter::clipAndFill(p, changed, Qt::transparent);
            paintRuns(p, shown, background);
        }
        m_imageRuns = shown;
        m_imageBackground = background;
    }
    QPainter p(this);
    p.drawImage(0, 0, m_image);
}

void ChartTopBarInfo::drawPlate(QPainter& p, const QRectF& plate, QRgb bg)
{
    // A plate under the text, so a price mark or a line of the chart beneath never mixes with it.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(qAlpha(bg) == 255 ? QColor::fromRgba(bg) : QColor(0x1E, 0x1E, 0x1E, 0xD9));
    p.drawRoundedRect(plate, 3, 3);
}

const QImage& ChartTopBarInfo::plateImage(const QRectF& plate, QRgb bg)
{
    if (m_plate.size() != m_image.size() || m_plate.devicePixelRatio() != m_image.devicePixelRatio()
        || m_plateRect != plate || m_plateBackground != bg) {
        m_plate = QImage(m_image.size(), QImage::Format_ARGB32_Premultiplied);
        m_plate.setDevicePixelRatio(m_image.devicePixelRatio());
        m_plate.fill(Qt::transparent);
        QPainter p(&m_plate);
        p.setClipRect(rect(), Qt::IntersectClip);
        if (!plate.isEmpty())
            drawPlate(p, plate, bg);
        m_plateRect = plate;
        m_plateBackground = bg;
    }
    return m_plate;
}

void ChartTopBarInfo::paintRuns(QPainter& p, const QList<Run>& shown, QRgb bg, const QRegion* onPlate)
{
    p.setClipRect(rect(), Qt::IntersectClip);
    double x = leftPad();
    const double top = (height() - ChartText::metrics(11).height()) / 2;
    if (!shown.isEmpty() && !onPlate)
        drawPlate(p, plateRect(shown), bg);
    // Glyphs reach past their advances by less than half the line's height (see changedTextStrips).
    const double reach = 2 * std::ceil(ChartText::metrics(11).height() / 2);
    for (const Run& r : shown) {
        const double w = ChartText::measure(r.text, 11).width();
        if (!onPlate || onPlate->intersects(QRectF(x - reach, 0, w + 2 * reach, height()).toAlignedRect()))
            ChartText::draw(p, QPointF(x, top), r.text, QColor::fromRgba(r.color), 11);
        x += w + r.gapAfter;
    }
}

// ---- crosshair action menu ----

CrosshairActionMenu::CrosshairActionMenu(QWidget* layer, QStringList labels, QRgb baseColor,
    std::function<void(QixCrosshairActionType)> onChoose, std::function<void()> onDismiss)
    : QWidget(layer)
    , m_labels(std::move(labels))
    , m_base(baseColor)
    , m_onChoose(std::move(onChoose))
    , m_onDismiss(std::move(onDismiss))
{
    setObjectName(QStringLiteral("crosshair-action-menu"));
    setMouseTracking(true);
    setGeometry(layer->rect());
    show();
    raise();
}

void CrosshairActionMenu::placeMenu(QPoint topLeft)
{
    m_menu = QRect(topLeft, QSize(kWidth, 6 + 3 * 32 + 6));
    update();
}

QRect CrosshairActionMenu::itemRect(int index) const
{
    return QRect(m_menu.left(), m_menu.top() + 6 + index * 32 + 1, m_menu.width(), 30);
}

void CrosshairActionMenu::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(m_menu);
    {
        // Black at 20 %, 2 px down, blurred by 8 px.
        const qreal dpr = devicePixelRatioF();
        const int pad = 3 * 4 + 1;
        QImage shadow(QSize(int(std::ceil((box.width() + 2 * pad) * dpr)), int(std::ceil((box.height() + 2 * pad) * dpr))),
            QImage::Format_ARGB32_Premultiplied);
        shadow.setDevicePixelRatio(dpr);
        shadow.fill(Qt::transparent);
        {
            QPainter sp(&shadow);
            sp.setRenderHint(QPainter::Antialiasing);
            sp.setPen(Qt::NoPen);
            sp.setBrush(QColor(0, 0, 0, 51));
            sp.drawRoundedRect(QRectF(pad, pad, box.width(), box.height()), 8, 8);
        }
        blurImage(shadow, int(std::lround(4 * dpr)));
        p.drawImage(box.topLeft() + QPointF(-pad, 2 - pad), shadow);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0xFF3B3B3B));
    p.drawRoundedRect(box, 8, 8);
    static const char* icons[] = {"assets/svg/alert_bell.svg", "assets/svg/buy.svg", "assets/svg/sell.svg"};
    for (int i = 0; i < m_labels.size() && i < 3; ++i) {
        const QRect r = itemRect(i);
        const double t = std::clamp(m_hot[size_t(i)], 0.0, 1.0);
        if (t > 0)
            p.fillRect(r, withOpacity(m_base, 0.14 * t));
        const QRectF icon(r.left() + 10, r.center().y() - 6 + 0.5, 12, 12);
        const QColor plain = QColor::fromRgba(0xFFB2B2B2), base = QColor::fromRgba(m_base);
        const auto mix = [t](const QColor& a, const QColor& b) {
            return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
        };
        if (t < 1)
            ChartIcons::paint(p, icon, QString::fromLatin1(icons[i]), std::nullopt);
        if (t > 0) {
            p.save();
            p.setOpacity(t);
            ChartIcons::paint(p, icon, QString::fromLatin1(icons[i]), std::optional<QRgb>(m_base));
            p.restore();
        }
        const QFontMetricsF& fm = ChartText::metrics(12);
        const double textLeft = icon.right() + 8;
        const QString text = fm.elidedText(m_labels[i], Qt::ElideRight, r.right() - 10 - textLeft);
        ChartText::draw(p, QPointF(textLeft, r.center().y() - fm.height() / 2 + 0.5), text, mix(plain, base), 12);
    }
}

void CrosshairActionMenu::mouseMoveEvent(QMouseEvent* event)
{
    int hot = -1;
    for (int i = 0; i < 3; ++i)
        if (itemRect(i).contains(event->position().toPoint()))
            hot = i;
    setCursor(hot >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (hot != m_hovered) {
        m_hovered = hot;
        // Each item eases between its plain and hovered look over 100 ms.
        for (int i = 0; i < 3; ++i) {
            auto& anim = m_hotAnimations[size_t(i)];
            const double target = i == hot ? 1.0 : 0.0;
            if (!anim) {
                anim = new QVariantAnimation(this);
                anim->setDuration(100);
                connect(anim, &QVariantAnimation::valueChanged, this, [this, i](const QVariant& v) {
                    m_hot[size_t(i)] = v.toDouble();
                    update();
                });
            }
            if (anim->endValue().isValid() && anim->endValue().toDouble() == target)
                continue;
            anim->stop();
            anim->setStartValue(m_hot[size_t(i)]);
            anim->setEndValue(target);
            anim->start();
        }
    }
}

void CrosshairActionMenu::mousePressEvent(QMouseEvent* event)
{
    m_pressedItem = -1;
    for (int i = 0; i < 3; ++i)
        if (itemRect(i).contains(event->position().toPoint()))
            m_pressedItem = i;
    if (m_pressedItem < 0 && !m_menu.contains(event->position().toPoint()) && m_onDismiss) {
        auto cb = m_onDismiss;
        cb();
    }
}

void CrosshairActionMenu::mouseReleaseEvent(QMouseEvent* event)
{
    const int pressed = m_pressedItem;
    m_pressedItem = -1;
    if (pressed < 0 || !itemRect(pressed).contains(event->position().toPoint()) || !m_onChoose)
        return;
    auto cb = m_onChoose;
    cb(QixCrosshairActionType(pressed));
}

} // namespace qix
