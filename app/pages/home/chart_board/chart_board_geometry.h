#pragma once

#include <optional>
#include <vector>

#include <QPointF>
#include <QRectF>
#include <QRgb>
#include <QSizeF>
#include <Qt>

namespace morvi::chart_board {

// Margin along the board's edges and gap between arranged panels.
constexpr double kMargin = 8;
constexpr double kMinPanelWidth = 280;
constexpr double kMinPanelHeight = 220;
constexpr double kResizeBand = 8;
// The board's own colour, the window's, between and under its panels.
constexpr QRgb kBoardBackground = 0xFF262626;
constexpr double kTransientFactor = 0.45;
constexpr double kArrangeGrowFactor = 1.1;
constexpr double kArrangeShrinkFactor = 0.9;

// Columns of the grid for n charts, and how many charts each column takes.
int resolveColumns(int count);
std::vector<int> buildColumnCounts(int count, int columns);

// Rectangles for n charts in list order; empty for none.
std::vector<QRectF> arrangeGrid(int count, QSizeF board);
std::vector<QRectF> arrangeColumnQueue(int count, QSizeF board);

QSizeF fitPanelSizeToBoard(QSizeF size, QSizeF board);
QPointF fitPanelOffsetToBoard(QPointF offset, QSizeF board, QSizeF panel);

// A size passed through while the page is being laid out (collapsed, or far smaller than the last
// real size) that must not move the panels.
bool isTransientBoardSize(QSizeF size, std::optional<QSizeF> reference);

// Whether a board of this size needs a new automatic arrangement after `last`.
bool needsAutoArrange(QSizeF size, std::optional<QSizeF> last);

// Scales a panel from one board size to another and keeps it inside the new board.
QRectF scalePanelToBoard(QRectF panel, QSizeF oldBoard, QSizeF newBoard);


enum class ResizeHandle { left, right, top, bottom, topLeft, topRight, bottomLeft, bottomRight };

std::optional<ResizeHandle> hitResizeHandle(QPointF local, QSizeF panel);
Qt::CursorShape cursorForHandle(std::optional<ResizeHandle> handle);
// The panel after a resize by `delta` from its start geometry; no upper bound.
QRectF resizePanel(QPointF startOffset, QSizeF startSize, QPointF delta, std::optional<ResizeHandle> handle);

// Geometry of the maximised panel on a board.
QRectF maximizedPanelRect(QSizeF board);

// The dock rectangle when the chart's navigation tab is not laid out: slot `index` along the
// board's bottom edge.
QRectF fallbackDockRect(int index, QSizeF board);
// Scale that shrinks a panel into the dock rectangle.
double dockScale(QSizeF panel, QSizeF dock);

} // namespace morvi::chart_board
