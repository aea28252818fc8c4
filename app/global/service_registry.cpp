/*
 * Holds the one registry and takes services out of it again; reset() goes backwards through the
 * registration order, removing permanent services too.
 */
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
    // Keeps the object alive past the erase: closeLifecycle() runs with the key already gone, and
    // the registry's hold ends on return.
    Entry e = std::move(it->second);
    m_entries.erase(it);
    m_order.erase(std::remove(m_order.begin(), m_order.end(), k), m_order.end());
    if (e.controller)
        e.controller->closeLifecycle();
    return true;
}

void ServiceRegistry::reset()
{
    m_tearingDown = true;
    m_builders.clear();
    while (!m_order.empty()) {
        // A copy, since removeKey erases this element from m_order.
        const Key k = m_order.back();
        removeKey(k, true);
    }
    m_entries.clear();
    m_tearingDown = false;
}

} // namespace morvi
