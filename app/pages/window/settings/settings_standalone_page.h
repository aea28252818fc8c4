#pragma once

#include <functional>

#include <QWidget>

#include "windowing/models/app_window_entry.h"

namespace morvi {

class DefaultDialogActionScope;
class SettingsContent;
class WindowTitleBar;

// The settings window's frame: the title bar above the content, inside a default dialog
// action scope so that a plain Enter confirms. Shows nothing while squeezed below 320 x 180.
class SettingsFrame final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMinWidth = 320;
    static constexpr int kMinHeight = 180;

    SettingsFrame(const QString& title, int initialTabIndex, std::function<void()> onClose, QWidget* parent = nullptr);

    SettingsContent* content() const { return m_content; }
    WindowTitleBar* titleBar() const { return m_titleBar; }
    bool showsContent() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_inner = nullptr;
    WindowTitleBar* m_titleBar = nullptr;
    DefaultDialogActionScope* m_scope = nullptr;
    SettingsContent* m_content = nullptr;
};

// The page of the "settings" scene, built from the window's entry.
class SettingsStandalonePage final : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsStandalonePage(const AppWindowEntry& entry, QWidget* parent = nullptr);

    SettingsFrame* frame() const { return m_frame; }
    const QString& windowId() const { return m_windowId; }

private:
    QString m_windowId;
    SettingsFrame* m_frame = nullptr;
};

} // namespace morvi
