#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

#include <QString>

#include "global/controller.h"

namespace morvi {

// Error raised when a service that must exist is looked up and is absent.
class ServiceNotFound : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

// One instance per (type, tag). Registering an instance runs its onInit at once.
// Lazy builders run on the first look-up. Instances live until removed or reset.
class ServiceRegistry
{
public:
    static ServiceRegistry& instance();

    template <class T>
    T& put(std::unique_ptr<T> service, bool permanent = false, const QString& tag = {})
    {
        T* raw = service.get();
        Entry e;
        e.holder = std::shared_ptr<void>(service.release(), [](void* p) { delete static_cast<T*>(p); });
        e.ptr = raw;
        e.permanent = permanent;
        e.controller = asController(raw);
        const Key k{std::type_index(typeid(T)), tag};
        removeKey(k, true);
        m_order.push_back(k);
        m_entries[k] = std::move(e);
        if (Controller* c = m_entries[k].controller)
            c->startLifecycle();
        return *raw;
    }

    // Registers only when T (with tag) is not registered yet; returns the registered instance.
    template <class T, class Make>
    T& putIfAbsent(Make&& make, bool permanent = false, const QString& tag = {})
    {
        if (T* existing = tryFind<T>(tag))
            return *existing;
        return put<T>(make(), permanent, tag);
    }

    template <class T>
    void lazyPut(std::function<std::unique_ptr<T>()> builder, const QString& tag = {})
    {
        const Key k{std::type_index(typeid(T)), tag};
        if (m_entries.count(k))
            return;
        m_builders[k] = [this, builder = std::move(builder), tag]() { put<T>(builder(), false, tag); };
    }

    template <class T>
    T* tryFind(const QString& tag = {})
    {
        const Key k{std::type_index(typeid(T)), tag};
        auto it = m_entries.find(k);
        if (it != m_entries.end())
            return static_cast<T*>(it->second.ptr);
        auto b = m_builders.find(k);
        if (b == m_builders.end())
            return nullptr;
        auto build = std::move(b->second);
        m_builders.erase(b);
        build();
        it = m_entries.find(k);
        return it == m_entries.end() ? nullptr : static_cast<T*>(it->second.ptr);
    }

    template <class T>
    T& find(const QString& tag = {})
    {
        if (T* p = tryFind<T>(tag))
            return *p;
        throw ServiceNotFound(std::string("service not registered: ") + typeid(T).name()
                              + (tag.isEmpty() ? "" : " tag=" + tag.toStdString()));
    }

    template <class T>
    bool isRegistered(const QString& tag = {}) const
    {
        return m_entries.count(Key{std::type_index(typeid(T)), tag}) > 0;
    }

    // A lazy builder waits for the first look-up.
    template <class T>
    bool isPrepared(const QString& tag = {}) const
    {
        return m_builders.count(Key{std::type_index(typeid(T)), tag}) > 0;
    }

    // Removes and disposes of the instance; a permanent one only when forced.
    template <class T>
    bool remove(const QString& tag = {}, bool force = false)
    {
        return removeKey(Key{std::type_index(typeid(T)), tag}, force);
    }

    // Reference-counted registrations (one window controller shared by its views).
    template <class T>
    T& acquire(const QString& tag, const std::function<std::unique_ptr<T>()>& make)
    {
        const Key k{std::type_index(typeid(T)), tag};
        T* p = tryFind<T>(tag);
        if (!p)
            p = &put<T>(make(), false, tag);
        ++m_entries[k].refCount;
        return *p;
    }

    template <class T>
    void release(const QString& tag)
    {
        const Key k{std::type_index(typeid(T)), tag};
        auto it = m_entries.find(k);
        if (it == m_entries.end())
            return;
        if (--it->second.refCount <= 0)
            removeKey(k, false);
    }

    template <class T>
    int refCount(const QString& tag) const
    {
        auto it = m_entries.find(Key{std::type_index(typeid(T)), tag});
        return it == m_entries.end() ? 0 : it->second.refCount;
    }

    // Disposes of everything, newest first (tests and process exit).
    void reset();
    // True while reset() tears the services down. Work that would resume then (a socket's reply wait ended by
    // its socket closing, an aborted request) would run against services already gone, so it stays parked.
    bool isTearingDown() const { return m_tearingDown; }

private:
    struct Key
    {
        std::type_index type;
        QString tag;
        bool operator<(const Key& o) const
        {
            if (type != o.type)
                return type < o.type;
            return tag < o.tag;
        }
        bool operator==(const Key& o) const { return type == o.type && tag == o.tag; }
    };
    struct Entry
    {
        std::shared_ptr<void> holder;
        void* ptr = nullptr;
        Controller* controller = nullptr;
        bool permanent = false;
        int refCount = 0;
    };

    template <class T>
    static Controller* asController(T* p)
    {
        if constexpr (std::is_base_of_v<Controller, T>)
            return static_cast<Controller*>(p);
        else
            return nullptr;
    }

    bool removeKey(const Key& k, bool force);

    std::map<Key, Entry> m_entries;
    std::map<Key, std::function<void()>> m_builders;
    std::vector<Key> m_order;
    bool m_tearingDown = false;
};

// Shorthand used across the app.
template <class T>
T& find(const QString& tag = {})
{
    return ServiceRegistry::instance().find<T>(tag);
}

template <class T>
T* tryFind(const QString& tag = {})
{
    return ServiceRegistry::instance().tryFind<T>(tag);
}

} // namespace morvi
