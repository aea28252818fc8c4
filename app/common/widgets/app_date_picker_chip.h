#pragma once

#include <functional>

#include <QDateTime>
#include <QPointer>
#include <QWidget>

class QCalendarWidget;

namespace morvi {

class OutsidePressCatcher;
class TextWidget;

struct DatePickerPlacement
{
    qreal width = 0;
    qreal x = 0;
    qreal y = 0;
    bool above = false;
    QRectF assumedRect;
};

// Date functions of the picker.
class AppDatePicker final
{
public:
    AppDatePicker() = delete;
    static QDate clampDate(const QDate& date, const QDate& min, const QDate& max);
    static QDate normalizePickerDate(const QDateTime& value, const QDateTime& first, const QDateTime& last);
    static bool isSameDate(const QDateTime& a, const QDateTime& b) { return a.date() == b.date(); }
    static QString formatDate(const QDate& date);
    static DatePickerPlacement placePanel(const QRectF& box, const QSizeF& window);
};

// The calendar panel: header with the picked day, the month calendar and cancel / confirm.
class AppDatePickerPanel final : public QWidget
{
    Q_OBJECT

public:
    AppDatePickerPanel(qreal width, const QDate& initialDate, const QDate& firstDate, const QDate& lastDate,
                       std::function<void()> onCancel, std::function<void(const QDate&)> onConfirm,
                       QWidget* parent = nullptr);
    QDate selectedDate() const { return m_selected; }
    void pickDate(const QDate& date);
    void confirm();
    void cancel();
    QString headerDateText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QDate m_selected;
    QDate m_first;
    QDate m_last;
    std::function<void()> m_onCancel;
    std::function<void(const QDate&)> m_onConfirm;
    QCalendarWidget* m_calendar;
    TextWidget* m_headerDate;
};

// Labelled date field that opens the calendar panel; the owner keeps the date.
class AppDatePickerChip final : public QWidget
{
    Q_OBJECT

public:
    AppDatePickerChip(const QString& label, const QDateTime& value, const QDateTime& firstDate,
                      const QDateTime& lastDate, std::function<void(const QDateTime&)> onChanged,
                      std::function<QString(const QDateTime&)> valueFormatter, QWidget* parent = nullptr);
    ~AppDatePickerChip() override;

    void setValue(const QDateTime& value);
    void setBounds(const QDateTime& first, const QDateTime& last);
    bool isOpen() const { return m_isOpen; }
    AppDatePickerPanel* panel() const { return m_panel; }
    QWidget* trigger() const { return m_trigger; }
    QRectF assumedPanelRect() const { return m_placement.assumedRect; }
    void handleTap();
    void closePicker(bool updateState = true);

private:
    void showPicker();

    QString m_label;
    QDateTime m_value;
    QDateTime m_first;
    QDateTime m_last;
    std::function<void(const QDateTime&)> m_onChanged;
    std::function<QString(const QDateTime&)> m_formatter;
    QWidget* m_trigger;
    TextWidget* m_valueText;
    QPointer<AppDatePickerPanel> m_panel;
    OutsidePressCatcher* m_catcher = nullptr;
    QRect m_triggerRect;
    DatePickerPlacement m_placement;
    bool m_isOpen = false;
    bool m_suppressNextTap = false;
};

} // namespace morvi
