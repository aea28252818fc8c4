#pragma once

#include <functional>
#include <map>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "common/services/notification/in_app_notification_presenter.h"
#include "common/widgets/notification/app_notification_toast.h"

namespace morvi {

class AppNotificationService;

// Puts notification cards on a window's root overlay: child widgets of the top-level
// window, raised above its content, following its right edge when it resizes.
class OverlayNotificationCardHost final : public QObject, public NotificationCardHost
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlayNotificationCardHost)

public:
    using OverlayProvider = std::function<QWidget*()>;

    // Without a provider, the active window (else the first visible top-level window) is used.
    explicit OverlayNotificationCardHost(OverlayProvider overlay = {});
    ~OverlayNotificationCardHost() override;

    CardId addCard(const AppNotificationRecord& record, std::function<void()> onTap,
                   std::function<void()> onClose) override;
    void placeCard(CardId card, int rightInset, int top) override;
    void removeCard(CardId card) override;

    AppNotificationToast* card(CardId id) const;
    std::size_t cardCount() const { return m_cards.size(); }

    // Installs a host on the service's presenter.
    static OverlayNotificationCardHost* install(AppNotificationService& service, OverlayProvider overlay = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Card
    {
        QPointer<AppNotificationToast> widget;
        QPointer<QWidget> overlay;
        int rightInset = 0;
        int top = 0;
    };

    void position(Card& card);

    OverlayProvider m_overlay;
    std::map<CardId, Card> m_cards;
    CardId m_nextId = 1;
};

} // namespace morvi
