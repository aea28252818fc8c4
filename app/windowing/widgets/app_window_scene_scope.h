#pragma once

#include <QWidget>

#include "windowing/models/app_window_entry.h"

namespace morvi {

// Marks the part of the screen that belongs to one secondary window and carries its
// entry. Controls inside find it with of/maybeOf and follow entryChanged.
class AppWindowSceneScope final : public QWidget
{
    Q_OBJECT
public:
    AppWindowSceneScope(AppWindowEntry entry, QWidget* parent = nullptr);

    const AppWindowEntry& entry() const { return m_entry; }
    // Replaces the entry; dependents hear entryChanged only when a compared field differs.
    void setEntry(const AppWindowEntry& entry);
    void setChild(QWidget* child);
    QWidget* child() const { return m_child; }

    // The entry of the nearest scope above `widget`; throws std::logic_error outside a secondary window.
    static const AppWindowEntry& of(const QWidget* widget);
    // The nearest scope, or nullptr (inside the main window).
    static AppWindowSceneScope* maybeOf(const QWidget* widget);

signals:
    void entryChanged(const morvi::AppWindowEntry& entry);

private:
    AppWindowEntry m_entry;
    QWidget* m_child = nullptr;
};

} // namespace morvi
