#pragma once

#include <cmath>
#include <optional>
#include <utility>

#include <QList>
#include <QPainter>
#include <QRectF>
#include <QRegion>

namespace qix {

// The painter's clip as rectangles, for leaving out what lies wholly outside it: a repaint of a few strips
// then strokes and blends only what reaches them. Without a clip, or under more than a translation, nothing
// is left out.
class ClipCull
{
public:
    explicit ClipCull(const QPainter& canvas)
    {
        if (!canvas.hasClipping() || canvas.transform().type() > QTransform::TxTranslate)
            return;
        const QRegion region = canvas.clipRegion();
        m_active = true;
        for (const QRect& r : region)
            m_rects.push_back(QRectF(r));
    }

    // True when `box`, grown by `margin` for pens and antialiasing, touches no pixel of the clip.
    bool misses(const QRectF& box, double margin = 2) const
    {
        if (!m_active)
            return false;
        const QRectF grown = box.normalized().adjusted(-margin, -margin, margin, margin);
        for (const QRectF& r : m_rects)
            if (grown.left() <= r.right() && grown.right() >= r.left() && grown.top() <= r.bottom()
                && grown.bottom() >= r.top())
                return false;
        return true;
    }

    // The part of a dashed grid line from `from` along one axis, `length` long, that reaches the clip: its start moved
    // on by whole periods of the pattern, so the dashes inside the clip stay where they were. None when it misses.
    std::optional<std::pair<double, double>> dashedSpan(QPointF from, bool horizontal, double length, double period,
        double margin = 2) const
    {
        if (!m_active)
            return std::pair(0.0, length);
        const QRectF line = horizontal ? QRectF(from.x(), from.y(), length, 0) : QRectF(from.x(), from.y(), 0, length);
        const QRectF grown = line.adjusted(-margin, -margin, margin, margin);
        double lo = length, hi = 0;
        for (const QRectF& r : m_rects) {
            if (!(grown.left() <= r.right() && grown.right() >= r.left() && grown.top() <= r.bottom()
                    && grown.bottom() >= r.top()))
                continue;
            const double a = horizontal ? r.left() - from.x() : r.top() - from.y();
            const double b = horizontal ? r.right() - from.x() : r.bottom() - from.y();
            lo = std::min(lo, a - margin);
            hi = std::max(hi, b + margin);
        }
        lo = std::max(0.0, lo);
        hi = std::min(length, hi);
        if (!(lo < hi))
            return std::nullopt;
        return std::pair(period > 0 ? std::floor(lo / period) * period : 0.0, hi);
    }

private:
    bool m_active = false;
    QList<QRectF> m_rects;
};

} // namespace qix
