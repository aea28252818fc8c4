/*
 * Paints the canvas's boards, wires and cards from plain look structs, and does the geometry that
 * goes with them: the curve of a wire, its dashes, the boxes its stroke can touch and the merging
 * of regions. The painters keep no state between calls, so a picture follows from the look, the
 * phase and the painter handed in. Each works in canvas units and leaves zoom and offset to the
 * painter's transform. A wire's curve is built first, then stroked by the line painter, which
 * hands dashed wires on to the dash walker with the pen already set. The one thing remembered
 * between calls is the lookup of inline parameter keys.
 */
#include "pages/blueprint/blueprint_canvas_look.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QFontMetricsF>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>

#include "common/i18n/translation.h"
#include "pages/blueprint/blueprint_card_icons.h"

namespace morvi {

namespace canvas_look {

QColor categoryColor(BlueprintNodeCategory c)
{
    // There is no default label, so a compiler that checks switches over enums can point out a
    // category added without a colour. The return after the switch serves values outside the
    // enumerators.
    switch (c) {
    case BlueprintNodeCategory::market: return QColor::fromRgba(0xFFFF5714);
    case BlueprintNodeCategory::indicator: return QColor::fromRgba(0xFF8085FF);
    case BlueprintNodeCategory::chart: return QColor::fromRgba(0xFF0DE7F6);
    case BlueprintNodeCategory::signal: return QColor::fromRgba(0xFF2E2E2E);
    case BlueprintNodeCategory::logic: return QColor::fromRgba(0xFF32A5E4);
    case BlueprintNodeCategory::risk: return QColor::fromRgba(0xFFED201D);
    case BlueprintNodeCategory::order: return QColor::fromRgba(0xFF5ECC89);
    case BlueprintNodeCategory::function: return QColor::fromRgba(0xFF5ECC89);
    case BlueprintNodeCategory::tool: return QColor::fromRgba(0xFFCA3BB7);
    case BlueprintNodeCategory::state: return QColor::fromRgba(0xFFD900FF);
    case BlueprintNodeCategory::event: return QColor::fromRgba(0xFFFEBC2E);
    }
    return QColor::fromRgba(0xFFFF5714);
}

// The states are ranked: a compile error hides dimming, and dimming hides the highlight, so a wire
// with several flags set shows just the first. Pen and brush stay changed on return, as there is
// no save and restore here.
void paintLine(QPainter& p, const LineLook& line, const QPainterPath& path, double phase)
{
    QColor color;
    double width = 1.4;
    const QColor base = QColor::fromRgba(line.color);
    if (line.compileError) {
        color = withAlpha(QColor::fromRgba(0xFFED201D), line.pulseOn ? 0.98 : 0.18);
        // 3 is the widest pen a wire gets; wireReach widens its boxes by a fixed amount that has
        // to cover half of it.
        width = line.pulseOn ? (line.highlighted ? 3 : 2.4) : 1.8;
    } else if (line.dimmed) {
        color = withAlpha(base, 0.22);
    } else if (line.highlighted) {
        color = withAlpha(base, 0.95);
        width = 2.2;
    } else {
        color = withAlpha(base, 0.72);
    }
    // Set before the dashed branch, because drawBlueprintDashedPath takes its colour and width
    // from the painter's current pen.
    p.setPen(QPen(color, width));
    p.setBrush(Qt::NoBrush);
    if (line.dashed) {
        drawBlueprintDashedPath(p, path, phase);
        return;
    }
    // Stroked from a path of its own: a stroke fills a shared path's caches, and bands of the view are drawn on
    // several threads at once.
    QPainterPath own;
    own.addPath(path);
    p.drawPath(own);
}

// Painted from the bottom up: shadow, body, title bar, then the row of texts. Font, pen and
// opacity changes are undone by the restore at the end.
void paintBoard(QPainter& p, const BoardLook& b)
{
    const QColor base = QColor::fromRgba(b.color);
    auto tint = [&](double alpha) {
        QColor c = base;
        c.setAlphaF(float(alpha));
        return c;
    };
    constexpr double radius = 5;
    constexpr double bar = 32;
    p.save();
    // This replaces the painter's opacity, while paintCard multiplies into it; an opacity set by
    // the caller has no effect on a board.
    p.setOpacity(b.faded ? 0.22 : 1);
    // The shadow: rings widening to half the blur, fading out.
    const double blur = b.emphasised ? 18 : 10;
    const double shadow = b.emphasised ? 0.12 : 0.05;
    constexpr int rings = 4;
    p.setPen(Qt::NoPen);
    // Each ring is a whole filled rectangle, so they pile up towards the board. With a blur of 10
    // they reach 5, 3.75, 2.5 and 1.25 out at an alpha of 0.0125 each, which adds up to about 0.05
    // next to the edge.
    for (int i = rings; i >= 1; --i) {
        const double grow = blur / 2 * i / rings;
        p.setBrush(tint(shadow / rings));
        p.drawRoundedRect(b.rect.adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
    }
    p.setBrush(tint(b.emphasised ? 0.14 : 0.08));
    p.setPen(QPen(tint(b.emphasised ? 0.88 : 0.42), b.emphasised ? 1.6 : 1.0));
    p.drawRoundedRect(b.rect, radius, radius);
    // Also worked out for a collapsed board, which paints no title bar but still centres its dot
    // and title in this strip. The height is capped so that the strip never runs out of a board
    // lower than 32.
    const QRectF head(b.rect.left(), b.rect.top(), b.rect.width(), std::min(bar, b.rect.height()));
    if (!b.collapsed) {
        // The title bar: rounded at the top, a colour gradient under a white sheen, a line below.
        QPainterPath top;
        // A rectangle rounded at all four corners, united with a square one that starts a radius
        // lower: the square one fills the bottom corners and leaves the top two round.
        top.addRoundedRect(head, radius, radius);
        QPainterPath square;
        square.addRect(head.adjusted(0, radius, 0, 0));
        top = top.united(square);
        QLinearGradient fill(head.topLeft(), head.bottomLeft());
        fill.setColorAt(0, tint(0.4));
        fill.setColorAt(1, tint(0.2));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawPath(top);
        QLinearGradient sheen(head.topLeft(), head.bottomLeft());
        sheen.setColorAt(0, QColor(255, 255, 255, 0x1A));
        sheen.setColorAt(1, QColor(255, 255, 255, 0));
        p.setBrush(sheen);
        p.drawPath(top);
        p.setPen(QPen(tint(b.emphasised ? 0.48 : 0.28), 1));
        p.drawLine(QPointF(head.left(), head.bottom()), QPointF(head.right(), head.bottom()));
    }
    // The row: a dot, the title, the composite label.
    const double dot = b.collapsed ? 9 : 8;
    double x = head.left() + 12;
    const double right = head.right() - 12;
    p.setPen(Qt::NoPen);
    p.setBrush(base);
    p.drawEllipse(QRectF(x, head.center().y() - dot / 2, dot, dot));
    x += dot + 8;
    QFont f = p.font();
    f.setPixelSize(10);
    f.setWeight(QFont::Normal);
    const QFontMetricsF small(f);
    double tagWidth = 0;
    if (!b.tag.isEmpty()) {
        // The tag takes at most half of the room left after the dot. On an open board 200 wide the
        // row runs from 28 to 188, so the tag gets up to 80 of 160 and the title keeps 80 less the
        // gap of 8, which is 72. The lower bound of 0 covers boards too narrow for any text.
        tagWidth = std::min(small.horizontalAdvance(b.tag), std::max(0.0, (right - x) / 2));
        p.setFont(f);
        p.setPen(QColor::fromRgba(0xFF808080));
        p.drawText(QRectF(right - tagWidth, head.top(), tagWidth, head.height()), Qt::AlignRight | Qt::AlignVCenter,
                   small.elidedText(b.tag, Qt::ElideRight, tagWidth));
        tagWidth += 8;
    }
    QFont title = f;
    title.setPixelSize(11);
    p.setFont(title);
    p.setPen(Qt::white);
    const double titleWidth = std::max(0.0, right - tagWidth - x);
    p.drawText(QRectF(x, head.top(), titleWidth, head.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(title).elidedText(b.title, Qt::ElideRight, titleWidth));
    if (b.collapsed) {
        p.setFont(f);
        p.setPen(QColor::fromRgba(0xFF808080));
        const QRectF line(b.rect.left() + 12, head.bottom() + 4, std::max(0.0, b.rect.width() - 24), small.height());
        p.drawText(line, Qt::AlignLeft | Qt::AlignTop, small.elidedText(b.count, Qt::ElideRight, line.width()));
    }
    p.restore();
}

namespace {

// A port's dot: 10 across, a ring 1.4 wide in its colour, filled with it when it takes or gives the wire drawn.
void paintPortDot(QPainter& p, const PortLook& port)
{
    const QColor color = QColor::fromRgba(port.dot);
    p.setPen(QPen(color, 1.4));
    p.setBrush(port.filled ? QBrush(color) : QBrush(Qt::NoBrush));
    // The pen straddles the outline, so a radius of 4.3 plus half of 1.4 gives 5, the 10 across.
    p.drawEllipse(port.anchor, 4.3, 4.3);
}

} // namespace

// The glow, body, title bar and border are painted on every call and left to the painter's clip;
// only the icon, the texts and the port rows are tested against the visible rectangle. A null
// rectangle shows everything.
void paintCard(QPainter& p, const CardLook& c, const QRectF& visible)
{
    // A row's dot, text and field, with their antialiased edges.
    const auto shows = [&](const QRectF& part) { return visible.isNull() || part.adjusted(-2, -2, 2, 2).intersects(visible); };
    const QRectF r = c.rect;
    QFont title = p.font();
    title.setPixelSize(12);
    title.setWeight(QFont::DemiBold);
    QFont small = p.font();
    small.setPixelSize(10);
    small.setBold(false);
    QFont noteFont = small;
    noteFont.setPixelSize(11);
    p.save();
    // Multiplied, so that a card painted under an already faded painter stays faded.
    p.setOpacity(p.opacity() * c.opacity);
    if (c.compileError && c.pulseOn) {
        // The glow: rings out to the spread and half the blur, fading outwards.
        constexpr double spread = 1;
        constexpr double blur = 8;
        constexpr int rings = 4;
        p.setPen(Qt::NoPen);
        for (int i = rings; i >= 1; --i) {
            // The rings reach 5, 4, 3 and 2 units out. The margins used when a dragged card is cut
            // out as a sprite have to cover the outermost one, or the glow is cropped.
            const double grow = spread + blur / 2 * i / rings;
            p.setBrush(withAlpha(QColor::fromRgba(kError), 0.45 / rings));
            p.drawRoundedRect(r.adjusted(-grow, -grow, grow, grow), 8 + grow, 8 + grow);
        }
    }
    // The body: black at half opacity, corners of 8. The border by state.
    QColor border = c.selected ? withAlpha(QColor::fromRgba(kAccent), 0.8) : QColor(Qt::black);
    double borderWidth = 1.5;
    // An error overrides the selection's border. The width is the same in both pulse phases, so
    // only the strength of the red changes.
    if (c.compileError) {
        border = withAlpha(QColor::fromRgba(kError), c.pulseOn ? 1 : 0.35);
        borderWidth = 1.9;
    }
    constexpr double radius = 8;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kCardBody));
    p.drawRoundedRect(r, radius, radius);
    // The title bar, its top corners rounded: the category's colour fading from the top-left to the bottom-right
    // corner, a white sheen over its top 24 and a black line along its bottom.
    const QRectF bar(r.left(), r.top(), r.width(), c.titleHeight);
    QPainterPath head;
    head.addRoundedRect(bar, radius, radius);
    QPainterPath lower;
    lower.addRect(bar.adjusted(0, radius, 0, 0));
    head = head.united(lower);
    QLinearGradient gradient(bar.topLeft(), bar.bottomRight());
    gradient.setColorAt(0, withAlpha(QColor::fromRgba(c.head), 0x80 / 255.0));
    gradient.setColorAt(1, withAlpha(QColor::fromRgba(c.head), 0));
    p.fillPath(head, gradient);
    QLinearGradient sheen(bar.topLeft(), QPointF(bar.left(), bar.top() + 24));
    sheen.setColorAt(0, QColor(255, 255, 255, 0x33));
    sheen.setColorAt(1, QColor(255, 255, 255, 0));
    QPainterPath sheenPath;
    // All four corners are rounded here, but the sheen has faded to nothing at its lower edge, so
    // the bottom two don't show.
    sheenPath.addRoundedRect(QRectF(bar.left(), bar.top(), bar.width(), 24), radius, radius);
    p.fillPath(sheenPath, sheen);
    p.fillRect(QRectF(bar.left(), bar.bottom() - 1.5, bar.width(), 1.5), Qt::black);
    // In canvas units: the border zooms with the card.
    p.setPen(QPen(border, borderWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, radius, radius);
    // Title and note each on one line, cut with an ellipsis; the title over a soft shadow.
    const double textWidth = r.width() - 20;
    // Without a note the line is 20 high and starts at 9, with its middle at 19, about that of the
    // 36-high bar. With a note it is 18 high and ends at 27, just above the note's line at 29.
    QRectF titleLine(r.left() + 10, r.top() + 9, textWidth, c.titleHeight > kTitle ? 18 : kTitle - 16);
    if (!c.icon.isEmpty()) {
        // 12 across, a gap of 6 before the title.
        if (shows(titleLine))
            paintBlueprintCardIcon(p, c.icon, QRectF(titleLine.left(), titleLine.center().y() - 6, 12, 12));
        // Moved even when the icon was skipped as out of sight, so a partial repaint puts the
        // title exactly where a full one does.
        titleLine.setLeft(titleLine.left() + 18);
    }
    if (shows(titleLine)) {
        p.setFont(title);
        const QString text = QFontMetricsF(title).elidedText(c.title, Qt::ElideRight, titleLine.width());
        // Black at 0.4, one down, softened over about 2: the copy in the middle and four around it.
        const struct
        {
            QPointF at;
            int alpha;
        } shadow[] = {{{0, 1}, 41}, {{-1, 1}, 15}, {{1, 1}, 15}, {{0, 0}, 15}, {{0, 2}, 15}};
        // The alphas add up to 41 + 4 * 15 = 101, close to 0.4 * 255 = 102. The shadow goes first,
        // so the white text lies on top of it.
        for (const auto& s : shadow) {
            p.setPen(QColor(0, 0, 0, s.alpha));
            p.drawText(titleLine.translated(s.at), Qt::AlignVCenter | Qt::AlignLeft, text);
        }
        p.setPen(Qt::white);
        p.drawText(titleLine, Qt::AlignVCenter | Qt::AlignLeft, text);
    }
    if (c.titleHeight > kTitle && shows(QRectF(r.left() + 10, r.top() + 29, textWidth, 16))) {
        p.setFont(noteFont);
        p.setPen(QColor(255, 255, 255, 219));
        p.drawText(QRectF(r.left() + 10, r.top() + 29, textWidth, 16), Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetricsF(noteFont).elidedText(c.note, Qt::ElideRight, textWidth));
    }
    p.setFont(small);
    const QFontMetrics metrics(small);
    // A row stands or falls as a whole: dot, label and field are all skipped when this strip is
    // out of sight. Whatever a port paints therefore has to stay within 11 units above and below
    // its anchor.
    const auto row = [&](const PortLook& port) { return QRectF(r.left(), port.anchor.y() - 11, r.width(), 22); };
    for (const PortLook& port : c.inputs) {
        if (!shows(row(port)))
            continue;
        paintPortDot(p, port);
        p.setPen(port.highlighted ? QColor(Qt::white) : QColor::fromRgba(0xFFB2B2B2));
        // The label starts 9 from the anchor, clear of the dot's outer radius of 5.
        p.drawText(QRectF(port.anchor.x() + 9, port.anchor.y() - 10, port.labelWidth, 20), Qt::AlignVCenter | Qt::AlignLeft,
                   metrics.elidedText(port.label, Qt::ElideRight, int(port.labelWidth)));
        if (port.field) {
            const QRectF box = *port.field;
            p.setPen(QPen(QColor(255, 255, 255, 56), 0.7));
            p.setBrush(QColor(0, 0, 0, 64));
            p.drawRoundedRect(box, 3, 3);
            QFont f = small;
            f.setPixelSize(10);
            p.setFont(f);
            p.setPen(Qt::white);
            p.drawText(box.adjusted(3, 0, -3, 0), Qt::AlignCenter, QFontMetrics(f).elidedText(port.fieldText, Qt::ElideRight, int(box.width() - 6)));
            // The label font is put back for the next port, as the loop sets it just once, before
            // the first.
            p.setFont(small);
        }
    }
    for (const PortLook& port : c.outputs) {
        if (!shows(row(port)))
            continue;
        paintPortDot(p, port);
        p.setPen(port.highlighted ? QColor(Qt::white) : QColor::fromRgba(0xFFB2B2B2));
        // The mirror of an input: the label's box ends 9 to the left of the anchor and the text is
        // aligned to that end.
        p.drawText(QRectF(port.anchor.x() - 9 - port.labelWidth, port.anchor.y() - 10, port.labelWidth, 20), Qt::AlignVCenter | Qt::AlignRight,
                   metrics.elidedText(port.label, Qt::ElideRight, int(port.labelWidth)));
    }
    p.restore();
}

// An input without a parameter is remembered as an empty optional, so it too is looked up just
// once. The reference points into a hash that later calls may grow and move, so use or copy it
// before asking for another key. The hash has no lock, so calls must not overlap on several
// threads.
const std::optional<QString>& inlineParamKey(const QString& schemaId, const QString& inputKey)
{
    static QHash<QString, QHash<QString, std::optional<QString>>> known;
    auto& bySchema = known[schemaId];
    auto it = bySchema.find(inputKey);
    if (it == bySchema.end())
        it = bySchema.insert(inputKey, BlueprintController::inlineConstParamKeyForInput(inputKey, schemaId));
    return *it;
}

// The parts are taken by value and serve as working space, with the result gathering in the first.
// For five parts, step 1 joins 0+1 and 2+3, step 2 joins 0+2, and step 4 joins 0+4; a part without
// a partner just waits for a later step.
QRegion unitedRects(std::vector<QRegion> parts)
{
    if (parts.empty())
        return {};
    for (std::size_t step = 1; step < parts.size(); step *= 2)
        for (std::size_t i = 0; i + step < parts.size(); i += 2 * step)
            parts[i] = parts[i].united(parts[i + step]);
    return std::move(parts.front());
}

std::vector<QRectF> wireReach(const QPainterPath& path)
{
    // Half of the widest pen in paintLine is 1.5; the rest leaves a unit for the antialiased edge.
    // A wider pen there needs a larger value here, or moving wires leave traces outside the
    // repainted area.
    constexpr double out = 2.5;
    std::vector<QRectF> boxes;
    const auto lerp = [](QPointF a, QPointF b, double t) { return a + (b - a) * t; };
    // The control points of the stretch [u, w] of a cubic: its blossom at (u,u,u), (u,u,w), (u,w,w), (w,w,w).
    const auto blossom = [&](const QPointF* c, double a, double b, double d) {
        const QPointF p0 = lerp(c[0], c[1], a), p1 = lerp(c[1], c[2], a), p2 = lerp(c[2], c[3], a);
        return lerp(lerp(p0, p1, b), lerp(p1, p2, b), d);
    };
    QPointF last;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        // A path stores a cubic as three elements: the first control point, the second one and the
        // end. The check on the count keeps the reads inside the path, and the index then skips
        // the two extra elements.
        if (e.type == QPainterPath::CurveToElement && i + 2 < path.elementCount()) {
            const QPointF c[4] = {last, e, path.elementAt(i + 1), path.elementAt(i + 2)};
            constexpr int quarters = 4;
            for (int k = 0; k < quarters; ++k) {
                const double u = double(k) / quarters;
                const double w = double(k + 1) / quarters;
                const QPointF q[4] = {blossom(c, u, u, u), blossom(c, u, u, w), blossom(c, u, w, w), blossom(c, w, w, w)};
                const double left = std::min({q[0].x(), q[1].x(), q[2].x(), q[3].x()});
                const double right = std::max({q[0].x(), q[1].x(), q[2].x(), q[3].x()});
                const double top = std::min({q[0].y(), q[1].y(), q[2].y(), q[3].y()});
                const double bottom = std::max({q[0].y(), q[1].y(), q[2].y(), q[3].y()});
                boxes.emplace_back(QPointF(left - out, top - out), QPointF(right + out, bottom + out));
            }
            last = c[3];
            i += 2;
        } else {
            if (e.type == QPainterPath::LineToElement)
                boxes.push_back(QRectF(last, QPointF(e)).normalized().adjusted(-out, -out, out, out));
            // A move only sets the current point and adds no box, so the jump between two subpaths
            // isn't covered.
            last = e;
        }
    }
    return boxes;
}

} // namespace canvas_look

QPainterPath buildBlueprintConnectionPath(QPointF from, QPointF to)
{
    constexpr double gap = 13;
    const QPointF s(from.x() + gap, from.y());
    const QPointF e(to.x() - gap, to.y());
    // Measured between the points 13 away from each anchor, so a target less than 26 to the right
    // of its source already counts as lying behind it.
    const double dx = e.x() - s.x();
    const double dy = e.y() - s.y();
    QPainterPath path(s);
    if (dx >= 0) {
        // The pull of both control points grows with the distance. For dx = 40 and dy = 100 it is
        // the larger of 26 and 38, so 38; for dx = 200 and dy = 0 it would be 82 and is held at
        // 72.
        const double k = canvas_look::clampTo(std::max(dx * 0.35 + 12, std::abs(dy) * 0.16 + 22), 22, 72);
        path.cubicTo(QPointF(s.x() + k, s.y()), QPointF(e.x() - k, e.y()), e);
        return path;
    }
    // The way back is two cubics that meet halfway. On both sides of the meeting point the control
    // points lie along the same direction, (dx / 2 - h, sign * c), so there is no kink. With dx =
    // -100 and dy = 100, h is 34 and c is 36, which gives (-84, 36). Changing one control point
    // means changing its counterpart.
    const QPointF m((s.x() + e.x()) / 2, s.y() + dy / 2);
    if (dy != 0) {
        const double h = canvas_look::clampTo(std::abs(dx) * 0.16 + 18, 18, 48);
        const double c = canvas_look::clampTo(std::abs(dy) * 0.2 + 16, 16, 44);
        const double sign = dy > 0 ? 1 : -1;
        path.cubicTo(QPointF(s.x() + h, s.y()), QPointF(s.x() + h, m.y() - sign * c), m);
        path.cubicTo(QPointF(e.x() - h, m.y() + sign * c), QPointF(e.x() - h, e.y()), e);
        return path;
    }
    // Reached only with dx < 0 and dy == 0, so all points share one y: the wire runs level to the
    // right as far as g and then back to the target. For dx = -100, u is 72 and g lies 72 to the
    // right of the start. Such a path has bounds without height, which callers must widen before
    // testing them for intersection.
    const double u = canvas_look::clampTo(std::abs(dx) * 0.26 + 46, 46, 108);
    const double g = std::max(s.x(), e.x()) + u;
    const double v = canvas_look::clampTo(std::abs(dy) * 0.12 + 26, 26, 68);
    const double w = canvas_look::clampTo(std::abs(dx) * 0.18 + 24, 24, 66);
    path.cubicTo(QPointF(s.x() + v, s.y()), QPointF(g, s.y()), QPointF(g, m.y()));
    path.cubicTo(QPointF(g - 0.55 * u, e.y()), QPointF(e.x() - w, e.y()), e);
    return path;
}

void drawBlueprintDashedPath(QPainter& p, const QPainterPath& path, double phase)
{
    constexpr double dash = 7;
    constexpr double period = 12;
    if (path.elementCount() < 2)
        return;
    // fmod keeps the sign of the phase, so a negative result is moved up by one period. A phase of
    // -3 gives 9 and puts a dash at 3 to 10: a falling phase moves the dashes towards the path's
    // end.
    double m = std::isfinite(phase) ? std::fmod(phase, period) : 0;
    if (m < 0)
        m += period;
    // One walk along the flattened curve: each dash is the stretch [k * period - m, k * period - m + dash).
    std::vector<QLineF> pieces;
    // The distance walked so far, carried over from segment to segment and from one subpath to the
    // next, so the pattern doesn't start afresh at each bend.
    double at = 0;
    for (const QPolygonF& poly : path.toSubpathPolygons()) {
        for (qsizetype i = 1; i < poly.size(); ++i) {
            const QLineF segment(poly[i - 1], poly[i]);
            const double length = segment.length();
            // Written as a negation so that NaN is skipped too; the length is a divisor below.
            if (!(length > 0) || !std::isfinite(length))
                continue;
            const double start = at;
            const double end = at + length;
            // The first dash that may reach into this segment.
            double d = std::floor((start + m) / period) * period - m;
            // A segment from 10 to 30 with m = 0 starts at the dash 0 to 7, which ends before it
            // and adds nothing, then takes 12 to 19 and 24 to 30. The last unit of that dash, 30
            // to 31, comes from the next segment.
            for (; d < end; d += period) {
                const double a = std::max(d, start);
                const double b = std::min(d + dash, end);
                if (a < b)
                    pieces.emplace_back(segment.pointAt((a - start) / length), segment.pointAt((b - start) / length));
            }
            at = end;
        }
    }
    if (pieces.empty())
        return;
    QPen pen = p.pen();
    // Other caps would lengthen each dash by half the pen's width at both ends: at a width of 3
    // the gap of 5 would shrink to 2.
    pen.setCapStyle(Qt::FlatCap);
    p.save();
    p.setPen(pen);
    p.drawLines(pieces.data(), int(pieces.size()));
    p.restore();
}

} // namespace morvi
