/*
 * Keeps a chart's scroll offset, candle width and crosshair consistent while bars arrive and the
 * user pans or zooms, and tells listeners what moved. Scrolling and zooming bump the view
 * revision, the crosshair has two revisions of its own, and some operations also emit changed().
 * State is updated first and listeners are told last, so a slot that reads back sees finished
 * values. updateViewport() should supply a width early: without one resetToEnd() and zoomIn()
 * return at once and latestBarsOffset() uses a fixed fallback. Data refreshes pass through a
 * throttle that ends in the same view bump.
 */
#include "core/qix_chart_controller.h"

#include <algorithm>
#include <cmath>

#include "core/chart_clock.h"
#include "core/drawing_interfaces.h"

namespace qix {

QixChartController::QixChartController(QObject* parent)
    : QObject(parent)
    , m_viewRevision(new QixRevision(this))
    , m_crosshairRevision(new QixRevision(this))
    , m_crosshairIndexRevision(new QixRevision(this))
{
}

QixChartController::~QixChartController() = default;

void QixChartController::notifyListeners()
{
    if (!m_disposed)
        emit changed();
}

void QixChartController::bumpView()
{
    if (!m_disposed)
        m_viewRevision->bump();
}

// Stores the two values without telling anyone, so a caller that needs a repaint or a new
// placement has to ask for it separately.
void QixChartController::updateViewport(int dataLength, double width)
{
    m_dataLength = dataLength;
    m_viewportWidth = width;
}

// Leaves the last n bars to the right of the offset, where n is the share of the width given by
// ratio, counted in bars. With width 800, candle width 8 and ratio 0.8, n is 80, so 500 bars give
// offset 420 and 50 bars give 0.
double QixChartController::latestBarsOffset(int length, double ratio) const
{
    // Without a width the last 10 bars are assumed to fit: 11 bars give offset 1, while 10 or
    // fewer give 0.
    if (!widthKnown())
        return length >= 11 ? length - 10 : 0;
    const double w = m_candleWidth > 0 ? m_candleWidth : 1;
    const double bars = *m_viewportWidth / w * ratio;
    const double n = std::max(2.0, std::round(bars));
    return std::max(0.0, double(length) - std::min(n, double(length)));
}

void QixChartController::setInitialDataLength(int length)
{
    m_dataLength = length;
    m_scrollOffset = latestBarsOffset(length);
    // Assigned rather than or-ed, so a placement made before the width is known counts as not
    // placed.
    m_viewportPlaced = widthKnown();
    bumpView();
    notifyListeners();
}

// Bumps only the view revision; changed() is not emitted, unlike in setInitialDataLength().
void QixChartController::followLatest(int length)
{
    m_dataLength = length;
    if (length > 0) {
        m_scrollOffset = latestBarsOffset(length);
        // An earlier placement stays valid even if the width is unknown now.
        m_viewportPlaced = m_viewportPlaced || widthKnown();
        reanchorCrosshair();
    } else {
        m_scrollOffset = 0;
    }
    bumpView();
}

// Allows two bars of slack. With 100 visible bars out of 500 the largest full-screen offset is
// 400, so 398 and above count as near the end. An unknown width or an empty series also counts as
// near the end.
bool QixChartController::isNearEnd(int length) const
{
    if (!widthKnown() || length <= 0)
        return true;
    const double w = m_candleWidth > 0 ? m_candleWidth : 1;
    const double visible = std::max(1.0, std::round(*m_viewportWidth / w));
    const double maxOffset = std::max(0.0, double(length) - visible);
    // The clamp keeps the threshold at 0 when fewer than two bars lie off screen, where
    // subtracting 2 would make it negative.
    return m_scrollOffset >= std::clamp(maxOffset - 2, 0.0, maxOffset);
}

void QixChartController::resetToEnd(double visibleRatio)
{
    if (!widthKnown() || m_dataLength <= 0)
        return;
    // A ratio outside the open range 0 to 1, NaN included, means the full width.
    const double ratio = visibleRatio > 0 && visibleRatio < 1 ? visibleRatio : 1.0;
    m_scrollOffset = latestBarsOffset(m_dataLength, ratio);
    m_viewportPlaced = true;
    reanchorCrosshair();
    bumpView();
    notifyListeners();
}

void QixChartController::setInitialScrollOffset(double offset)
{
    // Only the lower end is limited, because no bar count is passed in; a later pan or zoom
    // applies the upper limit.
    m_scrollOffset = std::isfinite(offset) ? std::max(0.0, offset) : 0.0;
    m_viewportPlaced = true;
    bumpView();
    notifyListeners();
}

void QixChartController::handleLoadedMore(int count)
{
    if (count <= 0)
        return;
    // When count bars are inserted in front, every old index grows by count, so moving the offset
    // equally keeps the same bars on screen.
    m_scrollOffset += count;
    m_viewportPlaced = true;
    bumpView();
    notifyListeners();
}

// Dragging right by 16 pixels at candle width 8 lowers the offset by 2 and reveals older bars. A
// non-finite dx moves nothing, but the clamp and the notifications still run.
void QixChartController::updatePan(int dataLength, double dx)
{
    if (std::isfinite(dx))
        m_scrollOffset -= dx / m_candleWidth;
    // The upper limit keeps the last two bars in view; for fewer than three bars the offset is
    // held at 0.
    m_scrollOffset = std::clamp(m_scrollOffset, 0.0, std::max(0.0, double(dataLength) - 2));
    m_viewportPlaced = true;
    reanchorCrosshair();
    bumpView();
    notifyListeners();
}

// Changes the candle width around a fixed pixel. With offset 100, width 8 and focalX 400 the pixel
// lies on bar position 150; at width 10 the offset becomes 100 + 50 - 40 = 110, and 110 + 40 is
// 150 again.
void QixChartController::applyScale(int dataLength, double newCandleWidth, double focalX)
{
    const double next = std::clamp(std::isfinite(newCandleWidth) ? newCandleWidth : m_candleWidth, minCandleWidth,
        maxCandleWidth);
    const double old = m_candleWidth;
    m_candleWidth = next;
    if (std::isfinite(focalX))
        m_scrollOffset += focalX / old - focalX / next;
    // Near either end the limit wins over the focal point, so the bar under the pointer can shift
    // there.
    m_scrollOffset = std::clamp(m_scrollOffset, 0.0, std::max(0.0, double(dataLength) - 1));
    m_viewportPlaced = true;
    reanchorCrosshair();
    bumpView();
    notifyListeners();
}

// Skips an unchanged width, whereas setScale() applies the limits and notifies even then.
void QixChartController::updateScale(int dataLength, double newCandleWidth, double focalX)
{
    if (newCandleWidth == m_candleWidth)
        return;
    applyScale(dataLength, newCandleWidth, focalX);
}

void QixChartController::setScale(int dataLength, double newCandleWidth, double focalX)
{
    applyScale(dataLength, newCandleWidth, focalX);
}

void QixChartController::zoomBy(int dataLength, double factor, double focalX)
{
    // Written as a negated comparison so that NaN is rejected along with zero and negative
    // factors.
    if (!(factor > 0) || !std::isfinite(factor))
        return;
    setScale(dataLength, m_candleWidth * factor, focalX);
}

void QixChartController::zoomIn(double factor)
{
    if (!widthKnown() || m_dataLength <= 0)
        return;
    zoomBy(m_dataLength, factor, *m_viewportWidth / 2);
}

void QixChartController::zoomOut(double factor)
{
    // Zooming out is the same multiplication with a factor below 1, as in the default argument.
    zoomIn(factor);
}

void QixChartController::setPriceAxisScale(double scale)
{
    if (!std::isfinite(scale) || scale <= 0)
        return;
    // Clamping precedes the comparison, so pushing further at a limit, such as asking for 10 while
    // at 8, sends no notification.
    const double clamped = std::clamp(scale, minPriceAxisScale, maxPriceAxisScale);
    if (std::fabs(clamped - m_priceAxisScale) < 1e-6)
        return;
    m_priceAxisScale = clamped;
    bumpView();
    notifyListeners();
}

void QixChartController::resetPriceAxisScale()
{
    if (std::fabs(m_priceAxisScale - 1) < 1e-6)
        return;
    m_priceAxisScale = 1;
    bumpView();
    notifyListeners();
}

// Recomputes x from the bar index so the crosshair stays on its bar's centre after a scroll or
// zoom: index 150, offset 100 and width 8 give 50.5 * 8 = 404. The height is kept, or 0 if there
// was no position.
void QixChartController::reanchorCrosshair()
{
    if (!m_crosshairIndex)
        return;
    const double y = m_crosshairPosition ? m_crosshairPosition->y() : 0;
    m_crosshairPosition = QPointF((*m_crosshairIndex - m_scrollOffset + 0.5) * m_candleWidth, y);
}

void QixChartController::showCrosshair(QPointF position, int index, int dataLength)
{
    const std::optional<QPointF> oldPosition = m_crosshairPosition;
    const std::optional<int> oldIndex = m_crosshairIndex;
    m_crosshairPosition = position;
    bool indexChanged = false;
    bool bump = false;
    if (dataLength > 0) {
        // A negative index means the pointer is on no bar; the position is still kept.
        const std::optional<int> next = index < 0 ? std::nullopt : std::optional<int>(index);
        m_crosshairIndex = next;
        indexChanged = oldIndex != next;
        bump = !oldPosition || std::fabs(oldPosition->x() - position.x()) >= 0.01
            || std::fabs(oldPosition->y() - position.y()) >= 0.01 || indexChanged;
    } else {
        m_crosshairIndex = std::nullopt;
        indexChanged = oldIndex.has_value();
        bump = oldPosition != std::optional<QPointF>(position) || indexChanged;
    }
    if (bump)
        m_crosshairRevision->bump();
    if (indexChanged)
        m_crosshairIndexRevision->bump();
}

void QixChartController::hideCrosshair()
{
    if (!m_crosshairIndex && !m_crosshairPosition)
        return;
    const bool hadIndex = m_crosshairIndex.has_value();
    m_crosshairIndex = std::nullopt;
    m_crosshairPosition = std::nullopt;
    m_crosshairRevision->bump();
    if (hadIndex)
        m_crosshairIndexRevision->bump();
}

// Blocking hides the crosshair at once; unblocking does not bring the old one back.
void QixChartController::setCrosshairBlocked(bool blocked)
{
    if (blocked == m_crosshairBlocked)
        return;
    m_crosshairBlocked = blocked;
    if (blocked)
        hideCrosshair();
}

void QixChartController::setContextMenuActionDetails(std::optional<QixCrosshairActionDetails> details,
    std::optional<QPointF> position)
{
    m_contextMenuDetails = std::move(details);
    m_contextMenuPosition = position;
}

void QixChartController::setTool(std::shared_ptr<BaseTool> tool)
{
    m_tool = std::move(tool);
    notifyListeners();
}

// Clearing the pending flag and advancing the generation makes a trailing timer that is still
// running do nothing when it fires.
void QixChartController::acceptRefresh(qint64 nowMicros)
{
    m_lastDataRefreshMicros = nowMicros;
    m_trailingPending = false;
    ++m_refreshGeneration;
}

// At most one trailing refresh is pending, so a burst of requests collapses into one repaint at
// the end of the interval.
void QixChartController::scheduleTrailingRefresh(qint64 nowMicros)
{
    if (m_trailingPending)
        return;
    m_trailingPending = true;
    const quint64 generation = m_refreshGeneration;
    const qint64 dueMicros = m_lastDataRefreshMicros + m_dataRefreshMinInterval.count();
    // Rounds up to whole milliseconds so the timer does not aim before the due time: 149600
    // microseconds left become 150 ms, not 149.
    const qint64 delayMs = std::max<qint64>(0, (dueMicros - nowMicros + 999) / 1000);
    ChartClock::instance().singleShot(delayMs, this, [this, generation] {
        if (!m_trailingPending || generation != m_refreshGeneration || m_disposed)
            return;
        acceptRefresh(ChartClock::instance().epochMicros());
        bumpView();
    });
}

// A forced request skips the wait and restarts the interval. With an interval of 0 every request
// bumps directly and no refresh time is recorded.
void QixChartController::requestDataRefresh(bool force)
{
    const qint64 interval = m_dataRefreshMinInterval.count();
    if (force) {
        acceptRefresh(ChartClock::instance().epochMicros());
    } else if (interval > 0) {
        const qint64 now = ChartClock::instance().epochMicros();
        if (now - m_lastDataRefreshMicros < interval) {
            scheduleTrailingRefresh(now);
            return;
        }
        acceptRefresh(now);
    }
    bumpView();
}

void QixChartController::setDataRefreshMinInterval(std::chrono::microseconds interval)
{
    m_dataRefreshMinInterval = interval.count() < 0 ? std::chrono::microseconds(0) : interval;
}

void QixChartController::dispose()
{
    if (m_disposed)
        return;
    // Set before the revisions are disposed, so that changed() and view bumps are already muted.
    m_disposed = true;
    m_viewRevision->dispose();
    m_crosshairRevision->dispose();
    m_crosshairIndexRevision->dispose();
}

} // namespace qix
