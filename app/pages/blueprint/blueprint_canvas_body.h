#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QSet>
#include <QStringList>

#include "pages/blueprint/blueprint_canvas_look.h"

namespace morvi {

// What one item of the body draws from; equal looks draw the same picture.
struct BlueprintCanvasItemLook;

// One layer of the body: the look of each item, in drawing order, painted straight from it. A rebuild hands every
// item its look; an item whose look equals the previous build's keeps that one, so the layer says which canvas
// areas now differ from the previous build.
class BlueprintCanvasPictureLayer
{
public:
    // Boards may paint this far outside their rectangle (shadow, labels).
    static constexpr double kBleed = 24;

    // Appends an item; it counts as changed unless the previous layer holds the key with equal bounds and look.
    void add(const QString& key, const QRectF& bounds, std::shared_ptr<const BlueprintCanvasItemLook> look,
             const BlueprintCanvasPictureLayer* previous);
    // Ends the build: the areas that changed against `previous` (items recorded anew, moved or gone), or none
    // when the whole layer may differ (no previous build, or kept items changed their order).
    std::optional<std::vector<QRectF>> finish(const BlueprintCanvasPictureLayer* previous);
    // Paints the items that reach into any of the rectangles (antialiasing on); the number painted.
    // `beforeWires` paints between the boards and the first wire (at the end when there is none).
    int draw(QPainter& p, const std::vector<QRectF>& rects, const std::function<void(QPainter&)>& beforeWires = {}) const;
    // Paints the items of indexes `from` up to, not including, `to` that reach into the area; the number painted.
    int drawRange(QPainter& p, int from, int to, const QRectF& area) const;
    int itemCount() const { return int(m_items.size()); }
    // The view rectangles, inside `clip`, that hold every pixel the layer paints at the zoom and offset.
    QRegion reachInView(double zoom, QPointF offset, const QRect& clip) const;
    // Whether an item other than the key's paints into the area.
    bool othersReach(const QString& key, const QRectF& area) const;
    // The look kept under the key, if any.
    const BlueprintCanvasItemLook* lookOf(const QString& key) const;
    // Items whose look changed in this build (the rest were kept).
    int recordedCount() const { return m_recorded; }

private:
    struct Item
    {
        QString key;
        QRectF bounds;
        std::shared_ptr<const BlueprintCanvasItemLook> look;
        // Rectangles that hold every pixel the item paints (a wire's are boxes along its curve), and their union.
        std::vector<QRectF> reach;
        QRectF reachBounds;
    };
    std::vector<Item> m_items;
    QHash<QString, int> m_index;
    std::vector<QRectF> m_changed;
    std::vector<int> m_keptFrom;
    int m_recorded = 0;
};

struct BlueprintCanvasItemLook
{
    std::variant<canvas_look::BoardLook, canvas_look::LineLook, canvas_look::CardLook> look;
    // A wire's curve, made once from its ends.
    QPainterPath path;
    bool operator==(const BlueprintCanvasItemLook& o) const { return look == o.look; }

    QRectF bounds() const
    {
        if (std::holds_alternative<canvas_look::LineLook>(look))
            return path.controlPointRect();
        if (const auto* card = std::get_if<canvas_look::CardLook>(&look))
            return card->rect;
        return std::get<canvas_look::BoardLook>(look).rect;
    }
    // Rectangles holding every pixel the item paints.
    std::vector<QRectF> reach() const
    {
        if (const auto* card = std::get_if<canvas_look::CardLook>(&look)) {
            // The compile-error glow reaches 5 units out; outlines a view pixel (the repaint adds one).
            constexpr double out = 6;
            return {card->rect.adjusted(-out, -out, out, out)};
        }
        if (const auto* board = std::get_if<canvas_look::BoardLook>(&look)) {
            constexpr double out = BlueprintCanvasPictureLayer::kBleed;
            return {board->rect.adjusted(-out, -out, out, out)};
        }
        return canvas_look::wireReach(path);
    }
    // `visible`: as much of the item as the painter's clip leaves, when known.
    void paint(QPainter& p, const QRectF& visible = QRectF()) const
    {
        if (const auto* line = std::get_if<canvas_look::LineLook>(&look))
            canvas_look::paintLine(p, *line, path, 0);
        else if (const auto* card = std::get_if<canvas_look::CardLook>(&look))
            canvas_look::paintCard(p, *card, visible);
        else
            canvas_look::paintBoard(p, std::get<canvas_look::BoardLook>(look));
    }
};

// What one version of the active document draws as, in canvas coordinates: card and port geometry for the
// hit tests, and the item looks of the content layer (boards, wires, cards) with the dragged cards
// apart. Built once per document revision, selection and drag set; panning and zooming only transform it.
struct BlueprintCanvasBodyCache
{
    struct Port
    {
        QString key;
        QString label;
        BlueprintFlowKind flowKind = BlueprintFlowKind::data;
        QPointF anchor;
    };
    // The constant field beside an input that a typed number can stand in for.
    struct Field
    {
        QString inputKey;
        QString paramKey;
        QRectF rect;
        QString text;
    };
    struct Card
    {
        QString id;
        QRectF rect;
        // The title bar's height and colour.
        double titleHeight = 0;
        QRgb head = 0;
        std::vector<Port> inputs;
        std::vector<Port> outputs;
        std::vector<Field> fields;
    };
    struct Board
    {
        QString id;
        QRectF rect;
        bool collapsed = false;
        QStringList nodeIds;
        QRgb color = 0;
    };
    struct Wire
    {
        QString id;
        QPainterPath path;
    };
    // A wire as drawn: its ends in canvas coordinates and how it looks.
    struct Line
    {
        QString id;
        QPointF from;
        QPointF to;
        QString fromNodeId;
        QString toNodeId;
        QColor color;
        bool compileError = false;
        bool highlighted = false;
        bool dimmed = false;
        bool dashed = false;
        bool animated = false;
        QPainterPath path;
    };
    // A node as the minimap shows it, at its committed position.
    struct MiniNode
    {
        QRectF rect;
        bool selected = false;
    };
    static constexpr int kMaxAnimatedLines = 24;

    QString documentId;
    quint64 revision = 0;
    quint64 stateStamp = 0;
    std::vector<Card> cards;
    QHash<QString, int> cardIndex;
    std::vector<Board> boards;
    std::vector<Wire> wires;
    std::vector<Line> lines;
    // The first dashed wires touching the focus, drawn every tick with the flowing phase.
    std::vector<Line> animated;
    // Wires with an end on a dragged card, redrawn from the live drag offset.
    std::vector<Line> moving;
    QSet<QString> dragging;
    int flowing = 0;
    std::vector<MiniNode> miniNodes;
    std::optional<QRectF> nodeBounds;
    // Boards and wires under the cards; the cards themselves.
    BlueprintCanvasPictureLayer under;
    BlueprintCanvasPictureLayer content;
    // Dragged cards and boards, drawn at the live drag offset.
    std::vector<std::shared_ptr<const BlueprintCanvasItemLook>> dragged;
    // Per dragged item: drawn alone and alike in the cards' layer of the build before.
    std::vector<char> draggedLifted;
    // Per dragged card: the index in `content` of the first card that follows it in document order.
    std::vector<int> draggedBefore;
    int builds = 0;
    // The canvas areas drawn differently from build `changedSince`; none when everything may differ.
    int changedSince = -1;
    std::optional<std::vector<QRectF>> changed;
    // The leading areas of `changed` that are the layer under the cards'; the rest are the cards'.
    std::size_t changedUnder = 0;
    QString fontKey;
    qreal dpr = 1;

    const Card* card(const QString& id) const
    {
        const auto it = cardIndex.constFind(id);
        return it == cardIndex.constEnd() ? nullptr : &cards[std::size_t(*it)];
    }
};

namespace canvas_look {

LineLook lineLook(const BlueprintCanvasBodyCache::Line& line, bool pulseOn);
// A wire of the body; `phase` moves its dashes when it flows.
void paintLine(QPainter& p, const BlueprintCanvasBodyCache::Line& line, const QPainterPath& path, double phase, bool pulseOn);

} // namespace canvas_look

} // namespace morvi
