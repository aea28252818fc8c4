/*
 * Pure geometry for panels on a board: arranging them, refitting them when the board changes,
 * resizing by an edge and shrinking to a dock slot. The functions keep no state, so callers pass
 * in start geometry and earlier board sizes. Arrangement goes from a column count through the
 * charts per column to rectangles.
 */
#include "pages/home/chart_board/chart_board_geometry.h"

#include <algorithm>
#include <cmath>

namespace morvi::chart_board {

// One or two charts get a column each and a negative count becomes 0. Beyond that the ceiling of
// the square root keeps the grid near square: 3 and 4 give 2 columns, 5 to 9 give 3.
int resolveColumns(int count)
{
    if (count <= 2)
        return std::max(0, count);
    return int(std::ceil(std::sqrt(double(count))));
}

std::vector<int> buildColumnCounts(int count, int columns)
{
    if (count <= 0 || columns <= 0)
        return {};
    std::vector<int> counts(std::size_t(columns), count / columns);
    // The remainder goes to the last columns, one more each: 5 charts in 3 columns give {1, 2, 2},
    // so the earlier columns hold fewer, taller panels.
    const int extra = count % columns;
    for (int j = columns - extra; j < columns; ++j)
        ++counts[std::size_t(j)];
    return counts;
}

std::vector<QRectF> arrangeGrid(int count, QSizeF board)
{
    if (count <= 0)
        return {};
    const int columns = resolveColumns(count);
    const std::vector<int> counts = buildColumnCounts(count, columns);
    const double w = (board.width() - 2 * kMargin - (columns - 1) * kMargin) / columns;
    std::vector<QRectF> out;
    out.reserve(std::size_t(count));
    for (int j = 0; j < columns; ++j) {
        const double x = kMargin + j * (w + kMargin);
        const int k = counts[std::size_t(j)];
        // k is at least 1 because resolveColumns never exceeds a positive count, so this cannot
        // divide by zero. On a board 600 high, one panel gets 584 and two get 288 each.
        const double h = (board.height() - 2 * kMargin - (k - 1) * kMargin) / k;
        for (int i = 0; i < k; ++i)
            out.emplace_back(x, kMargin + i * (h + kMargin), w, h);
    }
    return out;
}

std::vector<QRectF> arrangeColumnQueue(int count, QSizeF board)
{
    if (count <= 0)
        return {};
    const double w = (board.width() - 2 * kMargin - (count - 1) * kMargin) / count;
    const double h = board.height() - 2 * kMargin;
    std::vector<QRectF> out;
    out.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        out.emplace_back(kMargin + i * (w + kMargin), kMargin, w, h);
    return out;
}

QSizeF fitPanelSizeToBoard(QSizeF size, QSizeF board)
{
    const double maxW = std::max(0.0, board.width() - 2 * kMargin);
    const double maxH = std::max(0.0, board.height() - 2 * kMargin);
    // The minimum applies only if the board has room for it, or clamp would get a lower bound
    // above its upper one. A board 250 wide allows 234, so a panel 300 wide becomes 234.
    const double minW = maxW >= kMinPanelWidth ? kMinPanelWidth : 0;
    const double minH = maxH >= kMinPanelHeight ? kMinPanelHeight : 0;
    return {std::clamp(size.width(), minW, maxW), std::clamp(size.height(), minH, maxH)};
}

QPointF fitPanelOffsetToBoard(QPointF offset, QSizeF board, QSizeF panel)
{
    return {std::clamp(offset.x(), 0.0, std::max(0.0, board.width() - panel.width())),
            std::clamp(offset.y(), 0.0, std::max(0.0, board.height() - panel.height()))};
}

bool isTransientBoardSize(QSizeF size, std::optional<QSizeF> reference)
{
    if (size.width() <= 0 || size.height() <= 0)
        return true;
    if (!reference)
        return false;
    // Both tests must hold: against a reference of 1200 x 800, 270 x 700 is transient (below 280
    // and below 540), while 500 x 300 counts as a real, smaller board.
    const bool small = size.width() < kMinPanelWidth || size.height() < kMinPanelHeight;
    const bool farBelow = size.width() < kTransientFactor * reference->width()
        || size.height() < kTransientFactor * reference->height();
    return small && farBelow;
}

bool needsAutoArrange(QSizeF size, std::optional<QSizeF> last)
{
    if (!last)
        return true;
    return size.width() > kArrangeGrowFactor * last->width() || size.width() < kArrangeShrinkFactor * last->width()
        || size.height() > kArrangeGrowFactor * last->height()
        || size.height() < kArrangeShrinkFactor * last->height();
}

QRectF scalePanelToBoard(QRectF panel, QSizeF oldBoard, QSizeF newBoard)
{
    const double sx = newBoard.width() / oldBoard.width();
    const double sy = newBoard.height() / oldBoard.height();
    // The size is fitted first because the offset's allowed range depends on the final size. The
    // old board's sides are divisors above, so neither may be zero.
    const QSizeF size = fitPanelSizeToBoard(QSizeF(panel.width() * sx, panel.height() * sy), newBoard);
    const QPointF offset = fitPanelOffsetToBoard(QPointF(panel.x() * sx, panel.y() * sy), newBoard, size);
    return {offset, size};
}

std::optional<ResizeHandle> hitResizeHandle(QPointF local, QSizeF panel)
{
    // Left is tested first, so a panel narrower than two bands reports left where they overlap.
    // The top edge yields no handle.
    const bool left = local.x() <= kResizeBand;
    const bool right = !left && local.x() >= panel.width() - kResizeBand;
    const bool bottom = local.y() >= panel.height() - kResizeBand;
    if (left && bottom)
        return ResizeHandle::bottomLeft;
    if (right && bottom)
        return ResizeHandle::bottomRight;
    if (left)
        return ResizeHandle::left;
    if (right)
        return ResizeHandle::right;
    if (bottom)
        return ResizeHandle::bottom;
    return std::nullopt;
}

Qt::CursorShape cursorForHandle(std::optional<ResizeHandle> handle)
{
    if (!handle)
        return Qt::ArrowCursor;
    switch (*handle) {
    case ResizeHandle::left:
    case ResizeHandle::right:
        return Qt::SizeHorCursor;
    case ResizeHandle::top:
    case ResizeHandle::bottom:
        return Qt::SizeVerCursor;
    case ResizeHandle::topLeft:
    case ResizeHandle::bottomRight:
        return Qt::SizeFDiagCursor;
    case ResizeHandle::topRight:
    case ResizeHandle::bottomLeft:
        return Qt::SizeBDiagCursor;
    }
    return Qt::ArrowCursor;
}

QRectF resizePanel(QPointF startOffset, QSizeF startSize, QPointF delta, std::optional<ResizeHandle> handle)
{
    const ResizeHandle h = handle.value_or(ResizeHandle::bottomRight);
    const double w0 = startSize.width();
    const double h0 = startSize.height();
    double width = w0;
    double x = startOffset.x();
    if (h == ResizeHandle::left || h == ResizeHandle::bottomLeft) {
        width = std::max(kMinPanelWidth, w0 - delta.x());
        // Moves x by the width lost so the right edge stays put, even at the minimum: 400 wide
        // dragged right by 200 stops at 280 and x moves by 120.
        x = startOffset.x() + (w0 - width);
    } else if (h == ResizeHandle::right || h == ResizeHandle::bottomRight) {
        width = std::max(kMinPanelWidth, w0 + delta.x());
    }
    double height = h0;
    if (h == ResizeHandle::bottom || h == ResizeHandle::bottomLeft || h == ResizeHandle::bottomRight)
        height = std::max(kMinPanelHeight, h0 + delta.y());
    return {x, startOffset.y(), width, height};
}

QRectF maximizedPanelRect(QSizeF board)
{
    return {1, 0, std::max(0.0, board.width() - 2), board.height()};
}

QRectF fallbackDockRect(int index, QSizeF board)
{
    // Slots are 70 wide with a gap of 6. Those past the right end share the last place: on a board
    // 600 wide, index 10 is cut from 768 to 522.
    const double left = std::min(8.0 + 76.0 * std::max(0, index), std::max(8.0, board.width() - 78));
    const double top = std::max(8.0, board.height() - 28);
    return {left, top, 70, 22};
}

double dockScale(QSizeF panel, QSizeF dock)
{
    if (panel.width() <= 0 || panel.height() <= 0)
        return 1;
    return std::min(dock.width() / panel.width(), dock.height() / panel.height());
}

} // namespace morvi::chart_board
