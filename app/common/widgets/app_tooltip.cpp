/*
 * Shows a text bubble near a widget once the pointer has rested on it, and takes it away through
 * timers and hover flags. An event filter on the target turns enter and leave into a delayed show
 * and a hide, while the bubble, a child of the target's window, reports its own hover by a signal.
 * An interactive bubble stays while the pointer is on the target or the bubble; a plain one goes
 * on leave, on a press or when its display time ends.
 */
#include "common/widgets/app_tooltip.h"

#include <QEnterEvent>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/widgets/house_style.h"

namespace morvi {

TooltipBubble::TooltipBubble(const QString& text, bool selectable, int maxWidth, QWidget* parent)
    : QWidget(parent)
    , m_label(new QLabel(text, this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->addWidget(m_label);
    m_label->setFont(house::font(12, 500));
    m_label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    m_label->setWordWrap(true);
    if (selectable)
        m_label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The 17 covers the 8 px margins on both sides plus one pixel. With a maximum of 260, text 300
    // px wide gives 317, is held to 260 and wraps.
    const int natural = m_label->fontMetrics().horizontalAdvance(text) + 17;
    setMaximumWidth(maxWidth);
    resize(std::min(natural, maxWidth), 10);
    // The height depends on how the text wraps, so the width has to be set first.
    resize(width(), heightForWidth(width()) > 0 ? heightForWidth(width()) : sizeHint().height());
}

QString TooltipBubble::text() const
{
    return m_label->text();
}

void TooltipBubble::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(house::argb(house::kOutline), 1));
    p.setBrush(house::argb(house::kSurface));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

void TooltipBubble::enterEvent(QEnterEvent* event)
{
    emit hoverChanged(true);
    QWidget::enterEvent(event);
}

void TooltipBubble::leaveEvent(QEvent* event)
{
    emit hoverChanged(false);
    QWidget::leaveEvent(event);
}

AppTooltip::AppTooltip(QWidget* target, const QString& message, AppTooltipOptions options)
    : QObject(target)
    , m_target(target)
    , m_message(message)
    , m_options(options)
{
    target->installEventFilter(this);
}

AppTooltip* AppTooltip::attach(QWidget* target, const QString& message, AppTooltipOptions options)
{
    return new AppTooltip(target, message, options);
}

// The bubble belongs to the window, not to this object, so it has to be removed here.
AppTooltip::~AppTooltip()
{
    m_showTimer.cancel();
    m_hideTimer.cancel();
    m_autoHideTimer.cancel();
    removeEntry();
}

bool AppTooltip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_target) {
        switch (event->type()) {
        case QEvent::Enter:
            pointerEnteredTarget();
            break;
        case QEvent::Leave:
            pointerLeftTarget();
            break;
        case QEvent::ToolTip:
            return true;  // the platform tooltip never shows
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            // The plain tooltip goes away with a press, as the toolkit's does.
            if (!m_options.interactive) {
                // Cancelling the pending show as well keeps the tooltip from appearing after a
                // click; the next one needs a new enter.
                m_showTimer.cancel();
                m_autoHideTimer.cancel();
                removeEntry();
            }
            break;
        case QEvent::Hide:
            removeEntry();
            break;
        default:
            break;
        }
    }
    return false;
}

void AppTooltip::pointerEnteredTarget()
{
    m_overTarget = true;
    scheduleShow();
}

void AppTooltip::pointerLeftTarget()
{
    m_overTarget = false;
    if (m_options.interactive) {
        scheduleHideIfNeeded();
    } else {
        m_showTimer.cancel();
        removeEntry();
    }
}

void AppTooltip::scheduleShow()
{
    m_showTimer = Clock::singleShot(m_options.waitDurationMs, this, [this] {
        m_showTimer.cancel();
        showTooltip();
    });
}

void AppTooltip::showTooltip()
{
    if (m_bubble || !m_target || !m_target->isVisible())
        return;
    // The key is looked up at each show, so setMessage changes the next bubble, not the open one.
    const QString text = lookUpText(m_message);
    if (text.isEmpty())
        return;
    QWidget* host = m_target->window();
    auto* bubble = new TooltipBubble(text, m_options.interactive, m_options.interactive ? m_options.maxWidth : std::max(1, host->width()),
                                     host);
    const QRect targetRect(m_target->mapTo(host, QPoint(0, 0)), m_target->size());
    QPoint pos;
    if (m_options.interactive) {
        pos = QPoint(targetRect.left(), targetRect.bottom() + 1 + 5);
    } else {
        const int x = std::clamp(targetRect.center().x() - bubble->width() / 2, 0,
                                 std::max(0, host->width() - bubble->width()));
        // Both offsets count from the target's centre: with centre y 109, offset 15 and a bubble
        // 30 high, below is 124 and above is 64. Below is also the fallback when above would be
        // negative.
        const int below = targetRect.center().y() + m_options.verticalOffset;
        const int above = targetRect.center().y() - m_options.verticalOffset - bubble->height();
        const bool fitsBelow = below + bubble->height() <= host->height();
        pos = QPoint(x, (m_options.preferBelow && fitsBelow) || above < 0 ? below : above);
    }
    bubble->move(pos);
    bubble->show();
    bubble->raise();
    m_bubble = bubble;
    if (m_options.interactive) {
        connect(bubble, &TooltipBubble::hoverChanged, this, [this](bool inside) {
            m_overTooltip = inside;
            if (!inside)
                scheduleHideIfNeeded();
        });
    }
    // Ends a plain tooltip even under a resting pointer; an interactive one still hovered stays
    // and later goes through scheduleHideIfNeeded.
    m_autoHideTimer = Clock::singleShot(m_options.showDurationMs, this, [this] {
        m_autoHideTimer.cancel();
        if (!m_overTarget && !m_overTooltip)
            removeEntry();
        else if (!m_options.interactive)
            removeEntry();
    });
}

void AppTooltip::scheduleHideIfNeeded()
{
    if (m_overTarget || m_overTooltip)
        return;
    // The delay lets the pointer cross the 5 px gap between target and bubble, so the flags are
    // read again when it ends.
    m_hideTimer = Clock::singleShot(80, this, [this] {
        m_hideTimer.cancel();
        if (!m_overTarget && !m_overTooltip)
            removeEntry();
    });
}

void AppTooltip::removeEntry()
{
    if (m_bubble) {
        m_bubble->hide();
        m_bubble->deleteLater();
    }
    // deleteLater keeps the object alive until the event loop runs; clearing the pointer now lets
    // showTooltip build a new bubble at once.
    m_bubble = nullptr;
    m_overTooltip = false;
}

} // namespace morvi
