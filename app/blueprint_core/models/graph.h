#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include "blueprint_core/models/types.h"
#include "global/json.h"

namespace morvi {

struct BlueprintDocumentTree;

struct BlueprintOffset
{
    double dx = 0;
    double dy = 0;
    bool operator==(const BlueprintOffset&) const = default;
};

// A placed node. Only schemaId, position, note and params change in copies.
class BlueprintNodeInstance
{
public:
    BlueprintNodeInstance() : m_params(std::make_shared<const JsonObject>()) {}
    BlueprintNodeInstance(QString id, QString schemaId, BlueprintOffset position, QString note = {},
                          JsonObject params = {});

    const QString& id() const { return m_id; }
    const QString& schemaId() const { return m_schemaId; }
    const BlueprintOffset& position() const { return m_position; }
    const QString& note() const { return m_note; }
    const JsonObject& params() const { return *m_params; }

    struct Changes
    {
        std::optional<QString> schemaId;
        std::optional<BlueprintOffset> position;
        std::optional<QString> note;
        std::optional<JsonObject> params;
    };
    BlueprintNodeInstance copyWith(const Changes& c) const;

    JsonObject toJson(boost::json::storage_ptr sp = {}) const;
    static BlueprintNodeInstance fromJson(const JsonObject& json);
    // Params as a map, or an older list of {key|name|id|param|field, value|defaultValue|...} entries.
    static JsonObject parseNodeParams(const Json& value);

    bool operator==(const BlueprintNodeInstance& o) const
    {
        return m_id == o.m_id && m_schemaId == o.m_schemaId && m_position == o.m_position && m_note == o.m_note
               && (m_params == o.m_params || *m_params == *o.m_params);
    }

private:
    QString m_id;
    QString m_schemaId;
    BlueprintOffset m_position;
    QString m_note;
    std::shared_ptr<const JsonObject> m_params;  // shared by copies; never changed
};

class BlueprintConnection
{
public:
    BlueprintConnection() = default;
    BlueprintConnection(QString id, QString fromNodeId, QString fromPortKey, QString toNodeId, QString toPortKey,
                        BlueprintFlowKind flowKind);

    const QString& id() const { return m_id; }
    const QString& fromNodeId() const { return m_fromNodeId; }
    const QString& fromPortKey() const { return m_fromPortKey; }
    const QString& toNodeId() const { return m_toNodeId; }
    const QString& toPortKey() const { return m_toPortKey; }
    BlueprintFlowKind flowKind() const { return m_flowKind; }

    JsonObject toJson(boost::json::storage_ptr sp = {}) const;
    static BlueprintConnection fromJson(const JsonObject& json);

    bool operator==(const BlueprintConnection&) const = default;

private:
    QString m_id;
    QString m_fromNodeId;
    QString m_fromPortKey;
    QString m_toNodeId;
    QString m_toPortKey;
    BlueprintFlowKind m_flowKind = BlueprintFlowKind::data;
};

using BlueprintNodeList = std::vector<BlueprintNodeInstance>;
using BlueprintConnectionList = std::vector<BlueprintConnection>;

namespace detail {
// Lists shared by copies (and by a document and its main graph) compare by address first.
template <typename T>
bool sameItems(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b)
{
    return a == b || *a == *b;
}
} // namespace detail

class BlueprintSubgraphDocument
{
public:
    BlueprintSubgraphDocument() = default;
    BlueprintSubgraphDocument(QString id, QString name, BlueprintGraphKind kind, BlueprintNodeList nodes,
                              BlueprintConnectionList connections, JsonObject metadata = {});

    const QString& id() const { return m_id; }
    const QString& name() const { return m_name; }
    BlueprintGraphKind kind() const { return m_kind; }
    const BlueprintNodeList& nodes() const { return *m_nodes; }
    const BlueprintConnectionList& connections() const { return *m_connections; }
    const JsonObject& metadata() const { return *m_metadata; }

    BlueprintSubgraphDocument copyWith(BlueprintNodeList nodes, std::optional<BlueprintConnectionList> connections = {},
                                       std::optional<JsonObject> metadata = {}) const;

    JsonObject toJson(boost::json::storage_ptr sp = {}) const;
    static BlueprintSubgraphDocument fromJson(const JsonObject& json);

    bool operator==(const BlueprintSubgraphDocument& o) const
    {
        return m_id == o.m_id && m_name == o.m_name && m_kind == o.m_kind && detail::sameItems(m_nodes, o.m_nodes)
               && detail::sameItems(m_connections, o.m_connections) && metadata() == o.metadata();
    }

private:
    friend class BlueprintDocument;
    BlueprintSubgraphDocument(QString id, QString name, BlueprintGraphKind kind,
                              std::shared_ptr<const BlueprintNodeList> nodes,
                              std::shared_ptr<const BlueprintConnectionList> connections,
                              std::shared_ptr<const JsonObject> metadata);

    QString m_id;
    QString m_name;
    BlueprintGraphKind m_kind = BlueprintGraphKind::main;
    // Shared by copies and with the document of a main graph; never changed.
    std::shared_ptr<const BlueprintNodeList> m_nodes = std::make_shared<const BlueprintNodeList>();
    std::shared_ptr<const BlueprintConnectionList> m_connections = std::make_shared<const BlueprintConnectionList>();
    std::shared_ptr<const JsonObject> m_metadata = std::make_shared<const JsonObject>();  // shared by copies
};

// The indented texts of one document's nodes and connections as its last encoding wrote them: the next encoding
// with the memo writes again only the items that changed. Encodings with one memo may run on any thread.
struct BlueprintEncodingMemo;
std::shared_ptr<BlueprintEncodingMemo> makeBlueprintEncodingMemo();

// The stored strategy graph. Always holds exactly one graph, the main graph, that mirrors
// the top-level nodes and connections.
class BlueprintDocument
{
public:
    BlueprintDocument();
    BlueprintDocument(QString id, QString name, QString version, qint64 updatedAtMs, BlueprintNodeList nodes,
                      BlueprintConnectionList connections, JsonObject metadata,
                      std::optional<QString> entryGraphId = {},
                      std::optional<std::vector<BlueprintSubgraphDocument>> graphs = {});

    const QString& id() const { return m_id; }
    const QString& name() const { return m_name; }
    const QString& version() const { return m_version; }
    qint64 updatedAtMs() const { return m_updatedAtMs; }
    const BlueprintNodeList& nodes() const { return *m_nodes; }
    const BlueprintConnectionList& connections() const { return *m_connections; }
    const JsonObject& metadata() const { return *m_metadata; }
    const QString& entryGraphId() const { return m_entryGraphId; }
    const std::vector<BlueprintSubgraphDocument>& graphs() const { return m_graphs; }

    BlueprintSubgraphDocument entryGraph() const;

    struct Changes
    {
        std::optional<BlueprintConnectionList> connections;
        std::optional<std::vector<BlueprintSubgraphDocument>> graphs;
        std::optional<QString> id;
        std::optional<JsonObject> metadata;
        std::optional<QString> name;
        std::optional<BlueprintNodeList> nodes;
        std::optional<qint64> updatedAtMs;
        std::optional<QString> version;
    };
    BlueprintDocument copyWith(const Changes& c) const;
    BlueprintDocument copyWith(Changes&& c) const;  // takes the changed values over

    JsonObject toJson(boost::json::storage_ptr sp = {}) const;
    // Compact JSON text through the project's writer.
    std::string encode() const;
    // The text of toJson() with `metadata` in place of the document's own, written straight from
    // the model: as writeJson(tree, indent) writes it, or compact with every object's keys in
    // `sortedKeys` order (which must order keys of ASCII letters by their bytes).
    void appendJsonText(std::string& out, const JsonObject& metadata, int indent) const;
    // The same indented text, reusing the memo's texts of unchanged items and keeping this encoding's.
    void appendJsonText(std::string& out, const JsonObject& metadata, int indent, BlueprintEncodingMemo& memo) const;
    void appendSortedJsonText(std::string& out, const JsonObject& metadata, JsonKeyOrder sortedKeys) const;
    QByteArray encodeBytes() const;
    // Never fails; nowMs is the fallback of "updatedAtMs" (the system clock when not given).
    static BlueprintDocument fromJson(const JsonObject& json, std::optional<qint64> nowMs = {});
    static BlueprintDocument fromJson(const Json& json, std::optional<qint64> nowMs = {});
    // The same from a document text's one-pass parse, taking the lists it read.
    static BlueprintDocument fromDocumentTree(BlueprintDocumentTree&& parsed, std::optional<qint64> nowMs = {});
    // The same from such a parse's tree and lists, taken apart.
    static BlueprintDocument fromJson(const JsonObject& json, std::pair<BlueprintNodeList, BlueprintConnectionList>&& lists,
                                      std::optional<qint64> nowMs = {});

    // Older chart nodes converted on reading.
    static std::pair<BlueprintConnectionList, BlueprintNodeList>
    migrateLegacyChartTextShapes(const BlueprintConnectionList& connections, const BlueprintNodeList& nodes);
    static BlueprintNodeList migrateLegacyChartShapes(const BlueprintNodeList& nodes);

    static QString normalizeEntryGraphId(const std::optional<QString>& value);

    bool operator==(const BlueprintDocument& o) const
    {
        return m_id == o.m_id && m_name == o.m_name && m_version == o.m_version && m_updatedAtMs == o.m_updatedAtMs
               && detail::sameItems(m_nodes, o.m_nodes) && detail::sameItems(m_connections, o.m_connections)
               && metadata() == o.metadata()
               && m_entryGraphId == o.m_entryGraphId && m_graphs == o.m_graphs;
    }

private:
    static BlueprintDocument read(const JsonObject& json, std::pair<BlueprintNodeList, BlueprintConnectionList>* lists,
                                  std::optional<qint64> nowMs);
    // The one main graph: the document's lists, and the metadata of the graph with the entry id.
    void setMainGraph(const std::optional<std::vector<BlueprintSubgraphDocument>>& graphs);

    QString m_id;
    QString m_name;
    QString m_version;
    qint64 m_updatedAtMs = 0;
    // Shared by copies and with the main graph; never changed.
    std::shared_ptr<const BlueprintNodeList> m_nodes;
    std::shared_ptr<const BlueprintConnectionList> m_connections;
    std::shared_ptr<const JsonObject> m_metadata;  // shared by copies; never changed
    QString m_entryGraphId;
    std::vector<BlueprintSubgraphDocument> m_graphs;
};

// A titled, coloured board behind a set of nodes; kept in the document metadata under "canvasGroups".
class BlueprintCanvasGroup
{
public:
    BlueprintCanvasGroup(QString id, QString title, QString color, QStringList nodeIds);

    QString id;
    QString title;
    QString color;
    bool collapsed = false;
    bool composite = false;
    double paddingLeft = 20;
    double paddingTop = 42;
    double paddingRight = 20;
    double paddingBottom = 20;
    std::optional<double> frameLeft;
    std::optional<double> frameTop;
    std::optional<double> frameWidth;
    std::optional<double> frameHeight;
    QStringList nodeIds;

    std::optional<QRectF> frameRect() const;

    struct Changes
    {
        std::optional<QString> title;
        std::optional<QString> color;
        std::optional<bool> collapsed;
        std::optional<bool> composite;
        std::optional<double> paddingLeft;
        std::optional<double> paddingTop;
        std::optional<double> paddingRight;
        std::optional<double> paddingBottom;
        std::optional<double> frameLeft;
        std::optional<double> frameTop;
        std::optional<double> frameWidth;
        std::optional<double> frameHeight;
        std::optional<QStringList> nodeIds;
    };
    BlueprintCanvasGroup copyWith(const Changes& c) const;

    JsonObject toJson() const;
    static BlueprintCanvasGroup fromJson(const JsonObject& json);

    bool operator==(const BlueprintCanvasGroup&) const = default;
};

} // namespace morvi
