/*
 * Shows a date in a captioned box and lets the user change it in a calendar panel that floats over
 * the same window. A tap on the box runs showPicker, which works out a place from the box and the
 * window size, then builds the panel with callbacks into the chip. Days picked stay inside the
 * panel until confirm hands the last one to the owner. Confirm, cancel, a press outside and a
 * second tap all end in closePicker, the one place that takes the panel down. The box's own text
 * changes only when the owner calls setValue.
 */
#include "common/widgets/app_date_picker_chip.h"

#include <algorithm>

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QTextCharFormat>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/widgets/button_widget.h"
#include "common/widgets/house_style.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/popup_overlay.h"
#include "common/widgets/text_widget.h"

namespace morvi {

using house::argb;

namespace {

// Placement and the outside-press test count on this height; the panel's real height comes from
// its layout. Check it again when the panel's contents change.
constexpr qreal kAssumedHeight = 380;
// Clear margin around the card where its shadow is painted. The panel's width, layout margins,
// painting and position all count it, so they must change together.
constexpr int kPanelShadow = 16;

// Reads the open state through a pointer to the chip's flag, so whoever changes the flag must call
// update() for the border colour to follow.
class TriggerBox final : public QWidget
{
public:
    TriggerBox(const bool* open, QWidget* parent)
        : QWidget(parent)
        , m_open(open)
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(*m_open ? argb(house::kAccent) : argb(house::kFieldBorder), 1));
        p.setBrush(argb(house::kField));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    }

private:
    const bool* m_open;
};

} // namespace

// Needs min <= max. An invalid QDate sorts before every valid one, so it comes back as min.
QDate AppDatePicker::clampDate(const QDate& date, const QDate& min, const QDate& max)
{
    if (date < min)
        return min;
    if (date > max)
        return max;
    return date;
}

// Drops the time of day and takes the two bounds in either order: bounds of the 20th and the 1st
// still allow the 1st to the 20th.
QDate AppDatePicker::normalizePickerDate(const QDateTime& value, const QDateTime& first, const QDateTime& last)
{
    const QDate a = first.date();
    const QDate b = last.date();
    return clampDate(value.date(), std::min(a, b), std::max(a, b));
}

QString AppDatePicker::formatDate(const QDate& d)
{
    return QStringLiteral("%1-%2-%3")
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'));
}

// Works in window coordinates, keeping 6 pixels between box and panel and 8 to the window's edge.
// Example: in a window 800 x 600, a box at x 700, y 450 to 476 has 110 free below, so the panel
// goes above, at y = 450 - 6 - 380 = 64, and x is pulled back to 800 - 285 - 8 = 507.
DatePickerPlacement AppDatePicker::placePanel(const QRectF& box, const QSizeF& window)
{
    DatePickerPlacement out;
    const qreal Ws = window.width();
    const qreal Hs = window.height();
    // A window 300 wide gives 284; narrower than 296 stays at 280, and from 301 on it is 285.
    out.width = std::clamp(Ws - 16, 280.0, 285.0);
    const qreal below = std::clamp(Hs - box.bottom() - 6 - 8, 0.0, Hs);
    const qreal above = std::clamp(box.top() - 6 - 8, 0.0, Hs);
    // Below is preferred. Above is taken when the assumed height does not fit below and there is
    // any room above; the two spaces are not compared.
    out.above = below < kAssumedHeight && above > 0;
    // The test makes sure the upper limit is not under the lower one, which std::clamp requires. A
    // window too narrow for both margins gets x = 8.
    out.x = (Ws - out.width - 8 >= 8) ? std::clamp(box.left(), 8.0, Ws - out.width - 8) : 8;
    const qreal t0 = out.above ? box.top() - 6 - kAssumedHeight : box.bottom() + 6;
    // Keeps the upper limit at 8 or more for the same reason: a window less than 396 high pins the
    // panel to y = 8.
    const qreal tmax = std::max(Hs - kAssumedHeight - 8, 8.0);
    out.y = std::clamp(t0, 8.0, tmax);
    out.assumedRect = QRectF(out.x, out.y, out.width, kAssumedHeight);
    return out;
}

// Pass initialDate already inside the range, as showPicker does, because the header shows it as
// given. The panel does not close itself; the two callbacks must do that.
AppDatePickerPanel::AppDatePickerPanel(qreal width, const QDate& initialDate, const QDate& firstDate,
                                       const QDate& lastDate, std::function<void()> onCancel,
                                       std::function<void(const QDate&)> onConfirm, QWidget* parent)
    : QWidget(parent)
    , m_selected(initialDate)
    , m_first(std::min(firstDate, lastDate))
    , m_last(std::max(firstDate, lastDate))
    , m_onCancel(std::move(onCancel))
    , m_onConfirm(std::move(onConfirm))
    , m_calendar(new QCalendarWidget)
{
    setObjectName(QStringLiteral("chip-%1-%2-%3")
                      .arg(QDateTime(initialDate, QTime()).toMSecsSinceEpoch())
                      .arg(QDateTime(firstDate, QTime()).toMSecsSinceEpoch())
                      .arg(QDateTime(lastDate, QTime()).toMSecsSinceEpoch()));
    setAttribute(Qt::WA_TranslucentBackground);
    // The card keeps the requested width: 285 makes a panel 317 wide, with 16 on each side for the
    // shadow.
    setFixedWidth(qRound(width) + 2 * kPanelShadow);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(kPanelShadow, kPanelShadow, kPanelShadow, kPanelShadow);
    l->setSpacing(0);

    auto* header = new QWidget;
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(14, 12, 10, 12);
    auto* col = new QVBoxLayout;
    col->setSpacing(4);
    auto* title = new TextWidget(QStringLiteral("select_date"), TextStyle{Qt::white, 12, 700, {}});
    title->setSoftWrap(false);
    col->addWidget(title);
    m_headerDate = new TextWidget(AppDatePicker::formatDate(m_selected), TextStyle{argb(house::kMuted), 11, 400, {}});
    m_headerDate->setSoftWrap(false);
    col->addWidget(m_headerDate);
    hl->addLayout(col, 1);
    hl->addWidget(ButtonWidget::iconButton(IconWidget::svg(QStringLiteral("assets/svg/close.svg"), IconOptions{.size = 12}),
                                           {.onTap = [this] { cancel(); },
                                            .iconColor = argb(house::kMuted),
                                            .iconHoverColor = QColor(Qt::white),
                                            .width = 20,
                                            .height = 20}),
                  0, Qt::AlignTop);
    l->addWidget(header);
    auto* divider = new QWidget;
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: #303030;"));
    l->addWidget(divider);

    m_calendar->setMinimumDate(m_first);
    m_calendar->setMaximumDate(m_last);
    m_calendar->setSelectedDate(AppDatePicker::clampDate(m_selected, m_first, m_last));
    m_calendar->setGridVisible(false);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
    // Leaves 12 pixels on each side of the card, in line with the button bar's margins.
    m_calendar->setFixedWidth(qRound(width) - 24);
    m_calendar->setStyleSheet(QStringLiteral(
        "QCalendarWidget QWidget { background: #262626; color: white; alternate-background-color: #262626; }"
        "QCalendarWidget QAbstractItemView { selection-background-color: #FF5714; selection-color: black;"
        " outline: 0; font-size: 11px; }"
        "QCalendarWidget QAbstractItemView:disabled { color: #5A5A5A; }"
        "QCalendarWidget QToolButton { color: white; background: transparent; border: none; font-size: 12px;"
        " padding: 2px 6px; }"
        "QCalendarWidget QToolButton:hover { background: #303030; border-radius: 4px; }"
        "QCalendarWidget QMenu { background: #222222; color: white; }"
        "QCalendarWidget QSpinBox { background: #222222; color: white; border: 1px solid #303030; }"
        "QCalendarWidget #qt_calendar_navigationbar { background: #262626; }"));
    // Every day of the week alike: grey is for days outside the range only.
    QTextCharFormat weekday;
    weekday.setForeground(QColor(Qt::white));
    // Needed because QCalendarWidget colours Saturday and Sunday red by default.
    for (Qt::DayOfWeek day : {Qt::Monday, Qt::Tuesday, Qt::Wednesday, Qt::Thursday, Qt::Friday, Qt::Saturday,
                              Qt::Sunday})
        m_calendar->setWeekdayTextFormat(day, weekday);
    QTextCharFormat headerFormat;
    headerFormat.setForeground(argb(house::kMuted));
    m_calendar->setHeaderTextFormat(headerFormat);
    // Finds the arrows by the object names Qt gives them internally. If a name does not match, the
    // null check leaves the stock icon in place.
    if (auto* prev = m_calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_prevmonth")))
        prev->setIcon(QIcon(QStringLiteral(":/icons/arrows_left.svg")));
    if (auto* next = m_calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_nextmonth")))
        next->setIcon(QIcon(QStringLiteral(":/icons/arrows_right.svg")));
    // `clicked` covers the mouse, `activated` covers Enter and double-click. Both only pick a day;
    // neither confirms.
    connect(m_calendar, &QCalendarWidget::clicked, this, [this](const QDate& d) { pickDate(d); });
    connect(m_calendar, &QCalendarWidget::activated, this, [this](const QDate& d) { pickDate(d); });
    l->addWidget(m_calendar, 0, Qt::AlignHCenter | Qt::AlignTop);
    l->addSpacing(8);

    auto* bar = new QWidget;
    auto* bl = new QHBoxLayout(bar);
    bl->setContentsMargins(12, 0, 12, 12);
    bl->setSpacing(8);
    bl->addStretch(1);
    bl->addWidget(ButtonWidget::secondary(QStringLiteral("cancel"), [this] { cancel(); },
                                          {.borderRadius = 6, .border = true, .borderColor = argb(house::kSurface),
                                           .width = 84, .height = 32}));
    bl->addWidget(ButtonWidget::primary(QStringLiteral("confirm"),
                                        {.onTap = [this] { confirm(); }, .borderRadius = 6, .width = 84, .height = 32}));
    l->addWidget(bar);
    // The panel sits in no parent layout, so it has to take its size from its contents here.
    adjustSize();
}

// Changes the panel's choice and header only; the owner hears nothing until confirm, so cancelling
// needs no undo.
void AppDatePickerPanel::pickDate(const QDate& date)
{
    m_selected = AppDatePicker::clampDate(date, m_first, m_last);
    m_headerDate->setText(AppDatePicker::formatDate(m_selected));
}

void AppDatePickerPanel::confirm()
{
    if (m_onConfirm)
        m_onConfirm(m_selected);
}

void AppDatePickerPanel::cancel()
{
    if (m_onCancel)
        m_onCancel();
}

QString AppDatePickerPanel::headerDateText() const
{
    return m_headerDate->shownText();
}

void AppDatePickerPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The card is the widget less its shadow margin, so the shadow has room to fall inside the
    // widget's own area.
    const QRectF card = QRectF(rect()).adjusted(kPanelShadow, kPanelShadow, -kPanelShadow, -kPanelShadow);
    house::paintBoxShadows(p, card, 8, {{QColor::fromRgbF(0, 0, 0, 0.24f), QPointF(0, 8), 18, 0}});
    p.setPen(QPen(argb(house::kSurface), 1));
    p.setBrush(argb(0xFF262626));
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// Without a formatter the value is shown with QDateTime::toString().
AppDatePickerChip::AppDatePickerChip(const QString& label, const QDateTime& value, const QDateTime& firstDate,
                                     const QDateTime& lastDate, std::function<void(const QDateTime&)> onChanged,
                                     std::function<QString(const QDateTime&)> valueFormatter, QWidget* parent)
    : QWidget(parent)
    , m_label(label)
    , m_value(value)
    , m_first(firstDate)
    , m_last(lastDate)
    , m_onChanged(std::move(onChanged))
    , m_formatter(std::move(valueFormatter))
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    auto* caption = new TextWidget(label, TextStyle{argb(house::kText), 12, 400, {}});
    caption->setSoftWrap(false);
    col->addWidget(caption);
    m_trigger = new TriggerBox(&m_isOpen, this);
    auto* row = new QHBoxLayout(m_trigger);
    row->setContentsMargins(7, 5, 7, 5);
    row->setSpacing(6);
    m_valueText = new TextWidget(m_formatter ? m_formatter(value) : value.toString(), TextStyle{Qt::white, 11, 400, {}});
    m_valueText->setSoftWrap(false);
    m_valueText->setMaxLines(1);
    m_valueText->setOverflow(TextOverflow::ellipsis);
    // Text and icon let the mouse through, so a tap on either reaches m_trigger, the only widget
    // the filter below watches.
    m_valueText->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_valueText, 1);
    auto* icon = IconWidget::svg(QStringLiteral("assets/svg/calendar.svg"), IconOptions{.size = 11, .color = argb(house::kMuted)});
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon);
    col->addWidget(m_trigger);
    // A tap on the box toggles the panel.
    struct Filter final : QObject
    {
        AppDatePickerChip* chip;
        explicit Filter(AppDatePickerChip* c)
            : QObject(c)
            , chip(c)
        {
        }
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
                chip->handleTap();
            // Returning false lets the box handle the event as usual.
            return false;
        }
    };
    m_trigger->installEventFilter(new Filter(this));
}

// The panel is a child of the window, not of the chip, and its callbacks hold this chip, so it
// must be closed here or it would outlive what it calls.
AppDatePickerChip::~AppDatePickerChip()
{
    closePicker(false);
}

// Updates the box only: m_onChanged is not called, and a panel already open keeps its own choice.
void AppDatePickerChip::setValue(const QDateTime& value)
{
    m_value = value;
    m_valueText->setText(m_formatter ? m_formatter(value) : value.toString());
}

// The new bounds count from the next showPicker; an open panel keeps the old ones, and m_value is
// not clamped.
void AppDatePickerChip::setBounds(const QDateTime& first, const QDateTime& last)
{
    m_first = first;
    m_last = last;
}

void AppDatePickerChip::handleTap()
{
    // A click on the box while the panel is open closes it through the catcher first. The release
    // of that same click then arrives here with m_isOpen false and would open the panel again
    // without this flag.
    if (m_suppressNextTap) {
        m_suppressNextTap = false;
        return;
    }
    if (m_isOpen)
        closePicker();
    else
        showPicker();
}

void AppDatePickerChip::showPicker()
{
    QWidget* root = window();
    // A box with no size yet gives nothing to place the panel against.
    if (!root || m_trigger->width() <= 0 || m_trigger->height() <= 0)
        return;
    m_triggerRect = PopupPanel::rectInRoot(m_trigger);
    m_placement = AppDatePicker::placePanel(QRectF(m_triggerRect), root->size());
    const QDate minDay = AppDatePicker::normalizePickerDate(m_first, m_first, m_last);
    const QDate maxDay = AppDatePicker::normalizePickerDate(m_last, m_first, m_last);
    const QDate initial = AppDatePicker::clampDate(m_value.date(), minDay, maxDay);
    // The window is the parent so that the panel can reach beyond the chip and is not clipped by
    // the widgets around it.
    auto* panel = new AppDatePickerPanel(m_placement.width, initial, minDay, maxDay, [this] { closePicker(); },
                                         [this](const QDate& d) {
                                             // The owner is told before the panel closes, with the
                                             // day at 00:00. The callback must not destroy the
                                             // chip, since closePicker still runs on it.
                                             if (m_onChanged)
                                                 m_onChanged(QDateTime(d, QTime(0, 0)));
                                             closePicker();
                                         },
                                         root);
    // Moves back by the shadow margin so that the card, not the clear border, lands on the
    // computed place: y = 64 puts the widget at 48.
    panel->move(qRound(m_placement.x) - kPanelShadow, qRound(m_placement.y) - kPanelShadow);
    m_panel = panel;
    m_catcher = new OutsidePressCatcher(this, [this](QPoint global, bool) {
        QWidget* root = window();
        const QPointF local = root ? QPointF(root->mapFromGlobal(global)) : QPointF(global);
        // Tests the assumed rectangle, not the panel's real geometry, so a press in that area
        // leaves the panel open.
        if (m_placement.assumedRect.contains(local))
            return;
        if (QRectF(m_triggerRect).contains(local))
            m_suppressNextTap = true;
        closePicker();
    });
    panel->show();
    panel->raise();
    m_isOpen = true;
    m_trigger->update();
}

// Can be called when nothing is open: the pointers are checked and cleared, and the flag changes
// only if it was set. The destructor passes false to skip the repaint.
void AppDatePickerChip::closePicker(bool updateState)
{
    if (m_panel) {
        m_panel->hide();
        // Deletion waits for the event loop because this often runs from a click on one of the
        // panel's own buttons, which must not vanish during its handler.
        m_panel->deleteLater();
    }
    m_panel = nullptr;
    // This can run inside the catcher's own callback, so the catcher is disarmed here and not
    // deleted.
    if (m_catcher)
        m_catcher->disarm();
    m_catcher = nullptr;
    if (m_isOpen) {
        m_isOpen = false;
        if (updateState)
            m_trigger->update();
    }
}

} // namespace morvi
