#pragma once

// Scalar writes of the accounting and statistics keys, made in place where they can be.

#include <memory>

#include "blueprint_core/services/runtime_engine/runtime_engine_models.h"

namespace morvi::blueprint_runtime {

namespace state_writes {

template <class T>
bool sameKind(const Json& v)
{
    if constexpr (std::is_same_v<T, bool>)
        return v.is_bool();
    else if constexpr (std::is_same_v<T, double>)
        return v.is_double();
    else
        return v.is_int64();
}

template <class T>
void assign(Json& v, T x)
{
    if constexpr (std::is_same_v<T, bool>)
        v.get_bool() = x;
    else if constexpr (std::is_same_v<T, double>)
        v.get_double() = x;
    else
        v.get_int64() = x;
}

// The slot of a JSON value made to hold x: written over where the slot alone holds one of the same kind, else
// replaced.
template <class T>
void putInSlot(std::shared_ptr<const Json>& slot, T x)
{
    if (slot && slot.use_count() == 1 && sameKind<T>(*slot))
        assign<T>(const_cast<Json&>(*slot), x);
    else
        slot = std::make_shared<const Json>(x);
}

} // namespace state_writes

// state.set(key, x), the value written over where this state alone holds one of the same kind. A value another
// state or reader shares is replaced, as set() replaces it.
template <class T>
void setScalar(BlueprintRuntimeState& state, const QString& key, T x)
{
    using V = std::conditional_t<std::is_same_v<T, bool> || std::is_same_v<T, double>, T, std::int64_t>;
    // One look-up: the slot of a JSON value held; a typed list or nothing gives none, and set() writes the key.
    if (std::shared_ptr<const Json>* slot = state.sharedSlot(key)) {
        state_writes::putInSlot<V>(*slot, V(x));
        return;
    }
    state.set(key, V(x));
}

} // namespace morvi::blueprint_runtime
