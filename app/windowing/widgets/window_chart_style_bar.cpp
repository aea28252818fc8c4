/*
 * Draws a window's title bar and turns clicks, drags and double clicks on it into
 * WindowControlService calls. Showing or reparenting the bar makes syncView() find the view it
 * sits in, and the later calls use that id, or the current window when there is none. Focus
 * changes come from the application-wide signal, are filtered down to the bar's own window, and
 * lead to a new title and a new query of the maximised state. The service answers asynchronously,
 * so the replies reach the bar through a QPointer that is checked first.
 * installAsWindowButtonBar() makes WindowTitleBar build its button bar from this class.
 */
#include "windowing/widgets/window_chart_style_bar.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "common/i18n/translation.h"
#include "common/widgets/icon_widget.h"
#include "windowing/services/window_control_service.h"
#include "windowing/widgets/qt_window_toolkit.h"
#include "windowing/widgets/window_title_bar.h"

namespace morvi {

namespace {

constexpr QRgb kIconColor = 0xFF808080;
constexpr QRgb kHoverBackground = 0xFF222222;
constexpr QRgb kCloseHoverBackground = 0xFFED201D;
constexpr QRgb kTitleFocused = 0xFFFFFFFF;
constexpr QRgb kTitleUnfocused = 0xFFB2B2B2;
constexpr double kHairline = 0.49;
constexpr int kTitlePadLeft = 12;
constexpr int kTitlePadRight = 8;

// Runs a window-control call without waiting for it; the service handles host failures.
void fire(QCoro::Task<void> task)
{
    // The task is a parameter and not a capture: parameters are moved into the coroutine frame,
    // while captures would vanish with the temporary lambda as soon as fire() returns. Nobody
    // awaits the outer task, so a standard exception is logged here instead of being lost.
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception& e) {
            qDebug().noquote() << "[WindowChartStyleBar] window control failed error=" << e.what();
        }
    }(std::move(task));
}

// A label that elides its text to the width it gets.
class ElidedLabel final : public QLabel
{
public:
    ElidedLabel(const QString& text, QWidget* parent = nullptr)
        : QLabel(text, parent)
        , m_full(text)
    {
        // With the Ignored policy and no minimum width, a long title cannot force the window
        // wider; it is shortened when painted.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(0);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        // Painting uses m_full, fixed at construction, so a later setText() would not change what
        // is seen. A new text needs a new label, which is how rebuildTitle() works.
        const QString shown = fontMetrics().elidedText(m_full, Qt::ElideRight, width());
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }

private:
    QString m_full;
};

} // namespace

// ---- buttons ----

QString WindowBarButton::iconName(Kind kind)
{
    // The close case leaves the switch so that the final return serves it and also gives a path
    // for a value outside the enum.
    switch (kind) {
    case Kind::minimize:
        return QStringLiteral("assets/svg/min.svg");
    case Kind::maximize:
        return QStringLiteral("assets/svg/maximize.svg");
    case Kind::restore:
        return QStringLiteral("assets/svg/restore_window.svg");
    case Kind::close:
        break;
    }
    return QStringLiteral("assets/svg/close.svg");
}

WindowBarButton::WindowBarButton(Kind kind, int size, QWidget* parent)
    : QAbstractButton(parent)
    , m_kind(kind)
    , m_size(size)
{
    setFixedSize(size, size);
    setCursor(Qt::ArrowCursor);
    // Clicking a window button must not take the keyboard focus from the content.
    setFocusPolicy(Qt::NoFocus);
    const qreal iconSize = kind == Kind::close ? 10 : 12;
    m_icon = IconWidget::svg(iconName(kind), IconOptions{.size = iconSize, .color = QColor::fromRgba(kIconColor)}, this);
    // Lets clicks on the icon reach the button beneath it.
    m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Centres the icon by hand, as there is no layout: in a 32 px button the 12 px icons sit at 10
    // and the 10 px close icon at 11.
    m_icon->move((size - int(iconSize)) / 2, (size - int(iconSize)) / 2);
}

// Derives the icon from kind and hover together, so a button that changes kind under the pointer,
// as maximise does after a click, keeps its white hover icon.
void WindowBarButton::applyIcon()
{
    m_icon->setName(iconName(m_kind));
    m_icon->setColor(m_hover ? QColor(Qt::white) : QColor::fromRgba(kIconColor));
}

void WindowBarButton::setKind(Kind kind)
{
    if (m_kind == kind)
        return;
    m_kind = kind;
    applyIcon();
    update();
}

void WindowBarButton::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    applyIcon();
    update();
    QAbstractButton::enterEvent(event);
}

void WindowBarButton::leaveEvent(QEvent* event)
{
    m_hover = false;
    applyIcon();
    update();
    QAbstractButton::leaveEvent(event);
}

// Without hover nothing is painted and the bar's own background shows through; the enter and leave
// handlers therefore have to ask for a repaint.
void WindowBarButton::paintEvent(QPaintEvent*)
{
    if (!m_hover)
        return;
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(m_kind == Kind::close ? kCloseHoverBackground : kHoverBackground));
}

// ---- bar ----

void WindowChartStyleBar::installAsWindowButtonBar()
{
    // The title is chosen in a fixed order: a ready-made view, then a text function, then the
    // plain title.
    WindowTitleBar::setWindowButtonBarBuilder([](const WindowButtonBarOptions& o) -> QWidget* {
        Options options;
        options.onClose = o.onClose;
        options.height = o.height;
        options.fixedSize = o.fixedSize;
        options.disableMaximizeButton = o.disableMaximizeButton;
        if (o.titleView) {
            // The view is made elsewhere and may be destroyed before the bar, so it is held
            // weakly. The builder returns the same widget each time, which rebuildTitle()
            // recognises and leaves in place instead of deleting.
            QPointer<QWidget> view = o.titleView;
            options.titleBuilder = [view](bool) -> QWidget* { return view; };
        } else if (o.titleText) {
            // The function is called anew at each build, so the title shows the text as it is at
            // that moment.
            options.titleBuilder = [text = o.titleText](bool focused) { return buildTitleText(text(), focused); };
        } else {
            const QString title = o.title;
            // The title may be a text key: looked up each time the title is built (focus and language changes).
            options.titleBuilder = [title](bool focused) {
                return buildTitleText(TranslationHost::current().find(title).value_or(title), focused);
            };
        }
        return new WindowChartStyleBar(std::move(options));
    });
}

// The focus colour is fixed when the label is made, so a change of focus needs another call. The
// label has no parent until the bar's layout takes it.
QWidget* WindowChartStyleBar::buildTitleText(const QString& text, bool focused)
{
    auto* label = new ElidedLabel(text);
    label->setObjectName(QStringLiteral("window_chart_style_bar_title"));
    QFont f = label->font();
    f.setPixelSize(12);
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(focused ? kTitleFocused : kTitleUnfocused));
    label->setPalette(pal);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

WindowChartStyleBar::WindowChartStyleBar(Options options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("window_chart_style_bar"));
    setFixedHeight(m_options.height);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* titleArea = new QWidget(this);
    // Presses on the title fall through to the bar itself, whose handlers do the dragging and the
    // double click.
    titleArea->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_titleHost = new QHBoxLayout(titleArea);
    m_titleHost->setContentsMargins(kTitlePadLeft, 0, kTitlePadRight, 0);
    m_titleHost->setSpacing(0);
    row->addWidget(titleArea, 1);

    m_buttons = new QWidget(this);
    m_buttons->setObjectName(QStringLiteral("window_chart_style_bar_buttons"));
    auto* group = new QHBoxLayout(m_buttons);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(0);
    const int side = m_options.height;
    // A fixed-size window gets just the close button. Where a button is left out its pointer is
    // not assigned, so code that uses m_maximize has to test it.
    if (!m_options.fixedSize) {
        m_minimize = new WindowBarButton(WindowBarButton::Kind::minimize, side, m_buttons);
        m_minimize->setObjectName(QStringLiteral("window_minimize"));
        connect(m_minimize, &QAbstractButton::clicked, this, [this] { minimize(); });
        group->addWidget(m_minimize);
        if (!m_options.disableMaximizeButton) {
            m_maximize = new WindowBarButton(WindowBarButton::Kind::maximize, side, m_buttons);
            m_maximize->setObjectName(QStringLiteral("window_maximize"));
            connect(m_maximize, &QAbstractButton::clicked, this, [this] { toggleMaximize(); });
            group->addWidget(m_maximize);
        }
    }
    m_close = new WindowBarButton(WindowBarButton::Kind::close, side, m_buttons);
    m_close->setObjectName(QStringLiteral("window_close"));
    // Closing goes to the owner's callback, not to the window service; without a callback the
    // click does nothing.
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        if (m_options.onClose)
            m_options.onClose();
    });
    group->addWidget(m_close);
    row->addWidget(m_buttons, 0);

    rebuildTitle();
    // The signal covers the whole application, so each bar hears the focus changes of other
    // windows too and has to sort out its own.
    connect(qApp, &QGuiApplication::focusWindowChanged, this,
            [this](QWindow* w) { onApplicationFocusWindowChanged(w); });
}

WindowChartStyleBar::~WindowChartStyleBar() = default;

QSize WindowChartStyleBar::sizeHint() const
{
    return QSize(320, m_options.height);
}

void WindowChartStyleBar::rebuildTitle()
{
    QWidget* next = m_options.titleBuilder ? m_options.titleBuilder(m_focused) : nullptr;
    // An unchanged widget must stay: going on would hide it and schedule the deletion of the very
    // title about to be shown.
    if (next == m_title)
        return;
    if (m_title) {
        m_titleHost->removeWidget(m_title);
        // Deletion waits for the event loop, so the old title is hidden now to keep it from
        // showing next to the new one.
        m_title->hide();
        m_title->deleteLater();
    }
    m_title = next;
    if (m_title) {
        m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_titleHost->addWidget(m_title, 1);
    }
}

bool WindowChartStyleBar::event(QEvent* e)
{
    if (e->type() == QEvent::LanguageChange)
        rebuildTitle();
    // Both events can put the bar in a different top-level window, so the view is looked up again.
    if (e->type() == QEvent::Show || e->type() == QEvent::ParentChange)
        syncView();
    return QWidget::event(e);
}

void WindowChartStyleBar::syncView()
{
    std::optional<qint64> id;
    if (auto* view = qobject_cast<AppWindowView*>(window()))
        id = view->viewId();
    // An empty id is a valid result, for a window that is not an AppWindowView. m_viewSeen tells
    // it apart from "not looked up yet"; without the flag the first lookup in such a window could
    // match an empty m_viewId and skip the set-up.
    if (m_viewSeen && id == m_viewId)
        return;
    m_viewSeen = true;
    m_viewId = id;
    // What was known of the focus belonged to the former view. The bar is drawn as focused until
    // its new window gains the focus and later loses it.
    m_focusKnown = false;
    if (!m_focused) {
        m_focused = true;
        rebuildTitle();
    }
    refreshMaximizedState();
}

void WindowChartStyleBar::onApplicationFocusWindowChanged(QWindow* focusWindow)
{
    // There is no window handle before the native window exists; then neither test below can hold
    // and the change is ignored.
    QWindow* mine = window() ? window()->windowHandle() : nullptr;
    const bool hadFocus = mine && m_lastFocusWindow == mine;
    // Stored before the early return, since changes between other windows count as well. When
    // focus goes from A to B, the bar in A sees a loss, the one in B a gain, and one in C does
    // nothing. A null window, when the application loses focus, is a loss for A.
    m_lastFocusWindow = focusWindow;
    const bool hasFocus = mine && focusWindow == mine;
    // Another view's change.
    if (!hadFocus && !hasFocus)
        return;
    handleViewFocusChanged(hasFocus);
}

void WindowChartStyleBar::handleViewFocusChanged(bool focused)
{
    // A loss before the first gain leaves the bar drawn as focused.
    if (!m_focusKnown && !focused)
        return;
    m_focusKnown = true;
    if (m_focused != focused) {
        m_focused = focused;
        rebuildTitle();
    }
    update();
    // Asked again even when the title colour stays the same, because the window can be maximised
    // by means other than this bar's button.
    refreshMaximizedState();
}

// Changes the bar's picture, not the window; it records what the service reported.
void WindowChartStyleBar::applyMaximized(bool maximized)
{
    if (m_maximized == maximized)
        return;
    m_maximized = maximized;
    if (m_maximize)
        m_maximize->setKind(maximized ? WindowBarButton::Kind::restore : WindowBarButton::Kind::maximize);
    update();
}

void WindowChartStyleBar::refreshMaximizedState()
{
    QPointer<WindowChartStyleBar> self(this);
    const std::optional<qint64> id = m_viewId;
    // Bar and id are passed as parameters so that they live in the coroutine frame. The bar may be
    // deleted during the wait, which turns the QPointer null. A failed query leaves the last known
    // state in place.
    [](QPointer<WindowChartStyleBar> self, std::optional<qint64> id) -> QCoro::Task<void> {
        bool maximized = false;
        try {
            maximized = co_await WindowControlService::isWindowMaximized(id);
        } catch (const std::exception& e) {
            qDebug().noquote() << "[WindowChartStyleBar] maximised query failed error=" << e.what();
            co_return;
        }
        if (self && self->isVisible())
            self->applyMaximized(maximized);
    }(self, id);
}

// Shared by the button and the double click, so the check here also covers a bar without a
// maximise button.
void WindowChartStyleBar::toggleMaximize()
{
    if (!maximizeAllowed())
        return;
    QPointer<WindowChartStyleBar> self(this);
    const std::optional<qint64> id = m_viewId;
    [](QPointer<WindowChartStyleBar> self, std::optional<qint64> id) -> QCoro::Task<void> {
        try {
            // The service returns the state before the toggle: false means the window is now
            // maximised, so the button turns to restore.
            const bool wasMaximized = co_await WindowControlService::toggleWindowMaximized(id);
            // Taken from the answer before the toggle, not read again.
            if (self && self->isVisible())
                self->applyMaximized(!wasMaximized);
        } catch (const std::exception& e) {
            qDebug().noquote() << "[WindowChartStyleBar] toggle maximise failed error=" << e.what();
        }
    }(self, id);
}

void WindowChartStyleBar::minimize()
{
    if (m_viewId)
        fire(WindowControlService::minimizeWindowByViewId(*m_viewId));
    else
        fire(WindowControlService::minimizeCurrentWindow());
}

// Compares in global coordinates, since callers pass the pointer's global position while the
// group's own geometry is relative to the bar.
bool WindowChartStyleBar::hitsButtonGroup(QPointF globalPos) const
{
    const QRect r(m_buttons->mapToGlobal(QPoint(0, 0)), m_buttons->size());
    return r.contains(globalPos.toPoint());
}

void WindowChartStyleBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRectF r = rect();
    p.fillRect(r, QColor::fromRgba(kBarColor));
    p.fillRect(QRectF(r.left(), r.top(), r.width(), kHairline), QColor(0, 0, 0, 128));
    // QRectF::bottom() is top plus height, unlike QRect's, so on a 32 px bar this line covers
    // 31.51 to 32.
    p.fillRect(QRectF(r.left(), r.bottom() - kHairline, r.width(), kHairline), QColor(255, 255, 255, 13));
}

// Keeps where and how the press began; the move handler judges the drag by this, not by the
// pointer's later position.
void WindowChartStyleBar::mousePressEvent(QMouseEvent* e)
{
    m_pressGlobal = e->globalPosition();
    m_pressButtons = e->buttons();
    m_pressInButtons = hitsButtonGroup(e->globalPosition());
    m_dragStarted = false;
    QWidget::mousePressEvent(e);
}

void WindowChartStyleBar::mouseMoveEvent(QMouseEvent* e)
{
    if (m_dragStarted || !(e->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(e);
        return;
    }
    const QPointF global = e->globalPosition();
    // With no recorded press the start equals the current point, the distance is 0 and no drag
    // begins.
    const QPointF start = m_pressGlobal.value_or(global);
    // The distance is the sum of both axes: with a threshold of 10, a move of 6 and 4 starts a
    // drag, one of 5 and 4 does not.
    if ((global - start).manhattanLength() < QApplication::startDragDistance())
        return;
    // Set before the checks, so the decision falls once per press: a press that began on the
    // buttons cannot become a drag by moving further.
    m_dragStarted = true;
    if (!m_pressButtons.testFlag(Qt::LeftButton) || m_pressInButtons || hitsButtonGroup(start))
        return;
    if (m_viewId)
        fire(WindowControlService::startWindowDragByViewId(*m_viewId, start.x(), start.y()));
    else
        fire(WindowControlService::startCurrentWindowDrag(start.x(), start.y()));
}

void WindowChartStyleBar::mouseReleaseEvent(QMouseEvent* e)
{
    m_dragStarted = false;
    QWidget::mouseReleaseEvent(e);
}

void WindowChartStyleBar::mouseDoubleClickEvent(QMouseEvent* e)
{
    // m_pressInButtons still describes the first click here, and the position test covers the
    // second, so neither may lie on the buttons. The base handler below calls mousePressEvent(),
    // which then records the second press.
    if (e->button() == Qt::LeftButton && !m_pressInButtons && !hitsButtonGroup(e->globalPosition()))
        toggleMaximize();
    QWidget::mouseDoubleClickEvent(e);
}

} // namespace morvi
