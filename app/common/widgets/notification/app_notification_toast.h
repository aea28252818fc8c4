#pragma once

#include <functional>

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include "common/services/notification/app_notification_record.h"

namespace morvi {

// The 22 x 22 close button of a card: a grey cross of size 14.
class NotificationCloseButton final : public QAbstractButton
{
    Q_OBJECT
public:
    explicit NotificationCloseButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One in-app notification card: level dot, title, summary, optional source and a close button.
class AppNotificationToast final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppNotificationToast)

public:
    static constexpr int cardWidth = 360;
    static constexpr int minHeight = 74;
    static constexpr int maxHeight = 128;
    static constexpr int padding = 12;
    static constexpr int dotSize = 8;
    static constexpr int closeSize = 22;

    AppNotificationToast(AppNotificationRecord record, std::function<void()> onTap, std::function<void()> onClose,
                         QWidget* parent = nullptr);

    static QColor levelColor(AppNotificationLevel level);
    // Height for a record: padding, title, up to two summary lines and the source, kept in range.
    static int heightFor(const AppNotificationRecord& record);

    const AppNotificationRecord& record() const { return m_record; }
    NotificationCloseButton* closeButton() const { return m_close; }
    QSize sizeHint() const override { return {cardWidth, heightFor(m_record)}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    AppNotificationRecord m_record;
    std::function<void()> m_onTap;
    std::function<void()> m_onClose;
    NotificationCloseButton* m_close = nullptr;
    bool m_pressed = false;
};

} // namespace morvi
