/*
 * Draws the playback strip of the debug window and turns mouse input on it into seeks. The strip
 * has a track row, with ticks and a round thumb, and a row of time labels under it. Bar indexes
 * become pixels through positionOfIndex and positionOfRatio, and pixels become indexes through
 * ratioOfX; both directions rest on trackLeft and trackWidth, so painting and hit testing agree.
 * The playback offset, the hover and the drag state live in the controller, while the widget
 * remembers whether the current press began on the track.
 */
#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>

#include "blueprint_app/debug_replay/debug_replay_values.h"
#include "common/i18n/translation.h"
#include "common/utils/general_utils.h"
#include "core/qix_chart_controller.h"
#include "pages/window/blueprints_debug/blueprints_debug_page.h"

namespace morvi {

namespace {

constexpr QRgb kAccent = 0xFFFF5714;
constexpr QRgb kLine = 0xFF303030;
constexpr QRgb kGrey = 0xFF808080;
constexpr QRgb kBackground = 0xFF262626;
constexpr int kRowHeight = 20;
constexpr int kTrackTop = 6;  // the track row sits under the strip's top line
// At 26, this is also the border for the mouse: a y below it belongs to the track row, the rest to
// the labels.
constexpr int kLabelTop = kTrackTop + kRowHeight;

// Measuring and painting both take this font, so the widths laid out in layoutLabels hold for the
// text drawn later.
QFont labelFont()
{
    QFont f;
    f.setPixelSize(11);
    return f;
}

} // namespace

BluePrintsDebugTimelineRuler::BluePrintsDebugTimelineRuler(BluePrintsDebugController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("debug_timeline_ruler"));
    setFixedHeight(kHeight);
    // Without tracking, move events come only while a button is held, and plain hovering would go
    // unnoticed.
    setMouseTracking(true);
}

// At least 1, so an empty timeline or a missing controller acts like a single bar; seeking and
// dragging need more than 1.
int BluePrintsDebugTimelineRuler::barCount() const
{
    const int n = m_controller ? m_controller->playbackTimelineLength() : 0;
    return n > 0 ? n : 1;
}

// The inset that makes the track begin where the chart's plot does: the price axis width when that
// axis is shown and not aligned right, else 0.
double BluePrintsDebugTimelineRuler::trackLeft() const
{
    if (!m_controller)
        return 0;
    const double w = width();
    // An unset or zero viewport width falls back to the widget's own width.
    const double plot = m_controller->chartController()->viewportWidth().value_or(0);
    const double content = std::clamp(plot > 0 ? plot : w, 0.0, w);
    const auto& style = m_controller->chartStyle.value();
    const double left = style.showPriceAxis && style.priceAxisAlignment != qix::PriceAxisAlignment::right
        ? std::clamp(style.priceAxisWidth, 0.0, w)
        : 0.0;
    return content > 0 ? left : 0.0;
}

// The plot's width, cut so that it ends within the widget. With a widget of 800, a viewport of 760
// and a left axis of 60 the track is min(760, 740) = 740.
double BluePrintsDebugTimelineRuler::trackWidth() const
{
    if (!m_controller)
        return 0;
    const double w = width();
    const double plot = m_controller->chartController()->viewportWidth().value_or(0);
    const double content = std::clamp(plot > 0 ? plot : w, 0.0, w);
    return std::max(0.0, std::min(content, std::max(0.0, w - trackLeft())));
}

// Without any track width the ratio is spread over the whole widget instead.
double BluePrintsDebugTimelineRuler::positionOfRatio(double ratio) const
{
    const double r = std::clamp(ratio, 0.0, 1.0);
    const double tw = trackWidth();
    return tw > 0 ? trackLeft() + tw * r : width() * r;
}

// The inverse of positionOfRatio while the track has a width. An x beyond either end gives 0 or 1,
// so a drag past the edge stays on the first or last bar.
double BluePrintsDebugTimelineRuler::ratioOfX(double x) const
{
    const double tw = trackWidth();
    return tw == 0 ? 0 : std::clamp((x - trackLeft()) / tw, 0.0, 1.0);
}

// The first bar sits at ratio 0 and the last at 1, so n bars span n - 1 steps: index 25 of 101
// bars is at 0.25. A single bar is put at the left end.
double BluePrintsDebugTimelineRuler::positionOfIndex(int index) const
{
    const int n = barCount();
    return positionOfRatio(n >= 2 ? double(index) / double(n - 1) : 0);
}

void BluePrintsDebugTimelineRuler::seekByLocalX(double x)
{
    const int n = barCount();
    if (!m_controller || n <= 1)
        return;
    const double r = ratioOfX(x);
    // The seek goes to the nearest bar while the hover keeps the exact ratio: with 101 bars and a
    // ratio of 0.256 the index is round(25.6) = 26.
    const int index = std::clamp(int(std::round(double(n - 1) * r)), 0, n - 1);
    m_controller->setTimelineHover(r);
    m_controller->seekToPlaybackOffset(index);
}

// One label for each tick, centred on its bar and kept inside the widget. paintEvent draws into
// these rects and mousePressEvent tests clicks against them.
QList<BluePrintsDebugTimelineRuler::Label> BluePrintsDebugTimelineRuler::layoutLabels() const
{
    QList<Label> out;
    if (!m_controller || m_controller->playbackTimeline().empty())
        return out;
    const auto timeline = m_controller->playbackTimeline();
    const double w = width();
    const QFontMetricsF fm(labelFont());
    std::optional<double> previousRight;
    const std::vector<int> ticks = debugTimelineTickIndexes(int(timeline.size()));
    for (std::size_t k = 0; k < ticks.size(); ++k) {
        const int i = ticks[k];
        const qint64 t = timeline[std::size_t(i)];
        const QString s = t > 0 ? GeneralUtils::formatTimestamp(t, QStringLiteral("MM-dd HH:mm")) : QStringLiteral("--");
        const double m = std::min(fm.horizontalAdvance(s) + 24, w);
        const double largest = std::max(0.0, w - m);
        // With w 300 and m 100, a label centred on x = 290 would begin at 240; it is held at 200
        // so that its right edge stays at 300.
        double left = std::clamp(positionOfIndex(i) - m / 2, 0.0, largest);
        // Pushed right to keep 8 free after the one before; at the right end it stops and may overlap it.
        if (previousRight && left < *previousRight + 8)
            left = std::min(largest, *previousRight + 8);
        previousRight = left + m;
        out.push_back(Label{QRectF(left, kLabelTop, m, kRowHeight), i});
    }
    return out;
}

void BluePrintsDebugTimelineRuler::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(kBackground));
    p.fillRect(QRectF(0, 0, width(), 1), QColor::fromRgba(kLine));
    p.fillRect(QRectF(0, height() - 1, width(), 1), QColor::fromRgba(kLine));
    if (!m_controller)
        return;
    const int n = barCount();
    const bool empty = m_controller->playbackTimeline().empty();
    // Clamped because the played part, the tick colour and the thumb all take this as a valid bar
    // index.
    const int c = std::clamp(int(m_controller->currentPlaybackOffset()), 0, std::max(0, n - 1));
    const double tl = trackLeft();
    const double tw = trackWidth();
    p.fillRect(QRectF(tl, kTrackTop + 14, tw, 2), QColor::fromRgba(kLine));
    if (n > 1)
        p.fillRect(QRectF(tl, kTrackTop + 14, std::clamp(positionOfIndex(c) - tl, 0.0, tw), 2), QColor::fromRgba(kAccent));
    const std::vector<int> ticks = empty ? std::vector<int>{0} : debugTimelineTickIndexes(n);
    for (int i : ticks)
        p.fillRect(QRectF(positionOfIndex(i) - 0.5, kTrackTop + 10, 1, 6),
                   QColor::fromRgba(i == c ? kAccent : kLine));
    if (n > 1) {
        // The thumb's box is 12 wide and stays whole within the track; on a track narrower than
        // that both bounds meet at the left edge.
        const double maxLeft = std::clamp(tl + tw - 12, tl, tl + tw);
        const double left = std::clamp(positionOfIndex(c) - 6, tl, maxLeft);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(kBackground), 2));
        p.setBrush(QColor::fromRgba(kAccent));
        // Inset by 1 in its box, since half of the 2 px outline falls outside the circle.
        p.drawEllipse(QRectF(left + 1, kTrackTop + 9 + 1, 10, 10));
    }
    p.setFont(labelFont());
    if (empty) {
        p.setPen(QColor::fromRgba(kGrey));
        p.drawText(QRectF(0, kLabelTop, width(), kRowHeight), Qt::AlignCenter, lookUpText(QStringLiteral("no_timeline_data")));
        return;
    }
    const auto timeline = m_controller->playbackTimeline();
    for (const Label& l : layoutLabels()) {
        const bool current = l.index == c;
        const qint64 t = timeline[std::size_t(l.index)];
        const QString s = t > 0 ? GeneralUtils::formatTimestamp(t, QStringLiteral("MM-dd HH:mm")) : QStringLiteral("--");
        // Bottom-aligned: the tick, 2 px, then the text on the row's bottom edge.
        const QFontMetricsF fm(labelFont());
        const double textTop = l.rect.bottom() - fm.height();
        p.fillRect(QRectF(l.rect.center().x() - 0.5, textTop - 2 - 5, 1, 5), QColor::fromRgba(current ? kAccent : kLine));
        p.setPen(QColor::fromRgba(current ? kAccent : kGrey));
        const QRectF textRect(l.rect.left(), textTop, l.rect.width(), fm.height());
        p.drawText(textRect, Qt::AlignHCenter | Qt::AlignBottom, fm.elidedText(s, Qt::ElideRight, l.rect.width()));
    }
}

// A press on the track starts a drag and seeks at once; a press on a label seeks to its bar
// without a drag.
void BluePrintsDebugTimelineRuler::mousePressEvent(QMouseEvent* e)
{
    if (!m_controller || e->button() != Qt::LeftButton)
        return;
    const QPointF pos = e->position();
    if (pos.y() < kLabelTop) {
        // Set even for a single bar, so the moves of this press are swallowed and not taken for
        // hovering.
        m_pressedOnTrack = true;
        if (barCount() > 1) {
            m_controller->startTimelineDrag();
            seekByLocalX(pos.x());
        }
        return;
    }
    m_pressedOnTrack = false;
    // Where labels overlap at the right end, the earlier one takes the click.
    for (const Label& l : layoutLabels())
        if (l.rect.contains(pos)) {
            m_controller->seekToPlaybackOffset(l.index);
            return;
        }
}

void BluePrintsDebugTimelineRuler::mouseMoveEvent(QMouseEvent* e)
{
    if (!m_controller)
        return;
    const QPointF pos = e->position();
    // While the press is held the y position no longer matters, so a drag goes on when the pointer
    // slips off the row.
    if (m_pressedOnTrack && (e->buttons() & Qt::LeftButton)) {
        if (barCount() > 1)
            seekByLocalX(pos.x());
        return;
    }
    // The hover belongs to the track row: leaving it for the labels clears it.
    if (pos.y() < kLabelTop) {
        if (barCount() > 1)
            m_controller->setTimelineHover(ratioOfX(pos.x()));
    } else if (m_controller->isTimelineHovering() && !m_controller->isTimelineDragging()) {
        m_controller->setTimelineHover(std::nullopt);
    }
}

// Also reached after a press on a label, where no drag was started.
void BluePrintsDebugTimelineRuler::mouseReleaseEvent(QMouseEvent*)
{
    m_pressedOnTrack = false;
    if (m_controller)
        m_controller->endTimelineDrag();
}

// A drag keeps its hover when the pointer goes outside the widget.
void BluePrintsDebugTimelineRuler::leaveEvent(QEvent*)
{
    if (m_controller && !m_controller->isTimelineDragging())
        m_controller->setTimelineHover(std::nullopt);
}

} // namespace morvi
