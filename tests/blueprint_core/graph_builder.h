/*
 * Collects nodes, connections and metadata through chained calls and hands them over as one
 * document with a fixed id, version and time, so the content depends on the calls alone. Nothing
 * here checks that a connection's nodes exist or that ids are unique, so a case can also describe
 * a broken graph.
 */
#pragma once

#include "blueprint_core/models/graph.h"

namespace morvi::test {

// Small builder for compiler and codec cases.
class GraphBuilder
{
public:
    GraphBuilder& node(const QString& id, const QString& schemaId, const char* params = "{}")
    {
        // Text that does not parse, or is not an object, gives the node empty params. The x
        // position uses the count before insertion, so nodes sit at 0, 10, 20.
        auto p = parseJson(params);
        m_nodes.emplace_back(id, schemaId, BlueprintOffset{double(m_nodes.size()) * 10, 0}, QString(),
                             p && p->is_object() ? p->get_object() : JsonObject{});
        return *this;
    }
    GraphBuilder& data(const QString& id, const QString& from, const QString& fromPort, const QString& to,
                       const QString& toPort)
    {
        m_connections.emplace_back(id, from, fromPort, to, toPort, BlueprintFlowKind::data);
        return *this;
    }
    GraphBuilder& event(const QString& id, const QString& from, const QString& fromPort, const QString& to,
                        const QString& toPort, BlueprintFlowKind kind = BlueprintFlowKind::event)
    {
        m_connections.emplace_back(id, from, fromPort, to, toPort, kind);
        return *this;
    }
    // The same, each given the next id of the graph ("d<n>", "e<n>", one count for both).
    GraphBuilder& data(const QString& from, const QString& fromPort, const QString& to, const QString& toPort)
    {
        // The count starts at 0 and explicit ids do not advance it: data, event, data gives d0,
        // e1, d2.
        return data(QStringLiteral("d%1").arg(m_nextId++), from, fromPort, to, toPort);
    }
    GraphBuilder& event(const QString& from, const QString& fromPort, const QString& to, const QString& toPort)
    {
        return event(QStringLiteral("e%1").arg(m_nextId++), from, fromPort, to, toPort);
    }
    GraphBuilder& metadata(const char* json)
    {
        // Replaces earlier metadata whole. The text must be a JSON object, since there is no
        // fallback as in node().
        m_metadata = parseJson(json)->get_object();
        return *this;
    }
    BlueprintDocument doc() const
    {
        return BlueprintDocument("doc", "Doc", "1.0.0", 1700000000000, m_nodes, m_connections, m_metadata);
    }

    // An event source driving an entry order guarded by a kill switch: compiles without issues.
    static GraphBuilder orderGraph()
    {
        GraphBuilder g;
        g.node("src", "event.on_bar").node("ord", "strategy.entry").node("risk", "risk.kill_switch");
        g.event("e1", "src", "out", "ord", "eventIn").data("r1", "risk", "intent", "ord", "riskInputs");
        return g;
    }

private:
    BlueprintNodeList m_nodes;
    BlueprintConnectionList m_connections;
    JsonObject m_metadata;
    int m_nextId = 0;
};

} // namespace morvi::test
