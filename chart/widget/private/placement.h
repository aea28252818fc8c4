#pragma once

#include <QRect>
#include <QWidget>

namespace qix {

// Qt marks the opaque children of every ancestor dirty at each setGeometry, move and resize, even one that changes
// nothing, and works them out again for the whole window at its next paint: a layout pass that puts a widget where
// it already is leaves it alone. A widget not yet placed is placed all the same (showing an unsized one sizes it).
inline void placeWidget(QWidget* w, const QRect& r)
{
    if (!w->testAttribute(Qt::WA_Resized) || !w->testAttribute(Qt::WA_Moved) || w->geometry() != r)
        w->setGeometry(r);
}

inline void moveWidget(QWidget* w, const QPoint& p)
{
    if (!w->testAttribute(Qt::WA_Moved) || w->pos() != p)
        w->move(p);
}

inline void resizeWidget(QWidget* w, const QSize& s)
{
    if (!w->testAttribute(Qt::WA_Resized) || w->size() != s)
        w->resize(s);
}

} // namespace qix
