/*
 * Replaces the visible scroll bars of an area with two thin ones laid over its right and bottom
 * edges. The area's own bars, though hidden, remain the source of range and position: their
 * signals update the thin bars, and dragging a thin bar writes its value back to them. A change of
 * value also shows the thin bar and starts the timer that hides it again. An event filter on the
 * area keeps both bars at the edges.
 */
#pragma once

#include <QAbstractScrollArea>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QScrollBar>

#include "global/clock.h"

namespace morvi {

// The scroll bars of a home table: the area's own bars stay hidden (the wheel still scrolls through them)
// and a thin bar over the edge of the view shows its thumb only while the view scrolls.
class OverlayScrollBars final : public QObject
{
public:
    static constexpr int kFadeMs = 600;
    static constexpr int kThickness = 6;

    explicit OverlayScrollBars(QAbstractScrollArea* area)
        : QObject(area)
        , m_area(area)
        , m_h(overlay(Qt::Horizontal, area->horizontalScrollBar()))
        , m_v(overlay(Qt::Vertical, area->verticalScrollBar()))
    {
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The thin bars sit in no layout, so their geometry has to be set again whenever the area
        // is resized or shown.
        area->installEventFilter(this);
        place();
    }

    QScrollBar* horizontal() const { return m_h; }
    QScrollBar* vertical() const { return m_v; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_area && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
            place();
        return QObject::eventFilter(watched, event);
    }

private:
    QScrollBar* overlay(Qt::Orientation orientation, QScrollBar* source)
    {
        // Child of the area, not of its viewport, so scrolling the content does not move the bar
        // along with it.
        auto* bar = new QScrollBar(orientation, m_area);
        bar->setStyleSheet(orientation == Qt::Horizontal
                               ? QStringLiteral("QScrollBar:horizontal{height:6px;background:transparent;border:none;}"
                                                "QScrollBar::handle:horizontal{background:rgba(255,255,255,60);"
                                                "border-radius:3px;min-width:20px;}"
                                                "QScrollBar::add-line,QScrollBar::sub-line{width:0;height:0;}"
                                                "QScrollBar::add-page,QScrollBar::sub-page{background:transparent;}")
                               : QStringLiteral("QScrollBar:vertical{width:6px;background:transparent;border:none;}"
                                                "QScrollBar::handle:vertical{background:rgba(255,255,255,60);"
                                                "border-radius:3px;min-height:20px;}"
                                                "QScrollBar::add-line,QScrollBar::sub-line{width:0;height:0;}"
                                                "QScrollBar::add-page,QScrollBar::sub-page{background:transparent;}"));
        bar->hide();
        // Range and steps only; the position follows through valueChanged.
        const auto sync = [bar, source] {
            bar->setRange(source->minimum(), source->maximum());
            bar->setPageStep(source->pageStep());
            bar->setSingleStep(source->singleStep());
        };
        sync();
        connect(source, &QScrollBar::rangeChanged, bar, sync);
        connect(source, &QScrollBar::valueChanged, bar, [this, bar, source](int v) {
            bar->setValue(v);
            showWhileScrolling(bar, source);
        });
        // The two-way link ends by itself, since setValue emits nothing for an unchanged value: a
        // drag to 40 sets the source to 40, which sets the bar to the 40 it already has.
        connect(bar, &QScrollBar::valueChanged, source, &QScrollBar::setValue);
        return bar;
    }

    void showWhileScrolling(QScrollBar* bar, QScrollBar* source)
    {
        if (source->maximum() <= 0)
            return;
        bar->show();
        bar->raise();
        ScopedTimer& fade = bar == m_h ? m_hFade : m_vFade;
        QPointer<QScrollBar> guard(bar);
        // A thumb still held down when the time is up keeps its bar visible. The guard covers a
        // bar deleted before then.
        fade = Clock::singleShot(kFadeMs, this, [guard] {
            if (guard && !guard->isSliderDown())
                guard->hide();
        });
    }

    void place()
    {
        const QRect r = m_area->rect();
        // QRect::bottom() is the last pixel row, hence the + 1: in an area 300 high it is 299, and
        // the bar covers rows 294 to 299.
        m_h->setGeometry(r.left(), r.bottom() + 1 - kThickness, r.width(), kThickness);
        m_v->setGeometry(r.right() + 1 - kThickness, r.top(), kThickness, r.height());
    }

    QAbstractScrollArea* m_area;
    QScrollBar* m_h;
    QScrollBar* m_v;
    ScopedTimer m_hFade;
    ScopedTimer m_vFade;
};

} // namespace morvi
