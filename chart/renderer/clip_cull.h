#pragma once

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

private:
    bool m_active = false;
    QList<QRectF> m_rects;
};

} // namespace qix
