#pragma once

#include <QPointer>
#include <QWidget>

#include "global/clock.h"

class QScrollArea;
class QVariantAnimation;

namespace morvi {

// A row wider than its slot scrolls sideways while the pointer is over it.
class HoverAutoScroll final : public QWidget
{
    Q_OBJECT

public:
    HoverAutoScroll(const QString& text, QWidget* child, qreal speed = 35, int endPadding = 12, int resetDelayMs = 3000,
                    QWidget* parent = nullptr);
    ~HoverAutoScroll() override;

    // round(distance / speed * 1000), held to 400 ... 120000 ms.
    static int scrollDurationMs(qreal distance, qreal speed = 35);

    void setContent(const QString& text, QWidget* child = nullptr);
    int offset() const;
    int maxOffset() const;
    void pointerEntered();
    void pointerLeft();
    // A started scroll run: its target and duration (tests).
    int lastRunDurationMs() const { return m_lastDuration; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void startScrolling();
    void stopScrolling();
    void scheduleReset();
    void jumpTo(int offset);

    QString m_text;
    qreal m_speed;
    int m_resetDelay;
    QScrollArea* m_area;
    QVariantAnimation* m_anim;
    ScopedTimer m_resetTimer;
    bool m_hovered = false;
    int m_run = 0;
    int m_lastDuration = 0;
};

} // namespace morvi
