#pragma once

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QWindow;

namespace morvi {

class IconWidget;

// One square window button of the bar: its SVG icon, grey turning white on hover.
class WindowBarButton final : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Kind { minimize, maximize, restore, close };

    WindowBarButton(Kind kind, int size, QWidget* parent = nullptr);
    Kind kind() const { return m_kind; }
    void setKind(Kind kind);
    static QString iconName(Kind kind);
    bool isHovered() const { return m_hover; }
    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void applyIcon();

    Kind m_kind;
    int m_size;
    bool m_hover = false;
    IconWidget* m_icon = nullptr;
};

// The title bar of a secondary window without a system title bar: the title at the left,
// minimise, maximise or restore, and close at the right. Dragging the free area moves the
// native window; a double click toggles maximise. Follows the window's focus and its
// maximised state.
class WindowChartStyleBar final : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        // Builds the title view for the focus state (true: the window has focus).
        std::function<QWidget*(bool focused)> titleBuilder;
        std::function<void()> onClose;
        int height = 34;
        bool fixedSize = false;
        bool disableMaximizeButton = false;
    };

    static constexpr QRgb kBarColor = 0xFF2E2E2E;

    explicit WindowChartStyleBar(Options options, QWidget* parent = nullptr);
    ~WindowChartStyleBar() override;

    // Makes every standalone-window WindowTitleBar of a window without a system title bar
    // turn into this bar. Idempotent.
    static void installAsWindowButtonBar();
    // The plain title view: one line, semi-bold 12, cut with an ellipsis; white with focus.
    static QWidget* buildTitleText(const QString& text, bool focused);

    bool isFocused() const { return m_focused; }
    bool isFocusKnown() const { return m_focusKnown; }
    bool isMaximized() const { return m_maximized; }
    std::optional<qint64> viewId() const { return m_viewId; }
    WindowBarButton* minimizeButton() const { return m_minimize; }
    WindowBarButton* maximizeButton() const { return m_maximize; }
    WindowBarButton* closeButton() const { return m_close; }
    QWidget* titleView() const { return m_title; }
    QWidget* buttonGroup() const { return m_buttons; }

    // The group's rectangle in global coordinates contains the point.
    bool hitsButtonGroup(QPointF globalPos) const;
    // A focus change of the application: `focused` is whether this bar's view now has focus.
    void handleViewFocusChanged(bool focused);
    void toggleMaximize();
    void minimize();
    void refreshMaximizedState();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void rebuildTitle();
    void syncView();
    void onApplicationFocusWindowChanged(QWindow* window);
    void applyMaximized(bool maximized);
    bool maximizeAllowed() const { return !m_options.fixedSize && !m_options.disableMaximizeButton; }

    Options m_options;
    QHBoxLayout* m_titleHost = nullptr;
    QWidget* m_title = nullptr;
    QWidget* m_buttons = nullptr;
    WindowBarButton* m_minimize = nullptr;
    WindowBarButton* m_maximize = nullptr;
    WindowBarButton* m_close = nullptr;

    bool m_focused = true;
    bool m_focusKnown = false;
    bool m_maximized = false;
    std::optional<qint64> m_viewId;
    bool m_viewSeen = false;
    QPointer<QWindow> m_lastFocusWindow;

    std::optional<QPointF> m_pressGlobal;
    Qt::MouseButtons m_pressButtons;
    bool m_pressInButtons = false;
    bool m_dragStarted = false;
};

} // namespace morvi
