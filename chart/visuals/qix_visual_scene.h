/*
 * Describes chart drawings as plain data: a scene holds layers, a layer holds nodes, and most
 * nodes hold items placed by anchors. All nodes share a base with visibility, order, render layer
 * and target pane, and kind() tells which derived type stands behind a base pointer. Anchors may
 * be given as bar indices or as times and become candle indices only when resolveIndex is called
 * with the candles. Some nodes keep their items in a shared list, so copies of such a node see the
 * same items. A patch describes edits to a scene as an ordered list of node changes.
 */
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QList>
#include <QString>

#include "core/kline_entity.h"

namespace qix {

// The toString overloads index a name table with the enumerator's value. A new or moved
// enumerator, here or in the enums down to QixVisualTextAlign, needs its name at the same position
// in that table.
enum class QixVisualPaneKind { chart, main, volume, indicator };
// The rule for a time that matches no candle: left takes the last earlier candle, right the first
// later one, nearest the closer of the two, and exact gives no result.
enum class QixVisualAnchorSnap { left, right, nearest, exact };
enum class QixVisualRenderLayer { background, underlay, overlay, annotation };
enum class QixVisualStrokeStyle { solid, dashed, dotted };
enum class QixVisualPlotStyle { line, lineBreak, stepLine, area, columns, histogram, circles, cross };
enum class QixVisualBarColorMode { single, theme, trend };
enum class QixVisualTextShape {
    icon,
    circle,
    square,
    diamond,
    triangleUp,
    triangleDown,
    arrowUp,
    arrowDown,
    labelUp,
    labelDown,
    flag,
    text
};
enum class QixVisualTablePlacement { topLeft, topRight, bottomLeft, bottomRight, paneHeaderStart, paneHeaderEnd };
enum class QixVisualTextAlign { start, center, end };

// "QixVisualPaneKind.main" and so on.
QString toString(QixVisualPaneKind v);
QString toString(QixVisualAnchorSnap v);
QString toString(QixVisualRenderLayer v);
QString toString(QixVisualStrokeStyle v);
QString toString(QixVisualPlotStyle v);
QString toString(QixVisualBarColorMode v);
QString toString(QixVisualTextShape v);
QString toString(QixVisualTablePlacement v);
QString toString(QixVisualTextAlign v);

struct QixVisualPaneTarget
{
    QixVisualPaneKind kind = QixVisualPaneKind::main;
    // Takes part in the comparison, so an empty index and index 0 are different targets.
    std::optional<int> index;
    bool operator==(const QixVisualPaneTarget&) const = default;
};

// A horizontal position on the candles, given by index or by time. If both are set the index wins
// and the timestamp is not looked at; if neither is set, resolveIndex returns nothing.
struct QixVisualAnchor
{
    std::optional<qint64> index;
    std::optional<qint64> timestamp;
    QixVisualAnchorSnap snap = QixVisualAnchorSnap::nearest;

    // The snap value only fills the field here, since resolving an index never reads it.
    static QixVisualAnchor atIndex(qint64 i) { return {i, std::nullopt, QixVisualAnchorSnap::nearest}; }
    static QixVisualAnchor atTime(qint64 t, QixVisualAnchorSnap s = QixVisualAnchorSnap::nearest) { return {std::nullopt, t, s}; }
    std::optional<qint64> resolveIndex(const KLineList& candles) const;
};

// A list shared by identity: a live scene may hand the same list again, longer.
template <typename T>
using QixVisualList = std::shared_ptr<std::vector<T>>;

// Each call allocates a new vector and moves the items into it. Used as a default member
// initializer, it runs for each node built without a list of its own, so such nodes start with
// separate, non-null lists.
template <typename T>
QixVisualList<T> makeVisualList(std::vector<T> items = {})
{
    return std::make_shared<std::vector<T>>(std::move(items));
}

struct QixVisualBarStyle
{
    // An empty color means not set, and merge then takes it from the style underneath. A fully
    // transparent color still counts as set.
    std::optional<QRgb> bodyColor;
    std::optional<QRgb> wickColor;
    std::optional<QRgb> borderColor;
    std::optional<QRgb> upColor;
    std::optional<QRgb> downColor;
    QixVisualBarColorMode colorMode = QixVisualBarColorMode::single;

    // Lays other over this style: with a red body here and only a blue wick in other, both single,
    // the result has a red body and a blue wick.
    QixVisualBarStyle merge(const QixVisualBarStyle& other) const;
    bool operator==(const QixVisualBarStyle&) const = default;
};

struct QixVisualTextShapeItem
{
    QixVisualAnchor anchor;
    double value = 0;
    QixVisualTextShape shape = QixVisualTextShape::flag;
    QString iconName;
    // A QRgb is laid out as 0xAARRGGBB, so the leading FF makes this default opaque.
    QRgb color = 0xFF38BDF8;
    std::optional<QRgb> borderColor;
    double borderWidth = 0;
    bool scaleWithBar = false;
    QString barBodyPlacement;
    QString barBodyHorizontalPlacement;
    QString barExtremaPlacement;
    double barBodyOutsideFraction = 0;
    double rotationRadians = 0;
    double yOffsetPx = 0;
    QString text;
    std::optional<QRgb> textColor;
    double size = 10;
};

struct QixVisualTableCell
{
    QString text;
    std::optional<QRgb> backgroundColor;
    std::optional<QRgb> textColor;
    QixVisualTextAlign align = QixVisualTextAlign::start;
    bool emphasize = false;
};

struct QixVisualTableRow
{
    std::vector<QixVisualTableCell> cells;
};

// The edges are independent values with no order enforced: left may resolve to a later bar than
// right, and top may be below bottom, so code that builds a rectangle from them cannot assume a
// positive size.
struct QixVisualBoxItem
{
    QixVisualAnchor left;
    QixVisualAnchor right;
    double top = 0;
    double bottom = 0;
    std::optional<QRgb> fillColor;
    QRgb borderColor = 0xFF38BDF8;
    double borderWidth = 1;
    QixVisualStrokeStyle strokeStyle = QixVisualStrokeStyle::solid;
    QString text;
    std::optional<QRgb> textColor;
};

struct QixVisualLineSegment
{
    QixVisualAnchor start;
    QixVisualAnchor end;
    double startValue = 0;
    double endValue = 0;
    QRgb color = 0xFF38BDF8;
    double lineWidth = 1;
    QixVisualStrokeStyle strokeStyle = QixVisualStrokeStyle::solid;
};

struct QixVisualLevelLine
{
    double value = 0;
    // No anchor at all and an anchor that resolves to nothing are separate cases, and a reader of
    // this field meets both.
    std::optional<QixVisualAnchor> start;
    std::optional<QixVisualAnchor> end;
    QRgb color = 0xFF38BDF8;
    double lineWidth = 1;
    QixVisualStrokeStyle strokeStyle = QixVisualStrokeStyle::solid;
    QString label;
    bool fullWidth = false;
    bool affectsBounds = true;
};

struct QixVisualFillPoint
{
    QixVisualAnchor anchor;
    double upper = 0;
    double lower = 0;
};

struct QixVisualValuePoint
{
    QixVisualAnchor anchor;
    double value = 0;
    std::optional<QRgb> color;
};

struct QixVisualBarColorPoint
{
    QixVisualAnchor anchor;
    QixVisualBarStyle style;
};

struct QixVisualBackgroundSpan
{
    QixVisualAnchor start;
    QixVisualAnchor end;
    // The alpha byte 0x1F is 31 of 255, about 12 percent opacity. QColor's constructor from a QRgb
    // ignores alpha, so QColor::fromRgba is needed to keep it.
    QRgb color = 0x1F22C55E;
    bool fillPane = false;
};

// Each value is returned by exactly one of the final structs below, which lets code switch on
// kind() and then cast to the matching type.
enum class QixVisualNodeKind { textShape, table, box, line, level, fill, plot, barColor, background };

struct QixVisualNode
{
    QString id;
    bool visible = true;
    int zIndex = 0;
    QixVisualRenderLayer layer = QixVisualRenderLayer::overlay;
    QixVisualPaneTarget pane;

    // Virtual so that deleting a derived node through a base pointer also destroys its items.
    virtual ~QixVisualNode() = default;
    virtual QixVisualNodeKind kind() const = 0;
};

struct QixVisualTextShapeNode final : QixVisualNode
{
    // Copying the node copies the pointer, not the items: an item appended through one copy shows
    // up in the other. The same holds for the shared lists of fill, plot and bar color nodes.
    QixVisualList<QixVisualTextShapeItem> items = makeVisualList<QixVisualTextShapeItem>();
    bool affectsBounds = false;
    QixVisualNodeKind kind() const override { return QixVisualNodeKind::textShape; }
};

struct QixVisualTableNode final : QixVisualNode
{
    QixVisualTablePlacement placement = QixVisualTablePlacement::topRight;
    std::vector<QixVisualTableRow> rows;
    QString title;
    std::optional<QRgb> backgroundColor;
    std::optional<QRgb> borderColor;
    QixVisualNodeKind kind() const override { return QixVisualNodeKind::table; }
};

struct QixVisualBoxNode final : QixVisualNode
{
    // Held by value, unlike the shared lists, so a copied node has its own boxes.
    std::vector<QixVisualBoxItem> boxes;
    bool affectsBounds = true;
    QixVisualNodeKind kind() const override { return QixVisualNodeKind::box; }
};

struct QixVisualLineNode final : QixVisualNode
{
    std::vector<QixVisualLineSegment> lines;
    bool affectsBounds = true;
    QixVisualNodeKind kind() const override { return QixVisualNodeKind::line; }
};

struct QixVisualLevelNode final : QixVisualNode
{
    std::vector<QixVisualLevelLine> levels;
    QixVisualNodeKind kind() const override { return QixVisualNodeKind::level; }
};

struct QixVisualFillNode final : QixVisualNode
{
    QixVisualList<QixVisualFillPoint> points = makeVisualList<QixVisualFillPoint>();
    QRgb color = 0x1F38BDF8;
    // Empty is distinct from 0, so a limit of zero points can be told from no limit given.
    std::optional<int> showLast;
    bool fillGaps = true;
    bool fullWidth = false;
    bool affectsBounds = true;
    QixVisualNodeKind kind() const override { return QixVisualNodeKind::fill; }
};

struct QixVisualPlotNode final : QixVisualNode
{
    QixVisualPlotStyle style = QixVisualPlotStyle::line;
    QixVisualList<QixVisualValuePoint> points = makeVisualList<QixVisualValuePoint>();
    QRgb color = 0xFF67E8F9;
    double lineWidth = 1;
    double histBase = 0;
    std::optional<int> showLast;
    bool trackPrice = false;
    bool affectsBounds = true;
    QixVisualNodeKind kind() const override { return QixVisualNodeKind::plot; }
};

struct QixVisualBarColorNode final : QixVisualNode
{
    QixVisualList<QixVisualBarColorPoint> points = makeVisualList<QixVisualBarColorPoint>();
    QixVisualNodeKind kind() const override { return QixVisualNodeKind::barColor; }
};

struct QixVisualBackgroundNode final : QixVisualNode
{
    std::vector<QixVisualBackgroundSpan> spans;
    QixVisualNodeKind kind() const override { return QixVisualNodeKind::background; }
};

using QixVisualNodePtr = std::shared_ptr<const QixVisualNode>;

// A named group of nodes, separate from QixVisualRenderLayer: each node carries its own render
// layer, so one group may mix background and overlay nodes.
struct QixVisualLayer
{
    QString id;
    QString label;
    bool visible = true;
    int zIndex = 0;
    // The pointers make nodes read-only, but that does not reach the vector behind a
    // QixVisualList, which can still grow while the node is held here. A node may also be shared
    // by several scenes.
    std::vector<QixVisualNodePtr> nodes;
};

struct QixVisualScene
{
    std::vector<QixVisualLayer> layers;
};

// One change to a shown scene: a node of a layer replaced, put in before the node at `index` (at the end when
// `index` is the layer's size) or taken out.
struct QixVisualSceneChange
{
    // Because each change sees the result of the one before, positions shift along the way: on
    // nodes A, B, C, removing index 0 twice takes out A and B, while removing 0 and then 1 takes
    // out A and C.
    enum class Kind { replace, insert, remove };
    Kind kind = Kind::replace;
    int layer = 0;
    int index = 0;
    // Null unless set; replace and insert need it, as it is the node they put in.
    QixVisualNodePtr node;
};
// Changes applied in their order, each to the scene the previous ones left.
using QixVisualScenePatch = std::vector<QixVisualSceneChange>;

// The fixed look of scene labels and tables.
struct QixVisualStyle
{
    QRgb labelTextColor = 0xFFFFFFFF;
    double labelFontSize = 10;
    int labelFontWeight = 500;
    QRgb tableTextColor = 0xFFFFFFFF;
    double tableFontSize = 11;
    QRgb tableBackgroundColor = 0xE610172A;
    QRgb tableBorderColor = 0xFF334155;
    QRgb tableHeaderColor = 0xFF1E293B;
    double tableRadius = 10;
    double tablePadding = 8;
    double cellPaddingH = 8;
    double cellPaddingV = 6;

    // Gives the one shared set of defaults by const reference, so callers can keep the reference
    // without copying.
    static const QixVisualStyle& instance();
};

} // namespace qix
