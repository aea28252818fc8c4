#pragma once

#include <cstddef>
#include <deque>

#include "common/services/notification/app_notification_record.h"
#include "global/rx.h"

namespace morvi {

// The kept notifications, newest first, at most `capacity` of them; a new record goes in front in
// constant time and pushes the oldest out. Every change is announced on the notifier.
class AppNotificationRecordList : public RxList<AppNotificationRecord, std::deque<AppNotificationRecord>>
{
public:
    explicit AppNotificationRecordList(std::size_t capacity)
        : m_capacity(capacity)
    {
    }

    void pushFront(AppNotificationRecord record)
    {
        update([&](std::deque<AppNotificationRecord>& items) {
            items.push_front(std::move(record));
            while (items.size() > m_capacity)
                items.pop_back();
        });
    }
    void replaceAt(std::size_t i, AppNotificationRecord record)
    {
        if (i >= size())
            return;
        update([&](std::deque<AppNotificationRecord>& items) { items[i] = std::move(record); });
    }

private:
    std::size_t m_capacity;
};

} // namespace morvi
