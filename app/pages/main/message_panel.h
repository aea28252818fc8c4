#pragma once

#include <functional>

#include <QColor>
#include <QWidget>

#include "common/services/notification/app_notification_record.h"

class QScrollArea;
class QVBoxLayout;

namespace morvi {

class TextWidget;

// The message panel's look of one level: the dot, and the border of an unread record.
QColor notificationLevelColor(AppNotificationLevel level);
// Creation time in the configured zone and format.
QString formatNotificationTime(qint64 createdAtMs);

// One record of the list; a tap hands the record to the panel.
class NotificationRecordItem final : public QWidget
{
    Q_OBJECT
public:
    NotificationRecordItem(AppNotificationRecord record, std::function<void(const AppNotificationRecord&)> onTap,
                           QWidget* parent = nullptr);
    const AppNotificationRecord& record() const { return m_record; }
    bool isHighlighted() const { return !m_record.isRead; }
    bool hasSourceLine() const { return m_source != nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    AppNotificationRecord m_record;
    std::function<void(const AppNotificationRecord&)> m_onTap;
    TextWidget* m_source = nullptr;
};

// The drop-down list of the notification centre's records, with its header actions.
class MessagePanel final : public QWidget
{
    Q_OBJECT
public:
    MessagePanel(QSize size, std::function<void(const AppNotificationRecord&)> onRecordTap, QWidget* parent = nullptr);

    QWidget* header() const { return m_header; }
    TextWidget* unreadPill() const { return m_pill; }
    QWidget* markAllReadAction() const { return m_markAll; }
    QWidget* clearAction() const { return m_clear; }
    TextWidget* emptyText() const { return m_empty; }
    QList<NotificationRecordItem*> items() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void rebuildHeader();
    void rebuildList();

    std::function<void(const AppNotificationRecord&)> m_onRecordTap;
    QWidget* m_header = nullptr;
    QScrollArea* m_scroll = nullptr;
    TextWidget* m_pill = nullptr;
    QWidget* m_markAll = nullptr;
    QWidget* m_clear = nullptr;
    TextWidget* m_empty = nullptr;
};

// The detail dialog's content for one record (the copy taken when it was tapped).
QWidget* buildNotificationDetail(const AppNotificationRecord& record);

} // namespace morvi
