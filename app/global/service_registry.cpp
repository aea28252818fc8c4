#include "global/service_registry.h"

#include <algorithm>

namespace morvi {

ServiceRegistry& ServiceRegistry::instance()
{
    static ServiceRegistry registry;
    return registry;
}

bool ServiceRegistry::removeKey(const Key& k, bool force)
{
    auto it = m_entries.find(k);
    if (it == m_entries.end())
        return false;
    if (it->second.permanent && !force)
        return false;
    Entry e = std::move(it->second);
    m_entries.erase(it);
    m_order.erase(std::remove(m_order.begin(), m_order.end(), k), m_order.end());
    if (e.controller)
        e.controller->closeLifecycle();
    return true;
}

void ServiceRegistry::reset()
{
    m_builders.clear();
    // Every service closes (timers and reconnects stopped, sockets closed, handlers dropped) while all
    // of them still exist, newest first; only then are they destroyed, newest first. A close that
    // reaches an older service, or a signal a close sends to a newer one, never finds it gone.
    std::vector<Key> order = m_order;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        auto e = m_entries.find(*it);
        if (e != m_entries.end() && e->second.controller)
            e->second.controller->closeLifecycle();
    }
    while (!m_order.empty()) {
        const Key k = m_order.back();
        removeKey(k, true);
    }
    m_entries.clear();
}

} // namespace morvi
