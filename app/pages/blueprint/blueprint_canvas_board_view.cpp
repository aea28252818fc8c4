/*
 * Works out where boards are drawn and what a canvas point or a dragged rectangle meets there.
 * buildVisuals turns the boards into rectangles in board order, the later ones on top, and the hit
 * test and the drop search walk that list from its end. The functions keep no state between calls,
 * so their answers are only as fresh as the visuals passed in.
 */
#include "pages/blueprint/blueprint_canvas_board_view.h"

#include <cctype>
#include <cmath>

#include "pages/blueprint/blueprint_canvas_look.h"

namespace morvi::board_view {

namespace {

constexpr double kCulling = 140;
constexpr double kCorner = 14;
constexpr double kEdge = 8;
constexpr double kTitle = 32;
constexpr QRgb kFallbackColor = 0xFFFF5714;

bool finiteRect(const QRectF& r)
{
    return std::isfinite(r.left()) && std::isfinite(r.top()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

} // namespace

std::vector<Visual> buildVisuals(const std::vector<BlueprintCanvasGroup>& boards, const QHash<QString, QRectF>& nodeRects,
                                 const std::optional<QString>& resizingId, const QHash<QString, double>& resizePreview,
                                 const QRectF& visible)
{
    std::vector<Visual> out;
    const QRectF culling = visible.adjusted(-kCulling, -kCulling, kCulling, kCulling);
    for (const BlueprintCanvasGroup& g : boards) {
        // With no board being resized the optional is empty and equals no id. An empty preview
        // leaves the stored geometry in force.
        const bool previewed = resizingId == g.id && !resizePreview.isEmpty();
        QRectF rect;
        QPointF centre;
        if (const auto frame = g.frameRect()) {
            rect = *frame;
            // For a board with a frame the preview's four values are edge positions; for one
            // without, further down, the same keys hold paddings. A side missing from the preview
            // keeps its stored value.
            if (previewed)
                rect = QRectF(QPointF(resizePreview.value(QStringLiteral("left"), frame->left()),
                                      resizePreview.value(QStringLiteral("top"), frame->top())),
                              QPointF(resizePreview.value(QStringLiteral("right"), frame->right()),
                                      resizePreview.value(QStringLiteral("bottom"), frame->bottom())));
            centre = rect.center();
        } else {
            std::optional<QRectF> members;
            for (const QString& id : g.nodeIds)
                if (const auto it = nodeRects.constFind(id); it != nodeRects.constEnd())
                    members = members ? members->united(*it) : *it;
            // Ids without a card are passed over; a board left with no card at all has no place on
            // the canvas and is not drawn.
            if (!members)
                continue;
            auto padding = [&](const char* side, double stored) {
                return previewed ? resizePreview.value(QLatin1String(side), stored) : stored;
            };
            rect = members->adjusted(-padding("left", g.paddingLeft), -padding("top", g.paddingTop),
                                     padding("right", g.paddingRight), padding("bottom", g.paddingBottom));
            // The centre is taken before the paddings, so uneven paddings do not shift the
            // collapsed block: cards spanning x 0 to 100 with a left padding of 40 collapse to -50
            // to 150, about 50.
            centre = members->center();
        }
        if (g.collapsed) {
            rect = QRectF(centre.x() - 100, centre.y() - 30, 200, 60);
        }
        // A preview dragged past the opposite edge ends here: left 300 and right 280 give a width
        // of -20.
        if (!finiteRect(rect) || !(rect.width() > 0) || !(rect.height() > 0))
            continue;
        const QRectF overlap = rect.intersected(culling);
        if (overlap.width() > 0 && overlap.height() > 0)
            out.push_back({g, rect});
    }
    return out;
}

std::vector<Hotzone> resizeHotzones(const Visual& visual)
{
    if (visual.group.collapsed)
        return {};
    using H = BlueprintCanvasGroupResizeHandle;
    const QRectF r = visual.rect;
    const double w = r.width(), h = r.height();
    // The edge zones fill what the two corners leave: 72 on a board 100 wide, and 0 on one
    // narrower than 28, where only the corners remain.
    const double side = std::max(0.0, w - 2 * kCorner), tall = std::max(0.0, h - 2 * kCorner);
    return {
        {H::topLeft, QRectF(r.left(), r.top(), kCorner, kCorner), Qt::SizeFDiagCursor},
        {H::top, QRectF(r.left() + kCorner, r.top(), side, kEdge), Qt::SizeVerCursor},
        {H::topRight, QRectF(r.right() - kCorner, r.top(), kCorner, kCorner), Qt::SizeBDiagCursor},
        {H::right, QRectF(r.right() - kEdge, r.top() + kCorner, kEdge, tall), Qt::SizeHorCursor},
        {H::bottomRight, QRectF(r.right() - kCorner, r.bottom() - kCorner, kCorner, kCorner), Qt::SizeFDiagCursor},
        {H::bottom, QRectF(r.left() + kCorner, r.bottom() - kEdge, side, kEdge), Qt::SizeVerCursor},
        {H::bottomLeft, QRectF(r.left(), r.bottom() - kCorner, kCorner, kCorner), Qt::SizeBDiagCursor},
        {H::left, QRectF(r.left(), r.top() + kCorner, kEdge, tall), Qt::SizeHorCursor},
    };
}

std::optional<Hotzone> hotzoneAt(QPointF point, const Visual& visual)
{
    const std::vector<Hotzone> zones = resizeHotzones(visual);
    // Zones of a small board overlap, and the last in the list wins: in the middle of a 20 × 20
    // board all four corners meet and bottomLeft is returned.
    for (auto it = zones.rbegin(); it != zones.rend(); ++it) {
        // Inclusive of the far edges: the outermost pixel row of a board belongs to its zones.
        const QRectF& z = it->rect;
        // The size test comes first because an empty zone would still match points lying exactly
        // on its line, the far edges being inclusive.
        if (z.width() > 0 && z.height() > 0 && point.x() >= z.left() && point.x() <= z.right() && point.y() >= z.top()
            && point.y() <= z.bottom())
            return *it;
    }
    return std::nullopt;
}

// The result points into the vector passed in and holds only while that vector is neither changed
// nor destroyed. It is null when no board is hit.
const Visual* hitTest(QPointF point, const std::vector<Visual>& visuals)
{
    for (auto it = visuals.rbegin(); it != visuals.rend(); ++it)
        if (canvas_look::holdsPoint(it->rect, point))
            return &*it;
    return nullptr;
}

std::optional<QString> dropBoardFor(const std::vector<Visual>& visuals, const QRectF& bounds)
{
    std::optional<QString> best;
    double bestArea = 0;
    for (auto it = visuals.rbegin(); it != visuals.rend(); ++it) {
        const QRectF& r = it->rect;
        // The comparisons are strict: a board that merely touches the bounds along an edge is no
        // candidate.
        if (it->group.collapsed || !(r.right() > bounds.left() && bounds.right() > r.left() && r.bottom() > bounds.top() && bounds.bottom() > r.top()))
            continue;
        const double area = (std::min(r.right(), bounds.right()) - std::max(r.left(), bounds.left()))
                            * (std::min(r.bottom(), bounds.bottom()) - std::max(r.top(), bounds.top()));
        if (!best || area >= bestArea) {
            best = it->group.id;
            bestArea = area;
        }
    }
    return best;
}

bool isPointOnTitle(QPointF point, const Visual& visual)
{
    // The right and bottom limits are exclusive here, unlike those of the hot zones. A board lower
    // than 32 is title over its full height.
    const QRectF& r = visual.rect;
    return point.x() >= r.left() && point.x() < r.right() && point.y() >= r.top()
           && point.y() < r.top() + std::min(r.height(), kTitle);
}

bool isPointOnResizeBand(QPointF point, const Visual& visual)
{
    if (visual.group.collapsed)
        return false;
    const QRectF& r = visual.rect;
    // The band lies on both sides of an edge, while the hot zones lie inside the board: with the
    // left edge at 100 it takes x from 92 to 108, so a point at 95 is on the band but in no hot
    // zone. It also runs 14 past each corner.
    const bool alongSides = point.y() >= r.top() - kCorner && point.y() <= r.bottom() + kCorner
                            && (std::abs(point.x() - r.left()) <= kEdge || std::abs(point.x() - r.right()) <= kEdge);
    const bool alongEnds = point.x() >= r.left() - kCorner && point.x() <= r.right() + kCorner
                           && (std::abs(point.y() - r.top()) <= kEdge || std::abs(point.y() - r.bottom()) <= kEdge);
    return alongSides || alongEnds;
}

bool isNodeRectInsideCanvasGroup(const QRectF& boardRect, const QRectF& nodeRect)
{
    // Normalizing first makes the inset shrink a rectangle of negative size too, rather than widen
    // it.
    const QRectF inner = boardRect.normalized().adjusted(6, 6, -6, -6);
    if (!(inner.left() < inner.right()) || !(inner.top() < inner.bottom()))
        return false;
    if (canvas_look::holdsPoint(inner, nodeRect.center()))
        return true;
    const QRectF node = nodeRect.normalized();
    const double w = std::min(node.right(), inner.right()) - std::max(node.left(), inner.left());
    const double h = std::min(node.bottom(), inner.bottom()) - std::max(node.top(), inner.top());
    if (w <= 0 || h <= 0)
        return false;
    const double area = node.width() * node.height();
    return area > 0 && w * h >= 0.6 * area;
}

QColor parseColor(const QString& text)
{
    // Six digits are an opaque colour and eight carry the alpha first: "#336699" becomes FF336699,
    // and "#80336699" is about half transparent. Any other length, empty text included, gives the
    // fallback colour.
    QString t = text.trimmed();
    if (const qsizetype hash = t.indexOf(u'#'); hash >= 0)
        t.remove(hash, 1);
    if (t.size() == 6)
        t.prepend(QStringLiteral("FF"));
    else if (t.size() != 8)
        return QColor::fromRgba(kFallbackColor);
    // toUInt returns 0 for text that is no number, which would be a fully transparent colour, so
    // each character is checked beforehand.
    for (const QChar c : std::as_const(t))
        if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 0x7F)
            return QColor::fromRgba(kFallbackColor);
    return QColor::fromRgba(QRgb(t.toUInt(nullptr, 16)));
}

QString colorToHex(const QColor& color)
{
    // Padding to eight digits keeps the leading zero of a small alpha, as in "#05FF5714", so
    // parseColor reads the same colour back.
    return u'#' + QStringLiteral("%1").arg(color.rgba(), 8, 16, QLatin1Char('0')).toUpper();
}

} // namespace morvi::board_view
