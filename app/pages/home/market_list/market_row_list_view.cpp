/*
 * Turns the mouse, key and resize events of a row list into callbacks that the owner installs. The
 * press, move and double-click handlers find the row under the pointer with indexAt() and ask
 * hitsStar, given that row's rectangle, whether the pointer is on the star. Mouse handling
 * replaces that of QListView, while resizing and plain scrolling keys still reach the base class.
 * A callback that is not set is skipped.
 */
#include "pages/home/market_list/market_row_list_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

namespace morvi {

MarketRowListView::MarketRowListView(QWidget* parent)
    : QListView(parent)
{
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view measures one row and reuses its size, so every row must have the same height.
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, move events arrive only while a button is held, and the hand cursor over
    // the star would not follow a plain hover.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral(
        "QListView { background: transparent; border: none; }"
        "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,70); border-radius: 3px; min-height: 20px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
    verticalScrollBar()->setSingleStep(20);
}

void MarketRowListView::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) {
        event->accept();
        return;
    }
    const int row = index.row();
    if (event->button() == Qt::LeftButton) {
        // A press on the star selects the row too, then toggles its favourite.
        if (onPrimaryPress)
            onPrimaryPress(row);
        if (hitsStar && onStarTap && hitsStar(visualRect(index), event->position().toPoint()))
            onStarTap(row);
    } else if (event->button() == Qt::RightButton) {
        if (onSecondaryPress)
            onSecondaryPress(row, event->globalPosition().toPoint());
    }
    event->accept();
}

// The base class is not called, so the view emits no clicked() signal; the gestures act on the
// press.
void MarketRowListView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void MarketRowListView::mouseMoveEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    const bool overStar = index.isValid() && hitsStar && hitsStar(visualRect(index), event->position().toPoint());
    viewport()->setCursor(overStar ? Qt::PointingHandCursor : Qt::ArrowCursor);
    event->accept();
}

// Qt sends the second press of a double-click here instead of to mousePressEvent(), so a fast
// double-click on the star toggles it once, and the early return keeps onDoubleClick from firing
// there.
void MarketRowListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && event->button() == Qt::LeftButton) {
        if (hitsStar && hitsStar(visualRect(index), event->position().toPoint())) {
            event->accept();
            return;
        }
        if (onDoubleClick)
            onDoubleClick(index.row());
    }
    event->accept();
}

void MarketRowListView::keyPressEvent(QKeyEvent* event)
{
    // Scrolling keys stay with the list; every other key goes on to the shortcut host.
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        if (event->modifiers() == Qt::NoModifier) {
            QListView::keyPressEvent(event);
            return;
        }
        // With a modifier, as in Ctrl+Home, even a scrolling key falls through to ignore() and
        // travels to the parent widget.
        break;
    default: break;
    }
    event->ignore();
}

void MarketRowListView::resizeEvent(QResizeEvent* event)
{
    // The base class lays out first, so onResized sees the new geometry.
    QListView::resizeEvent(event);
    if (onResized)
        onResized();
}

} // namespace morvi
