/*
 * Painting helpers that give widgets a common look: fonts, rounded outlines, hard inner lines and
 * soft outer shadows. The shadow painters take lists of layers and draw them in order, and
 * paintMenuPanel() combines them with a gradient into a complete menu background. The painting
 * functions save and restore the painter's state, so callers keep their own pen, clip and hints.
 */
#include "common/widgets/house_style.h"

#include <algorithm>
#include <cmath>

#include <QLinearGradient>
#include <QPainter>

namespace morvi::house {

QFont font(qreal px, int weight)
{
    QFont f;
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
    // Weights in between fall to the step below: 650 gives DemiBold, 499 gives Normal.
    QFont::Weight w = QFont::Normal;
    if (weight >= 700)
        w = QFont::Bold;
    else if (weight >= 600)
        w = QFont::DemiBold;
    else if (weight >= 500)
        w = QFont::Medium;
    f.setWeight(w);
    return f;
}

QPainterPath roundedPath(const QRectF& r, qreal radius)
{
    QPainterPath path;
    // Held to half the shorter side: a 100 by 20 box with radius 16 gets 10.
    const qreal rr = std::min({radius, r.width() / 2, r.height() / 2});
    path.addRoundedRect(r, rr, rr);
    return path;
}

namespace {
// A rounded box that runs past one edge, cut back to the box.
QPainterPath cutRoundedPath(const QRectF& r, const QRectF& overrun, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(overrun, radius, radius);
    QPainterPath clip;
    clip.addRect(r);
    return path.intersected(clip);
}
} // namespace

// The box is stretched down by the radius, so its lower curves lie below r and the cut leaves
// square corners there.
QPainterPath roundedTopPath(const QRectF& r, qreal radius)
{
    return cutRoundedPath(r, r.adjusted(0, 0, 0, radius), radius);
}

QPainterPath roundedBottomPath(const QRectF& r, qreal radius)
{
    return cutRoundedPath(r, r.adjusted(0, -radius, 0, 0), radius);
}

void paintInsetShadows(QPainter& p, const QRectF& r, qreal radius, const QList<InsetShadow>& shadows)
{
    const QPainterPath outer = roundedPath(r, radius);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipPath(outer);
    for (const InsetShadow& s : shadows) {
        // Moving the hole uncovers a strip on the opposite side: offset (0, -0.49) leaves a 0.49
        // px line along the bottom edge.
        const QRectF innerRect = r.adjusted(s.spread, s.spread, -s.spread, -s.spread).translated(s.offset);
        const QPainterPath ring = outer.subtracted(roundedPath(innerRect, std::max<qreal>(0, radius - s.spread)));
        p.fillPath(ring, s.color);
    }
    p.restore();
}

QList<InsetShadow> edgeLines()
{
    return {{QColor(0, 0, 0, 0x80), QPointF(0, -0.49), 0}, {QColor(255, 255, 255, 0x0C), QPointF(0, 0.49), 0}};
}

void paintBoxShadows(QPainter& p, const QRectF& r, qreal radius, const QList<BoxShadow>& shadows)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (const BoxShadow& s : shadows) {
        const int steps = std::max(1, static_cast<int>(std::ceil(s.blur)));
        const QRectF base = r.adjusted(-s.spread, -s.spread, s.spread, s.spread).translated(s.offset);
        if (s.blur <= 0) {
            p.fillPath(roundedPath(base, radius + s.spread), s.color);
            continue;
        }
        // Layers from the outside in; their alphas add up to the shadow colour in the middle.
        for (int i = steps; i >= 1; --i) {
            // For blur 23 there are 23 layers, growing the box by 11.5 px at first and 0.5 px at
            // last; points further out are covered by fewer layers, which makes the fade.
            const qreal grow = s.blur * i / steps / 2.0;
            QColor c = s.color;
            c.setAlphaF(static_cast<float>(s.color.alphaF() / steps * 1.4));
            p.fillPath(roundedPath(base.adjusted(-grow, -grow, grow, grow), radius + s.spread + grow), c);
        }
    }
    p.restore();
}

QList<BoxShadow> menuShadows()
{
    return {{QColor::fromRgbF(0, 0, 0, 0.09f), QPointF(0, 7.77), 23, 0},
            {QColor::fromRgbF(0, 0, 0, 0.12f), QPointF(0, 3.89), 7.77, 0},
            {QColor::fromRgbF(0, 0, 0, 0.15f), QPointF(0, 1.94), 1.94, 0}};
}

void paintMenuPanel(QPainter& p, const QRectF& r, qreal radius)
{
    // The shadows fill the area under the panel too, so they must come before the gradient that
    // covers them. They reach up to 19.27 px below r (offset 7.77 plus 11.5).
    paintBoxShadows(p, r, radius, menuShadows());
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, argb(kMenuTop));
    g.setColorAt(1, argb(kMenuBottom));
    p.fillPath(roundedPath(r, radius), g);
    p.restore();
    paintInsetShadows(p, r, radius, {{QColor::fromRgbF(1, 1, 1, 0.12f), QPointF(0, 0), 0.49}});
}

} // namespace morvi::house
