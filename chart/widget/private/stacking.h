#pragma once

#include <QList>
#include <QWidget>

namespace qix {

// Raises the widgets over their siblings in the given order unless they already lie on top in that order: a raise
// repaints what the widget covers, so a layout pass must not raise what is already there.
inline void stackOnTop(const QList<QWidget*>& widgets)
{
    QList<QWidget*> want;
    for (QWidget* w : widgets)
        if (w)
            want << w;
    if (want.isEmpty() || !want.first()->parentWidget())
        return;
    QList<QWidget*> tail;
    const QObjectList& kids = want.first()->parentWidget()->children();
    for (auto it = kids.crbegin(); it != kids.crend() && tail.size() < want.size(); ++it)
        if (auto* w = qobject_cast<QWidget*>(*it))
            tail.prepend(w);
    if (tail == want)
        return;
    for (QWidget* w : want)
        w->raise();
}

} // namespace qix
