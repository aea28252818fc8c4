/*
 * Declares the main window's title bar and the two kinds of button it is made of. AppBarWidgets
 * creates the buttons with callbacks into its own methods, and keeps the last press, the open
 * dropdown and the press to be skipped as state shared between those callbacks and its event
 * handlers. The widget pointers are set during construction and refer to children that Qt deletes
 * with the bar; objects that can vanish earlier are held in QPointer.
 */
#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "common/services/notification/app_notification_record.h"
#include "common/widgets/popup_overlay.h"

namespace morvi {

class AppSwitch;
class IconWidget;
class MainController;
class MessagePanel;
class OutsidePressCatcher;
class PopupPanel;
class TextWidget;

// Names the dropdown that was open when an outside press arrived, so that a press on its own
// button closes it and does not open it again.
enum class RightActionsDropdown
{
    message,
    user,
};

// A 28-high action button of the app bar; acts on the pointer press.
class AppBarActionButton final : public QWidget
{
    Q_OBJECT
public:
    AppBarActionButton(QSize size, std::function<void()> onPress, QWidget* parent = nullptr);
    // Deletes the previous content, so pointers obtained from content() end with this call.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }
    // Asked before the action runs: true skips it (the press was handled elsewhere).
    void setPressFilter(std::function<bool(QPointF globalPos)> skip) { m_skip = std::move(skip); }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onPress;
    std::function<bool(QPointF)> m_skip;
    // Owned as a child widget; null until the first setContent.
    QWidget* m_content = nullptr;
};

// Minimise, maximise or close: 48 x 42, grey icon, white on hover over a dark (close: red) fill.
class WindowIconButton final : public QWidget
{
    Q_OBJECT
public:
    WindowIconButton(const QString& icon, qreal iconSize, bool isClose, std::function<void()> onTap,
                     QWidget* parent = nullptr);
    bool isHovered() const { return m_hovered; }
    IconWidget* icon() const { return m_icon; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Child of the button, positioned in resizeEvent and recoloured on enter and leave.
    IconWidget* m_icon;
    bool m_isClose;
    bool m_hovered = false;
    std::function<void()> m_onTap;
};

// The main window's title bar: logo, market switch, messages, user, settings, window buttons.
class AppBarWidgets final : public QWidget
{
    Q_OBJECT
public:
    // Height of the usable bar; the widget itself is one pixel taller for its divider.
    static constexpr int kHeight = 42;

    explicit AppBarWidgets(QWidget* parent = nullptr);
    ~AppBarWidgets() override;

    static QString badgeText(int unreadCount);

    AppSwitch* marketSwitch() const { return m_marketSwitch; }
    AppBarActionButton* messageButton() const { return m_messageButton; }
    AppBarActionButton* userButton() const { return m_userButton; }
    AppBarActionButton* settingsButton() const { return m_settingsButton; }
    QWidget* windowButtons() const { return m_windowButtons; }
    QWidget* rightActions() const { return m_rightActions; }
    WindowIconButton* minimizeButton() const { return m_minimize; }
    WindowIconButton* maximizeButton() const { return m_maximize; }
    WindowIconButton* closeButton() const { return m_close; }
    QWidget* messageBadge() const { return m_badge; }
    TextWidget* badgeLabel() const { return m_badgeText; }
    // Null while logged out, and replaced by each rebuild of the user button, so do not keep the
    // result.
    TextWidget* avatarLetter() const { return m_avatarLetter; }

    // Found inside the open message dropdown; null when that is closed.
    MessagePanel* messagePanel() const;
    PopupPanel* messageDropdown() const { return m_messageDropdown; }
    PopupPanel* userDropdown() const { return m_userDropdown; }

    void handleMessageButtonTap();
    void openMessageDropdown();
    void closeMessageDropdown();
    void handleUserButtonTap();
    void openUserDropdown();
    void closeUserDropdown();
    void handleUserMenuAction(const QString& action);
    // Takes the dropdown that was open and the global position of a press outside it.
    void handleRightActionsOverlayTap(RightActionsDropdown kind, QPoint globalPos);
    void handleNotificationRecordTap(const AppNotificationRecord& record);

    // Whether the last recorded press lies on the switch, the action buttons or the window buttons.
    bool lastPressInInteractiveArea() const;
    QPointF lastPressGlobal() const { return m_lastPress; }
    void startMainWindowDrag();
    void handleMainWindowTitleBarDoubleTapIfAllowed();
    void handleMainWindowDoubleTap();
    void minimizeMainWindow();
    QCoro::Task<void> closeMainWindowWithChildren();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QWidget* buildLeadingLogo();
    QWidget* buildMarketSwitch();
    QWidget* buildRightActions();
    QWidget* buildTrailingActions();
    QWidget* buildUserPanel(int width);
    void rebuildBadge();
    void placeBadge();
    void rebuildUserButton();
    void armOutsidePress(RightActionsDropdown kind);
    void disarmOutsidePress();
    // Answers and clears the mark in one step, so ask it once for each press.
    bool skipPress(QWidget* button, QPointF globalPos);
    // Both the press record and the catcher deliver global coordinates, so the test needs no
    // mapping by the caller.
    static bool hits(const QWidget* w, QPoint global);
    QCoro::Task<void> showNotificationDetail(AppNotificationRecord record);

    QPointer<MainController> m_controller;
    // Global position of the last press on the bar or its children, valid once m_hasPress is set.
    QPointF m_lastPress;
    // The Qt::MouseButtons held at that press, as an int.
    int m_lastButtons = 0;
    bool m_hasPress = false;
    // True from the first drag attempt until the next press or a release on the bar.
    bool m_dragStarted = false;
    AppSwitch* m_marketSwitch = nullptr;
    QWidget* m_marketSwitchHost = nullptr;
    QWidget* m_rightActions = nullptr;
    AppBarActionButton* m_messageButton = nullptr;
    AppBarActionButton* m_userButton = nullptr;
    AppBarActionButton* m_settingsButton = nullptr;
    QWidget* m_windowButtons = nullptr;
    WindowIconButton* m_minimize = nullptr;
    WindowIconButton* m_maximize = nullptr;
    WindowIconButton* m_close = nullptr;
    QWidget* m_badge = nullptr;
    TextWidget* m_badgeText = nullptr;
    TextWidget* m_avatarLetter = nullptr;
    // QPointer because the popup is created on the popup root, which may delete it before the bar
    // does; it then reads as closed.
    QPointer<PopupPanel> m_messageDropdown;
    QPointer<PopupPanel> m_userDropdown;
    // Present while a dropdown is open; it serves both dropdowns.
    QPointer<OutsidePressCatcher> m_catcher;
    // The button that has to ignore the press at m_suppressedAt, since the overlay handler has
    // acted for it. Cleared by the next skipPress, whichever button asks.
    QPointer<QWidget> m_suppressedButton;
    QPoint m_suppressedAt;
};

} // namespace morvi
