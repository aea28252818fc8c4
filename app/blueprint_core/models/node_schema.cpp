/*
 * Looks up a node type's ports and parameters by key with one shared linear scan, which gives a
 * pointer into the schema's own vector, or null when no key matches.
 */
#include "blueprint_core/models/node_schema.h"

namespace morvi {

namespace {
template <typename T>
const T* firstByKey(const std::vector<T>& items, const QString& key)
{
    // With equal keys the first in list order wins.
    for (const T& item : items)
        if (item.key == key)
            return &item;
    return nullptr;
}
} // namespace

const BlueprintPortSchema* BlueprintNodeSchema::inputByKey(const QString& key) const { return firstByKey(inputs, key); }
const BlueprintPortSchema* BlueprintNodeSchema::outputByKey(const QString& key) const { return firstByKey(outputs, key); }
const BlueprintParamSchema* BlueprintNodeSchema::paramByKey(const QString& key) const { return firstByKey(params, key); }

} // namespace morvi
