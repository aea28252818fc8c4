/*
 * Shows modal layers as child widgets that cover a top-level window. showOverlayDialog creates a
 * route, fills it through the caller's builder, raises it and moves the focus to it. pop() hides
 * the route and queues finished(), which awaitRoute turns into a coroutine result. While it lives,
 * the route follows the window's size through an event filter. Open routes are listed nowhere
 * else: routesOf reads them from the window's children.
 */
#include "common/widgets/overlay_dialog.h"

#include <QCoro/QCoroSignal>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "common/widgets/default_dialog_action_scope.h"

namespace morvi {

namespace {

// The static is created on first use, and its QPointer turns null by itself when the context
// widget is destroyed.
QPointer<QWidget>& globalContextRef()
{
    static QPointer<QWidget> ctx;
    return ctx;
}

} // namespace

OverlayDialogRoute::OverlayDialogRoute(QWidget* window, const QColor& barrierColor, bool barrierDismissible)
    : QWidget(window)
    , m_barrier(barrierColor)
    , m_dismissible(barrierDismissible)
    , m_scope(new DefaultDialogActionScope(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(window->rect());
    window->installEventFilter(this);
}

QList<OverlayDialogRoute*> OverlayDialogRoute::routesOf(const QWidget* window)
{
    QList<OverlayDialogRoute*> out;
    if (!window)
        return out;
    for (QObject* child : window->children()) {
        // A popped route remains a child until its queued deletion, so closed ones are left out
        // here.
        if (auto* r = qobject_cast<OverlayDialogRoute*>(child); r && !r->isClosed())
            out << r;
    }
    return out;
}

void OverlayDialogRoute::setContent(QWidget* content)
{
    m_content = content;
    m_scope->setChild(content);
    layoutContent();
}

void OverlayDialogRoute::setContentOffset(const QPoint& offset)
{
    m_offset = offset;
    layoutContent();
}

// Centres the scope and then adds the offset. In an 800x600 route, a 400x300 scope with offset (0,
// -20) lands at x = 200, y = 150 - 20 = 130.
void OverlayDialogRoute::layoutContent()
{
    if (!m_content)
        return;
    m_scope->adjustSize();
    QSize s = m_scope->sizeHint();
    // Wrapped text can need more height at this width than the size hint reports.
    if (m_scope->hasHeightForWidth())
        s.setHeight(std::max(s.height(), m_scope->heightForWidth(s.width())));
    // Content larger than the window is cut down to the route's size, so centring cannot give a
    // negative position before the offset is added.
    s = s.boundedTo(size());
    m_scope->resize(s);
    m_scope->move((width() - s.width()) / 2 + m_offset.x(), (height() - s.height()) / 2 + m_offset.y());
}

void OverlayDialogRoute::takeFocus()
{
    QWidget* focus = QApplication::focusWidget();
    if (focus && (focus == this || isAncestorOf(focus)))
        return;
    // Only a widget of the same window is remembered, so closing the dialog does not pull the
    // focus over from another window.
    if (focus && focus->window() == window())
        m_focusBefore = focus;
    setFocus(Qt::PopupFocusReason);
}

void OverlayDialogRoute::pop(const QVariant& result)
{
    if (m_closed)
        return;
    // Set before anything else runs, so a pop() that arrives again while hiding or restoring the
    // focus returns early.
    m_closed = true;
    const QWidget* focus = QApplication::focusWidget();
    // Read before hide(), which takes the focus away from the widgets it hides. Having no focus
    // widget counts as having had it; a focus elsewhere in the application is left alone.
    const bool hadFocus = !focus || focus == this || isAncestorOf(focus);
    hide();
    if (hadFocus && m_focusBefore && m_focusBefore->isVisible())
        m_focusBefore->setFocus(Qt::PopupFocusReason);
    // The result arrives after the route has gone (no closing transition).
    QPointer<OverlayDialogRoute> self(this);
    QMetaObject::invokeMethod(this, [self, result] {
        if (!self)
            return;
        emit self->finished(result);
        self->deleteLater();
    }, Qt::QueuedConnection);
}

void OverlayDialogRoute::paintEvent(QPaintEvent*)
{
    if (m_barrier.alpha() == 0)
        return;
    QPainter p(this);
    p.fillRect(rect(), m_barrier);
}

void OverlayDialogRoute::mousePressEvent(QMouseEvent* event)
{
    // Presses on the barrier never reach the page beneath.
    event->accept();
    // A press inside the scope's rectangle can reach the route when the content ignored it; that
    // does not close the dialog.
    if (m_dismissible && !m_scope->geometry().contains(event->position().toPoint()))
        pop();
}

void OverlayDialogRoute::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        // Escape is accepted even when the dialog may not be dismissed, so it goes no further than
        // this route.
        if (m_dismissible)
            pop();
        return;
    }
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
        // The route itself holds the focus: Tab stays inside the dialog.
        event->accept();
        // Forward only for Tab without Shift; Backtab and Shift+Tab both go backwards.
        focusNextPrevChild(event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier));
        return;
    }
    QWidget::keyPressEvent(event);
}

// Moves the focus to the next control of this dialog that is visible, enabled and takes Tab. It
// returns true even when none is found, so the focus stays put and Qt does not try the parent,
// which would lead to the page behind.
bool OverlayDialogRoute::focusNextPrevChild(bool next)
{
    QWidget* start = QApplication::focusWidget();
    if (!start || !(start == this || isAncestorOf(start)))
        start = this;
    QWidget* w = start;
    // The focus chain is a ring over the whole window: walk it, keeping to this dialog's controls.
    for (int guard = 0; guard < 10000; ++guard) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == start)
            break;
        if (w != this && isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return true;
}

bool OverlayDialogRoute::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        // The new size moves the centre and may change how much of the content fits.
        layoutContent();
    }
    return false;
}

void DialogContexts::setGlobalContext(QWidget* context)
{
    globalContextRef() = context;
}

QWidget* DialogContexts::globalContext()
{
    return globalContextRef();
}

bool DialogContexts::isUsableContext(const QWidget* context)
{
    return context && context->window();
}

bool DialogContexts::isGlobalFallbackContext(const QWidget* context)
{
    return context && context == globalContextRef().data();
}

OverlayDialogRoute* showOverlayDialog(QWidget* context, const std::function<QWidget*(OverlayDialogRoute*)>& builder,
                                      const QColor& barrierColor, bool barrierDismissible)
{
    // Callers must expect null here; the builder has not been run in that case.
    if (!DialogContexts::isUsableContext(context))
        return nullptr;
    QWidget* window = context->window();
    auto* route = new OverlayDialogRoute(window, barrierColor, barrierDismissible);
    // The builder receives the finished route, so its widgets can capture it and call pop().
    route->setContent(builder(route));
    route->show();
    route->raise();
    route->takeFocus();
    return route;
}

// pop() emits finished() through the event queue, so a caller that starts waiting in the same turn
// as the pop still gets the result. A route that is already gone gives an invalid QVariant.
QCoro::Task<QVariant> awaitRoute(QPointer<OverlayDialogRoute> route)
{
    if (!route)
        co_return QVariant();
    const QVariant result = co_await qCoro(route.data(), &OverlayDialogRoute::finished);
    co_return result;
}

} // namespace morvi
