/*
 * Paints the visual nodes of a scene with a QPainter, one render layer at a time. paintLayer takes
 * the sorted nodes from the visual controller and passes them to paintNode, which finds the pane
 * rectangle, clips to it and picks a painter by node kind. The painters, except the background
 * one, first resolve a value scale for the pane; they then map bars to x and values to y through
 * shared helpers and draw what touches the visible range. All of them read the candles, bounds and
 * visible range from m_in, so those inputs have to describe the same frame.
 */
#include "visuals/qix_visual_renderer.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <QDebug>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QHash>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>
#include <QPainterPathStroker>

#include "core/chart_coordinate_mapper.h"
#include "core/qix_chart_controller.h"
#include "kline_style/kline_renderer.h"
#include "renderer/chart_text.h"
#include "visuals/qix_visual_controller.h"

namespace qix {

namespace {

// These accessors return references into the item. The std::function they are passed as also
// returns a reference, so an accessor returning by value would leave it pointing at a dead
// temporary.
const QixVisualAnchor& textShapeAnchor(const QixVisualTextShapeItem& i) { return i.anchor; }
const QixVisualAnchor& fillAnchor(const QixVisualFillPoint& i) { return i.anchor; }
const QixVisualAnchor& valueAnchor(const QixVisualValuePoint& i) { return i.anchor; }

QString lowerTrim(const QString& s)
{
    return s.trimmed().toLower();
}

// The Material Icons glyph of a marker icon ("grade_sharp" is the font's "grade" ligature) at the
// given font size, centred on the origin of its em box; empty when the font is not installed.
QPainterPath iconGlyphPath(const QString& name, double fontSize)
{
    // NoFontMerging stops Qt from filling in missing glyphs from another font, whose glyph index
    // would mean nothing in this one. The fixed pixel size serves the lookup alone, since a glyph
    // index does not depend on size.
    static const QFont font = [] {
        QFont f(QStringLiteral("Material Icons"));
        f.setStyleStrategy(QFont::NoFontMerging);
        f.setPixelSize(24);
        return f;
    }();
    // QFontInfo reports the font that was really matched, so a substitute shows up as a different
    // family. The answer is kept from the first call on, so the font has to be registered before
    // the first icon is drawn.
    static const bool installed = QFontInfo(font).family() == QLatin1String("Material Icons");
    static QHash<QString, std::optional<quint32>> glyphs;
    if (!installed)
        return {};
    auto it = glyphs.find(name);
    if (it == glyphs.end()) {
        QString ligature = name;
        if (ligature.endsWith(QLatin1String("_sharp")))
            ligature.chop(6);
        QTextLayout layout(ligature, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        std::optional<quint32> glyph;
        // A ligature that worked leaves exactly one glyph. Several glyphs mean the word was set
        // letter by letter, and the missing result is cached too, so a failed name is not laid out
        // again.
        if (runs.size() == 1 && runs.front().glyphIndexes().size() == 1)
            glyph = runs.front().glyphIndexes().front();
        it = glyphs.insert(name, glyph);
    }
    if (!*it)
        return {};
    QRawFont raw = QRawFont::fromFont(font);
    raw.setPixelSize(fontSize);
    QPainterPath path = raw.pathForGlyph(**it);
    const QList<QPointF> advances = raw.advancesForGlyphIndexes(QList<quint32>{**it});
    const double advance = advances.isEmpty() ? fontSize : advances.front().x();
    // The glyph path has its origin on the baseline at the left, with y growing downwards. With
    // ascent 20 and descent 4 the box runs from -20 to 4, so moving it down by 8 puts its middle
    // at 0.
    path.translate(-advance / 2, (raw.ascent() - raw.descent()) / 2);
    return path;
}

// Clips the segment a-b to r (Liang-Barsky); returns the kept parameter range [t0, t1] in [0, 1].
bool clipSegment(QPointF a, QPointF b, const QRectF& r, double& t0, double& t1)
{
    t0 = 0;
    t1 = 1;
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    // One entry per edge in the order left, right, top, bottom. A negative p means the segment
    // enters across that edge and raises t0, a positive one means it leaves and lowers t1. From
    // (0,5) to (10,5) with r spanning x 2 to 6 and containing y 5, t0 becomes 0.2 and t1 0.6.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x() - r.left(), r.right() - a.x(), a.y() - r.top(), r.bottom() - a.y()};
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this edge, so dividing by p is impossible. It is either
        // wholly outside, and rejected, or not limited by this edge.
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    return true;
}

bool finitePoint(QPointF p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

// A plot value already mapped to the screen; the bar index is kept so that gaps between bars can
// still be detected.
struct PlotPoint
{
    QColor color;
    qint64 index;
    QPointF pos;
};

} // namespace

// The icon names that markers may use. paintShape draws no symbol for a name that is not listed,
// though the marker's text is still drawn.
const QStringList& QixVisualRenderer::iconNames()
{
    static const QStringList names = {"close_sharp", "add_sharp", "flag_sharp", "arrow_drop_down_sharp",
        "arrow_drop_up_sharp", "arrow_left_sharp", "arrow_right_sharp", "circle_sharp", "square_sharp",
        "favorite_sharp", "grade_sharp", "thumb_up_off_alt_sharp", "alarm_sharp", "south_sharp", "north_sharp",
        "notifications_active_sharp", "sentiment_very_satisfied_sharp", "workspace_premium_sharp",
        "sentiment_dissatisfied_sharp", "chat_bubble_sharp", "place_sharp", "upload_sharp", "upgrade_sharp",
        "straight_sharp", "download_sharp", "vertical_align_bottom_sharp", "vertical_align_top_sharp", "label_sharp"};
    return names;
}

QixVisualRenderer::QixVisualRenderer(QixVisualRendererInputs inputs)
    : m_in(std::move(inputs))
{
}

void QixVisualRenderer::paintLayer(QPainter& canvas, QixVisualRenderLayer layer)
{
    if (!m_in.visualController)
        return;
    for (const QixVisualNodePtr& node : m_in.visualController->sortedVisibleNodes(layer)) {
        if (!node || node->kind() == QixVisualNodeKind::table)
            continue;
        // One failing node never takes the frame down.
        try {
            paintNode(canvas, *node);
        } catch (const std::exception& e) {
            qDebug() << "[QixVisualRenderer] node" << node->id << "failed:" << e.what();
        } catch (...) {
            qDebug() << "[QixVisualRenderer] node" << node->id << "failed";
        }
    }
}

// Without a value the node is not painted at all. That happens for the whole-chart pane when there
// is no mapper, and for an indicator pane whose index is unset or outside paneRects.
std::optional<QRectF> QixVisualRenderer::resolveRect(const QixVisualPaneTarget& pane) const
{
    switch (pane.kind) {
    case QixVisualPaneKind::chart:
        if (!m_in.mapper)
            return std::nullopt;
        return QRectF(0, 0, m_in.mapper->chartContentWidth(), m_in.mapper->chartContentHeight());
    case QixVisualPaneKind::main:
        return m_in.mainRect;
    case QixVisualPaneKind::volume:
        return m_in.volumeRect;
    case QixVisualPaneKind::indicator:
        if (!pane.index || *pane.index < 0 || *pane.index >= m_in.paneRects.size())
            return std::nullopt;
        return m_in.paneRects[*pane.index];
    }
    return std::nullopt;
}

// The whole-chart pane has no value scale, so nodes that place things by value draw nothing there,
// while backgrounds do because they never ask for bounds.
std::optional<QixBounds> QixVisualRenderer::resolveBounds(const QixVisualPaneTarget& pane) const
{
    switch (pane.kind) {
    case QixVisualPaneKind::chart:
        return std::nullopt;
    case QixVisualPaneKind::main:
        return m_in.mainBounds;
    case QixVisualPaneKind::volume:
        // The volume scale starts at 0 and ends at the largest volume. With no positive maximum
        // there is no scale to draw against.
        if (m_in.volumeMax && *m_in.volumeMax > 0)
            return QixBounds{*m_in.volumeMax, 0};
        return std::nullopt;
    case QixVisualPaneKind::indicator:
        // Bounds supplied for the pane win. Otherwise the scale is derived from the visual nodes
        // themselves, which covers a pane that has a rectangle but no bounds of its own.
        if (pane.index && *pane.index >= 0 && *pane.index < m_in.paneBounds.size() && m_in.paneBounds[*pane.index])
            return m_in.paneBounds[*pane.index];
        return m_in.visualController->boundsForVisibleRange(m_in.candles, m_in.visibleStart, m_in.visibleEnd, pane);
    }
    return std::nullopt;
}

// Chooses between the pane's own scale and one derived from nodes that do not take part in it. The
// auxiliary scale applies to the main pane alone.
std::optional<QixBounds> QixVisualRenderer::resolveEffectiveBounds(const QixVisualPaneTarget& pane, bool useAuxiliary) const
{
    const auto B = resolveBounds(pane);
    if (!useAuxiliary || pane.kind != QixVisualPaneKind::main)
        return B;
    const auto A = m_in.visualController->auxiliaryBoundsForPane(m_in.candles, m_in.visibleStart, m_in.visibleEnd, pane);
    if (!A)
        return B;
    if (!B)
        return A;
    // Touching ranges count as overlapping. With a pane range of 100 to 120, an auxiliary range of
    // 110 to 130 keeps the pane scale, while 0 to 50 would lie far off screen and so gets its own
    // scale.
    const bool overlap = std::max(A->min, B->min) <= std::min(A->max, B->max);
    return overlap ? B : A;
}

// Maps linearly with the maximum at the top: in a rectangle from 100 to 300 with bounds 50 to 150,
// the value 100 gives y 200. Values outside the bounds give positions outside the rectangle and
// are left to clipping.
double QixVisualRenderer::valueToY(const QRectF& rect, const QixBounds& bounds, double value)
{
    double span = bounds.max - bounds.min;
    // Equal bounds would divide by zero. The tiny span keeps the maximum itself on the top edge
    // and sends other values far away, which callers then clip or discard.
    if (std::fabs(span) < 1e-9)
        span = 1e-9;
    return rect.top() + (bounds.max - value) / span * (rect.bottom() - rect.top());
}

// The scroll offset is counted in bars, not pixels, and may be fractional. With offset 10 and
// candle width 8, bar 12 has its centre at 20 and its slot from 16 to 24. m_in.controller must be
// set for this and the slot helpers.
double QixVisualRenderer::indexCenterX(double index) const
{
    return (index - m_in.controller->scrollOffset() + 0.5) * m_in.controller->candleWidth();
}

double QixVisualRenderer::slotLeft(qint64 index) const
{
    return (double(index) - m_in.controller->scrollOffset()) * m_in.controller->candleWidth();
}

double QixVisualRenderer::slotRight(qint64 index) const
{
    return (double(index) - m_in.controller->scrollOffset() + 1) * m_in.controller->candleWidth();
}

// Accepts the two bars in either order, with visibleEnd exclusive. For a view of 10 to 20, a span
// from 5 to 25 is kept although both its ends are off screen, because it crosses the view.
bool QixVisualRenderer::outsideVisible(qint64 a, qint64 b) const
{
    return std::max(a, b) < m_in.visibleStart || std::min(a, b) >= m_in.visibleEnd;
}

void QixVisualRenderer::paintNode(QPainter& canvas, const QixVisualNode& node)
{
    auto rect = resolveRect(node.pane);
    // Written as a negated comparison so that a NaN width or height is rejected as well as zero
    // and negative ones.
    if (!rect || !(rect->width() > 0) || !(rect->height() > 0))
        return;
    QRectF r = *rect;
    // A background on the main pane also covers the strip above it, up to the top of the chart.
    // This must come before the clip is set, or the strip would be cut off.
    if (node.kind() == QixVisualNodeKind::background && node.pane.kind == QixVisualPaneKind::main && r.top() > 0)
        r = QRectF(QPointF(r.left(), 0), QPointF(r.right(), r.bottom()));
    canvas.save();
    canvas.setClipRect(r, Qt::IntersectClip);
    canvas.setRenderHint(QPainter::Antialiasing, true);
    // Undoes the save when the scope is left, also when a painter throws. paintLayer catches the
    // exception and goes on, so without this the next node would inherit the clip and pen of the
    // failed one.
    struct Restore
    {
        QPainter& c;
        ~Restore() { c.restore(); }
    } restore{canvas};
    switch (node.kind()) {
    case QixVisualNodeKind::textShape:
        paintTextShapeNode(canvas, r, static_cast<const QixVisualTextShapeNode&>(node));
        break;
    case QixVisualNodeKind::box:
        paintBoxNode(canvas, r, static_cast<const QixVisualBoxNode&>(node));
        break;
    case QixVisualNodeKind::line:
        paintLineNode(canvas, r, static_cast<const QixVisualLineNode&>(node));
        break;
    case QixVisualNodeKind::level:
        paintLevelNode(canvas, r, static_cast<const QixVisualLevelNode&>(node));
        break;
    case QixVisualNodeKind::fill:
        paintFillNode(canvas, r, static_cast<const QixVisualFillNode&>(node));
        break;
    case QixVisualNodeKind::plot:
        paintPlotNode(canvas, r, static_cast<const QixVisualPlotNode&>(node));
        break;
    case QixVisualNodeKind::background:
        paintBackgroundNode(canvas, r, static_cast<const QixVisualBackgroundNode&>(node));
        break;
    default:
        break;
    }
}

// Half the height to reserve for a shape, used to place it against a candle body and to set text
// clear of it. The factors repeat those in paintShape, so a change to a shape there has to be
// matched here.
double QixVisualRenderer::halfExtent(QixVisualTextShape shape, double s)
{
    const double g = std::max(s, 4.0);
    switch (shape) {
    case QixVisualTextShape::icon:
        return std::max(1.8 * s, 8.0) / 2;
    case QixVisualTextShape::circle:
    case QixVisualTextShape::square:
        return 0.6 * g;
    case QixVisualTextShape::diamond:
        return 0.8 * g;
    case QixVisualTextShape::text:
        return std::max(0.5 * s, 4.0);
    default:
        return g;
    }
}

double QixVisualRenderer::textShapeSize(const QixVisualTextShapeItem& item) const
{
    return textShapeSize(item, m_in.controller->candleWidth());
}

// Grows a marker with the square root of the candle width, so it gains size more slowly than the
// bars. Size 10 at width 32 becomes 20; the factor stays 1 up to width 8 and stops at 2.5 from
// width 50.
double QixVisualRenderer::textShapeSize(const QixVisualTextShapeItem& item, double candleWidth)
{
    if (!item.scaleWithBar || item.shape == QixVisualTextShape::text)
        return item.size;
    const double w = std::max(candleWidth, 1.0);
    return std::max(item.size, 1.0) * std::clamp(std::sqrt(std::max(w / 8, 1.0)), 1.0, 2.5);
}

double QixVisualRenderer::textShapeCenterX(qint64 bar, const QixVisualTextShapeItem& item, double size) const
{
    const double centre = indexCenterX(double(bar));
    const QString h = lowerTrim(item.barBodyHorizontalPlacement);
    if (h != "left" && h != "right")
        return centre;
    // Distance from the bar centre to the side of the body, taken as 0.3 of the candle width.
    const double edge = std::max(m_in.controller->candleWidth() * 0.3, 0.5);
    const double f = std::clamp(item.barBodyOutsideFraction, 0.0, 1.0);
    // The fraction moves the marker from inside the body side (0) to outside it (1). With centre
    // 100, edge 6 and size 10, a left marker at fraction 0 covers 94 to 104 and at fraction 1
    // covers 84 to 94.
    return h == "left" ? centre - edge + size * (0.5 - f) : centre + edge - size * (0.5 - f);
}

// Placement rules are tried in order: the bar's high or low, then the candle body, then the item's
// own value. The first two need a bar inside the candle list, otherwise the value is used.
double QixVisualRenderer::textShapeCenterY(const QixBounds& bounds, qint64 bar, const QixVisualTextShapeItem& item,
    const QRectF& rect, double scaleRatio, double valueY, double size) const
{
    const QString extrema = lowerTrim(item.barExtremaPlacement);
    const bool inList = bar >= 0 && bar < m_in.candles.size();
    if ((extrema == "above" || extrema == "below") && inList) {
        const KLineEntity& c = m_in.candles[bar];
        return valueToY(rect, bounds, extrema == "above" ? c.high : c.low) + item.yOffsetPx * scaleRatio;
    }
    const QString body = lowerTrim(item.barBodyPlacement);
    if ((body != "above" && body != "below") || !inList)
        return valueY + item.yOffsetPx * scaleRatio;
    const KLineEntity& c = m_in.candles[bar];
    const double yo = valueToY(rect, bounds, c.open);
    const double yc = valueToY(rect, bounds, c.close);
    // Rising and falling candles have open and close swapped on screen, so the upper and lower
    // edges are taken from the mapped positions. The smaller y is the upper one.
    const double bodyTop = std::min(yo, yc);
    const double bodyBottom = std::max(yo, yc);
    if (item.shape == QixVisualTextShape::text) {
        // Text stays clear of the body: the sign of the offset is ignored and its size counts as
        // at least 4 pixels. Size 12 with offset -2 gives a gap of 6 + 4 = 10.
        const double gap = std::max(size * 0.5, 4.0) + std::max(std::fabs(item.yOffsetPx), 4.0);
        return body == "above" ? bodyTop - gap : bodyBottom + gap;
    }
    const double f = std::clamp(item.barBodyOutsideFraction, 0.0, 1.0);
    const double h = halfExtent(item.shape, size);
    // At fraction 0 the shape lies inside the body against its edge, at 0.5 it is centred on the
    // edge, and at 1 it sits fully outside. With h 6 and a body top of 100, the centres are 106,
    // 100 and 94.
    double y = body == "above" ? bodyTop + h * (1 - 2 * f) : bodyBottom - h * (1 - 2 * f);
    y += item.yOffsetPx * scaleRatio;
    // The item's value acts as a limit: a marker above the body may not sink below the value's
    // position, and one below may not rise over it.
    return body == "above" ? std::min(y, valueY) : std::max(y, valueY);
}

// Tells on which side of the marker its text goes: -1 above, 1 below, 0 centred on it. An explicit
// placement wins over the sign of the offset, and the label shapes decide last.
int QixVisualRenderer::inlineTextDirection(const QixVisualTextShapeItem& item)
{
    if (item.shape == QixVisualTextShape::text)
        return 0;
    const QString extrema = lowerTrim(item.barExtremaPlacement);
    if (extrema == "above")
        return -1;
    if (extrema == "below")
        return 1;
    const QString body = lowerTrim(item.barBodyPlacement);
    if (body == "above")
        return -1;
    if (body == "below")
        return 1;
    if (item.yOffsetPx < 0)
        return -1;
    if (item.yOffsetPx > 0)
        return 1;
    if (item.shape == QixVisualTextShape::labelUp)
        return -1;
    if (item.shape == QixVisualTextShape::labelDown)
        return 1;
    return 0;
}

void QixVisualRenderer::paintTextShapeNode(QPainter& canvas, const QRectF& rect, const QixVisualTextShapeNode& node)
{
    // A node that does not affect the pane's bounds may lie outside them, so it is allowed to use
    // the auxiliary scale.
    const auto bounds = resolveEffectiveBounds(node.pane, !node.affectsBounds);
    if (!bounds)
        return;
    const auto slice = m_in.visualController->visibleIndexedItems<QixVisualTextShapeItem>(node.items, m_in.candles,
        textShapeAnchor, m_in.visibleStart, m_in.visibleEnd);
    for (size_t i = 0; i < slice.size(); ++i) {
        const QixVisualTextShapeItem& item = slice.item(i);
        const qint64 bar = slice.at(i).barIndex;
        const double size = textShapeSize(item);
        // The pixel offset grows with the marker: size 10 drawn at 20 turns an offset of -6 into
        // -12. The size test avoids dividing by zero.
        const double ratio = item.scaleWithBar && item.size > 0 ? size / item.size : 1;
        const double valueY = valueToY(rect, *bounds, item.value);
        const QPointF centre(textShapeCenterX(bar, item, size),
            textShapeCenterY(*bounds, bar, item, rect, ratio, valueY, size));
        // Near-equal bounds can produce enormous coordinates, which are dropped here before any
        // path is built from them.
        if (!finitePoint(centre) || std::fabs(centre.y()) > 1e7)
            continue;
        paintShape(canvas, item, centre, size, inlineTextDirection(item));
    }
}

void QixVisualRenderer::paintShape(QPainter& canvas, const QixVisualTextShapeItem& item, QPointF c, double s, int direction)
{
    // Geometry uses at least 4 so that tiny markers stay visible. Icons and text derive their size
    // from s with minimums of their own.
    const double g = std::max(s, 4.0);
    const double x = c.x();
    const double y = c.y();
    const QColor fill = QColor::fromRgba(item.color);
    const bool hasBorder = item.borderColor && item.borderWidth > 0;
    const QPen borderPen = hasBorder ? QPen(QColor::fromRgba(*item.borderColor), item.borderWidth) : QPen(Qt::NoPen);
    const auto polygon = [&](std::initializer_list<QPointF> pts) {
        QPainterPath p;
        p.addPolygon(QPolygonF(QList<QPointF>(pts)));
        p.closeSubpath();
        return p;
    };
    QList<QPainterPath> paths;
    switch (item.shape) {
    case QixVisualTextShape::circle: {
        QPainterPath p;
        p.addEllipse(c, 0.6 * g, 0.6 * g);
        paths << p;
        break;
    }
    case QixVisualTextShape::square: {
        QPainterPath p;
        p.addRect(QRectF(x - 0.6 * g, y - 0.6 * g, 1.2 * g, 1.2 * g));
        paths << p;
        break;
    }
    case QixVisualTextShape::diamond:
        paths << polygon({{x, y - 0.8 * g}, {x + 0.8 * g, y}, {x, y + 0.8 * g}, {x - 0.8 * g, y}});
        break;
    case QixVisualTextShape::triangleUp:
        paths << polygon({{x, y - g}, {x + 0.9 * g, y + 0.7 * g}, {x - 0.9 * g, y + 0.7 * g}});
        break;
    case QixVisualTextShape::triangleDown:
        paths << polygon({{x, y + g}, {x + 0.9 * g, y - 0.7 * g}, {x - 0.9 * g, y - 0.7 * g}});
        break;
    case QixVisualTextShape::arrowUp:
    case QixVisualTextShape::labelUp:
        paths << polygon({{x, y - g}, {x + 0.85 * g, y + 0.15 * g}, {x + 0.32 * g, y + 0.15 * g}, {x + 0.32 * g, y + g},
            {x - 0.32 * g, y + g}, {x - 0.32 * g, y + 0.15 * g}, {x - 0.85 * g, y + 0.15 * g}});
        break;
    case QixVisualTextShape::arrowDown:
    case QixVisualTextShape::labelDown:
        paths << polygon({{x, y + g}, {x + 0.85 * g, y - 0.15 * g}, {x + 0.32 * g, y - 0.15 * g}, {x + 0.32 * g, y - g},
            {x - 0.32 * g, y - g}, {x - 0.32 * g, y - 0.15 * g}, {x - 0.85 * g, y - 0.15 * g}});
        break;
    case QixVisualTextShape::flag: {
        QPainterPath pole;
        pole.addRect(QRectF(QPointF(x - 0.4 * g, y - g), QPointF(x - 0.25 * g, y + g)));
        paths << pole << polygon({{x - 0.25 * g, y - 0.9 * g}, {x + 0.9 * g, y - 0.55 * g}, {x - 0.25 * g, y - 0.2 * g}});
        break;
    }
    case QixVisualTextShape::icon: {
        const QString name = item.iconName.trimmed();
        if (iconNames().contains(name)) {
            const double fontSize = std::max(1.8 * s, 8.0);
            QPainterPath p = iconGlyphPath(name, fontSize);
            // Without the icon font the glyph is drawn as a filled disc of the glyph's size.
            if (p.isEmpty())
                p.addEllipse(QPointF(0, 0), fontSize * 0.35, fontSize * 0.35);
            // Qt applies the last added operation to the points first, so the glyph turns around
            // its own centre at the origin and is then moved into place. Swapping the calls would
            // swing it around the canvas origin.
            QTransform t;
            t.translate(x, y);
            if (item.rotationRadians != 0)
                t.rotateRadians(item.rotationRadians);
            paths << t.map(p);
        }
        break;
    }
    case QixVisualTextShape::text:
        break;
    }
    // The border is stroked before the fill, so an opaque fill covers its inner half and a width
    // of 2 shows as 1 pixel around the shape.
    if (hasBorder) {
        QPen pen = borderPen;
        if (item.shape == QixVisualTextShape::icon) {
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
        }
        for (const QPainterPath& p : paths)
            canvas.strokePath(p, pen);
    }
    for (const QPainterPath& p : paths)
        canvas.fillPath(p, fill);

    if (item.text.isEmpty())
        return;
    const QixVisualStyle& vs = QixVisualStyle::instance();
    const double fontSize = std::max(s, 8.0);
    const QColor textColor = QColor::fromRgba(item.textColor.value_or(0xFFFFFFFF));
    const QSizeF ts = ChartText::measure(item.text, fontSize, vs.labelFontWeight);
    int d = direction;
    if (d == 0)
        d = item.shape == QixVisualTextShape::labelUp ? -1 : item.shape == QixVisualTextShape::labelDown ? 1 : 0;
    double cy = y;
    // Measured from the marker's centre to the text's centre, with 5 pixels between them. A circle
    // of size 10 with text 12 high gives 6 + 5 + 6 = 17.
    if (d != 0)
        cy = y + d * (halfExtent(item.shape, s) + 5 + ts.height() / 2);
    const QPointF topLeft(x - ts.width() / 2, cy - ts.height() / 2);
    if (hasBorder) {
        QPainterPath textPath;
        // addText expects the baseline while topLeft is the upper corner, so the ascent is added
        // to line the outline up with the text drawn over it below.
        textPath.addText(topLeft + QPointF(0, ChartText::metrics(fontSize, vs.labelFontWeight).ascent()),
            ChartText::font(fontSize, vs.labelFontWeight), item.text);
        QPen pen(QColor::fromRgba(*item.borderColor), item.borderWidth);
        pen.setJoinStyle(Qt::RoundJoin);
        canvas.strokePath(textPath, pen);
    }
    ChartText::draw(canvas, topLeft, item.text, textColor, fontSize, vs.labelFontWeight);
}

// Cuts a line into the pieces to draw, limited to the part near the clip rectangle. The work
// therefore depends on the pane size and not on the segment, whose ends may be far off screen.
QList<QLineF> QixVisualRenderer::strokeDashes(QPointF a, QPointF b, QixVisualStrokeStyle style, const QRectF& clip)
{
    QList<QLineF> out;
    if (!finitePoint(a) || !finitePoint(b))
        return out;
    const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
    // Besides skipping invisible lines, this protects the division by length further down.
    if (!(length > 0.001) || !std::isfinite(length))
        return out;
    double t0 = 0;
    double t1 = 1;
    // The margin puts the cut ends of a line outside the pane instead of on its edge.
    const QRectF c = clip.adjusted(-2, -2, 2, 2);
    if (!clipSegment(a, b, c, t0, t1))
        return out;
    if (style == QixVisualStrokeStyle::solid) {
        out.push_back(QLineF(a + (b - a) * t0, a + (b - a) * t1));
        return out;
    }
    const double dash = style == QixVisualStrokeStyle::dashed ? 5 : 1.5;
    const double gap = style == QixVisualStrokeStyle::dashed ? 5 : 4;
    const double period = dash + gap;
    const QPointF u = (b - a) / length;
    // Dashing starts at the first period boundary before the visible part, so the pattern keeps its phase.
    const double visibleFrom = t0 * length;
    const double visibleTo = t1 * length;
    // With a period of 10 and a visible part from 37, the first dash starts at 30 and the next at
    // 40, just as they would if the line were drawn from its beginning. The last dash is cut at
    // the line's end, and the count limit bounds the list.
    for (double s = std::floor(visibleFrom / period) * period; s < visibleTo && out.size() < 100000; s += period)
        out.push_back(QLineF(a + u * s, a + u * std::min(s + dash, length)));
    return out;
}

void QixVisualRenderer::drawStrokeLine(QPainter& canvas, QPointF a, QPointF b, QColor color, QixVisualStrokeStyle style,
    double width, const QRectF& clip)
{
    const QList<QLineF> dashes = strokeDashes(a, b, style, clip);
    if (dashes.isEmpty())
        return;
    QPen pen(color, width);
    // Square caps lengthen a dash by half the width at both ends, so at width 1 a 5 pixel dash
    // looks like 6 and its gap like 4.
    pen.setCapStyle(Qt::SquareCap);
    canvas.setPen(pen);
    canvas.drawLines(dashes);
}

void QixVisualRenderer::drawStrokeRect(QPainter& canvas, const QRectF& r, QColor color, QixVisualStrokeStyle style,
    double width, const QRectF& clip)
{
    if (style == QixVisualStrokeStyle::solid) {
        canvas.setPen(QPen(color, width));
        canvas.setBrush(Qt::NoBrush);
        // Cutting the rectangle avoids passing huge coordinates to the painter. The margin exceeds
        // the pen width, so an edge created by the cut falls outside the clip and does not show as
        // a border.
        canvas.drawRect(r.intersected(clip.adjusted(-width - 2, -width - 2, width + 2, width + 2)));
        return;
    }
    // The sides are drawn separately, so the dash pattern starts afresh at the corners and each
    // side is clipped by itself.
    drawStrokeLine(canvas, r.topLeft(), r.topRight(), color, style, width, clip);
    drawStrokeLine(canvas, r.topRight(), r.bottomRight(), color, style, width, clip);
    drawStrokeLine(canvas, r.bottomRight(), r.bottomLeft(), color, style, width, clip);
    drawStrokeLine(canvas, r.bottomLeft(), r.topLeft(), color, style, width, clip);
}

// The position is the upper left of the padded text line, not of the box: the box begins 2 pixels
// higher and the text 4 pixels further right.
void QixVisualRenderer::paintLabel(QPainter& canvas, QPointF position, QColor background, QColor textColor,
    const QString& text)
{
    const QixVisualStyle& vs = QixVisualStyle::instance();
    const QSizeF ts = ChartText::measure(text, vs.labelFontSize, vs.labelFontWeight);
    QPainterPath box;
    box.addRoundedRect(QRectF(QPointF(position.x(), position.y() - 2),
                           QPointF(position.x() + ts.width() + 8, position.y() - 2 + ts.height() + 4)),
        6, 6);
    canvas.fillPath(box, background);
    ChartText::draw(canvas, position + QPointF(4, 0), text, textColor, vs.labelFontSize, vs.labelFontWeight);
}

void QixVisualRenderer::paintPlotNode(QPainter& canvas, const QRectF& rect, const QixVisualPlotNode& node)
{
    // Plots use the pane's own scale and, unlike the other value-based nodes, do not consider the
    // auxiliary one.
    const auto bounds = resolveBounds(node.pane);
    if (!bounds)
        return;
    const auto slice = m_in.visualController->visibleIndexedItems<QixVisualValuePoint>(node.points, m_in.candles,
        valueAnchor, m_in.visibleStart, m_in.visibleEnd);
    QList<PlotPoint> points;
    points.reserve(qsizetype(slice.size()));
    for (size_t i = 0; i < slice.size(); ++i) {
        const QixVisualValuePoint& p = slice.item(i);
        const qint64 bar = slice.at(i).barIndex;
        const QPointF pos(indexCenterX(double(bar)), valueToY(rect, *bounds, p.value));
        if (!finitePoint(pos))
            continue;
        points.push_back({QColor::fromRgba(p.color.value_or(node.color)), bar, pos});
    }
    if (points.isEmpty())
        return;
    // Counts from the end of the points in view, not of the whole list: with 50 points visible and
    // a limit of 10, the 10 rightmost remain. Zero or a negative limit means no limit.
    if (node.showLast && *node.showLast > 0 && *node.showLast < points.size())
        points = points.mid(points.size() - *node.showLast);

    const auto linePlot = [&](bool breakAtGaps, bool stepped) {
        const double lw = node.lineWidth;
        // A single point has no segment to stroke, so it is shown as a dot, at least 1.8 pixels in
        // radius.
        if (points.size() == 1) {
            canvas.setPen(Qt::NoPen);
            canvas.setBrush(points.first().color);
            const double r = std::max(lw * 1.35, 1.8);
            canvas.drawEllipse(points.first().pos, r, r);
            return;
        }
        std::optional<QPainterPath> path;
        QColor color;
        // Strokes the path gathered so far and clears it; calling it with nothing gathered does
        // nothing.
        const auto flush = [&] {
            if (path) {
                QPen pen(color, lw);
                pen.setCapStyle(Qt::RoundCap);
                canvas.setPen(pen);
                canvas.setBrush(Qt::NoBrush);
                canvas.drawPath(*path);
            }
            path.reset();
        };
        for (int i = 1; i < points.size(); ++i) {
            const PlotPoint& prev = points[i - 1];
            const PlotPoint& cur = points[i];
            // Bars 5 and 8 are not neighbours, so the line ends at 5. The path is empty after the
            // flush, and the next segment starts anew from 8.
            if (breakAtGaps && cur.index - prev.index > 1) {
                flush();
                continue;
            }
            // A segment takes the colour of its right-hand point, and neighbours of equal colour
            // share one path. A new path starts at the previous point, so differently coloured
            // pieces still meet.
            if (!path || cur.color != color) {
                flush();
                path = QPainterPath(prev.pos);
                color = cur.color;
            }
            // Holds the previous value up to the new bar and then jumps, which turns the direct
            // line into a horizontal and a vertical part.
            if (stepped)
                path->lineTo(cur.pos.x(), prev.pos.y());
            path->lineTo(cur.pos);
        }
        flush();
    };

    // The level that areas, columns and histograms are filled to, in the same scale as the values.
    const double baseY = valueToY(rect, *bounds, node.histBase);
    switch (node.style) {
    case QixVisualPlotStyle::line:
        linePlot(false, false);
        break;
    case QixVisualPlotStyle::lineBreak:
        linePlot(true, false);
        break;
    case QixVisualPlotStyle::stepLine:
        linePlot(false, true);
        break;
    case QixVisualPlotStyle::area: {
        if (points.size() < 2)
            break;
        // The filled shape starts and ends on the base line, while the stroke is a separate path
        // so that the sides and the base get no outline. Both use the node's colour and ignore
        // colours set on points.
        QPainterPath fill(QPointF(points.first().pos.x(), baseY));
        QPainterPath line(points.first().pos);
        for (const PlotPoint& p : points) {
            fill.lineTo(p.pos);
            line.lineTo(p.pos);
        }
        fill.lineTo(points.last().pos.x(), baseY);
        fill.closeSubpath();
        canvas.fillPath(fill, withOpacity(node.color, 0.18));
        canvas.setPen(QPen(QColor::fromRgba(node.color), node.lineWidth));
        canvas.setBrush(Qt::NoBrush);
        canvas.drawPath(line);
        break;
    }
    case QixVisualPlotStyle::columns:
    case QixVisualPlotStyle::histogram: {
        // Half the bar width, as the rectangles extend to both sides of the centre: at candle
        // width 10, columns are 8 wide and histogram bars 5.8.
        const double w = m_in.controller->candleWidth() * (node.style == QixVisualPlotStyle::columns ? 0.8 : 0.58) * 0.5;
        for (const PlotPoint& p : points) {
            // Values may lie above or below the base, so top and bottom are ordered first.
            // Clamping to 10 pixels beyond the pane keeps extreme values from making giant
            // rectangles, and a bar wholly beyond that margin shrinks to no height.
            const double top = std::clamp(std::min(p.pos.y(), baseY), rect.top() - 10, rect.bottom() + 10);
            const double bottom = std::clamp(std::max(p.pos.y(), baseY), rect.top() - 10, rect.bottom() + 10);
            canvas.fillRect(QRectF(QPointF(p.pos.x() - w, top), QPointF(p.pos.x() + w, bottom)), p.color);
        }
        break;
    }
    case QixVisualPlotStyle::circles: {
        const double r = std::max(node.lineWidth * 1.5, 2.0);
        canvas.setPen(Qt::NoPen);
        for (const PlotPoint& p : points) {
            canvas.setBrush(p.color);
            canvas.drawEllipse(p.pos, r, r);
        }
        break;
    }
    case QixVisualPlotStyle::cross: {
        const double a = std::max(2 * node.lineWidth, 2.5);
        for (const PlotPoint& p : points) {
            QPen pen(p.color, std::max(node.lineWidth, 1.0));
            pen.setCapStyle(Qt::RoundCap);
            canvas.setPen(pen);
            canvas.drawLine(QLineF(p.pos.x() - a, p.pos.y() - a, p.pos.x() + a, p.pos.y() + a));
            canvas.drawLine(QLineF(p.pos.x() - a, p.pos.y() + a, p.pos.x() + a, p.pos.y() - a));
        }
        break;
    }
    }
    // Follows the last point in view, so the line moves as the chart is scrolled. It spans the
    // pane whatever the plot style.
    if (node.trackPrice) {
        const PlotPoint& last = points.last();
        QColor c = last.color;
        c.setAlphaF(0.72f);
        drawStrokeLine(canvas, QPointF(rect.left(), last.pos.y()), QPointF(rect.right(), last.pos.y()), c,
            QixVisualStrokeStyle::dashed, std::max(node.lineWidth, 1.0), rect);
    }
}

void QixVisualRenderer::paintFillNode(QPainter& canvas, const QRectF& rect, const QixVisualFillNode& node)
{
    const auto bounds = resolveEffectiveBounds(node.pane, !node.affectsBounds);
    if (!bounds)
        return;
    const auto slice = m_in.visualController->visibleIndexedItems<QixVisualFillPoint>(node.points, m_in.candles,
        fillAnchor, m_in.visibleStart, m_in.visibleEnd);
    struct FillPoint
    {
        qint64 index;
        double lowerY;
        double upperY;
        double x;
    };
    QList<FillPoint> points;
    for (size_t i = 0; i < slice.size(); ++i) {
        const QixVisualFillPoint& p = slice.item(i);
        const qint64 bar = slice.at(i).barIndex;
        const FillPoint fp{bar, valueToY(rect, *bounds, p.lower), valueToY(rect, *bounds, p.upper), indexCenterX(double(bar))};
        // A dropped point leaves a hole in the bar indexes, so the band splits there unless
        // fillGaps is set.
        if (std::isfinite(fp.lowerY) && std::isfinite(fp.upperY) && std::isfinite(fp.x))
            points.push_back(fp);
    }
    if (points.isEmpty())
        return;
    const QColor color = QColor::fromRgba(node.color);
    // The last point in view sets a band across the whole pane; the other points and showLast have
    // no effect. The band is cut 1 pixel outside the pane.
    if (node.fullWidth) {
        const FillPoint& l = points.last();
        canvas.fillRect(QRectF(QPointF(rect.left(), std::max(std::min(l.upperY, l.lowerY), rect.top() - 1)),
                            QPointF(rect.right(), std::min(std::max(l.upperY, l.lowerY), rect.bottom() + 1))),
            color);
        return;
    }
    if (node.showLast && *node.showLast > 0 && *node.showLast < points.size())
        points = points.mid(points.size() - *node.showLast);
    const auto segment = [&](const QList<FillPoint>& run) {
        if (run.size() < 2)
            return;
        QPolygonF poly;
        // The outline runs along the upper edge from left to right and back along the lower one,
        // hence the reverse iteration; going forward twice would cross the shape over itself.
        for (const FillPoint& p : run)
            poly << QPointF(p.x, p.upperY);
        for (auto it = run.crbegin(); it != run.crend(); ++it)
            poly << QPointF(it->x, it->lowerY);
        QPainterPath path;
        path.addPolygon(poly);
        path.closeSubpath();
        // Where the upper and lower values change places the outline turns the other way round,
        // and winding fill still counts both parts as inside.
        path.setFillRule(Qt::WindingFill);
        canvas.fillPath(path, color);
    };
    if (node.fillGaps) {
        segment(points);
        return;
    }
    // Splits the points into runs of neighbouring bars: 3, 4, 7, 8 gives 3-4 and 7-8. A run of one
    // point has no area and is skipped by segment.
    QList<FillPoint> run;
    for (const FillPoint& p : points) {
        if (!run.isEmpty() && p.index - run.last().index > 1) {
            segment(run);
            run.clear();
        }
        run.push_back(p);
    }
    // The loop hands over a run when the next one begins, so the final run is still waiting here.
    segment(run);
}

void QixVisualRenderer::paintLevelNode(QPainter& canvas, const QRectF& rect, const QixVisualLevelNode& node)
{
    // All levels of a node share one scale. A single level that does not affect the bounds is
    // enough to make the auxiliary scale a candidate for the whole node.
    const bool anyAux = std::any_of(node.levels.begin(), node.levels.end(), [](const auto& l) { return !l.affectsBounds; });
    const auto bounds = resolveEffectiveBounds(node.pane, anyAux);
    if (!bounds)
        return;
    for (const QixVisualLevelLine& l : node.levels) {
        const double y = valueToY(rect, *bounds, l.value);
        if (!std::isfinite(y))
            continue;
        const QColor color = QColor::fromRgba(l.color);
        double labelX;
        if (!l.fullWidth) {
            std::optional<qint64> s = l.start ? l.start->resolveIndex(m_in.candles) : std::nullopt;
            std::optional<qint64> e = l.end ? l.end->resolveIndex(m_in.candles) : std::nullopt;
            // A missing or unresolved end falls back to the edge of the view. The last visible bar
            // is visibleEnd - 1 because the end is exclusive.
            const qint64 si = s.value_or(m_in.visibleStart);
            const qint64 ei = e.value_or(m_in.visibleEnd - 1);
            if (outsideVisible(si, ei))
                continue;
            // Levels cover whole slots, so one that starts and ends on the same bar is still a
            // full candle wide.
            const double x1 = slotLeft(std::min(si, ei));
            const double x2 = slotRight(std::max(si, ei));
            drawStrokeLine(canvas, QPointF(x1, y), QPointF(x2, y), color, l.strokeStyle, l.lineWidth, rect);
            labelX = std::min(x2 + 4, rect.right() - 4);
        } else {
            drawStrokeLine(canvas, QPointF(rect.left(), y), QPointF(rect.right(), y), color, l.strokeStyle, l.lineWidth, rect);
            labelX = rect.right() - 4;
        }
        // Labels are wider than the line is tall, so they are kept for levels up to 20 pixels
        // beyond the pane, where a part may still show.
        if (!l.label.isEmpty() && y > rect.top() - 20 && y < rect.bottom() + 20)
            paintLabel(canvas, QPointF(labelX, y - 6), withOpacity(l.color, 0.18), color, l.label);
    }
}

void QixVisualRenderer::paintLineNode(QPainter& canvas, const QRectF& rect, const QixVisualLineNode& node)
{
    const auto bounds = resolveEffectiveBounds(node.pane, !node.affectsBounds);
    if (!bounds)
        return;
    for (const QixVisualLineSegment& s : node.lines) {
        const auto a = s.start.resolveIndex(m_in.candles);
        const auto b = s.end.resolveIndex(m_in.candles);
        // Both ends must resolve, since a slanted line has no sensible fallback such as the view
        // edge used for levels. Lines crossing the view are kept even when both ends are off
        // screen.
        if (!a || !b || outsideVisible(*a, *b))
            continue;
        // Runs from bar centre to bar centre, and strokeDashes then trims it to the pane. Trimming
        // here would change the slope or the dash pattern.
        drawStrokeLine(canvas, QPointF(indexCenterX(double(*a)), valueToY(rect, *bounds, s.startValue)),
            QPointF(indexCenterX(double(*b)), valueToY(rect, *bounds, s.endValue)), QColor::fromRgba(s.color),
            s.strokeStyle, s.lineWidth, rect);
    }
}

void QixVisualRenderer::paintBoxNode(QPainter& canvas, const QRectF& rect, const QixVisualBoxNode& node)
{
    const auto bounds = resolveEffectiveBounds(node.pane, !node.affectsBounds);
    if (!bounds)
        return;
    const QixVisualStyle& vs = QixVisualStyle::instance();
    for (const QixVisualBoxItem& b : node.boxes) {
        const auto l = b.left.resolveIndex(m_in.candles);
        const auto r = b.right.resolveIndex(m_in.candles);
        if (!l || !r || outsideVisible(*l, *r))
            continue;
        // Left and right as well as top and bottom may arrive in either order. They are sorted so
        // that the rectangle has a positive size, and whole slots are covered, so a box on one bar
        // is one candle wide.
        const QRectF box(QPointF(slotLeft(std::min(*l, *r)), valueToY(rect, *bounds, std::max(b.top, b.bottom))),
            QPointF(slotRight(std::max(*l, *r)), valueToY(rect, *bounds, std::min(b.top, b.bottom))));
        if (!finitePoint(box.topLeft()) || !finitePoint(box.bottomRight()))
            continue;
        // The fill uses the cut rectangle to keep its size reasonable. The border below gets the
        // full box, otherwise the cut edges would be drawn as if they were sides.
        const QRectF visible = box.intersected(rect.adjusted(-4, -4, 4, 4));
        if (b.fillColor && !visible.isEmpty())
            canvas.fillRect(visible, QColor::fromRgba(*b.fillColor));
        drawStrokeRect(canvas, box, QColor::fromRgba(b.borderColor), b.strokeStyle, b.borderWidth, rect);
        if (!b.text.isEmpty()) {
            const QSizeF ts = ChartText::measure(b.text, vs.labelFontSize, vs.labelFontWeight);
            // Centred on the full box rather than on its visible part, so the text scrolls with
            // the box and may be off screen while the box is partly in view.
            ChartText::draw(canvas, box.center() - QPointF(ts.width() / 2, ts.height() / 2), b.text,
                QColor::fromRgba(b.textColor.value_or(b.borderColor)), vs.labelFontSize, vs.labelFontWeight);
        }
    }
}

void QixVisualRenderer::paintBackgroundNode(QPainter& canvas, const QRectF& rect, const QixVisualBackgroundNode& node)
{
    // Spans are painted in list order, so a later one lies over an earlier one where they overlap.
    for (const QixVisualBackgroundSpan& s : node.spans) {
        // Such a span covers the pane whatever its anchors say, so it is handled before they are
        // resolved.
        if (s.fillPane) {
            canvas.fillRect(rect, QColor::fromRgba(s.color));
            continue;
        }
        const auto a = s.start.resolveIndex(m_in.candles);
        const auto b = s.end.resolveIndex(m_in.candles);
        if (!a || !b || outsideVisible(*a, *b))
            continue;
        // Limits a long span to 1 pixel beyond the pane. The height comes from rect, which
        // paintNode may have extended to the top of the chart.
        const double left = std::max(slotLeft(std::min(*a, *b)), rect.left() - 1);
        const double right = std::min(slotRight(std::max(*a, *b)), rect.right() + 1);
        if (right > left)
            canvas.fillRect(QRectF(QPointF(left, rect.top()), QPointF(right, rect.bottom())), QColor::fromRgba(s.color));
    }
}

} // namespace qix
