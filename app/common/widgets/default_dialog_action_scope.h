#pragma once

#include <functional>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "global/clock.h"

class QKeyEvent;

namespace morvi {

// Wraps a dialog's content: a plain Enter fires the best registered default action
// of the active scope (the one holding the focus, else the one activated last).
class DefaultDialogActionScope : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kGuardMs = 180;

    explicit DefaultDialogActionScope(QWidget* parent = nullptr);
    ~DefaultDialogActionScope() override;

    // The nearest enclosing scope of a widget (the widget itself included), or nullptr.
    static DefaultDialogActionScope* maybeOf(const QWidget* widget);
    static const QList<DefaultDialogActionScope*>& activeScopes();

    void setChild(QWidget* child);
    void registerDefaultAction(const void* owner, bool enabled, std::function<void()> onInvoke, int priority);
    void unregisterDefaultAction(const void* owner);
    bool hasRegistration(const void* owner) const;
    int registrationPriority(const void* owner) const;

    bool isActiveScopeForCurrentFocus() const;
    // Returns true when the event was consumed.
    bool handleKeyEvent(const QKeyEvent* event);
    void bringToFront();

private:
    struct Registration
    {
        const void* owner;
        std::function<void()> onInvoke;
        int priority;
        bool enabled;
        quint64 order;
    };
    const Registration* resolveCurrentAction() const;

    std::vector<Registration> m_registrations;
    quint64 m_nextOrder = 0;
    bool m_guard = false;
    ScopedTimer m_guardTimer;
};

} // namespace morvi
