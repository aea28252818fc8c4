#pragma once

#include <QPointer>
#include <QWidget>

#include "global/clock.h"

class QLabel;

namespace morvi {

struct AppTooltipOptions
{
    int waitDurationMs = 300;
    int showDurationMs = 3000;
    int verticalOffset = 15;
    bool preferBelow = true;
    bool interactive = false;
    int maxWidth = 260;
};

// The tooltip bubble: fill 0xFF303030, border 0xFF4B4C4E, radius 6, white 12 px text.
class TooltipBubble final : public QWidget
{
    Q_OBJECT

public:
    TooltipBubble(const QString& text, bool selectable, int maxWidth, QWidget* parent);
    QString text() const;

signals:
    void hoverChanged(bool inside);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QLabel* m_label;
};

// A tooltip attached to a control: the message (a text key) shows after the pointer
// rests on it. The interactive form stays while the pointer is on the control or the tooltip.
class AppTooltip final : public QObject
{
    Q_OBJECT

public:
    static AppTooltip* attach(QWidget* target, const QString& message, AppTooltipOptions options = {});

    ~AppTooltip() override;
    QString message() const { return m_message; }
    void setMessage(const QString& message) { m_message = message; }
    bool isShown() const { return m_bubble; }
    TooltipBubble* bubble() const { return m_bubble; }

    // Exposed for tests and for owners that move the pointer by code.
    void pointerEnteredTarget();
    void pointerLeftTarget();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppTooltip(QWidget* target, const QString& message, AppTooltipOptions options);
    void scheduleShow();
    void showTooltip();
    void scheduleHideIfNeeded();
    void removeEntry();

    QPointer<QWidget> m_target;
    QString m_message;
    AppTooltipOptions m_options;
    QPointer<TooltipBubble> m_bubble;
    ScopedTimer m_showTimer;
    ScopedTimer m_hideTimer;
    ScopedTimer m_autoHideTimer;
    bool m_overTarget = false;
    bool m_overTooltip = false;
};

} // namespace morvi
