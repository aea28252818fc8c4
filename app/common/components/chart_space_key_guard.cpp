#include "common/components/chart_space_key_guard.h"

#include <QApplication>
#include <QChildEvent>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace morvi {

ChartSpaceKeyGuard::ChartSpaceKeyGuard(QWidget* child, std::function<void()> onSpace, QWidget* parent)
    : QWidget(parent)
    , m_child(child)
    , m_onSpace(std::move(onSpace))
{
    setObjectName(QStringLiteral("chart-space-key-guard"));
    // Click focus only: tabbing never lands here.
    setFocusPolicy(Qt::ClickFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_child) {
        layout->addWidget(m_child);
        watch(m_child);
    }
}

void ChartSpaceKeyGuard::watch(QObject* object)
{
    object->installEventFilter(this);
    for (QObject* c : object->children())
        if (c->isWidgetType())
            watch(c);
}

bool ChartSpaceKeyGuard::handleKeyEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Space)
        return false;
    if (event->type() == QEvent::KeyPress && !event->isAutoRepeat() && m_onSpace)
        m_onSpace();
    event->accept();
    return true;
}

bool ChartSpaceKeyGuard::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ChildAdded: {
        auto* child = static_cast<QChildEvent*>(event)->child();
        if (child && child->isWidgetType())
            watch(child);
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // The press still reaches the chart; the guard only takes the focus when it lies outside the area.
        QWidget* focused = QApplication::focusWidget();
        if (!focused || (focused != this && !isAncestorOf(focused)))
            setFocus(Qt::MouseFocusReason);
        break;
    }
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Space)
            break;
        // A text field inside (in-place drawing text) types its spaces.
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->testAttribute(Qt::WA_InputMethodEnabled))
            break;
        if (event->type() == QEvent::ShortcutOverride) {
            // Claim the key so no shortcut bound higher up runs; the key press then comes here.
            event->accept();
            return false;
        }
        return handleKeyEvent(key);
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void ChartSpaceKeyGuard::keyPressEvent(QKeyEvent* event)
{
    if (!handleKeyEvent(event))
        QWidget::keyPressEvent(event);
}

void ChartSpaceKeyGuard::keyReleaseEvent(QKeyEvent* event)
{
    if (!handleKeyEvent(event))
        QWidget::keyReleaseEvent(event);
}

} // namespace morvi
