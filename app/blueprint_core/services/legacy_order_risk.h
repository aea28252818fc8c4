#pragma once

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "blueprint_core/models/graph.h"
#include "blueprint_core/models/node_schema.h"

namespace morvi {

// Order and function nodes take risk inputs.
inline bool isLegacyOrderSourceCategory(const BlueprintNodeSchema& s)
{
    return s.category == BlueprintNodeCategory::order || s.category == BlueprintNodeCategory::function;
}

struct LegacyOrderRiskConnections
{
    BlueprintConnectionList rewritten;  // owns the rewritten copies when there are any
    std::vector<const BlueprintConnection*> list;  // the connections in the current form, in list order
};

// Legacy order "intent" -> risk "intent" wiring (and risk -> risk chains) turned into risk "intent" ->
// order "riskInputs", then exact duplicates dropped (the first stays). `schemaOf` maps a node id to its
// schema pointer (null when there is none). The compiler and the runtime engine both use this one rule.
template <typename SchemaOf>
LegacyOrderRiskConnections normalizeLegacyOrderRiskWiring(const BlueprintConnectionList& connections,
                                                          const SchemaOf& schemaOf)
{
    struct StrHash
    {
        std::size_t operator()(const QString& s) const noexcept { return qHash(s); }
    };
    const auto isIntent = [](const QString& key) { return key == QStringView(u"intent"); };

    LegacyOrderRiskConnections result;
    bool anyIntent = false;
    for (const auto& c : connections)
        anyIntent = anyIntent || (isIntent(c.fromPortKey()) && isIntent(c.toPortKey()));

    BlueprintConnectionList& rewritten = result.rewritten;
    if (anyIntent) {
        std::unordered_map<QString, std::vector<const BlueprintConnection*>, StrHash> incoming;
        for (const auto& c : connections)
            if (c.flowKind() == BlueprintFlowKind::data)
                incoming[c.toNodeId()].push_back(&c);

        // Depth-first upstream search in connection order: a connection's order source is the answer, a
        // risk source is searched in turn before the next connection is looked at.
        auto findSourceOrderNode = [&](const QString& start) -> std::optional<QString> {
            std::unordered_set<QString, StrHash> visited;
            struct Frame
            {
                QString id;
                std::size_t next = 0;
            };
            std::vector<Frame> stack;
            visited.insert(start);
            stack.push_back({start});
            while (!stack.empty()) {
                const QString id = stack.back().id;
                const auto it = incoming.find(id);
                const std::size_t n = it == incoming.end() ? 0 : it->second.size();
                bool descended = false;
                while (stack.back().next < n) {
                    const BlueprintConnection* c = it->second[stack.back().next++];
                    if (!isIntent(c->fromPortKey()) || !isIntent(c->toPortKey()))
                        continue;
                    const auto src = schemaOf(c->fromNodeId());
                    if (!src)
                        continue;
                    if (isLegacyOrderSourceCategory(*src))
                        return c->fromNodeId();
                    if (src->isRiskNode && visited.insert(c->fromNodeId()).second) {
                        stack.push_back({c->fromNodeId()});
                        descended = true;
                        break;
                    }
                }
                if (!descended)
                    stack.pop_back();
            }
            return std::nullopt;
        };

        rewritten.reserve(connections.size());
        for (const auto& c : connections) {
            if (c.flowKind() != BlueprintFlowKind::data || !isIntent(c.fromPortKey()) || !isIntent(c.toPortKey())) {
                rewritten.push_back(c);
                continue;
            }
            const auto from = schemaOf(c.fromNodeId());
            const auto to = from ? schemaOf(c.toNodeId()) : decltype(from){};
            if (!from || !to) {
                rewritten.push_back(c);
            } else if (isLegacyOrderSourceCategory(*from) && to->isRiskNode) {
                rewritten.emplace_back(c.id(), c.toNodeId(), QStringLiteral("intent"), c.fromNodeId(),
                                       QStringLiteral("riskInputs"), BlueprintFlowKind::data);
            } else if (from->isRiskNode && to->isRiskNode) {
                if (const auto order = findSourceOrderNode(c.fromNodeId()))
                    rewritten.emplace_back(c.id(), c.toNodeId(), QStringLiteral("intent"), *order,
                                           QStringLiteral("riskInputs"), BlueprintFlowKind::data);
                else
                    rewritten.push_back(c);
            } else {
                rewritten.push_back(c);
            }
        }
    }
    const BlueprintConnectionList& list = anyIntent ? rewritten : connections;

    // Same flow kind, nodes and ports: the first one stays.
    struct EdgeHash
    {
        const BlueprintConnectionList* list;
        std::size_t operator()(std::size_t i) const noexcept
        {
            const auto& c = (*list)[i];
            return qHashMulti(0, int(c.flowKind()), c.fromNodeId(), c.fromPortKey(), c.toNodeId(), c.toPortKey());
        }
    };
    struct EdgeEqual
    {
        const BlueprintConnectionList* list;
        bool operator()(std::size_t a, std::size_t b) const noexcept
        {
            const auto& x = (*list)[a];
            const auto& y = (*list)[b];
            return x.flowKind() == y.flowKind() && x.fromNodeId() == y.fromNodeId() && x.fromPortKey() == y.fromPortKey()
                   && x.toNodeId() == y.toNodeId() && x.toPortKey() == y.toPortKey();
        }
    };
    std::unordered_set<std::size_t, EdgeHash, EdgeEqual> seen(list.size() * 2 + 1, EdgeHash{&list}, EdgeEqual{&list});
    result.list.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        if (seen.insert(i).second)
            result.list.push_back(&list[i]);
    return result;
}

} // namespace morvi
