#pragma once

#include <QList>
#include <QWidget>

namespace qix {

// Raises the widgets over their siblings in the given order unless they already lie on top in that order: a raise
// repaints what the widget covers, so a layout pass must not raise what is already there.
inline void stackOnTop(const QList<QWidget*>& widgets)
{
    QList<QWidget*> want;
    want.reserve(widgets.size());
    for (QWidget* w : widgets)
        if (w)
            want << w;
    if (want.isEmpty() || !want.first()->parentWidget())
        return;
    // The last widget children, from the top down, against the wanted order read from its end.
    const QObjectList& kids = want.first()->parentWidget()->children();
    auto wanted = want.crbegin();
    for (auto it = kids.crbegin(); it != kids.crend() && wanted != want.crend(); ++it)
        if (auto* w = qobject_cast<QWidget*>(*it)) {
            if (w != *wanted)
                break;
            ++wanted;
        }
    if (wanted == want.crend())
        return;
    for (QWidget* w : want)
        w->raise();
}

} // namespace qix
