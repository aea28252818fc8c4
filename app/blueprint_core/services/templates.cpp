/*
 * Offers the built-in strategy templates and builds a blueprint document from a chosen one. An id
 * is looked up in one constant table, whose entry holds the function that builds the document.
 * That function fills a TemplateGraphBuilder with nodes and connections, describes the rest in a
 * TemplateSpec and hands both to finishTemplate. The metadata starts from defaultMetadata, which
 * looks the id up in the same table for its version, and is then overwritten with the backtest
 * settings. The blank document skips the table and holds a single node.
 */
#include "blueprint_core/services/templates.h"

#include <QDateTime>

#include "blueprint_core/models/json_text.h"
#include "blueprint_core/services/templates/template_support.h"
#include "common/i18n/translation.h"

namespace morvi {

namespace blueprint_templates {

namespace {
// Text that does not parse gives null and no error, so each caller decides what null means.
Json json(const char* text)
{
    auto v = parseJson(text);
    return v ? std::move(*v) : Json();
}
} // namespace

// Parameters that are not a JSON object, including text that failed to parse, leave the node with
// an empty set.
void TemplateGraphBuilder::addNode(const char* id, const char* note, double x, double y, const char* schemaId,
                                   const char* paramsJson)
{
    const Json params = json(paramsJson);
    nodes.emplace_back(QString::fromUtf8(id), QString::fromUtf8(schemaId), BlueprintOffset{x, y}, QString::fromUtf8(note),
                       params.is_object() ? params.get_object() : JsonObject{});
}

// Event connections made here arrive at the port "eventIn", so only the source port is asked for.
void TemplateGraphBuilder::connectEvent(const char* from, const char* fromPort, const char* to)
{
    addConnection(BlueprintFlowKind::event, from, fromPort, to, "eventIn");
}

void TemplateGraphBuilder::connectData(const char* from, const char* fromPort, const char* to, const char* toPort)
{
    addConnection(BlueprintFlowKind::data, from, fromPort, to, toPort);
}

// Ids are numbered in call order, so a connection inserted among the others renumbers those after
// it. Node ids and ports are stored as given and must match the nodes exactly.
void TemplateGraphBuilder::addConnection(BlueprintFlowKind kind, const char* from, const char* fromPort, const char* to,
                                         const char* toPort)
{
    connections.emplace_back(QStringLiteral("e_%1").arg(m_next++), QString::fromUtf8(from), QString::fromUtf8(fromPort),
                             QString::fromUtf8(to), QString::fromUtf8(toPort), kind);
}

// The id joins node and parameter, for example "n_break_atr::period". The node fields are written
// twice, under "mapping" and at the top level, and have to agree.
JsonObject gridTemplateParameter(const TemplateParameter& p)
{
    const Json value = json(p.valueJson);
    JsonObject e;
    e["id"] = jsonText(QString::fromUtf8(p.nodeId) + QStringLiteral("::") + QString::fromUtf8(p.paramKey));
    e["label"] = p.label;
    e["type"] = p.type;
    e["value"] = value;
    e["defaultValue"] = value;
    e["description"] = p.description;
    e["options"] = json(p.optionsJson);
    // A bound that is not set leaves its key out instead of storing null.
    if (p.minJson)
        e["min"] = json(p.minJson);
    if (p.maxJson)
        e["max"] = json(p.maxJson);
    JsonObject mapping;
    mapping["nodeId"] = p.nodeId;
    mapping["nodeSchemaId"] = p.nodeSchemaId;
    mapping["nodeName"] = p.nodeName;
    mapping["paramKey"] = p.paramKey;
    e["mapping"] = std::move(mapping);
    e["nodeId"] = p.nodeId;
    e["nodeSchemaId"] = p.nodeSchemaId;
    e["nodeName"] = p.nodeName;
    e["paramKey"] = p.paramKey;
    return e;
}

BlueprintDocument finishTemplate(const TemplateSpec& spec, const TemplateGraphBuilder& graph, qint64 nowMs)
{
    const QString id = QString::fromUtf8(spec.id);
    // The defaults must come first: the lines below replace some of them, such as the runtime mode
    // "paper".
    JsonObject m = BlueprintTemplateLibrary::defaultMetadata(id);
    m["runtimeMode"] = "backtest";
    m["author"] = "Morvi Direzi";
    m["description"] = spec.description;
    // Cuts the four characters of "tpl_" if present: "tpl_breakout_trading" gives
    // "built_in_breakout_trading".
    m["sourceFile"] = jsonText(QStringLiteral("built_in_") + id.mid(id.startsWith(QLatin1String("tpl_")) ? 4 : 0));
    m["marketType"] = "futures";
    m["contractMode"] = "USDT";
    m["mode"] = "USDT";
    if (spec.hasSymbol)
        m["symbol"] = "BTCUSDT";
    m["interval"] = "15m";
    m["initialCapital"] = 10000.0;
    m["makerFeeBps"] = 2.0;
    m["takerFeeBps"] = 5.0;
    m["defaultSymbols"] = JsonArray{"BTCUSDT"};
    if (!spec.parameters.empty()) {
        JsonArray entries;
        for (const auto& p : spec.parameters)
            entries.push_back(gridTemplateParameter(p));
        m["customParameters"] = entries;
        m["parameterSchema"] = entries;  // a separate copy
    }
    JsonArray groups;
    for (const auto& g : spec.groups)
        groups.push_back(BlueprintCanvasGroup(QString::fromUtf8(g.id), QString::fromUtf8(g.title),
                                              QString::fromUtf8(g.color), g.nodeIds)
                             .toJson());
    m["canvasGroups"] = std::move(groups);
    // Repeats the market, interval, capital and fees set above and adds the slippage, so a change
    // to one of them belongs in both places.
    JsonObject execution;
    execution["marketType"] = "futures";
    execution["contractMode"] = "USDT";
    execution["mode"] = "USDT";
    execution["interval"] = "15m";
    execution["initialCapital"] = 10000.0;
    execution["makerFeeBps"] = 2.0;
    execution["takerFeeBps"] = 5.0;
    execution["slippageBps"] = 3.0;
    m["execution"] = std::move(execution);
    JsonArray unsupported;
    for (const char* t : spec.unsupportedFeatures)
        unsupported.push_back(t);
    m["unsupportedFeatures"] = std::move(unsupported);
    // The id comes from the time alone, so two documents built with the same millisecond share it.
    return BlueprintDocument(QStringLiteral("bp_%1").arg(nowMs), QString::fromUtf8(spec.documentName),
                             QStringLiteral("0.1.0"), nowMs, graph.nodes, graph.connections, std::move(m));
}

} // namespace blueprint_templates

namespace {

struct BuiltIn
{
    const char* id;
    const char* nameKey;
    const char* descriptionKey;
    qint64 version;
    BlueprintDocument (*build)(qint64);
};

// The order here is the order of builtIns and builtInIds. Each id must equal the spec.id of its
// build function, because defaultMetadata finds the version by it and otherwise uses 1.
const BuiltIn kBuiltIns[] = {
    {"tpl_demo_grid_trading", "blueprint_template_demo_grid_trading_name", "blueprint_template_demo_grid_trading_desc",
     2026052302, blueprint_templates::buildDemoGridTradingTemplate},
    {"tpl_simple_trend_trading", "blueprint_template_simple_trend_trading_name",
     "blueprint_template_simple_trend_trading_desc", 2026052305, blueprint_templates::buildSimpleTrendTradingTemplate},
    {"tpl_demo_martingale", "blueprint_template_demo_martingale_name", "blueprint_template_demo_martingale_desc",
     2026052302, blueprint_templates::buildDemoMartingaleTemplate},
    {"tpl_range_oscillation_trading", "blueprint_template_range_oscillation_trading_name",
     "blueprint_template_range_oscillation_trading_desc", 2026052303,
     blueprint_templates::buildRangeOscillationTradingTemplate},
    {"tpl_breakout_trading", "blueprint_template_breakout_trading_name", "blueprint_template_breakout_trading_desc",
     2026052301, blueprint_templates::buildBreakoutTradingTemplate},
};

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

} // namespace

// The list is made once, so names keep the language of the first call.
const std::vector<BlueprintTemplate>& BlueprintTemplateLibrary::builtIns()
{
    static const std::vector<BlueprintTemplate> list = [] {
        std::vector<BlueprintTemplate> out;
        for (const BuiltIn& b : kBuiltIns) {
            // The time is read when the stored function runs, so each document gets its own and
            // not that of the list.
            auto build = b.build;
            out.push_back({QString::fromLatin1(b.id), lookUpText(QString::fromLatin1(b.nameKey)),
                           lookUpText(QString::fromLatin1(b.descriptionKey)), [build] { return build(nowMs()); }});
        }
        return out;
    }();
    return list;
}

QStringList BlueprintTemplateLibrary::builtInIds()
{
    QStringList ids;
    for (const BuiltIn& b : kBuiltIns)
        ids << QString::fromLatin1(b.id);
    return ids;
}

std::optional<qint64> BlueprintTemplateLibrary::builtInVersionOf(const QString& templateId)
{
    for (const BuiltIn& b : kBuiltIns)
        if (templateId == QLatin1String(b.id))
            return b.version;
    return std::nullopt;
}

std::optional<BlueprintDocument> BlueprintTemplateLibrary::buildTemplate(const QString& templateId, qint64 at)
{
    for (const BuiltIn& b : kBuiltIns)
        if (templateId == QLatin1String(b.id))
            return b.build(at);
    return std::nullopt;
}

// An id outside the table, such as "blank", gets version 1.
JsonObject BlueprintTemplateLibrary::defaultMetadata(const QString& templateId)
{
    JsonObject m;
    m["template"] = jsonText(templateId);
    m["templateVersion"] = std::int64_t(builtInVersionOf(templateId).value_or(1));
    m["runtimeMode"] = "paper";
    m["author"] = "";
    m["description"] = "";
    return m;
}

// Without a time the current one is used. The document starts with one bar event on "1m" and no
// connections.
BlueprintDocument BlueprintTemplateLibrary::buildBlank(std::optional<qint64> at)
{
    const qint64 t = at ? *at : nowMs();
    JsonObject params;
    params["timeframe"] = "1m";
    BlueprintNodeList nodes{BlueprintNodeInstance(QStringLiteral("node_onbar"), QStringLiteral("event.on_bar"),
                                                  BlueprintOffset{80, 120}, QString(), std::move(params))};
    return BlueprintDocument(QStringLiteral("bp_%1").arg(t), lookUpText(QStringLiteral("blueprint_template_blank_name")),
                             QStringLiteral("0.1.0"), t, std::move(nodes), {}, defaultMetadata(QStringLiteral("blank")));
}

} // namespace morvi
