/*
 * Keeps a short stack of notification cards on a host overlay, oldest at the top. Each card leaves
 * by tap, close, timeout, eviction or clear, and all of these go through remove, which updates
 * m_entries, tells the host and closes the gap. Without a host, show does nothing.
 */
#include "common/services/notification/in_app_notification_presenter.h"

#include <algorithm>

namespace morvi {

InAppNotificationPresenter::~InAppNotificationPresenter()
{
    // The timeout callbacks capture this, so none may fire after destruction.
    for (ToastEntry& entry : m_entries)
        entry.timer.cancel();
}

void InAppNotificationPresenter::setHost(std::unique_ptr<NotificationCardHost> host)
{
    // Card ids belong to the host that issued them, so the old host must remove its cards before
    // it is replaced.
    clear();
    m_host = std::move(host);
}

void InAppNotificationPresenter::show(const AppNotificationRecord& record, TapAction onTap)
{
    if (!m_host)
        return;
    // Makes room by dropping the oldest: with three cards up, a fourth pushes out the front one.
    while (static_cast<int>(m_entries.size()) >= maxVisible)
        remove(m_entries.front().card);

    // The card ids are only known once the card exists; the actions look them up through this cell.
    auto cardCell = std::make_shared<NotificationCardHost::CardId>(0);
    const NotificationCardHost::CardId card = m_host->addCard(
        record,
        [this, cardCell, record, onTap] {
            // Copies first: removing the card may destroy this very action.
            const AppNotificationRecord tapped = record;
            const TapAction action = onTap;
            // The card leaves the stack before the action runs, so an action that shows another
            // record finds its place free.
            remove(*cardCell);
            if (action)
                action(tapped);
        },
        [this, cardCell] { remove(*cardCell); });
    if (card == 0)
        return;
    *cardCell = card;

    ToastEntry entry;
    entry.card = card;
    entry.recordId = record.id;
    entry.timer = Clock::singleShot(visibleMs, nullptr, [this, card] { remove(card); });
    m_entries.push_back(std::move(entry));
    relayout();
}

void InAppNotificationPresenter::clear()
{
    // Ids are collected first because remove erases from m_entries, which would break a loop over
    // it.
    std::vector<NotificationCardHost::CardId> cards;
    for (const ToastEntry& entry : m_entries)
        cards.push_back(entry.card);
    for (NotificationCardHost::CardId card : cards)
        remove(card);
}

std::vector<QString> InAppNotificationPresenter::visibleRecordIds() const
{
    std::vector<QString> ids;
    for (const ToastEntry& entry : m_entries)
        ids.push_back(entry.recordId);
    return ids;
}

void InAppNotificationPresenter::remove(NotificationCardHost::CardId card)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [card](const ToastEntry& e) { return e.card == card; });
    // A card that has already left is ignored, so a late close or timeout is harmless.
    if (it == m_entries.end())
        return;
    it->timer.cancel();
    // Erased before the host is told, so a nested call for the same card ends at the check above.
    m_entries.erase(it);
    if (m_host)
        m_host->removeCard(card);
    relayout();
}

void InAppNotificationPresenter::relayout()
{
    if (!m_host)
        return;
    // With an inset of 24 and a step of 92, places 0, 1 and 2 get tops 24, 116 and 208.
    for (std::size_t place = 0; place < m_entries.size(); ++place)
        m_host->placeCard(m_entries[place].card, edgeInset, cardTop(static_cast<int>(place)));
}

} // namespace morvi
