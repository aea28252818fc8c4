#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QString>

#include "common/services/notification/app_notification_record.h"
#include "global/clock.h"

namespace morvi {

// Where cards are drawn: the root overlay of the main window. The view layer implements it.
class NotificationCardHost
{
public:
    using CardId = quint64;

    virtual ~NotificationCardHost() = default;
    // Puts a card for the record on the overlay; 0 when there is no overlay to put it on.
    // The host must not delete a card from inside its own click handler (use deferred deletion).
    virtual CardId addCard(const AppNotificationRecord& record, std::function<void()> onTap,
                           std::function<void()> onClose) = 0;
    // Moves a card so its right edge is rightInset from the overlay's right edge and its top is at top.
    virtual void placeCard(CardId card, int rightInset, int top) = 0;
    // Removes a card; a card that is no longer mounted is ignored.
    virtual void removeCard(CardId card) = 0;
};

// Shows records as cards stacked in the top right corner, at most three, five seconds each.
class InAppNotificationPresenter final
{
    Q_DISABLE_COPY_MOVE(InAppNotificationPresenter)

public:
    static constexpr int maxVisible = 3;
    static constexpr qint64 visibleMs = 5000;
    static constexpr int edgeInset = 24;
    static constexpr int placeStep = 92;

    using TapAction = std::function<void(const AppNotificationRecord&)>;

    InAppNotificationPresenter() = default;
    ~InAppNotificationPresenter();

    void setHost(std::unique_ptr<NotificationCardHost> host);
    NotificationCardHost* host() const { return m_host.get(); }

    void show(const AppNotificationRecord& record, TapAction onTap);
    void clear();

    // Top edge of the card at a place (0 at the top).
    static int cardTop(int place) { return edgeInset + placeStep * place; }
    // Record ids of the cards on screen, oldest (top) first.
    std::vector<QString> visibleRecordIds() const;

private:
    struct ToastEntry
    {
        NotificationCardHost::CardId card = 0;
        QString recordId;
        TimerHandle timer;
    };

    void remove(NotificationCardHost::CardId card);
    void relayout();

    std::unique_ptr<NotificationCardHost> m_host;
    std::vector<ToastEntry> m_entries;
};

} // namespace morvi
