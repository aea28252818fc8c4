/*
 * Building blocks for pop-ups that live inside the window. OutsidePressCatcher filters the
 * application's events and reports each press with a flag for inside or outside; it consumes
 * nothing, so closing the pop-up is up to its callback. PopupPanel supplies the coordinates of a
 * widget within its window, and PopupShadow mirrors a panel's geometry, stacking and visibility
 * from the layer below it.
 */
#include "common/widgets/popup_overlay.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

namespace morvi {

// Compares time, global position and button with the previous press, then stores the current one
// in `last`. A fresh `last` is not valid, so the first press counts as new.
bool isNewPress(const QMouseEvent* event, PressKey& last)
{
    const PressKey key{event->timestamp(), event->globalPosition(), static_cast<int>(event->button()), true};
    const bool same = last.valid && last.timestamp == key.timestamp && last.global == key.global
        && last.button == key.button;
    last = key;
    return !same;
}

OutsidePressCatcher::OutsidePressCatcher(QObject* owner, std::function<void(QPoint, bool)> onPress)
    : QObject(owner)
    , m_onPress(std::move(onPress))
{
    qApp->installEventFilter(this);
    QPointer<OutsidePressCatcher> self(this);
    // Arms on a later turn of the event loop, when the press that is being handled during
    // construction has been delivered. The guarded pointer covers a catcher deleted before then.
    QMetaObject::invokeMethod(this, [self] {
        if (self)
            self->m_armed = true;
    }, Qt::QueuedConnection);
}

OutsidePressCatcher::~OutsidePressCatcher()
{
    qApp->removeEventFilter(this);
}

void OutsidePressCatcher::disarm()
{
    // Clearing the callback first makes the filter return early from now on; the object itself
    // must outlive the call, since the report may be running inside it.
    m_onPress = nullptr;
    qApp->removeEventFilter(this);
    deleteLater();
}

bool OutsidePressCatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_onPress)
        return false;
    // The press that opened the pop-up (and its copies handed to parents) is not an outside press.
    if (event->type() == QEvent::MouseButtonRelease)
        m_armed = true;
    const bool press = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
    // Qt also delivers a press to the QWindow. Skipping it before isNewPress matters: it would
    // otherwise be stored in m_last and could make the widget's press look like a copy.
    if (!press || !watched->isWidgetType() || !m_armed)
        return false;
    if (!isNewPress(static_cast<QMouseEvent*>(event), m_last))
        return false;
    const auto* me = static_cast<QMouseEvent*>(event);
    const QPoint global = me->globalPosition().toPoint();
    const auto* w = static_cast<QWidget*>(watched);
    bool inside = false;
    // The catcher covers the pop-up's own window: a press in another window is not its business.
    bool ownWindow = m_popups.isEmpty();
    // With no pop-up registered, every press is reported as outside. With some registered, hidden
    // or deleted ones do not count, so nothing is reported while none is visible.
    for (const QPointer<QWidget>& p : m_popups) {
        if (!p || !p->isVisible())
            continue;
        // For a child panel both windows are the same. A pop-up that is a window of its own also
        // counts its parent's window as home.
        const QWidget* host = p->parentWidget() ? p->parentWidget()->window() : p->window();
        if (w->window() == p->window() || w->window() == host)
            ownWindow = true;
        // The rectangle test also catches a press on a widget that overlaps the pop-up without
        // being its child.
        if (w == p || p->isAncestorOf(w) || p->rect().contains(p->mapFromGlobal(global)))
            inside = true;
    }
    if (!ownWindow)
        return false;
    // Copy: the handler may delete this catcher.
    const auto handler = m_onPress;
    handler(global, inside);
    return false;
}

PopupPanel::PopupPanel(QWidget* window)
    : QWidget(window)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

QWidget* PopupPanel::rootOf(const QWidget* w)
{
    return w ? w->window() : nullptr;
}

// `w` must not be null here, unlike in rootOf. For a window itself the result starts at (0, 0).
QRect PopupPanel::rectInRoot(const QWidget* w)
{
    const QWidget* root = w->window();
    return QRect(w->mapTo(root, QPoint(0, 0)), w->size());
}

PopupShadow::PopupShadow(QWidget* panel, int margin, std::function<void(QPainter&, const QRectF&)> paint)
    : QWidget(panel->parentWidget())
    , m_panel(panel)
    , m_margin(margin)
    , m_paint(std::move(paint))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    panel->installEventFilter(this);
    // The shadow is the panel's sibling, not its child, so it would not be deleted along with the
    // panel.
    connect(panel, &QObject::destroyed, this, &QObject::deleteLater);
    follow();
    setVisible(panel->isVisible());
}

void PopupShadow::follow()
{
    if (!m_panel)
        return;
    // A panel at (100, 50) sized 200x80 with margin 12 gives a shadow at (88, 38) sized 224x104.
    setGeometry(m_panel->geometry().adjusted(-m_margin, -m_margin, m_margin, m_margin));
    stackUnder(m_panel);
}

bool PopupShadow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_panel)
        return false;
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    // Raising the panel alone would leave the shadow behind other siblings, so a change of
    // stacking is followed too.
    case QEvent::ZOrderChange:
        follow();
        break;
    case QEvent::Show:
        follow();
        show();
        break;
    case QEvent::Hide:
        hide();
        break;
    default:
        break;
    }
    return false;
}

void PopupShadow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Takes the margin off again, so the painter function gets the panel's rectangle in shadow
    // coordinates: (12, 12) sized 200x80 in the example of follow().
    if (m_paint)
        m_paint(p, QRectF(rect()).adjusted(m_margin, m_margin, -m_margin, -m_margin));
}

} // namespace morvi
