/*
 * Declares the footer widget, whose build methods create the items and whose rebuild methods write
 * current values into them. The pointers to the items are set during construction, so the getters
 * can be used as soon as the constructor returns. The items are owned by Qt's parent tree, not by
 * these members.
 */
#pragma once

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "global/clock.h"

namespace morvi {

class AppDropdown;
class HoverAutoScroll;
class IconWidget;
class TextWidget;

// The status line along the bottom of the main window: latency, account summary, time zone,
// clock, feedback and version (or the update button).
class FooterWidgets final : public QWidget
{
    Q_OBJECT
public:
    // Height of the items alone; the footer itself is one pixel taller, 29, for its top line.
    static constexpr int kRowHeight = 28;

    explicit FooterWidgets(QWidget* parent = nullptr);
    ~FooterWidgets() override;

    IconWidget* latencyIcon() const { return m_latencyIcon; }
    TextWidget* latencyText() const { return m_latencyText; }
    HoverAutoScroll* summary() const { return m_summary; }
    QString summaryKey() const { return m_summaryKey; }
    // The texts of the summary row as shown, in order.
    QStringList summaryTexts() const;
    TextWidget* timeZoneLabel() const { return m_timeZoneLabel; }
    AppDropdown* timeZoneDropdown() const { return m_timeZone; }
    TextWidget* clockText() const { return m_clockText; }
    QWidget* feedbackButton() const { return m_feedback; }
    TextWidget* versionText() const { return m_versionText; }
    QWidget* updateButton() const { return m_updateButton; }

    // Replaces the summary's row, so pointers to texts of the earlier row should not be kept
    // across a call.
    void rebuildSummary();
    QCoro::Task<void> handleFeedbackTap();
    QCoro::Task<void> handleUpdateTap();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildLatency();
    QWidget* buildTimeZone();
    QWidget* buildClock();
    QWidget* buildFeedback();
    QWidget* buildVersion();
    QWidget* buildSpotAccountSummary();
    QWidget* buildFuturesAccountSummary();
    QWidget* buildAccountSummary();
    void rebuildLatency();
    void rebuildTimeZone();
    void rebuildClock();
    void armClock();
    void rebuildVersion();
    void bindServices();

    // The instant the clock shows, in epoch milliseconds; it moves only on a timer tick while the
    // footer is visible.
    qint64 m_nowMs = 0;
    ScopedTimer m_clockTimer;
    IconWidget* m_latencyIcon = nullptr;
    TextWidget* m_latencyText = nullptr;
    HoverAutoScroll* m_summary = nullptr;
    // Describes the content of m_summaryRow; both are renewed together by buildAccountSummary.
    QString m_summaryKey;
    QWidget* m_summaryRow = nullptr;
    TextWidget* m_timeZoneLabel = nullptr;
    AppDropdown* m_timeZone = nullptr;
    TextWidget* m_clockText = nullptr;
    QWidget* m_feedback = nullptr;
    TextWidget* m_versionText = nullptr;
    QWidget* m_updateButton = nullptr;
};

} // namespace morvi
