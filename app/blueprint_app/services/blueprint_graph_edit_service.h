/*
 * Declares the edit commands of a blueprint document, the history of their effects and the service
 * that joins the two. A caller builds a command, passes it to the service with the current
 * document and goes on with the document returned; the service keeps no current document of its
 * own. Undo and redo likewise return a document for the caller to take over, or nothing when their
 * stack is empty.
 */
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QSet>
#include <QString>
#include <QStringList>

#include "blueprint_core/models/graph.h"
#include "global/rx.h"

namespace morvi {

// One change of a blueprint document, immutable. `apply` gives the changed document, or nothing when the command
// changes nothing (the input stands as it is). Changed documents carry updatedAtMs = now.
class BlueprintGraphEditCommand
{
public:
    explicit BlueprintGraphEditCommand(QString label)
        : m_label(std::move(label))
    {
    }
    // Commands are handled through the base class, so deleting one by a base pointer has to reach
    // the derived members.
    virtual ~BlueprintGraphEditCommand() = default;
    // An empty result is the sign for no change on which the history relies: a command returning
    // an equal document instead would add an undo step without visible effect. Being const, one
    // command can be applied to several documents.
    virtual std::optional<BlueprintDocument> apply(const BlueprintDocument& document) const = 0;
    const QString& label() const { return m_label; }

private:
    QString m_label;
};

using BlueprintGraphEditCommandPtr = std::shared_ptr<const BlueprintGraphEditCommand>;

// Several commands run as one, and thus undone in one step.
class BlueprintCompositeGraphCommand final : public BlueprintGraphEditCommand
{
public:
    BlueprintCompositeGraphCommand(std::vector<BlueprintGraphEditCommandPtr> commands, QString label);
    std::optional<BlueprintDocument> apply(const BlueprintDocument& document) const override;

private:
    // Shared and const, so the same command may also stand in other composites.
    std::vector<BlueprintGraphEditCommandPtr> m_commands;
};

class BlueprintAddNodesCommand final : public BlueprintGraphEditCommand
{
public:
    BlueprintAddNodesCommand(BlueprintNodeList nodes, QString label);
    std::optional<BlueprintDocument> apply(const BlueprintDocument& document) const override;

private:
    BlueprintNodeList m_nodes;
};

// Also removes the connections of the nodes it takes out.
class BlueprintRemoveNodesCommand final : public BlueprintGraphEditCommand
{
public:
    BlueprintRemoveNodesCommand(QSet<QString> nodeIds, QString label);
    std::optional<BlueprintDocument> apply(const BlueprintDocument& document) const override;

private:
    QSet<QString> m_ids;
};

class BlueprintMoveNodesCommand final : public BlueprintGraphEditCommand
{
public:
    BlueprintMoveNodesCommand(QSet<QString> nodeIds, BlueprintOffset offset, QString label);
    std::optional<BlueprintDocument> apply(const BlueprintDocument& document) const override;

private:
    QSet<QString> m_ids;
    // Added to each node's position, not a target position.
    BlueprintOffset m_offset;
};

// Sets the params of one node; setting equal ones counts as an edit, unlike an equal note.
class BlueprintSetNodeParamsCommand final : public BlueprintGraphEditCommand
{
public:
    BlueprintSetNodeParamsCommand(QString nodeId, JsonObject params, QString label);
    std::optional<BlueprintDocument> apply(const BlueprintDocument& document) const override;

private:
    QString m_id;
    JsonObject m_params;
};

class BlueprintSetNodeNoteCommand final : public BlueprintGraphEditCommand
{
public:
    BlueprintSetNodeNoteCommand(QString nodeId, QString note, QString label);
    std::optional<BlueprintDocument> apply(const BlueprintDocument& document) const override;

private:
    QString m_id;
    QString m_note;
};

// Connections whose id the document already has are skipped, not updated; changing one is the work
// of the replace command.
class BlueprintAddConnectionsCommand final : public BlueprintGraphEditCommand
{
public:
    BlueprintAddConnectionsCommand(BlueprintConnectionList connections, QString label);
    std::optional<BlueprintDocument> apply(const BlueprintDocument& document) const override;

private:
    BlueprintConnectionList m_connections;
};

class BlueprintReplaceConnectionCommand final : public BlueprintGraphEditCommand
{
public:
    // `connection` gives the new end points and flow kind; the id stays `connectionId`.
    BlueprintReplaceConnectionCommand(QString connectionId, BlueprintConnection connection, QString label);
    std::optional<BlueprintDocument> apply(const BlueprintDocument& document) const override;

private:
    QString m_id;
    BlueprintConnection m_connection;
};

// Inserts a group of nodes with its connections in one step. Ids are kept as given, so a group
// whose ids are all in the document already adds nothing.
class BlueprintAddSubgraphCommand final : public BlueprintGraphEditCommand
{
public:
    BlueprintAddSubgraphCommand(BlueprintNodeList nodes, BlueprintConnectionList connections, QString label);
    std::optional<BlueprintDocument> apply(const BlueprintDocument& document) const override;

private:
    BlueprintNodeList m_nodes;
    BlueprintConnectionList m_connections;
};

class BlueprintRemoveConnectionsCommand final : public BlueprintGraphEditCommand
{
public:
    BlueprintRemoveConnectionsCommand(QStringList connectionIds, QString label);
    std::optional<BlueprintDocument> apply(const BlueprintDocument& document) const override;

private:
    // A set, as each connection of the document is looked up in it.
    QSet<QString> m_ids;
};

class BlueprintSetDocumentMetadataCommand final : public BlueprintGraphEditCommand
{
public:
    BlueprintSetDocumentMetadataCommand(JsonObject metadata, QString label);
    std::optional<BlueprintDocument> apply(const BlueprintDocument& document) const override;

private:
    JsonObject m_metadata;
};

// Both sides are kept whole, so a step is taken back or repeated by handing out a document, with
// no inverse command needed.
struct BlueprintGraphHistoryEntry
{
    BlueprintDocument before;
    BlueprintDocument after;
};

// Whole-document snapshots of the effective changes: an undo stack of at most 200 and a redo stack.
class BlueprintGraphEditHistoryService
{
public:
    static constexpr int maximum = 200;

    // Sizes of the two stacks, published for observers such as undo and redo buttons; written by
    // syncDepth() alone within this class.
    Rx<int> undoDepth;
    Rx<int> redoDepth;

    // The newer document comes first. Both parameters have the same type, so swapped arguments
    // compile and would make undo and redo trade results.
    void record(BlueprintDocument after, BlueprintDocument before);
    std::optional<BlueprintDocument> undo();
    std::optional<BlueprintDocument> redo();
    // Forgets both stacks; documents already handed out are not touched.
    void clear();

private:
    void syncDepth();

    // The newest entry is at the back of both stacks.
    std::vector<BlueprintGraphHistoryEntry> m_undo;
    std::vector<BlueprintGraphHistoryEntry> m_redo;
};

// Runs commands and records what they change. Services built on the same history share its steps:
// an undo through one takes back the newest edit made through either.
class BlueprintGraphEditService
{
public:
    explicit BlueprintGraphEditService(std::shared_ptr<BlueprintGraphEditHistoryService> history
                                       = std::make_shared<BlueprintGraphEditHistoryService>());

    // The command's result, recorded when it changed something; else the document as given.
    BlueprintDocument execute(const BlueprintGraphEditCommand& command, const BlueprintDocument& document);
    // The caller has to put the returned document in place of its own; the service changes only
    // the history.
    std::optional<BlueprintDocument> undo() { return m_history->undo(); }
    std::optional<BlueprintDocument> redo() { return m_history->redo(); }
    void clearHistory() { m_history->clear(); }
    // The reference is good as long as the history lives, which this service ensures for its own
    // lifetime.
    BlueprintGraphEditHistoryService& history() { return *m_history; }

private:
    std::shared_ptr<BlueprintGraphEditHistoryService> m_history;
};

} // namespace morvi
