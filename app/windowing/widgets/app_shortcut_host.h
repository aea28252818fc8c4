#pragma once

#include <QList>
#include <QMetaObject>
#include <QVariantMap>
#include <QWidget>

#include "common/shortcuts/shortcut_service.h"

namespace morvi {

// Wraps a region of a window: the scopes named here are active while the keyboard focus is
// inside it. A key press that the focused control leaves unhandled bubbles up to the innermost
// host; a combination bound in its key map runs the command, any other passes on outwards.
class AppShortcutHost final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppShortcutHost)
public:
    AppShortcutHost(QWidget* child, QList<ShortcutScope> scopes, QVariantMap commandArguments = {},
                    bool autofocus = true, QWidget* parent = nullptr);
    ~AppShortcutHost() override;

    QWidget* child() const { return m_child; }
    const QList<ShortcutScope>& scopes() const { return m_scopes; }
    const QVariantMap& commandArguments() const { return m_arguments; }
    // The arguments handed to commands: those of the enclosing hosts, overridden by this host's,
    // so a page's own host inside a secondary window still passes that window's entry.
    QVariantMap effectiveArguments() const;
    const ShortcutIntentMap& intentMap() const { return m_intentMap; }
    // False when either service was missing at construction: the host is its child alone.
    bool isActive() const { return m_active; }

    // Handles one key press as the host would; true when the combination is bound here.
    bool handleKeyPress(int key, Qt::KeyboardModifiers modifiers);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuildKeyMap();

    QWidget* m_child = nullptr;
    QList<ShortcutScope> m_scopes;
    QVariantMap m_arguments;
    bool m_autofocus = true;
    bool m_active = false;
    bool m_shown = false;
    ShortcutIntentMap m_intentMap;
    QMetaObject::Connection m_counterConnection;
};

} // namespace morvi
