/*
 * Shows a row in a scroll area without scroll bars and slides it to its end while the pointer is
 * over it. Entering queues the start of an animation; leaving stops it and arms a delayed return
 * to the beginning. m_run is raised on each start and stop, so a queued start that has been
 * overtaken does nothing.
 */
#include "common/widgets/hover_auto_scroll.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>

namespace morvi {

HoverAutoScroll::HoverAutoScroll(const QString& text, QWidget* child, qreal speed, int endPadding, int resetDelayMs,
                                 QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_speed(speed)
    , m_resetDelay(resetDelayMs)
    , m_area(new QScrollArea(this))
    , m_anim(new QVariantAnimation(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_area);
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The holder keeps the size adjustSize() gives it instead of following the viewport.
    m_area->setWidgetResizable(false);
    // Transparent without a style sheet, whose style would be matched against every widget inside.
    m_area->viewport()->setAutoFillBackground(false);
    m_area->viewport()->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, endPadding, 0);
    row->setSpacing(0);
    m_area->setWidget(holder);
    holder->setAutoFillBackground(false);  // setWidget() turned it on
    // Sized inside the viewport, as setContent() sizes it: a holder without a parent would be sized
    // as a window of its own, held to part of the screen.
    if (child)
        row->addWidget(child);
    holder->adjustSize();
    // The height is fixed from the first child; setContent() does not change it.
    setFixedHeight(holder->sizeHint().height());
    m_anim->setEasingCurve(QEasingCurve::Linear);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { jumpTo(v.toInt()); });
}

HoverAutoScroll::~HoverAutoScroll()
{
    m_resetTimer.cancel();
    ++m_run;
}

// At 35 px per second, 70 px takes 2000 ms; 7 px would take 200 ms and is raised to 400. The speed
// must be above zero.
int HoverAutoScroll::scrollDurationMs(qreal distance, qreal speed)
{
    const double ms = std::round(distance / speed * 1000.0);
    return static_cast<int>(std::clamp(ms, 400.0, 120000.0));
}

int HoverAutoScroll::offset() const
{
    return m_area->horizontalScrollBar()->value();
}

int HoverAutoScroll::maxOffset() const
{
    return m_area->horizontalScrollBar()->maximum();
}

void HoverAutoScroll::jumpTo(int offset)
{
    m_area->horizontalScrollBar()->setValue(offset);
}

// A new child replaces and deletes the old row content; without one the content stays. Scrolling
// restarts only if the text differs, so a new child with the same text leaves a running animation
// going to its old end value.
void HoverAutoScroll::setContent(const QString& text, QWidget* child)
{
    if (child) {
        auto* holder = m_area->widget();
        auto* row = static_cast<QHBoxLayout*>(holder->layout());
        while (QLayoutItem* item = row->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        row->addWidget(child);
        // A child added to a shown holder stays hidden until shown: size the holder with it.
        child->show();
        holder->adjustSize();
    }
    if (text == m_text)
        return;
    m_text = text;
    m_resetTimer.cancel();
    stopScrolling();
    QPointer<HoverAutoScroll> self(this);
    // By the time this runs the widget may be gone or the pointer may have left, hence both
    // checks.
    Clock::singleShot(0, this, [self] {
        if (!self)
            return;
        self->jumpTo(0);
        if (self->m_hovered)
            self->startScrolling();
    });
}

void HoverAutoScroll::pointerEntered()
{
    m_resetTimer.cancel();
    m_hovered = true;
    startScrolling();
}

void HoverAutoScroll::pointerLeft()
{
    m_hovered = false;
    stopScrolling();
    scheduleReset();
}

void HoverAutoScroll::enterEvent(QEnterEvent* event)
{
    pointerEntered();
    QWidget::enterEvent(event);
}

void HoverAutoScroll::leaveEvent(QEvent* event)
{
    pointerLeft();
    QWidget::leaveEvent(event);
}

void HoverAutoScroll::startScrolling()
{
    const int run = ++m_run;
    QPointer<HoverAutoScroll> self(this);
    Clock::singleShot(0, this, [self, run] {
        if (!self || !self->m_hovered || self->m_run != run)
            return;
        const int largest = self->maxOffset();
        if (largest <= 0)
            return;
        int current = self->offset();
        // Already at the end: start over from the beginning, otherwise the run would have no
        // distance to cover.
        if (std::abs(largest - current) <= 0.5) {
            self->jumpTo(0);
            current = 0;
        }
        // The duration covers only what is left, which keeps the pace after a re-entry: with the
        // end at 110 and 40 reached, 70 px remain and take 2000 ms at speed 35.
        self->m_lastDuration = scrollDurationMs(largest - current, self->m_speed);
        self->m_anim->stop();
        self->m_anim->setStartValue(current);
        self->m_anim->setEndValue(largest);
        self->m_anim->setDuration(self->m_lastDuration);
        self->m_anim->start();
    });
}

void HoverAutoScroll::stopScrolling()
{
    ++m_run;
    m_anim->stop();
}

void HoverAutoScroll::scheduleReset()
{
    // Re-entering before the delay ends cancels this, and the next run goes on from where the row
    // stopped.
    m_resetTimer = Clock::singleShot(m_resetDelay, this, [this] {
        m_resetTimer.cancel();
        if (!m_hovered)
            jumpTo(0);
    });
}

} // namespace morvi
