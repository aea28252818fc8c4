/*
 * Turns edit commands into new blueprint documents and keeps the results for undo and redo. A
 * command reads the document by const reference, works on its own copies of the lists and returns
 * a new document, or nothing when there is no effective change. That empty result is what steers
 * the rest: execute() then hands the document back and leaves the history alone, while a result is
 * recorded as a before/after pair. Undo and redo shift such pairs between two stacks and give back
 * one side, without running a command again.
 */
#include "blueprint_app/services/blueprint_graph_edit_service.h"

#include "global/clock.h"

namespace morvi {

namespace {

// Wall time in milliseconds, read anew for each document built, so the steps of a composite may
// carry different times and its result carries that of the last effective step.
qint64 now()
{
    return Clock::instance().epochMs();
}

// Shared ending of the commands that touch nodes alone: only the node list and the time are set in
// the changes, the rest is left to copyWith. Callers check for an effective change first, since a
// call here always yields a new time.
BlueprintDocument withNodes(const BlueprintDocument& d, BlueprintNodeList nodes)
{
    BlueprintDocument::Changes c;
    c.nodes = std::move(nodes);
    c.updatedAtMs = now();
    return d.copyWith(c);
}

// The counterpart for commands that touch connections alone.
BlueprintDocument withConnections(const BlueprintDocument& d, BlueprintConnectionList connections)
{
    BlueprintDocument::Changes c;
    c.connections = std::move(connections);
    c.updatedAtMs = now();
    return d.copyWith(c);
}

} // namespace

BlueprintCompositeGraphCommand::BlueprintCompositeGraphCommand(std::vector<BlueprintGraphEditCommandPtr> commands,
                                                               QString label)
    : BlueprintGraphEditCommand(std::move(label))
    , m_commands(std::move(commands))
{
}

// Runs the commands in order, each on the result of the effective ones before it, so a connection
// can follow the node it needs. A command without effect does not stop the later ones. Run through
// execute(), the whole chain makes one history entry, as the results in between are not recorded.
std::optional<BlueprintDocument> BlueprintCompositeGraphCommand::apply(const BlueprintDocument& document) const
{
    // Stays empty until a command has an effect, which lets a chain without any effect report no
    // change, as a single command does.
    std::optional<BlueprintDocument> current;
    for (const BlueprintGraphEditCommandPtr& command : m_commands) {
        // Null entries are allowed in the list and passed over.
        if (!command)
            continue;
        // While nothing has changed the given document is the input; after that it is the latest
        // result.
        if (std::optional<BlueprintDocument> next = command->apply(current ? *current : document))
            current = std::move(next);
    }
    return current;
}

BlueprintAddNodesCommand::BlueprintAddNodesCommand(BlueprintNodeList nodes, QString label)
    : BlueprintGraphEditCommand(std::move(label))
    , m_nodes(std::move(nodes))
{
}

std::optional<BlueprintDocument> BlueprintAddNodesCommand::apply(const BlueprintDocument& document) const
{
    if (m_nodes.empty())
        return std::nullopt;
    BlueprintNodeList nodes = document.nodes();
    nodes.insert(nodes.end(), m_nodes.begin(), m_nodes.end());
    return withNodes(document, std::move(nodes));
}

BlueprintRemoveNodesCommand::BlueprintRemoveNodesCommand(QSet<QString> nodeIds, QString label)
    : BlueprintGraphEditCommand(std::move(label))
    , m_ids(std::move(nodeIds))
{
}

// Takes out the nodes named and, in the same document, the connections that start or end at one of
// them, so that none is left pointing at a removed node. With A to B and B to C, removing B leaves
// A and C and no connection.
std::optional<BlueprintDocument> BlueprintRemoveNodesCommand::apply(const BlueprintDocument& document) const
{
    if (m_ids.isEmpty())
        return std::nullopt;
    BlueprintNodeList nodes;
    nodes.reserve(document.nodes().size());
    for (const BlueprintNodeInstance& n : document.nodes())
        if (!m_ids.contains(n.id()))
            nodes.push_back(n);
    // Equal sizes mean that none of the ids was found; ids unknown to the document are otherwise
    // ignored.
    if (nodes.size() == document.nodes().size())
        return std::nullopt;
    BlueprintConnectionList connections;
    for (const BlueprintConnection& c : document.connections())
        if (!m_ids.contains(c.fromNodeId()) && !m_ids.contains(c.toNodeId()))
            connections.push_back(c);
    // Nodes and connections go into one set of changes, so no document exists with the nodes gone
    // and their connections still there.
    BlueprintDocument::Changes c;
    c.nodes = std::move(nodes);
    c.connections = std::move(connections);
    c.updatedAtMs = now();
    return document.copyWith(c);
}

BlueprintMoveNodesCommand::BlueprintMoveNodesCommand(QSet<QString> nodeIds, BlueprintOffset offset, QString label)
    : BlueprintGraphEditCommand(std::move(label))
    , m_ids(std::move(nodeIds))
    , m_offset(offset)
{
}

// Shifts the chosen nodes by the same offset, relative to where each stands: with an offset of
// (-20, 10) a node at (100, 40) lands at (80, 50). An offset of zero on both axes is no change.
std::optional<BlueprintDocument> BlueprintMoveNodesCommand::apply(const BlueprintDocument& document) const
{
    if (m_ids.isEmpty() || (m_offset.dx == 0 && m_offset.dy == 0))
        return std::nullopt;
    BlueprintNodeList nodes = document.nodes();
    bool moved = false;
    for (BlueprintNodeInstance& n : nodes) {
        if (!m_ids.contains(n.id()))
            continue;
        // The list is this method's own copy, so replacing its elements leaves the given document
        // as it was.
        n = n.copyWith({.position = BlueprintOffset{n.position().dx + m_offset.dx, n.position().dy + m_offset.dy}});
        moved = true;
    }
    // An offset that is not zero still changes nothing when no id matches a node.
    if (!moved)
        return std::nullopt;
    return withNodes(document, std::move(nodes));
}

BlueprintSetNodeParamsCommand::BlueprintSetNodeParamsCommand(QString nodeId, JsonObject params, QString label)
    : BlueprintGraphEditCommand(std::move(label))
    , m_id(std::move(nodeId))
    , m_params(std::move(params))
{
}

// The new map takes the place of the node's params as a whole; nothing is merged key by key here.
// Only an unknown node id gives no change.
std::optional<BlueprintDocument> BlueprintSetNodeParamsCommand::apply(const BlueprintDocument& document) const
{
    BlueprintNodeList nodes = document.nodes();
    bool found = false;
    for (BlueprintNodeInstance& n : nodes) {
        if (n.id() != m_id)
            continue;
        n = n.copyWith({.params = m_params});  // an equal map still counts as an edit
        found = true;
    }
    if (!found)
        return std::nullopt;
    return withNodes(document, std::move(nodes));
}

BlueprintSetNodeNoteCommand::BlueprintSetNodeNoteCommand(QString nodeId, QString note, QString label)
    : BlueprintGraphEditCommand(std::move(label))
    , m_id(std::move(nodeId))
    , m_note(std::move(note))
{
}

std::optional<BlueprintDocument> BlueprintSetNodeNoteCommand::apply(const BlueprintDocument& document) const
{
    BlueprintNodeList nodes = document.nodes();
    bool changed = false;
    for (BlueprintNodeInstance& n : nodes) {
        // Unlike the params, a note equal to the present one is no change, so confirming an
        // unedited note adds no undo step.
        if (n.id() != m_id || n.note() == m_note)
            continue;
        n = n.copyWith({.note = m_note});
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    return withNodes(document, std::move(nodes));
}

BlueprintAddConnectionsCommand::BlueprintAddConnectionsCommand(BlueprintConnectionList connections, QString label)
    : BlueprintGraphEditCommand(std::move(label))
    , m_connections(std::move(connections))
{
}

// Appends the connections whose ids are not yet in use; one already there keeps its place and its
// end points.
std::optional<BlueprintDocument> BlueprintAddConnectionsCommand::apply(const BlueprintDocument& document) const
{
    if (m_connections.empty())
        return std::nullopt;
    QSet<QString> ids;
    for (const BlueprintConnection& c : document.connections())
        ids.insert(c.id());
    BlueprintConnectionList connections = document.connections();
    const std::size_t before = connections.size();
    for (const BlueprintConnection& c : m_connections)
        if (!ids.contains(c.id())) {
            // The set grows with the list, so an id repeated within the command is taken once, the
            // first winning: with c1 in the document, adding c1, c2, c2 appends a single c2.
            ids.insert(c.id());
            connections.push_back(c);
        }
    if (connections.size() == before)
        return std::nullopt;
    return withConnections(document, std::move(connections));
}

BlueprintReplaceConnectionCommand::BlueprintReplaceConnectionCommand(QString connectionId, BlueprintConnection connection,
                                                                     QString label)
    : BlueprintGraphEditCommand(std::move(label))
    , m_id(std::move(connectionId))
    , m_connection(std::move(connection))
{
}

// Swaps the connection in place, keeping its position in the list.
std::optional<BlueprintDocument> BlueprintReplaceConnectionCommand::apply(const BlueprintDocument& document) const
{
    // Rebuilt under the id being replaced, as the connection handed in may carry another id, which
    // is not used. Building it before the loop also lets an identical connection be seen as no
    // change.
    const BlueprintConnection replacement(m_id, m_connection.fromNodeId(), m_connection.fromPortKey(),
                                          m_connection.toNodeId(), m_connection.toPortKey(), m_connection.flowKind());
    BlueprintConnectionList connections = document.connections();
    bool changed = false;
    for (BlueprintConnection& c : connections) {
        if (c.id() != m_id || c == replacement)
            continue;
        c = replacement;
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    return withConnections(document, std::move(connections));
}

BlueprintAddSubgraphCommand::BlueprintAddSubgraphCommand(BlueprintNodeList nodes, BlueprintConnectionList connections,
                                                         QString label)
    : BlueprintGraphEditCommand(std::move(label))
    , m_nodes(std::move(nodes))
    , m_connections(std::move(connections))
{
}

// Adds nodes and connections as one change, leaving out those whose ids are taken. The two kinds
// are judged apart: a node left out does not keep its connections from being added.
std::optional<BlueprintDocument> BlueprintAddSubgraphCommand::apply(const BlueprintDocument& document) const
{
    if (m_nodes.empty() && m_connections.empty())
        return std::nullopt;
    QSet<QString> nodeIds;
    for (const BlueprintNodeInstance& n : document.nodes())
        nodeIds.insert(n.id());
    QSet<QString> connectionIds;
    for (const BlueprintConnection& c : document.connections())
        connectionIds.insert(c.id());
    BlueprintNodeList nodes = document.nodes();
    BlueprintConnectionList connections = document.connections();
    // One flag for both lists: a single new node or connection is enough for a result.
    bool appended = false;
    for (const BlueprintNodeInstance& n : m_nodes)
        if (!nodeIds.contains(n.id())) {
            nodeIds.insert(n.id());
            nodes.push_back(n);
            appended = true;
        }
    for (const BlueprintConnection& c : m_connections)
        if (!connectionIds.contains(c.id())) {
            connectionIds.insert(c.id());
            connections.push_back(c);
            appended = true;
        }
    if (!appended)
        return std::nullopt;
    BlueprintDocument::Changes c;
    c.nodes = std::move(nodes);
    c.connections = std::move(connections);
    c.updatedAtMs = now();
    return document.copyWith(c);
}

BlueprintRemoveConnectionsCommand::BlueprintRemoveConnectionsCommand(QStringList connectionIds, QString label)
    : BlueprintGraphEditCommand(std::move(label))
    , m_ids(connectionIds.begin(), connectionIds.end())
{
}

std::optional<BlueprintDocument> BlueprintRemoveConnectionsCommand::apply(const BlueprintDocument& document) const
{
    if (m_ids.isEmpty())
        return std::nullopt;
    BlueprintConnectionList connections;
    for (const BlueprintConnection& c : document.connections())
        if (!m_ids.contains(c.id()))
            connections.push_back(c);
    // No connection was dropped, so none of the ids was known.
    if (connections.size() == document.connections().size())
        return std::nullopt;
    return withConnections(document, std::move(connections));
}

BlueprintSetDocumentMetadataCommand::BlueprintSetDocumentMetadataCommand(JsonObject metadata, QString label)
    : BlueprintGraphEditCommand(std::move(label))
    , m_metadata(std::move(metadata))
{
}

std::optional<BlueprintDocument> BlueprintSetDocumentMetadataCommand::apply(const BlueprintDocument& document) const
{
    // Compared as JSON text: the same members in another order count as a change.
    if (writeJson(document.metadata()) == writeJson(m_metadata))
        return std::nullopt;
    BlueprintDocument::Changes c;
    // Stands for the whole metadata, not for a merge with the present keys.
    c.metadata = m_metadata;
    c.updatedAtMs = now();
    return document.copyWith(c);
}

// Called with an effective change only; the pair becomes the newest undo step.
void BlueprintGraphEditHistoryService::record(BlueprintDocument after, BlueprintDocument before)
{
    m_undo.push_back({std::move(before), std::move(after)});
    if (m_undo.size() > std::size_t(maximum))
        m_undo.erase(m_undo.begin());
    // The undone steps led on from a document that the new edit has left, so they can't be redone
    // after it.
    m_redo.clear();
    syncDepth();
}

// Gives the document as it stood before the newest step, its old time included, or nothing when no
// step is left.
std::optional<BlueprintDocument> BlueprintGraphEditHistoryService::undo()
{
    if (m_undo.empty())
        return std::nullopt;
    BlueprintGraphHistoryEntry entry = std::move(m_undo.back());
    m_undo.pop_back();
    // Copied out before the entry is moved on, since the redo stack needs both sides.
    BlueprintDocument before = entry.before;
    m_redo.push_back(std::move(entry));
    syncDepth();
    return before;
}

std::optional<BlueprintDocument> BlueprintGraphEditHistoryService::redo()
{
    if (m_redo.empty())
        return std::nullopt;
    BlueprintGraphHistoryEntry entry = std::move(m_redo.back());
    m_redo.pop_back();
    BlueprintDocument after = entry.after;
    // Needs no trimming: undo and redo only pass entries across, so both stacks together never
    // exceed the limit kept by record().
    m_undo.push_back(std::move(entry));
    syncDepth();
    return after;
}

void BlueprintGraphEditHistoryService::clear()
{
    m_undo.clear();
    m_redo.clear();
    syncDepth();
}

// Must follow each change of the stacks, or the published depths fall behind them.
void BlueprintGraphEditHistoryService::syncDepth()
{
    undoDepth.set(int(m_undo.size()));
    redoDepth.set(int(m_redo.size()));
}

// A null history is replaced by a new one, so the other methods can use the pointer without a
// check.
BlueprintGraphEditService::BlueprintGraphEditService(std::shared_ptr<BlueprintGraphEditHistoryService> history)
    : m_history(history ? std::move(history) : std::make_shared<BlueprintGraphEditHistoryService>())
{
}

BlueprintDocument BlueprintGraphEditService::execute(const BlueprintGraphEditCommand& command,
                                                     const BlueprintDocument& document)
{
    std::optional<BlueprintDocument> result = command.apply(document);
    if (!result)
        return document;
    // The result is copied into the history, as it is also returned.
    m_history->record(*result, document);
    return *result;
}

} // namespace morvi
