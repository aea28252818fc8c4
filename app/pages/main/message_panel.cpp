/*
 * Builds the drop-down list of notification records and the widget tree that shows one record in
 * detail. The panel itself stores no records: it subscribes to the list in AppNotificationService,
 * and a change there discards the header's contents and the list and builds both anew. Taps travel
 * the other way, as service calls from the header or as a record copy handed to the callback given
 * at construction. Since a tap can thereby replace the very widget that is handling it, old
 * widgets are hidden at once but deleted later, through the event loop.
 */
#include "pages/main/message_panel.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/services/notification/app_notification_service.h"
#include "common/utils/app_time_format_utils.h"
#include "common/widgets/house_style.h"
#include "common/widgets/text_widget.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

constexpr QRgb kGrey = 0xFF808080;
constexpr QRgb kAccent = 0xFFFF5714;

// Gives a single line that is cut with an ellipsis when space runs out; callers that need the full
// text set the overflow to visible afterwards. The widget has no parent until a layout takes it
// in.
TextWidget* line(const QString& text, QRgb color, qreal size = 12, int weight = 400)
{
    auto* t = new TextWidget(text, TextStyle{QColor::fromRgba(color), size, weight, std::nullopt});
    t->setMaxLines(1);
    t->setSoftWrap(false);
    t->setOverflow(TextOverflow::ellipsis);
    return t;
}

// A round dot of a level colour.
class LevelDot final : public QWidget
{
public:
    explicit LevelDot(QColor color)
        : m_color(color)
    {
        // The side has to stay twice the corner radius of 4 used in paintEvent() for the dot to be
        // a circle.
        setFixedSize(8, 8);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawRoundedRect(QRectF(rect()), 4, 4);
    }

private:
    QColor m_color;
};

// A short accent text with a small tap area.
class HeaderAction final : public QWidget
{
public:
    HeaderAction(const QString& key, std::function<void()> onTap)
        : m_onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        auto* layout = new QHBoxLayout(this);
        // These margins count as tap area, because mouseReleaseEvent() tests the whole widget
        // rectangle and not just the text.
        layout->setContentsMargins(2, 4, 2, 4);
        auto* text = line(key, kAccent);
        text->setOverflow(TextOverflow::visible);
        layout->addWidget(text);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Acting on release inside the widget lets the user cancel a press by dragging away. The
        // callback can make rebuildHeader() schedule this widget for deletion; it still exists
        // when the call returns because deletion waits for the event loop.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

// The small red pill with the unread count.
class UnreadPill final : public QWidget
{
public:
    explicit UnreadPill(TextWidget* text)
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(6, 0, 6, 0);
        layout->addWidget(text);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(0xFFED201D));
        // Half the height as radius makes both ends semicircles: 8 at the height of 16 that
        // rebuildHeader() sets.
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
};

// Can return null, so callers test the result. It is looked up on each call, which spares the
// panel from holding a pointer to the service.
AppNotificationService* service()
{
    return tryFind<AppNotificationService>();
}

} // namespace

QColor notificationLevelColor(AppNotificationLevel level)
{
    switch (level) {
    case AppNotificationLevel::info:
        return QColor::fromRgba(0xFF32A5E4);
    case AppNotificationLevel::success:
        return QColor::fromRgba(0xFF5ECC89);
    case AppNotificationLevel::warning:
        return QColor::fromRgba(0xFFFEBC2E);
    case AppNotificationLevel::error:
        return QColor::fromRgba(0xFFED201D);
    }
    // Reached only by a value outside the four enumerators, which then looks like info. With no
    // default label in the switch, compilers can warn about an enumerator that has no case.
    return QColor::fromRgba(0xFF32A5E4);
}

QString formatNotificationTime(qint64 createdAtMs)
{
    // These values apply when no ConfigService is found. The settings are read at call time and
    // the result is plain text, so an item already built keeps its old format until the list is
    // rebuilt.
    QString format = QStringLiteral("yyyy_mm_dd");
    QString zone = QStringLiteral("Asia/Shanghai");
    if (auto* config = tryFind<ConfigService>()) {
        format = config->timeFormatId().value();
        zone = config->timeZoneId().value();
    }
    return AppTimeFormatUtils::formatTimestamp(createdAtMs, QStringLiteral("yyyy-MM-dd HH:mm:ss"), format, zone);
}

NotificationRecordItem::NotificationRecordItem(AppNotificationRecord record,
                                               std::function<void(const AppNotificationRecord&)> onTap,
                                               QWidget* parent)
    : QWidget(parent)
    , m_record(std::move(record))
    , m_onTap(std::move(onTap))
{
    // From here on the code reads m_record, because the constructor's parameter has been moved
    // from.
    setObjectName(QStringLiteral("notification_record_") + m_record.id);
    setCursor(Qt::PointingHandCursor);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->setSpacing(0);
    auto* dotColumn = new QVBoxLayout;
    // The top margin and the stretch below keep the dot near the title line instead of centred on
    // the item's full height.
    dotColumn->setContentsMargins(0, 5, 0, 0);
    dotColumn->addWidget(new LevelDot(notificationLevelColor(m_record.level)));
    dotColumn->addStretch(1);
    outer->addLayout(dotColumn);
    outer->addSpacing(10);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    auto* title = line(m_record.title, 0xFFFFFFFF, 12, 600);
    // Ignoring the width hint lets a long title shrink to an ellipsis; otherwise its preferred
    // width would compete with the time on the right.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    top->addWidget(title, 1);
    top->addSpacing(8);
    top->addWidget(line(formatNotificationTime(m_record.createdAtMs), kGrey, 11));
    column->addLayout(top);
    column->addSpacing(4);
    auto* summary = new TextWidget(m_record.summary, TextStyle{QColor::fromRgba(0xFFB2B2B2), 12, 400, 1.35});
    summary->setMaxLines(2);
    summary->setOverflow(TextOverflow::ellipsis);
    column->addWidget(summary);
    // A source of nothing but spaces counts as absent. m_source then stays null, which is what
    // hasSourceLine() reports.
    if (!m_record.source.trimmed().isEmpty()) {
        column->addSpacing(4);
        m_source = line(m_record.source, kGrey, 11);
        column->addWidget(m_source);
    }
    outer->addLayout(column, 1);
}

void NotificationRecordItem::paintEvent(QPaintEvent*)
{
    // A read record gets no background or border of its own, so the panel shows through.
    if (m_record.isRead)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor border = notificationLevelColor(m_record.level);
    border.setAlphaF(0.65f);
    p.setPen(QPen(border, 1));
    p.setBrush(QColor::fromRgba(0xFF303030));
    // A pen of width 1 is centred on its path, so the half-pixel inset makes the border fill whole
    // pixels and stay inside the widget. At a width of 100 the path runs from 0.5 to 99.5.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

void NotificationRecordItem::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()) || !m_onTap)
        return;
    // Copies: the tap rebuilds the list this item belongs to.
    const auto onTap = m_onTap;
    const AppNotificationRecord record = m_record;
    onTap(record);
}

MessagePanel::MessagePanel(QSize size, std::function<void(const AppNotificationRecord&)> onRecordTap, QWidget* parent)
    : QWidget(parent)
    , m_onRecordTap(std::move(onRecordTap))
{
    setObjectName(QStringLiteral("message_panel"));
    setFixedSize(size);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The header starts with an empty layout. rebuildHeader() refills that same layout each time
    // and casts it to QHBoxLayout, so the type created here must match.
    m_header = new QWidget;
    m_header->setFixedHeight(44);
    new QHBoxLayout(m_header);
    layout->addWidget(m_header);
    auto* separator = new QWidget;
    separator->setFixedHeight(1);
    separator->setAutoFillBackground(true);
    QPalette pal = separator->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(0xFF3A3A3A));
    separator->setPalette(pal);
    layout->addWidget(separator);
    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the viewport's width. With the horizontal scroll bar off, wider
    // content could not be scrolled into view.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral(
        "QScrollArea{background:transparent;} QScrollArea > QWidget > QWidget{background:transparent;} QScrollBar:vertical{background:transparent;width:6px;margin:2px;}"
        "QScrollBar::handle:vertical{background:#555555;border-radius:3px;min-height:24px;}"
        "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;}"));
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->viewport()->setAttribute(Qt::WA_TranslucentBackground);
    layout->addWidget(m_scroll, 1);
    // The subscription is made only here; without a service at this point the panel shows its
    // empty state and is not refreshed by later records. The rebuild() that follows supplies the
    // first contents, since the listener serves changes.
    if (AppNotificationService* s = service())
        s->records.listen(this, [this](const auto&) { rebuild(); });
    rebuild();
}

void MessagePanel::rebuild()
{
    rebuildHeader();
    rebuildList();
}

void MessagePanel::rebuildHeader()
{
    auto* layout = static_cast<QHBoxLayout*>(m_header->layout());
    // Later: the action that caused the rebuild may still be handling its event.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        // takeAt() hands the item to the caller. Deleting it frees a spacer completely but leaves
        // a contained widget alive, which is why the widget is dealt with separately above.
        delete item;
    }
    // Cleared before the conditional parts below, so that the accessors return null for a part
    // that is not shown and never a widget awaiting deletion.
    m_pill = nullptr;
    m_markAll = nullptr;
    m_clear = nullptr;
    layout->setContentsMargins(12, 0, 8, 0);
    layout->setSpacing(0);
    AppNotificationService* s = service();
    const int unread = s ? s->unreadCount() : 0;
    const bool empty = !s || s->records.isEmpty();
    auto* title = line(QStringLiteral("notification_records"), 0xFFFFFFFF, 12, 600);
    title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    layout->addWidget(title, 0, Qt::AlignVCenter);
    if (unread > 0) {
        layout->addSpacing(8);
        // The label is looked up here because the count is appended to it, and the joined string
        // is no longer a translation key.
        m_pill = line(lookUpText(QStringLiteral("unread_messages")) + u' ' + QString::number(unread), 0xFFFFFFFF, 10);
        m_pill->setOverflow(TextOverflow::visible);
        auto* pill = new UnreadPill(m_pill);
        pill->setFixedHeight(16);
        layout->addWidget(pill, 0, Qt::AlignVCenter);
    }
    layout->addStretch(1);
    if (unread > 0) {
        // The action captures nothing and finds the service when tapped, so it does nothing if the
        // service has gone by then. It is offered only while something is unread, whereas clearing
        // needs just one record.
        auto* markAll = new HeaderAction(QStringLiteral("mark_all_read"), [] {
            if (AppNotificationService* svc = service())
                svc->markAllRead();
        });
        m_markAll = markAll;
        layout->addWidget(markAll);
        layout->addSpacing(8);
    }
    if (!empty) {
        auto* clear = new HeaderAction(QStringLiteral("clear_label"), [] {
            if (AppNotificationService* svc = service())
                svc->clear();
        });
        m_clear = clear;
        layout->addWidget(clear);
    }
}

void MessagePanel::rebuildList()
{
    auto* content = new QWidget;
    content->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(content);
    m_empty = nullptr;
    AppNotificationService* s = service();
    // A snapshot of the list as it stands now.
    const std::vector<AppNotificationRecord> records =
        s ? std::vector<AppNotificationRecord>(s->records.begin(), s->records.end()) : std::vector<AppNotificationRecord>{};
    if (records.empty()) {
        column->setContentsMargins(0, 0, 0, 0);
        m_empty = line(QStringLiteral("no_content"), 0xFF666666);
        m_empty->setTextAlign(Qt::AlignCenter);
        column->addWidget(m_empty, 1, Qt::AlignCenter);
    } else {
        column->setContentsMargins(10, 10, 10, 10);
        column->setSpacing(8);
        for (const AppNotificationRecord& record : records)
            column->addWidget(new NotificationRecordItem(record, m_onRecordTap));
        // Takes up the spare height, so a few records stay at the top instead of spreading over
        // the panel.
        column->addStretch(1);
    }
    // QScrollArea::setWidget() deletes the widget it replaces immediately. Taking the old content
    // out first avoids that, because one of its items may still be inside mouseReleaseEvent().
    if (QWidget* old = m_scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    m_scroll->setWidget(content);
}

// Searches only the content now in the scroll area, so items of an earlier list that await
// deletion are not included.
QList<NotificationRecordItem*> MessagePanel::items() const
{
    return m_scroll->widget() ? m_scroll->widget()->findChildren<NotificationRecordItem*>() : QList<NotificationRecordItem*>{};
}

void MessagePanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    house::paintMenuPanel(p, QRectF(rect()), 6);
}

// The returned widget has no parent, so the caller must take ownership. The texts are copied into
// child widgets, and the record need not outlive the call.
QWidget* buildNotificationDetail(const AppNotificationRecord& record)
{
    auto* host = new QWidget;
    host->setObjectName(QStringLiteral("notification_detail"));
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    top->addWidget(new LevelDot(notificationLevelColor(record.level)), 0, Qt::AlignVCenter);
    top->addSpacing(8);
    top->addWidget(line(formatNotificationTime(record.createdAtMs), kGrey), 1);
    column->addLayout(top);
    if (!record.source.trimmed().isEmpty()) {
        column->addSpacing(8);
        auto* source = line(record.source, kGrey);
        source->setObjectName(QStringLiteral("notification_detail_source"));
        column->addWidget(source);
    }
    column->addSpacing(12);
    auto* divider = new QWidget;
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette pal = divider->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(0xFF3A3A3A));
    divider->setPalette(pal);
    column->addWidget(divider);
    column->addSpacing(12);
    auto* body = new QTextBrowser;
    body->setObjectName(QStringLiteral("notification_detail_body"));
    body->setFrameShape(QFrame::NoFrame);
    // Links are not followed, and the flags below permit selecting text only.
    body->setOpenLinks(false);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    body->setStyleSheet(QStringLiteral("QTextBrowser{background:transparent;color:#FFFFFF;}"));
    body->document()->setDocumentMargin(0);
    QFont font = house::font(12);
    body->document()->setDefaultFont(font);
    // Escaping has to come before the line breaks are inserted, or the added tags would be escaped
    // too: "a<b", a newline and "c" become "a&lt;b<br>c". The percent sign after 160 is no place
    // marker for arg(), as no digit follows it.
    body->setHtml(QStringLiteral("<div style=\"line-height:160%;\">%1</div>")
                      .arg(record.body.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"))));
    column->addWidget(body, 1);
    return host;
}

} // namespace morvi
