/*
 * Holds a value or a list and tells Qt listeners when it changes. Rx and RxList each own one
 * RxNotifier; a mutator writes the data first and emits afterwards, so a listener that reads back
 * sees the new state. Where the listener's context lives in the emitting thread, listen()
 * callbacks run before the mutator returns.
 */
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QObject>

namespace morvi {

// Notifier behind Rx values; views connect to `changed`.
class RxNotifier : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    // Has no argument, because a Q_OBJECT class cannot be a template over T; receivers read the
    // data from its holder.
    void changed();
};

// An observable value: set() notifies only when the value differs.
template <class T>
class Rx
{
public:
    Rx()
        : m_notifier(std::make_unique<RxNotifier>())
    {
    }
    explicit Rx(T initial)
        : m_value(std::move(initial))
        , m_notifier(std::make_unique<RxNotifier>())
    {
    }
    // Neither copied nor moved: the callbacks made by listen() keep this object's address.
    Rx(const Rx&) = delete;
    Rx& operator=(const Rx&) = delete;

    const T& value() const { return m_value; }
    const T& operator()() const { return m_value; }
    operator const T&() const { return m_value; }

    // Returns true when the value changed (and listeners were told).
    bool set(T v)
    {
        // A T without == counts as changed on each call. With ==, set(5) over 5 returns false and
        // stays silent, while a double NaN over NaN notifies, since NaN is unequal to itself.
        if constexpr (requires(const T& a, const T& b) { a == b; }) {
            if (m_value == v)
                return false;
        }
        m_value = std::move(v);
        emit m_notifier->changed();
        return true;
    }
    Rx& operator=(T v)
    {
        set(std::move(v));
        return *this;
    }

    // Mutates in place and always notifies.
    template <class F>
    void update(F&& mutate)
    {
        mutate(m_value);
        emit m_notifier->changed();
    }
    void refresh() { emit m_notifier->changed(); }

    RxNotifier* notifier() const { return m_notifier.get(); }

    // Calls f(value) after every change, while context lives.
    template <class F>
    QMetaObject::Connection listen(QObject* context, F&& f) const
    {
        // f sits in a non-mutable lambda, so it must be callable as const. It gets the value held
        // when the call runs, which may be newer than the one that caused the signal.
        const Rx* self = this;
        return QObject::connect(m_notifier.get(), &RxNotifier::changed, context,
                                [self, f = std::forward<F>(f)]() { f(self->m_value); });
    }

private:
    T m_value{};
    // Declared after the value, so it is destroyed first and cuts the connections while m_value
    // still exists.
    std::unique_ptr<RxNotifier> m_notifier;
};

// An observable list; every mutation notifies once. Store: std::vector, or std::deque where the front
// changes often.
template <class T, class Store = std::vector<T>>
class RxList
{
public:
    RxList()
        : m_notifier(std::make_unique<RxNotifier>())
    {
    }
    RxList(const RxList&) = delete;
    RxList& operator=(const RxList&) = delete;

    // Iterators and element references taken from the store can be invalidated by a later
    // mutation, even one made by a listener.
    const Store& items() const { return m_items; }
    std::size_t size() const { return m_items.size(); }
    bool isEmpty() const { return m_items.empty(); }
    const T& operator[](std::size_t i) const { return m_items[i]; }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

    void add(T v)
    {
        m_items.push_back(std::move(v));
        emit m_notifier->changed();
    }
    void insert(std::size_t index, T v)
    {
        // An index past the end appends: 9 in a list of 3 becomes 3.
        m_items.insert(m_items.begin() + std::min(index, m_items.size()), std::move(v));
        emit m_notifier->changed();
    }
    void removeAt(std::size_t index)
    {
        if (index >= m_items.size())
            return;
        m_items.erase(m_items.begin() + index);
        emit m_notifier->changed();
    }
    template <class Pred>
    std::size_t removeWhere(Pred&& pred)
    {
        const auto before = m_items.size();
        std::erase_if(m_items, pred);
        const auto removed = before - m_items.size();
        // Several matches still give one signal, and no match gives none.
        if (removed)
            emit m_notifier->changed();
        return removed;
    }
    void assignAll(Store items)
    {
        // Notifies even when the new list equals the old one, as T need not have ==.
        m_items = std::move(items);
        emit m_notifier->changed();
    }
    void clear()
    {
        if (m_items.empty())
            return;
        m_items.clear();
        emit m_notifier->changed();
    }
    template <class F>
    void update(F&& mutate)
    {
        mutate(m_items);
        emit m_notifier->changed();
    }

    RxNotifier* notifier() const { return m_notifier.get(); }

    template <class F>
    QMetaObject::Connection listen(QObject* context, F&& f) const
    {
        const RxList* self = this;
        return QObject::connect(m_notifier.get(), &RxNotifier::changed, context,
                                [self, f = std::forward<F>(f)]() { f(self->m_items); });
    }

private:
    Store m_items;
    std::unique_ptr<RxNotifier> m_notifier;
};

} // namespace morvi
