#pragma once

#include <optional>
#include <vector>

#include <QColor>
#include <QHash>
#include <QRectF>
#include <QString>

#include "blueprint_app/editor/blueprint_state.h"
#include "blueprint_core/models/graph.h"

namespace morvi {

// Where the canvas draws its boards and where their edges take a resize: the rectangle of each board (its frame,
// or the union of its members' cards widened by its paddings; the resize preview while one runs; a 200 × 60 block
// about the same centre when collapsed), the eight hot zones of an expanded board, the hit tests and the colour
// text of a board.
namespace board_view {

struct Visual
{
    BlueprintCanvasGroup group;
    QRectF rect;
};

struct Hotzone
{
    BlueprintCanvasGroupResizeHandle handle;
    QRectF rect;
    Qt::CursorShape cursor;
};

// The boards drawn, in board order, that come within 140 of the visible rectangle.
std::vector<Visual> buildVisuals(const std::vector<BlueprintCanvasGroup>& boards, const QHash<QString, QRectF>& nodeRects,
                                 const std::optional<QString>& resizingId, const QHash<QString, double>& resizePreview,
                                 const QRectF& visible);

// The hot zones of a board's rectangle, lowest first (none for a collapsed board).
std::vector<Hotzone> resizeHotzones(const Visual& visual);
// The topmost hot zone under a canvas point.
std::optional<Hotzone> hotzoneAt(QPointF point, const Visual& visual);

const Visual* hitTest(QPointF point, const std::vector<Visual>& visuals);
// The expanded board dragged nodes with these bounds drop into: the one overlapping them over the largest area,
// walked from the top down so that a tie goes to the board earlier in the list; none without any overlap.
std::optional<QString> dropBoardFor(const std::vector<Visual>& visuals, const QRectF& bounds);
bool isPointOnTitle(QPointF point, const Visual& visual);
bool isPointOnResizeBand(QPointF point, const Visual& visual);
// Whether a board dragged by its title carries a member card: the board deflated by 6 on each side holds the card's
// centre, or at least 0.6 of the card's area; never when the deflated board is empty.
bool isNodeRectInsideCanvasGroup(const QRectF& boardRect, const QRectF& nodeRect);

QColor parseColor(const QString& text);
QString colorToHex(const QColor& color);

} // namespace board_view

} // namespace morvi
