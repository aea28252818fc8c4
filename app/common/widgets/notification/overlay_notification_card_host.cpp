/*
 * Keeps a map of toast widgets, each a child of a top-level window, and places them against that
 * window's right edge. addCard creates a toast and returns its id; placeCard then stores an inset
 * and a top for that id, so the event filter can repeat the same placement when the window
 * resizes. The map holds QPointers because the window, as Qt parent, may destroy a toast before
 * the host lets go of it. Ids start at 1, which leaves 0 to mean that no overlay was found.
 */
#include "common/widgets/notification/overlay_notification_card_host.h"

#include <QApplication>
#include <QEvent>

#include "common/services/notification/app_notification_service.h"

namespace morvi {

namespace {

QWidget* defaultOverlay()
{
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowType() == Qt::Window)
            return widget;
    }
    return nullptr;
}

} // namespace

OverlayNotificationCardHost::OverlayNotificationCardHost(OverlayProvider overlay)
    : m_overlay(overlay ? std::move(overlay) : OverlayProvider(&defaultOverlay))
{
}

OverlayNotificationCardHost::~OverlayNotificationCardHost()
{
    for (auto& [id, card] : m_cards) {
        // Null when the window has already deleted the toast as its child.
        if (card.widget)
            card.widget->deleteLater();
    }
}

NotificationCardHost::CardId OverlayNotificationCardHost::addCard(const AppNotificationRecord& record,
                                                                  std::function<void()> onTap,
                                                                  std::function<void()> onClose)
{
    QWidget* overlay = m_overlay();
    if (!overlay)
        return 0;
    // The provider may return a nested widget; parent and resize source must both be the top-level
    // window.
    overlay = overlay->window();
    auto* widget = new AppNotificationToast(record, std::move(onTap), std::move(onClose), overlay);
    const CardId id = m_nextId++;
    // Inset and top stay 0 until placeCard is called with the new id.
    m_cards[id] = Card{widget, overlay, 0, 0};
    // Keeps this host registered once per window, however many cards share it.
    overlay->removeEventFilter(this);
    overlay->installEventFilter(this);
    widget->show();
    widget->raise();
    return id;
}

void OverlayNotificationCardHost::placeCard(CardId id, int rightInset, int top)
{
    const auto it = m_cards.find(id);
    if (it == m_cards.end())
        return;
    it->second.rightInset = rightInset;
    it->second.top = top;
    position(it->second);
}

void OverlayNotificationCardHost::position(Card& card)
{
    if (!card.widget || !card.overlay)
        return;
    // With a window 1200 wide, an inset of 16 and a card 320 wide, x is 1200 - 16 - 320 = 864.
    card.widget->move(card.overlay->width() - card.rightInset - card.widget->width(), card.top);
    card.widget->raise();
}

void OverlayNotificationCardHost::removeCard(CardId id)
{
    const auto it = m_cards.find(id);
    if (it == m_cards.end())
        return;
    if (AppNotificationToast* widget = it->second.widget) {
        // Deferred: the removal may come from the card's own click handler.
        widget->hide();
        widget->deleteLater();
    }
    // The id is gone at once, so cardCount() drops and a late placeCard does nothing, while the
    // widget itself lives until the event loop deletes it.
    m_cards.erase(it);
}

AppNotificationToast* OverlayNotificationCardHost::card(CardId id) const
{
    const auto it = m_cards.find(id);
    return it == m_cards.end() ? nullptr : it->second.widget.data();
}

bool OverlayNotificationCardHost::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        for (auto& [id, card] : m_cards) {
            // One host can hold cards in several windows; only those of the resized window move.
            if (card.overlay == watched)
                position(card);
        }
    }
    return QObject::eventFilter(watched, event);
}

OverlayNotificationCardHost* OverlayNotificationCardHost::install(AppNotificationService& service,
                                                                  OverlayProvider overlay)
{
    auto host = std::make_unique<OverlayNotificationCardHost>(std::move(overlay));
    // Taken before the move, which leaves `host` empty. The presenter receives the ownership, and
    // the caller gets a plain pointer that it must not delete.
    OverlayNotificationCardHost* raw = host.get();
    service.presenter().setHost(std::move(host));
    return raw;
}

} // namespace morvi
