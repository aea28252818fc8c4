#pragma once

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace morvi {

class IconWidget;

// The small close button of the plain title bar: 18 x 18 with the close icon, grey, white on hover.
class TitleBarCloseButton final : public QAbstractButton
{
    Q_OBJECT
public:
    explicit TitleBarCloseButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(18, 18); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    IconWidget* m_icon = nullptr;
};

// What the window-button bar (minimise, maximise or restore, close) of a standalone
// window gets from its title bar.
struct WindowButtonBarOptions
{
    QString title;
    std::function<QString()> titleText;  // when set, the title is asked for again on every rebuild
    QWidget* titleView = nullptr;  // handed over, may be nullptr
    std::function<void()> onClose;
    int height = 34;
    bool fixedSize = false;
    bool disableMaximizeButton = false;
};

// The title bar of secondary windows and in-window dialogs. In a standalone window
// with a custom-drawn frame it becomes the window-button bar; otherwise it is the
// plain bar: title at the left, centre text or view centred, a close button.
class WindowTitleBar final : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        QString title;  // a text key or a text
        std::function<QString()> titleText;  // a title put together in the current language; replaces `title`
        std::function<void()> onClose;
        std::function<void(QPointF delta)> onDrag;  // movable dialogs
        QWidget* centerView = nullptr;              // handed over
        QString centerText;
        int height = 34;
        double cornerRadius = 8;  // top corners only; standalone windows pass 0
        bool nativeWindow = false;
    };

    using WindowButtonBarBuilder = std::function<QWidget*(const WindowButtonBarOptions&)>;
    // Installed by the window-button bar; without one every bar is the plain bar.
    static void setWindowButtonBarBuilder(WindowButtonBarBuilder builder);

    explicit WindowTitleBar(Options options, QWidget* parent = nullptr);

    bool isPlainBar() const { return m_plain; }
    // The padding the centre gets on both sides.
    int centerPadding() const { return m_centerPadding; }
    QWidget* closeButton() const { return m_close; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    // `final`: the bar is about to show; before that, a bar that could take the window-button form
    // waits until it sits inside its window's shell.
    void chooseForm(bool final);
    void buildPlain();
    void layoutPlain();
    QString titleText() const;
    bool pressOnCloseButton(QPointF localPos) const;
    void startNativeDrag(QPointF globalPos);

    Options m_options;
    bool m_formChosen = false;
    bool m_plain = true;
    QPointer<QWidget> m_buttonBar;
    QLabel* m_title = nullptr;
    QLabel* m_centerLabel = nullptr;
    QWidget* m_center = nullptr;
    TitleBarCloseButton* m_close = nullptr;
    int m_titleWidth = 0;
    int m_closeWidth = 0;
    int m_centerPadding = 0;
    std::optional<QPointF> m_pressGlobal;
    Qt::MouseButtons m_pressButtons;
    bool m_pressOnClose = false;
    bool m_dragging = false;
    QPointF m_lastDragGlobal;
};

// The body of a window or dialog below its title bar.
class WindowBody final : public QWidget
{
    Q_OBJECT
public:
    static constexpr QRgb kDefaultBackground = 0xFF303030;

    explicit WindowBody(QWidget* content, bool roundedBottom = false, std::optional<QColor> background = {},
                        QWidget* parent = nullptr);
    QColor background() const { return m_background; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_roundedBottom;
    QColor m_background;
};

} // namespace morvi
