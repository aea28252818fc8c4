#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <utility>

#include <QHash>
#include <QString>

namespace morvi {

// Prepared statements by their SQL, at most `capacity` of them: one more drops the one used longest ago, so the
// statements a connection runs all the time stay prepared however many others come and go.
template <class T>
class StatementCache
{
public:
    // `release` is called with each statement dropped or cleared.
    explicit StatementCache(std::size_t capacity, std::function<void(T&)> release = {})
        : m_capacity(capacity > 0 ? capacity : 1)
        , m_release(std::move(release))
    {
    }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    ~StatementCache() { clear(); }

    // The statement of `sql`, now the one used last; none if it is not held.
    T* find(const QString& sql)
    {
        const auto it = m_index.constFind(sql);
        if (it == m_index.constEnd())
            return nullptr;
        m_order.splice(m_order.begin(), m_order, *it);
        return &m_order.front().second;
    }

    // Holds `value` for `sql` (which must not be held yet) as the one used last.
    T& insert(const QString& sql, T value)
    {
        if (m_order.size() >= m_capacity) {
            auto& oldest = m_order.back();
            m_index.remove(oldest.first);
            if (m_release)
                m_release(oldest.second);
            m_order.pop_back();
        }
        m_order.emplace_front(sql, std::move(value));
        m_index.insert(sql, m_order.begin());
        return m_order.front().second;
    }

    void remove(const QString& sql)
    {
        const auto it = m_index.constFind(sql);
        if (it == m_index.constEnd())
            return;
        const auto node = *it;
        m_index.erase(it);
        if (m_release)
            m_release(node->second);
        m_order.erase(node);
    }

    void clear()
    {
        if (m_release)
            for (auto& [sql, value] : m_order)
                m_release(value);
        m_order.clear();
        m_index.clear();
    }

    std::size_t size() const { return m_order.size(); }
    bool contains(const QString& sql) const { return m_index.contains(sql); }

private:
    using Order = std::list<std::pair<QString, T>>;

    std::size_t m_capacity;
    std::function<void(T&)> m_release;
    // The one used last first.
    Order m_order;
    QHash<QString, typename Order::iterator> m_index;
};

} // namespace morvi
