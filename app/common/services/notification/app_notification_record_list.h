#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include <QObject>

#include "common/services/notification/app_notification_record.h"
#include "global/rx.h"

namespace morvi {

// The kept notifications, newest first, at most `capacity` of them; a new record goes in front in
// constant time and pushes the oldest out. Every change is announced on the notifier.
class AppNotificationRecordList
{
public:
    using Store = std::deque<AppNotificationRecord>;

    explicit AppNotificationRecordList(std::size_t capacity)
        : m_capacity(capacity)
        , m_notifier(std::make_unique<RxNotifier>())
    {
    }
    AppNotificationRecordList(const AppNotificationRecordList&) = delete;
    AppNotificationRecordList& operator=(const AppNotificationRecordList&) = delete;

    // A copy of the records, newest first.
    std::vector<AppNotificationRecord> items() const { return {m_items.begin(), m_items.end()}; }
    std::size_t size() const { return m_items.size(); }
    bool isEmpty() const { return m_items.empty(); }
    const AppNotificationRecord& operator[](std::size_t i) const { return m_items[i]; }
    Store::const_iterator begin() const { return m_items.begin(); }
    Store::const_iterator end() const { return m_items.end(); }

    void pushFront(AppNotificationRecord record)
    {
        m_items.push_front(std::move(record));
        while (m_items.size() > m_capacity)
            m_items.pop_back();
        emit m_notifier->changed();
    }
    void replaceAt(std::size_t i, AppNotificationRecord record)
    {
        if (i >= m_items.size())
            return;
        m_items[i] = std::move(record);
        emit m_notifier->changed();
    }
    void clear()
    {
        if (m_items.empty())
            return;
        m_items.clear();
        emit m_notifier->changed();
    }

    RxNotifier* notifier() const { return m_notifier.get(); }

    template <class F>
    QMetaObject::Connection listen(QObject* context, F&& f) const
    {
        const AppNotificationRecordList* self = this;
        return QObject::connect(m_notifier.get(), &RxNotifier::changed, context,
                                [self, f = std::forward<F>(f)]() { f(*self); });
    }

private:
    std::size_t m_capacity;
    Store m_items;
    std::unique_ptr<RxNotifier> m_notifier;
};

} // namespace morvi
