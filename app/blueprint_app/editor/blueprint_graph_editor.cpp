/*
 * Turns editor gestures on the canvas and in the property panel into changes of the active
 * blueprint. A gesture is checked first, then becomes a command, and executeGraphCommand applies
 * it, cleans up the result, records it for undo and puts it in place as the new document.
 * Unfinished gestures live in the controller's reactive state (pending wire, pending rewire,
 * selection band) or in this object's drag fields, and reach the document only when they are
 * completed. Since a command replaces the document, code that runs after one has to fetch it
 * again. Views repaint when their named section is updated.
 */
#include "blueprint_app/editor/blueprint_graph_editor.h"

#include <QDebug>
#include <algorithm>
#include <cmath>

#include "blueprint_app/editor/blueprint_controller.h"
#include "blueprint_app/editor/blueprint_controller_internal.h"
#include "blueprint_app/editor/blueprint_editor_hooks.h"
#include "blueprint_app/editor/canvas_group_membership_support.h"
#include "blueprint_app/models/blueprint_trade_mount.h"
#include "blueprint_core/models/version.h"
#include "common/services/account/api_account_service.h"
#include "common/services/config_service.h"
#include "global/service_registry.h"

namespace morvi {

using blueprint_editor::jstr;
using blueprint_editor::lit;
using blueprint_editor::metaText;

// The edit service is built from m_history, so m_history has to be declared before m_graphEdit in
// the class: members are initialized in declaration order. Both then work on one history, which
// executeGraphCommand records into and undoGraphEdit and redoGraphEdit step through.
BlueprintGraphEditor::BlueprintGraphEditor(BlueprintController& editor, BlueprintPanelsState& panels)
    : m_editor(editor)
    , m_panels(panels)
    , m_history(std::make_shared<BlueprintGraphEditHistoryService>())
    , m_graphEdit(std::make_unique<BlueprintGraphEditService>(m_history))
    , m_catalog(BlueprintNodeCatalog::instance())
{
}

namespace {

QString text(const QString& key, const QList<QPair<QString, QString>>& params = {})
{
    return BlueprintController::text(key, params);
}

// Despite the name it also builds connection ids: the prefix decides which, so "edge_" and 1000
// give "edge_1000".
QString nodeIdText(const QString& prefix, qint64 us)
{
    return prefix + QString::number(us);
}

using Params = QList<QPair<QString, QString>>;

// A card's port rows: the longer of its schema's inputs and outputs, none without a schema.
int portRows(BlueprintNodeCatalog& catalog, const BlueprintNodeInstance& node)
{
    const auto schema = catalog.schemaForNode(node);
    return schema ? int(std::max(schema->inputs.size(), schema->outputs.size())) : 0;
}

} // namespace

// ---- small shared operations -----------------------------------------------------------------------------------

bool BlueprintGraphEditor::hasUsableConstValue(const Json& value)
{
    // A constant counts only when it is a JSON string with something besides white space in it.
    // Null, numbers, booleans and "  " all give false, so clearInlineConstForInput leaves them as
    // they are.
    return value.is_string() && !fromJsonString(value.get_string()).trimmed().isEmpty();
}

// Pairs an input port with the parameter that can stand in for a wire on it. For example "upper"
// on signal.enter_range gives "upperConst", while "left" on logic.compare gives nothing. No result
// means the input has no such constant, and a new wire then clears nothing. A node type that gains
// an inline constant needs its pair added here, or its constant stays beside the wire.
std::optional<QString> BlueprintGraphEditor::inlineConstParamKeyForInput(const QString& inputKey, const QString& schemaId)
{
    if (schemaId == lit("logic.compare") && inputKey == lit("right"))
        return lit("rightConst");
    if ((schemaId == lit("logic.cross_over") || schemaId == lit("signal.cross_over") || schemaId == lit("logic.cross_under")
         || schemaId == lit("signal.cross_under"))
        && inputKey == lit("b"))
        return lit("constValue");
    if (schemaId == lit("signal.enter_range") || schemaId == lit("signal.leave_range")) {
        if (inputKey == lit("lower"))
            return lit("lowerConst");
        if (inputKey == lit("upper"))
            return lit("upperConst");
    }
    if ((schemaId == lit("signal.breakout") || schemaId == lit("signal.breakdown")) && inputKey == lit("level"))
        return lit("levelConst");
    return std::nullopt;
}

// ---- nodes and parameters ---------------------------------------------------------------------------------------

std::optional<BlueprintNodeInstance> BlueprintGraphEditor::nodeById(const QString& id) const
{
    // The node is returned by value, so a caller may go on reading it after a command has replaced
    // the document. It then shows the state before that command.
    const auto document = m_editor.activeBlueprint();
    if (!document)
        return std::nullopt;
    for (const BlueprintNodeInstance& n : document->nodes())
        if (n.id() == id)
            return n;
    return std::nullopt;
}

// Null when there is no active blueprint, no such node or no schema for it. Callers keep the
// returned pointer in a local for as long as they use a port looked up through it.
BlueprintNodeCatalog::SchemaPtr BlueprintGraphEditor::schemaByNodeId(const QString& id) const
{
    const auto node = nodeById(id);
    return node ? m_catalog.schemaForNode(*node) : nullptr;
}

std::shared_ptr<const std::vector<BlueprintNodeSchema>> BlueprintGraphEditor::nodeSchemas()
{
    return m_catalog.schemas();
}

// Both filters must pass: the category exactly, the keyword as a case-insensitive part of the
// name, the description or the id. An unset category or a blank keyword lets everything through,
// and the catalog's order is kept.
std::vector<BlueprintNodeSchema> BlueprintGraphEditor::filteredNodeSchemas()
{
    const QString keyword = m_editor.state.nodeSearchKeyword.value().trimmed().toLower();
    const auto category = m_editor.state.nodeCategoryFilter.value();
    std::vector<BlueprintNodeSchema> out;
    for (const BlueprintNodeSchema& s : *nodeSchemas()) {
        if (category && s.category != *category)
            continue;
        if (!keyword.isEmpty() && !s.name.toLower().contains(keyword) && !s.description.toLower().contains(keyword)
            && !s.id.toLower().contains(keyword))
            continue;
        out.push_back(s);
    }
    return out;
}

// Copies the node's whole parameter object, changes one key and writes it back as a command. False
// means that nothing was written, and then neither the cleanups nor the repaint run.
bool BlueprintGraphEditor::updateNodeParamValue(const QString& key, const QString& nodeId, const Json& value)
{
    const auto document = m_editor.activeBlueprint();
    const auto node = nodeById(nodeId);
    if (!document || !node)
        return false;
    JsonObject params = node->params();
    // The string_view only borrows these bytes, so the QByteArray needs a name that outlives its
    // use as a key. A view into the temporary returned by toUtf8() would dangle. The same pattern
    // recurs wherever a QString is used as a JSON key here.
    const QByteArray k = key.toUtf8();
    params[std::string_view(k.constData(), std::size_t(k.size()))] = value;
    const QString label = text(lit("blueprint_update_parameter_command_label"), {{lit("nodeId"), nodeId}, {lit("key"), key}});
    // When the value also has to be mirrored into the document's metadata, both writes go into one
    // composite. They are then recorded together, and one undo takes back both.
    const auto metadata = m_panels.buildMetadataWithSyncedProjectParameterValue(*document, *node, key, value);
    bool changed = false;
    if (!metadata) {
        changed = executeGraphCommand(BlueprintSetNodeParamsCommand(nodeId, params, label));
    } else {
        std::vector<BlueprintGraphEditCommandPtr> commands{
            std::make_shared<BlueprintSetNodeParamsCommand>(nodeId, params, label),
            std::make_shared<BlueprintSetDocumentMetadataCommand>(*metadata, label)};
        changed = executeGraphCommand(BlueprintCompositeGraphCommand(std::move(commands), label));
    }
    if (!changed)
        return false;
    // The cleanups read the node again from the active document, so they have to run after the new
    // value is in it. Each checks its own node type and key, so for most parameters both return at
    // once. What they trim goes through commands of its own.
    cleanupChartTableAfterParamChange(key, nodeId, value);
    cleanupMathExpressionAfterParamChange(key, nodeId, value);
    refreshNodeViews();
    return true;
}

// Raw text that cannot be turned into the parameter's type yields no value, and the node then
// keeps the one it has.
bool BlueprintGraphEditor::updateNodeParamFromRaw(const QString& nodeId, const QString& raw, const BlueprintParamSchema& param)
{
    const std::optional<Json> value = BlueprintPanelsState::typedParamValue(param, raw);
    return value && updateNodeParamValue(param.key, nodeId, *value);
}

bool BlueprintGraphEditor::updateNodeNote(const QString& nodeId, const QString& note)
{
    const auto node = nodeById(nodeId);
    if (!node)
        return false;
    const QString trimmed = note.trimmed();
    // The comparison uses the trimmed text, so adding only spaces around a note creates no command
    // and no undo step.
    if (trimmed == node->note())
        return false;
    if (!executeGraphCommand(BlueprintSetNodeNoteCommand(
            nodeId, trimmed, text(lit("blueprint_update_remark_command_label"), {{lit("nodeId"), nodeId}}))))
        return false;
    m_editor.update(lit("property"));
    m_editor.update(lit("canvas"));
    return true;
}

namespace {

JsonArray textArray(const QStringList& list)
{
    JsonArray out;
    for (const QString& s : list)
        out.push_back(jstr(s));
    return out;
}

// Collects only the wires that end at the node. Wires leaving it are not looked at, as the items
// removed by the callers are inputs.
QStringList connectionIdsInto(const BlueprintDocument& document, const QString& nodeId, const std::function<bool(const QString&)>& port)
{
    QStringList out;
    for (const BlueprintConnection& c : document.connections())
        if (c.toNodeId() == nodeId && port(c.toPortKey()))
            out << c.id();
    return out;
}

// A chart table's labels of the values it no longer has go with them.
void eraseUnusedTableLabels(JsonObject& params, const QStringList& keys)
{
    // Labels are matched to values by number. With the keys value1 and value3, label2 and label4
    // to label12 are erased, while label1 and label3 stay. The bound of 12 has to agree with the
    // limit in addChartTableItem.
    for (int i = 1; i <= 12; ++i)
        if (!keys.contains(lit("value") + QString::number(i))) {
            const QByteArray label = (lit("label") + QString::number(i)).toUtf8();
            eraseKey(params, std::string_view(label.constData(), std::size_t(label.size())));
        }
}

} // namespace

void BlueprintGraphEditor::refreshNodeViews()
{
    m_editor.update(lit("property"));
    m_editor.update(lit("canvas"));
    m_editor.update(lit("bottom_panel"));
}

bool BlueprintGraphEditor::removeNodeItem(const BlueprintDocument& document, const QString& nodeId, const QString& port,
                                          const JsonObject& params, const QString& label)
{
    // Shared by the two remove operations for dynamic inputs. The caller passes the parameters
    // already without the item, and the wires into its port go in the same composite. One undo
    // therefore brings back the item and its wires together, and no wire is left pointing at an
    // input that is gone.
    const QStringList wires = connectionIdsInto(document, nodeId, [&](const QString& p) { return p == port; });
    std::vector<BlueprintGraphEditCommandPtr> commands;
    if (!wires.isEmpty())
        commands.push_back(std::make_shared<BlueprintRemoveConnectionsCommand>(wires, label));
    commands.push_back(std::make_shared<BlueprintSetNodeParamsCommand>(nodeId, params, label));
    if (!executeGraphCommand(BlueprintCompositeGraphCommand(std::move(commands), label)))
        return false;
    refreshNodeViews();
    return true;
}

// Adds one input to an expression node, up to 32. The new key normally follows the highest one in
// use, so that existing variables keep their keys and their wires.
bool BlueprintGraphEditor::addMathExpressionVariable(const QString& nodeId)
{
    const auto node = nodeById(nodeId);
    if (!node || !BlueprintNodeCatalog::isDynamicExpressionNode(node->schemaId()))
        return false;
    const QStringList keys = BlueprintNodeCatalog::resolveDynamicExpressionVariableKeys(node->params(), node->schemaId());
    if (keys.size() >= 32)
        return false;
    // Starting at -1 makes the first candidate index 0 when no key has an index.
    qint64 highest = -1;
    for (const QString& k : keys)
        if (const auto i = BlueprintNodeCatalog::expressionVariableIndexForKey(k))
            highest = std::max(highest, *i);
    std::optional<qint64> chosen;
    // Indexes 0, 1 and 4 give 5 here, and the gap at 2 stays open. Only when nothing is free above
    // the highest, for example because 31 is taken, does the second loop fill the lowest gap.
    for (qint64 i = highest + 1; i < 32 && !chosen; ++i)
        if (!keys.contains(BlueprintNodeCatalog::expressionVariableKeyForIndex(i)))
            chosen = i;
    for (qint64 i = 0; i < 32 && !chosen; ++i)
        if (!keys.contains(BlueprintNodeCatalog::expressionVariableKeyForIndex(i)))
            chosen = i;
    if (!chosen)
        return false;
    QStringList next = keys;
    next << BlueprintNodeCatalog::expressionVariableKeyForIndex(*chosen);
    JsonObject params = node->params();
    // The list and its length are written in one command so that they cannot disagree. The list is
    // needed besides the count because the keys may have gaps after a removal.
    params["__variableKeys"] = textArray(next);
    params["variableCount"] = qint64(next.size());
    if (!executeGraphCommand(BlueprintSetNodeParamsCommand(nodeId, params, text(lit("add_expression_variable")))))
        return false;
    refreshNodeViews();
    return true;
}

// Removes one input of an expression node along with its alias and its wires. The remaining
// variables keep their keys and are not renumbered, so expressions and wires that use them still
// match.
bool BlueprintGraphEditor::removeMathExpressionVariable(const QString& key, const QString& nodeId)
{
    const auto document = m_editor.activeBlueprint();
    const auto node = nodeById(nodeId);
    if (!document || !node || !BlueprintNodeCatalog::isDynamicExpressionNode(node->schemaId()))
        return false;
    const QStringList keys = BlueprintNodeCatalog::resolveDynamicExpressionVariableKeys(node->params(), node->schemaId());
    // The last variable cannot be removed, so an expression node keeps at least one input.
    if (keys.size() < 2)
        return false;
    const auto index = BlueprintNodeCatalog::expressionVariableIndexForKey(key);
    if (!index)
        return false;
    // The key is turned into its index and back, so that another accepted spelling of it still
    // matches the stored list, the alias parameter and the port name.
    const QString canonical = BlueprintNodeCatalog::expressionVariableKeyForIndex(*index);
    if (!keys.contains(canonical))
        return false;
    QStringList next = keys;
    next.removeAll(canonical);
    JsonObject params = node->params();
    params["__variableKeys"] = textArray(next);
    params["variableCount"] = qint64(next.size());
    const QByteArray alias = BlueprintNodeCatalog::expressionAliasParamKeyForInputKey(canonical).toUtf8();
    eraseKey(params, std::string_view(alias.constData(), std::size_t(alias.size())));
    return removeNodeItem(*document, nodeId, canonical, params, text(lit("remove_expression_variable")));
}

bool BlueprintGraphEditor::addChartTableItem(const QString& nodeId)
{
    const auto node = nodeById(nodeId);
    if (!node || !BlueprintNodeCatalog::isChartTablesNode(node->schemaId()))
        return false;
    const QStringList keys = BlueprintNodeCatalog::resolveChartTableItemKeys(node->params());
    if (keys.size() >= 12)
        return false;
    QString added;
    // Unlike expression variables, a table value takes the lowest free number: with value1 and
    // value3 present, value2 is added.
    for (int i = 1; i <= 12 && added.isEmpty(); ++i)
        if (!keys.contains(lit("value") + QString::number(i)))
            added = lit("value") + QString::number(i);
    if (added.isEmpty())
        return false;
    QStringList next = keys;
    next << added;
    // Sorted by the number and not by the text, because as text "value10" would come before
    // "value2". In the example with value1 and value3, the new value2 moves from the end to the
    // middle.
    std::stable_sort(next.begin(), next.end(), [](const QString& a, const QString& b) {
        return BlueprintNodeCatalog::chartTableInputIndexForKey(a).value_or(0)
               < BlueprintNodeCatalog::chartTableInputIndexForKey(b).value_or(0);
    });
    JsonObject params = node->params();
    params["itemCount"] = qint64(next.size());
    params["__tableItemKeys"] = textArray(next);
    if (!executeGraphCommand(BlueprintSetNodeParamsCommand(nodeId, params, text(lit("add_chart_table_value")))))
        return false;
    refreshNodeViews();
    return true;
}

// Removes one table value with its label and its wires, and refuses to remove the last one. The
// other values keep their numbers, so their labels and wires stay matched.
bool BlueprintGraphEditor::removeChartTableItem(const QString& rawKey, const QString& nodeId)
{
    const auto document = m_editor.activeBlueprint();
    const auto node = nodeById(nodeId);
    if (!document || !node || !BlueprintNodeCatalog::isChartTablesNode(node->schemaId()))
        return false;
    const QStringList keys = BlueprintNodeCatalog::resolveChartTableItemKeys(node->params());
    if (keys.size() < 2)
        return false;
    // Keys are compared in trimmed lower case, so " Value2 " finds value2.
    const QString key = rawKey.trimmed().toLower();
    if (!BlueprintNodeCatalog::chartTableInputIndexForKey(key) || !keys.contains(key))
        return false;
    QStringList next = keys;
    next.removeAll(key);
    JsonObject params = node->params();
    params["__tableItemKeys"] = textArray(next);
    params["itemCount"] = qint64(next.size());
    eraseUnusedTableLabels(params, next);
    return removeNodeItem(*document, nodeId, key, params, text(lit("remove_chart_table_value")));
}

// Runs after every parameter change but acts only when variableCount of an expression node was
// set. It then removes what belongs to variables beyond the new count: first the wires into them,
// then their aliases.
void BlueprintGraphEditor::cleanupMathExpressionAfterParamChange(const QString& key, const QString& nodeId, const Json& value)
{
    const auto document = m_editor.activeBlueprint();
    const auto node = nodeById(nodeId);
    if (!document || !node || !BlueprintNodeCatalog::isDynamicExpressionNode(node->schemaId()) || key != lit("variableCount"))
        return;
    const int count = BlueprintNodeCatalog::resolveExpressionVariableCount(value, 8);
    const QStringList wires = connectionIdsInto(*document, nodeId, [&](const QString& p) {
        const auto i = BlueprintNodeCatalog::expressionVariableIndexForKey(p);
        // Indexes start at 0, so a count of 3 keeps 0, 1 and 2 and drops the wires into 3 and
        // above. Ports that are not expression variables have no index and are left alone.
        return i && *i >= count;
    });
    if (!wires.isEmpty())
        executeGraphCommand(BlueprintRemoveConnectionsCommand(
            wires, text(lit("blueprint_trim_expression_extra_connections_command_label"))));
    JsonObject params = node->params();
    bool removed = false;
    for (int i = count; i < 32; ++i) {
        const QByteArray alias =
            BlueprintNodeCatalog::expressionAliasParamKeyForInputKey(BlueprintNodeCatalog::expressionVariableKeyForIndex(i)).toUtf8();
        // eraseKey has to stand before the "||". With the operands swapped, the first alias found
        // would set removed, and short-circuiting would skip all later erasures.
        removed = eraseKey(params, std::string_view(alias.constData(), std::size_t(alias.size()))) || removed;
    }
    if (removed)
        executeGraphCommand(BlueprintSetNodeParamsCommand(nodeId, params, text(lit("blueprint_trim_expression_extra_params_command_label"))));
}

// The counterpart for chart tables, acting only when itemCount was set. The item keys are rebuilt
// from the count alone and not from the stored list. Wires into values that are no longer active
// go first, then the count, the list and the labels are written in one command.
void BlueprintGraphEditor::cleanupChartTableAfterParamChange(const QString& key, const QString& nodeId, const Json& value)
{
    const auto document = m_editor.activeBlueprint();
    const auto node = nodeById(nodeId);
    if (!document || !node || !BlueprintNodeCatalog::isChartTablesNode(node->schemaId()) || key != lit("itemCount"))
        return;
    const int count = BlueprintNodeCatalog::resolveChartTableItemCount(value);
    const QStringList active = BlueprintNodeCatalog::chartTableItemKeysForCount(count);
    const QStringList wires = connectionIdsInto(*document, nodeId, [&](const QString& p) {
        return BlueprintNodeCatalog::chartTableInputIndexForKey(p) && !active.contains(p);
    });
    if (!wires.isEmpty())
        executeGraphCommand(BlueprintRemoveConnectionsCommand(wires, text(lit("blueprint_trim_tables_extra_connections_command_label"))));
    JsonObject params = node->params();
    // The value the user set is replaced by the resolved count, so that the stored number agrees
    // with the list written beside it.
    params["itemCount"] = qint64(count);
    params["__tableItemKeys"] = textArray(active);
    eraseUnusedTableLabels(params, active);
    executeGraphCommand(BlueprintSetNodeParamsCommand(nodeId, params, text(lit("blueprint_trim_tables_extra_params_command_label"))));
}

// ---- connections -----------------------------------------------------------------------------------------------

bool BlueprintGraphEditor::canConnectBetweenPorts(BlueprintFlowKind kind, BlueprintValueType type, const QString& fromNodeId,
                                                 const QString& fromPortKey, bool showError, const QString& toNodeId,
                                                 const QString& toPortKey, const std::optional<QString>& ignore)
{
    // The one place that decides whether a wire may exist, used for new wires and for moved ones.
    // It changes nothing, so it can be called while the pointer hovers over ports. A missing
    // document, node or port gives a plain false. The other refusals write a warning when
    // showError is set, and the first rule broken decides which.
    const auto document = m_editor.activeBlueprint();
    const auto schema = schemaByNodeId(toNodeId);
    const BlueprintPortSchema* input = schema ? schema->inputByKey(toPortKey) : nullptr;
    if (!document || !input)
        return false;
    auto refuse = [&](const char* key, const Params& params = {}) {
        if (showError)
            m_editor.appendLogKey(lit("WARN"), lit(key), params);
        return false;
    };
    if (fromNodeId == toNodeId)
        return refuse("blueprint_cannot_connect_node_to_self_input_log");
    if (kind != input->flowKind)
        return refuse("blueprint_connection_failed_flow_type_mismatch_log");
    // Value types matter for data wires only. For other kinds of flow, a matching flow kind is
    // enough.
    if (kind == BlueprintFlowKind::data && !BlueprintCompilerService::valueTypesCompatible(type, input->valueType))
        return refuse("blueprint_connection_failed_value_type_mismatch_log",
                      {{lit("fromType"), BlueprintValueTypeLabel::label(type)},
                       {lit("toType"), BlueprintValueTypeLabel::label(input->valueType)}});
    // An input that is not multi holds at most one wire. A wire being moved is passed as ignore,
    // because it is still in the document and would otherwise count as the occupant of the very
    // input it already ends at.
    for (const BlueprintConnection& c : document->connections()) {
        if (ignore && c.id() == *ignore)
            continue;
        if (!input->multi && c.toNodeId() == toNodeId && c.toPortKey() == toPortKey)
            return refuse("blueprint_connection_failed_input_occupied_log");
    }
    // This can only refuse on multi inputs, since a second wire into any other input was refused
    // by the loop above. Several wires may share a multi input as long as they differ in source
    // node, source port or flow kind.
    for (const BlueprintConnection& c : document->connections()) {
        if (ignore && c.id() == *ignore)
            continue;
        if (c.fromNodeId() == fromNodeId && c.fromPortKey() == fromPortKey && c.toNodeId() == toNodeId
            && c.toPortKey() == toPortKey && c.flowKind() == kind)
            return refuse("blueprint_connection_failed_duplicate_log");
    }
    return true;
}

// Applies to a pending wire that was started at an output. One started at an input has no
// fromNodeId and gives false. The flow kind and the value type are those noted when the wire was
// started.
bool BlueprintGraphEditor::canConnectToInput(const QString& nodeId, const QString& inputKey, bool showError)
{
    const auto& p = m_editor.state.pendingConnection.value();
    if (!p || !p->fromNodeId || !p->fromPortKey)
        return false;
    return canConnectBetweenPorts(p->flowKind, p->valueType, *p->fromNodeId, *p->fromPortKey, showError, nodeId, inputKey);
}

bool BlueprintGraphEditor::canConnectToOutput(const QString& nodeId, const QString& outputKey, bool showError)
{
    const auto p = m_editor.state.pendingConnection.value();
    if (!p || !p->toNodeId || !p->toPortKey)
        return false;
    // Here the fixed end is the input, so the flow kind and value type to be checked come from the
    // output under the pointer and not from the pending wire.
    const auto schema = schemaByNodeId(nodeId);
    const BlueprintPortSchema* output = schema ? schema->outputByKey(outputKey) : nullptr;
    if (!output)
        return false;
    return canConnectBetweenPorts(output->flowKind, output->valueType, nodeId, outputKey, showError, *p->toNodeId, *p->toPortKey);
}

// Answers for a rewire whose input end is loose, with the output as the fixed end. The wire's own
// id goes along so that it does not block itself.
bool BlueprintGraphEditor::canReconnectToInput(const QString& nodeId, const QString& inputKey, bool showError)
{
    const auto r = m_editor.state.pendingRewire.value();
    if (!r || r->endpoint != BlueprintConnectionEndpoint::to)
        return false;
    return canConnectBetweenPorts(r->flowKind, r->valueType, r->fixedNodeId, r->fixedPortKey, showError, nodeId, inputKey,
                                  r->connectionId);
}

bool BlueprintGraphEditor::canReconnectToOutput(const QString& nodeId, const QString& outputKey, bool showError)
{
    const auto r = m_editor.state.pendingRewire.value();
    if (!r || r->endpoint != BlueprintConnectionEndpoint::from)
        return false;
    const auto schema = schemaByNodeId(nodeId);
    const BlueprintPortSchema* output = schema ? schema->outputByKey(outputKey) : nullptr;
    if (!output)
        return false;
    return canConnectBetweenPorts(output->flowKind, output->valueType, nodeId, outputKey, showError, r->fixedNodeId,
                                  r->fixedPortKey, r->connectionId);
}

// The pending wire and its pointer position are cleared as a pair, since the preview needs both.
// Starting a wire clears a rewire and the other way round, so the two gestures do not run at once.
void BlueprintGraphEditor::clearPendingConnectionState()
{
    m_editor.state.pendingConnection.set(std::nullopt);
    m_editor.state.pendingConnectionPointer.set(std::nullopt);
}

void BlueprintGraphEditor::clearRewiringConnectionState()
{
    m_editor.state.pendingRewire.set(std::nullopt);
    m_editor.state.pendingRewirePointer.set(std::nullopt);
}

// Begins a wire at an output by filling only the "from" half. Which half is filled is what later
// tells the completing and checking methods in which direction the wire is being drawn.
void BlueprintGraphEditor::startConnectionFromPort(const QString& nodeId, const QString& outputKey)
{
    const auto schema = schemaByNodeId(nodeId);
    const BlueprintPortSchema* output = schema ? schema->outputByKey(outputKey) : nullptr;
    if (!output)
        return;
    clearRewiringConnectionState();
    BlueprintPendingConnection p;
    p.fromNodeId = nodeId;
    p.fromPortKey = outputKey;
    p.flowKind = output->flowKind;
    p.valueType = output->valueType;
    m_editor.state.pendingConnection.set(p);
    // No pointer position is known until the first move, and a position left from an earlier
    // gesture must not show.
    m_editor.state.pendingConnectionPointer.set(std::nullopt);
    m_editor.appendLogKey(lit("INFO"), lit("blueprint_start_connecting_log"), {{lit("target"), schema->name + u'.' + outputKey}});
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
}

void BlueprintGraphEditor::startConnectionFromInputPort(const QString& nodeId, const QString& inputKey)
{
    const auto document = m_editor.activeBlueprint();
    const auto schema = schemaByNodeId(nodeId);
    const BlueprintPortSchema* input = schema ? schema->inputByKey(inputKey) : nullptr;
    if (!document || !input)
        return;
    // An occupied single input is refused at the start, because canConnectBetweenPorts would turn
    // down every output the user could end on. Moving the existing wire is a separate gesture,
    // begun by startRewireConnection.
    if (!input->multi && std::any_of(document->connections().begin(), document->connections().end(), [&](const BlueprintConnection& c) {
            return c.toNodeId() == nodeId && c.toPortKey() == inputKey;
        })) {
        m_editor.appendLogKey(lit("WARN"), lit("blueprint_cannot_start_connection_from_occupied_input_log"));
        return;
    }
    clearRewiringConnectionState();
    BlueprintPendingConnection p;
    p.toNodeId = nodeId;
    p.toPortKey = inputKey;
    p.flowKind = input->flowKind;
    p.valueType = input->valueType;
    m_editor.state.pendingConnection.set(p);
    m_editor.state.pendingConnectionPointer.set(std::nullopt);
    m_editor.appendLogKey(lit("INFO"), lit("blueprint_start_connecting_log"), {{lit("target"), schema->name + u'.' + inputKey}});
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
}

// A move that arrives after the gesture has ended is dropped, so it cannot leave a pointer
// position behind.
void BlueprintGraphEditor::updatePendingConnectionPreview(QPointF point)
{
    if (!m_editor.state.pendingConnection.value())
        return;
    m_editor.state.pendingConnectionPointer.set(point);
    m_editor.update(lit("canvas"));
}

// Sets the input's constant to null once a wire supplies the value. The check for a usable
// constant avoids a command, and with it an undo step, when there is nothing to clear. The change
// goes through updateNodeParamValue, so metadata tied to the parameter follows it.
void BlueprintGraphEditor::clearInlineConstForInput(const QString& nodeId, const QString& inputKey)
{
    const auto node = nodeById(nodeId);
    if (!node)
        return;
    const auto key = inlineConstParamKeyForInput(inputKey, node->schemaId());
    if (!key)
        return;
    const QByteArray k = key->toUtf8();
    const Json* v = node->params().if_contains(std::string_view(k.constData(), std::size_t(k.size())));
    if (v && hasUsableConstValue(*v))
        updateNodeParamValue(*key, nodeId, Json());
}

// Common end of both drawing directions; the caller has already checked the ports. If the limit is
// reached or the command changes nothing, it returns early and the pending wire stays, so the user
// can still try another port or cancel.
void BlueprintGraphEditor::finishNewConnection(const BlueprintConnection& connection)
{
    const auto document = m_editor.activeBlueprint();
    if (!document)
        return;
    if (document->connections().size() >= std::size_t(BlueprintController::kMaxConnections)) {
        m_editor.appendLogKey(lit("WARN"), lit("blueprint_connection_limit_reached_log"), {{lit("max"), lit("800")}});
        return;
    }
    if (!executeGraphCommand(BlueprintAddConnectionsCommand({connection}, text(lit("add_connection_command_label")))))
        return;
    // The constant gives way only to a wire that was accepted.
    clearInlineConstForInput(connection.toNodeId(), connection.toPortKey());
    clearPendingConnectionState();
    m_editor.state.selectedConnectionId.set(connection.id());
    m_editor.appendLogKey(lit("INFO"), lit("blueprint_connection_created_log"),
                 {{lit("from"), connection.fromNodeId() + u'.' + connection.fromPortKey()},
                  {lit("to"), connection.toNodeId() + u'.' + connection.toPortKey()}});
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
}

namespace {

// "edge_" or "node_" and the microseconds, moved on while another element holds that id.
QString uniqueId(const QString& prefix, const std::function<bool(const QString&)>& taken, const QString& suffix = {})
{
    // Two calls can read the same microsecond, so the number alone does not make an id unique. If
    // edge_1000 is taken, edge_1001 is tried next, and so on until one is free. A suffix stays the
    // same throughout.
    qint64 us = Clock::instance().epochUs();
    QString id = nodeIdText(prefix, us) + suffix;
    while (taken(id))
        id = nodeIdText(prefix, ++us) + suffix;
    return id;
}

} // namespace

// The pending state is taken as a copy, because finishNewConnection clears it. The check is
// repeated here with showError on, so that a drop on an unsuitable port tells the user why.
void BlueprintGraphEditor::completeConnectionToInput(const QString& nodeId, const QString& inputKey)
{
    const auto p = m_editor.state.pendingConnection.value();
    const auto document = m_editor.activeBlueprint();
    if (!p || !p->fromNodeId || !p->fromPortKey || !document)
        return;
    if (!canConnectToInput(nodeId, inputKey, true))
        return;
    const QString id = uniqueId(lit("edge_"), [&](const QString& c) { return bool(connectionById(c)); });
    finishNewConnection(BlueprintConnection(id, *p->fromNodeId, *p->fromPortKey, nodeId, inputKey, p->flowKind));
}

void BlueprintGraphEditor::completeConnectionFromOutput(const QString& nodeId, const QString& outputKey)
{
    const auto p = m_editor.state.pendingConnection.value();
    const auto document = m_editor.activeBlueprint();
    if (!p || !p->toNodeId || !p->toPortKey || !document)
        return;
    if (!canConnectToOutput(nodeId, outputKey, true))
        return;
    const QString id = uniqueId(lit("edge_"), [&](const QString& c) { return bool(connectionById(c)); });
    // The flow kind noted at the input can be used for the wire, because canConnectToOutput has
    // just refused any output whose kind differs.
    finishNewConnection(BlueprintConnection(id, nodeId, outputKey, *p->toNodeId, *p->toPortKey, p->flowKind));
}

void BlueprintGraphEditor::cancelPendingConnection()
{
    if (!m_editor.state.pendingConnection.value())
        return;
    clearPendingConnectionState();
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
}

// Picks up one end of an existing wire. The wire stays in the document until a drop is accepted,
// so cancelling only has to clear the rewire state.
void BlueprintGraphEditor::startRewireConnection(const QString& connectionId, BlueprintConnectionEndpoint endpoint)
{
    const auto c = connectionById(connectionId);
    if (!c)
        return;
    const auto fromSchema = schemaByNodeId(c->fromNodeId());
    const auto toSchema = schemaByNodeId(c->toNodeId());
    const BlueprintPortSchema* output = fromSchema ? fromSchema->outputByKey(c->fromPortKey()) : nullptr;
    const BlueprintPortSchema* input = toSchema ? toSchema->inputByKey(c->toPortKey()) : nullptr;
    if (!output || !input)
        return;
    // Counts the wires at the end that is being picked up. With two or more on one port it is not
    // clear which of them the drag means, so the rewire is refused.
    const int count = endpoint == BlueprintConnectionEndpoint::to
                          ? inputConnectionCount(c->toNodeId(), c->toPortKey(), c->flowKind())
                          : outputConnectionCount(c->fromNodeId(), c->fromPortKey(), c->flowKind());
    if (count != 1) {
        m_editor.appendLogKey(lit("WARN"), lit("blueprint_multiple_connections_cannot_direct_rewire_log"));
        return;
    }
    clearPendingConnectionState();
    BlueprintPendingConnectionRewire r;
    r.connectionId = connectionId;
    r.endpoint = endpoint;
    r.flowKind = c->flowKind();
    // The fixed end is the one opposite the dragged end. Dragging the output end fixes the input's
    // node and port, and the value type is also taken from the port that stays.
    if (endpoint == BlueprintConnectionEndpoint::from) {
        r.fixedNodeId = c->toNodeId();
        r.fixedPortKey = c->toPortKey();
        r.valueType = input->valueType;
    } else {
        r.fixedNodeId = c->fromNodeId();
        r.fixedPortKey = c->fromPortKey();
        r.valueType = output->valueType;
    }
    m_editor.state.pendingRewire.set(r);
    m_editor.state.pendingRewirePointer.set(std::nullopt);
    m_editor.state.selectedConnectionId.set(connectionId);
    m_editor.appendLogKey(lit("INFO"), endpoint == BlueprintConnectionEndpoint::from ? lit("blueprint_start_dragging_connection_output_end_log")
                                                                            : lit("blueprint_start_dragging_connection_input_end_log"));
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
}

void BlueprintGraphEditor::updateRewireConnectionPreview(QPointF point)
{
    if (!m_editor.state.pendingRewire.value())
        return;
    m_editor.state.pendingRewirePointer.set(point);
    m_editor.update(lit("canvas"));
}

void BlueprintGraphEditor::completeRewireToInput(const QString& nodeId, const QString& inputKey)
{
    const auto r = m_editor.state.pendingRewire.value();
    if (!r || r->endpoint != BlueprintConnectionEndpoint::to)
        return;
    const auto c = connectionById(r->connectionId);
    if (!c || !canReconnectToInput(nodeId, inputKey, true))
        return;
    // The replacement keeps the old connection id, so the selection still points at the wire.
    // Dropping it where it came from passes the check, as a wire ignores itself, and the result
    // then tells whether anything changed and has to be logged.
    const bool changed = executeGraphCommand(BlueprintReplaceConnectionCommand(
        r->connectionId, BlueprintConnection(r->connectionId, r->fixedNodeId, r->fixedPortKey, nodeId, inputKey, r->flowKind),
        text(lit("reconnect_input_end_command_label"))));
    // The wire arrives at this input either way, so its constant gives way.
    clearInlineConstForInput(nodeId, inputKey);
    clearRewiringConnectionState();
    m_editor.state.selectedConnectionId.set(r->connectionId);
    if (changed)
        m_editor.appendLogKey(lit("INFO"), lit("blueprint_reconnected_input_end_log"),
                     {{lit("from"), c->fromNodeId() + u'.' + c->fromPortKey()}, {lit("to"), nodeId + u'.' + inputKey}});
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
}

// Counterpart for a loose output end. The input stays the same, so there is no inline constant to
// clear here.
void BlueprintGraphEditor::completeRewireToOutput(const QString& nodeId, const QString& outputKey)
{
    const auto r = m_editor.state.pendingRewire.value();
    if (!r || r->endpoint != BlueprintConnectionEndpoint::from || !connectionById(r->connectionId))
        return;
    if (!canReconnectToOutput(nodeId, outputKey, true))
        return;
    const auto schema = schemaByNodeId(nodeId);
    const BlueprintPortSchema* output = schema ? schema->outputByKey(outputKey) : nullptr;
    if (!output)
        return;
    const bool changed = executeGraphCommand(BlueprintReplaceConnectionCommand(
        r->connectionId, BlueprintConnection(r->connectionId, nodeId, outputKey, r->fixedNodeId, r->fixedPortKey, output->flowKind),
        text(lit("reconnect_output_end_command_label"))));
    clearRewiringConnectionState();
    m_editor.state.selectedConnectionId.set(r->connectionId);
    if (changed)
        m_editor.appendLogKey(lit("INFO"), lit("blueprint_reconnected_output_end_log"),
                     {{lit("from"), nodeId + u'.' + outputKey}, {lit("to"), r->fixedNodeId + u'.' + r->fixedPortKey}});
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
}

void BlueprintGraphEditor::cancelRewireConnection()
{
    if (!m_editor.state.pendingRewire.value())
        return;
    clearRewiringConnectionState();
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
}

void BlueprintGraphEditor::removeConnection(const QString& connectionId)
{
    const auto c = connectionById(connectionId);
    if (!c) {
        // The wire may already be gone while the selection still names it. Clearing the selection,
        // and a rewire of the same wire, keeps the property panel from staying on something that
        // no longer exists.
        if (m_editor.state.selectedConnectionId.value() == connectionId) {
            m_editor.state.selectedConnectionId.set(std::nullopt);
            if (m_editor.state.pendingRewire.value() && m_editor.state.pendingRewire.value()->connectionId == connectionId)
                clearRewiringConnectionState();
            m_editor.update(lit("canvas"));
            m_editor.update(lit("property"));
        }
        return;
    }
    if (!executeGraphCommand(BlueprintRemoveConnectionsCommand({connectionId}, text(lit("disconnect_connection_command_label")))))
        return;
    // Selection and rewire are cleared only after the command has succeeded, and only if they
    // refer to this wire. A different selected wire stays selected.
    if (m_editor.state.selectedConnectionId.value() == connectionId)
        m_editor.state.selectedConnectionId.set(std::nullopt);
    if (m_editor.state.pendingRewire.value() && m_editor.state.pendingRewire.value()->connectionId == connectionId)
        clearRewiringConnectionState();
    // Removing a wire leaves its nodes in place, so their names can still be looked up afterwards.
    // The node id serves as the name if the node or its schema is not found. The wire's ends come
    // from the copy taken before the removal.
    auto nameOf = [&](const QString& nodeId) {
        const auto document = m_editor.activeBlueprint();
        for (const BlueprintNodeInstance& n : document ? document->nodes() : BlueprintNodeList{})
            if (n.id() == nodeId)
                if (const auto s = m_catalog.schemaForNode(n))
                    return s->name;
        return nodeId;
    };
    m_editor.appendLogKey(lit("INFO"), lit("blueprint_disconnected_connection_log"),
                 {{lit("from"), nameOf(c->fromNodeId()) + u'.' + c->fromPortKey()},
                  {lit("to"), nameOf(c->toNodeId()) + u'.' + c->toPortKey()}});
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
}

// Removes the node's incoming and outgoing wires in a single command, so one undo brings them all
// back.
void BlueprintGraphEditor::removeConnectionsByNode(const QString& nodeId)
{
    QStringList ids;
    for (const BlueprintConnection& c : connectionsOfNode(nodeId))
        ids << c.id();
    if (ids.isEmpty())
        return;
    if (!executeGraphCommand(BlueprintRemoveConnectionsCommand(ids, text(lit("disconnect_node_connections_command_label")))))
        return;
    if (const auto& s = m_editor.state.selectedConnectionId.value(); s && ids.contains(*s))
        m_editor.state.selectedConnectionId.set(std::nullopt);
    if (const auto& r = m_editor.state.pendingRewire.value(); r && ids.contains(r->connectionId))
        clearRewiringConnectionState();
    m_editor.appendLogKey(lit("INFO"), lit("blueprint_disconnected_node_connections_log"), {{lit("nodeId"), nodeId}});
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
}

std::optional<BlueprintConnection> BlueprintGraphEditor::connectionById(const QString& id) const
{
    const auto document = m_editor.activeBlueprint();
    if (!document)
        return std::nullopt;
    for (const BlueprintConnection& c : document->connections())
        if (c.id() == id)
            return c;
    return std::nullopt;
}

std::vector<BlueprintConnection> BlueprintGraphEditor::connectionsOfNode(const QString& nodeId) const
{
    std::vector<BlueprintConnection> out;
    if (const auto document = m_editor.activeBlueprint())
        for (const BlueprintConnection& c : document->connections())
            if (c.fromNodeId() == nodeId || c.toNodeId() == nodeId)
                out.push_back(c);
    return out;
}

// Counts only wires of the given flow kind. startRewireConnection needs the exact number, not just
// whether there is one, because it goes ahead only at 1.
int BlueprintGraphEditor::inputConnectionCount(const QString& nodeId, const QString& inputKey, BlueprintFlowKind kind) const
{
    int n = 0;
    if (const auto document = m_editor.activeBlueprint())
        for (const BlueprintConnection& c : document->connections())
            n += c.toNodeId() == nodeId && c.toPortKey() == inputKey && c.flowKind() == kind;
    return n;
}

int BlueprintGraphEditor::outputConnectionCount(const QString& nodeId, const QString& outputKey, BlueprintFlowKind kind) const
{
    int n = 0;
    if (const auto document = m_editor.activeBlueprint())
        for (const BlueprintConnection& c : document->connections())
            n += c.fromNodeId() == nodeId && c.fromPortKey() == outputKey && c.flowKind() == kind;
    return n;
}

// Makes the wire the sole selection, clearing nodes and board. A rewire in progress survives if it
// moves this same wire, so focusing it does not break off the drag.
void BlueprintGraphEditor::focusConnection(const QString& id)
{
    clearPendingConnectionState();
    if (!m_editor.state.pendingRewire.value() || m_editor.state.pendingRewire.value()->connectionId != id)
        clearRewiringConnectionState();
    m_editor.state.selectedCanvasGroupId.set(std::nullopt);
    m_editor.state.selectedNodeId.set(std::nullopt);
    m_editor.state.selectedNodeIds.set({});
    m_editor.state.selectedConnectionId.set(id);
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
}

// Differs from focusConnection in that the node selection is left as it is, and in that an empty
// id deselects the wire. An empty id also ends any rewire.
void BlueprintGraphEditor::selectConnection(const std::optional<QString>& id)
{
    clearPendingConnectionState();
    if (!m_editor.state.pendingRewire.value() || !id || m_editor.state.pendingRewire.value()->connectionId != *id)
        clearRewiringConnectionState();
    m_editor.state.selectedCanvasGroupId.set(std::nullopt);
    m_editor.state.selectedConnectionId.set(id);
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
}

// ---- selection ---------------------------------------------------------------------------------------------------

QRectF BlueprintGraphEditor::resolveCanvasNodeRect(const BlueprintNodeInstance& node) const
{
    // The height is the title, 22 per port row and 10 at the bottom; a note that is not blank
    // raises the title from 36 to 51. A card with 3 inputs and 1 output has 3 rows, so it is 36 +
    // 66 + 10 = 112 high, or 127 with a note.
    const double title = node.note().trimmed().isEmpty() ? 36 : 51;
    return QRectF(node.position().dx, node.position().dy, 228, title + 22.0 * portRows(m_catalog, node) + 10);
}

// Sets the primary node and the list together, because other methods read either of them. No id
// empties both. A selected wire, a selected board and unfinished wire gestures are dropped as
// well.
void BlueprintGraphEditor::selectNode(const std::optional<QString>& id)
{
    clearPendingConnectionState();
    clearRewiringConnectionState();
    m_editor.state.selectedCanvasGroupId.set(std::nullopt);
    m_editor.state.selectedNodeId.set(id);
    m_editor.state.selectedNodeIds.set(id ? QStringList{*id} : QStringList{});
    m_editor.state.selectedConnectionId.set(std::nullopt);
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
}

// Adds or removes one node without touching the rest of the list. A node just added becomes the
// primary one. With A, B and C selected and C primary, toggling C off makes A primary, while
// toggling B off leaves C primary.
void BlueprintGraphEditor::toggleNodeSelection(const QString& id)
{
    if (!m_editor.activeBlueprint())
        return;
    clearPendingConnectionState();
    clearRewiringConnectionState();
    if (!nodeById(id))
        return;
    m_editor.state.selectedCanvasGroupId.set(std::nullopt);
    QStringList ids = m_editor.state.selectedNodeIds.value();
    if (ids.contains(id)) {
        ids.removeAll(id);
        m_editor.state.selectedNodeIds.set(ids);
        if (m_editor.state.selectedNodeId.value() == id)
            m_editor.state.selectedNodeId.set(ids.isEmpty() ? std::nullopt : std::optional<QString>(ids.first()));
    } else {
        ids << id;
        m_editor.state.selectedNodeIds.set(ids);
        m_editor.state.selectedNodeId.set(id);
    }
    m_editor.state.selectedConnectionId.set(std::nullopt);
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
}

// Keeps the given order but drops ids that are not in the document and repeated ones. The first id
// kept becomes the primary node. If none is kept, the node selection is emptied and a selected
// wire stays selected.
void BlueprintGraphEditor::setSelectedNodes(const QStringList& ids)
{
    const auto document = m_editor.activeBlueprint();
    if (!document)
        return;
    clearPendingConnectionState();
    clearRewiringConnectionState();
    m_editor.state.selectedCanvasGroupId.set(std::nullopt);
    QSet<QString> present;
    for (const BlueprintNodeInstance& n : document->nodes())
        present.insert(n.id());
    QStringList kept;
    for (const QString& id : ids)
        if (present.contains(id) && !kept.contains(id))
            kept << id;
    m_editor.state.selectedNodeIds.set(kept);
    if (!kept.isEmpty()) {
        m_editor.state.selectedNodeId.set(kept.first());
        m_editor.state.selectedConnectionId.set(std::nullopt);
    } else {
        m_editor.state.selectedNodeId.set(std::nullopt);
    }
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
}

void BlueprintGraphEditor::selectNodesInRect(const QRectF& rect)
{
    const auto document = m_editor.activeBlueprint();
    if (!document)
        return;
    const QRectF r = rect.normalized();
    // Only cards the canvas shows: those of the entered scope, not those folded into a collapsed board.
    const QSet<QString> scope = m_editor.currentCompositeScopeNodeIds();
    QSet<QString> hidden;
    const auto active = m_editor.activeCompositeGroup();
    for (const BlueprintCanvasGroup& g : m_editor.canvasGroupsForDocument(document))
        if (g.collapsed && !(active && active->id == g.id) && m_editor.isGroupVisibleInCurrentScope(g))
            for (const QString& id : g.nodeIds)
                hidden.insert(id);
    QStringList ids;
    for (const BlueprintNodeInstance& n : document->nodes()) {
        // An empty scope set means no restriction, not that nothing can be selected.
        if ((!scope.isEmpty() && !scope.contains(n.id())) || hidden.contains(n.id()))
            continue;
        // The band measures a card as 228 wide and 54 + 22 per port row high, whatever its note.
        const QRectF card(n.position().dx, n.position().dy, 228, 54 + 22.0 * portRows(m_catalog, n));
        // The comparisons are strict, so a card that only touches the band's edge is not taken.
        // They also work for a band with no width or no height, for which QRectF::intersects would
        // report no overlap.
        if (card.left() < r.right() && card.right() > r.left() && card.top() < r.bottom() && card.bottom() > r.top())
            ids << n.id();
    }
    setSelectedNodes(ids);
}

void BlueprintGraphEditor::startCanvasSelection(QPointF point)
{
    m_editor.state.selectionStart.set(point);
    m_editor.state.selectionRect.set(QRectF(point, QSizeF(0, 0)));
    m_editor.update(lit("canvas"));
}

void BlueprintGraphEditor::updateCanvasSelection(QPointF point)
{
    const auto start = m_editor.state.selectionStart.value();
    if (!start)
        return;
    // Normalizing gives a positive width and height even when the pointer moves up or left of the
    // starting point.
    m_editor.state.selectionRect.set(QRectF(*start, point).normalized());
    m_editor.update(lit("canvas"));
}

// The band is removed first and then evaluated from the copy, so it is gone whatever the selection
// does.
void BlueprintGraphEditor::finishCanvasSelection()
{
    const auto rect = m_editor.state.selectionRect.value();
    m_editor.state.selectionRect.set(std::nullopt);
    m_editor.state.selectionStart.set(std::nullopt);
    if (rect) {
        const QRectF r = rect->normalized();
        // One side of at least 2 is enough: a flat drag of 40 by 0 selects, while a jitter of 1 by
        // 1 counts as a click and leaves the selection alone.
        if (r.width() >= 2.0 || r.height() >= 2.0)
            selectNodesInRect(r);
    }
    m_editor.update(lit("canvas"));
}

void BlueprintGraphEditor::clearCanvasSelection()
{
    m_editor.state.selectionRect.set(std::nullopt);
    m_editor.state.selectionStart.set(std::nullopt);
    m_editor.update(lit("canvas"));
}

void BlueprintGraphEditor::addNodeFromSchema(const BlueprintNodeSchema& schema, QPointF position)
{
    const auto document = m_editor.activeBlueprint();
    if (!document)
        return;
    if (document->nodes().size() >= std::size_t(BlueprintController::kMaxNodes)) {
        m_editor.appendLogKey(lit("WARN"), lit("blueprint_node_limit_reached"));
        return;
    }
    // Every parameter of the schema is written with its default, so the new node starts out with a
    // full set.
    JsonObject params;
    for (const BlueprintParamSchema& p : schema.params) {
        const QByteArray k = p.key.toUtf8();
        params[std::string_view(k.constData(), std::size_t(k.size()))] = p.defaultValue;
    }
    QSet<QString> ids;
    for (const BlueprintNodeInstance& n : document->nodes())
        ids.insert(n.id());
    const QString id = uniqueId(lit("node_"), [&](const QString& c) { return ids.contains(c); });
    // The finite test comes first because std::clamp passes NaN through. An infinite coordinate
    // also becomes 0 instead of the limit. Finite ones are held within plus or minus
    // kCoordinateLimit.
    auto hold = [](double v) { return std::isfinite(v) ? std::clamp(v, -BlueprintController::kCoordinateLimit, BlueprintController::kCoordinateLimit) : 0.0; };
    BlueprintNodeInstance node(id, schema.id, {hold(position.x()), hold(position.y())}, {}, params);
    // The controller may extend the command for the scope being viewed and needs the new id for
    // that. Whatever it returns runs as one command, so adding the node is one undo step.
    auto command = m_editor.wrapNodeAddCommandForCurrentScope(
        std::make_shared<BlueprintAddNodesCommand>(BlueprintNodeList{node},
                                                   text(lit("blueprint_add_node_command_label"), {{lit("name"), schema.name}})),
        *document, {id});
    if (!executeGraphCommand(*command))
        return;
    selectNode(id);
    m_editor.appendLogKey(lit("INFO"), lit("blueprint_added_node_log"), {{lit("name"), schema.name}});
}

// Uses the selected list, or the primary node alone if the list is empty. Ids no longer in the
// document are dropped, so a result that is not empty names only existing nodes.
QStringList BlueprintGraphEditor::resolveClipboardTargetNodeIds(const BlueprintDocument& document) const
{
    QStringList ids = m_editor.state.selectedNodeIds.value();
    if (ids.isEmpty() && m_editor.state.selectedNodeId.value())
        ids << *m_editor.state.selectedNodeId.value();
    QSet<QString> present;
    for (const BlueprintNodeInstance& n : document.nodes())
        present.insert(n.id());
    QStringList out;
    for (const QString& id : ids)
        if (present.contains(id))
            out << id;
    return out;
}

// Fills this editor's own clipboard and leaves the document unchanged. Without a usable selection
// the earlier clipboard is kept.
bool BlueprintGraphEditor::copySelectedNodes()
{
    const auto document = m_editor.activeBlueprint();
    if (!document)
        return false;
    const QStringList targetList = resolveClipboardTargetNodeIds(*document);
    if (targetList.isEmpty()) {
        m_editor.appendLogKey(lit("WARN"), lit("blueprint_copy_failed_select_node_first_log"));
        return false;
    }
    const QSet<QString> targets(targetList.begin(), targetList.end());
    double minX = std::numeric_limits<double>::infinity();
    double minY = std::numeric_limits<double>::infinity();
    // Positions are stored relative to the top left corner of the selection. Nodes at (100, 50)
    // and (340, 20) have the corner (100, 20) and are stored as (0, 30) and (240, 0). At least one
    // target exists at this point, so both minimums end up finite.
    for (const BlueprintNodeInstance& n : document->nodes())
        if (targets.contains(n.id())) {
            minX = std::min(minX, n.position().dx);
            minY = std::min(minY, n.position().dy);
        }
    Clipboard clip;
    for (const BlueprintNodeInstance& n : document->nodes())
        if (targets.contains(n.id()))
            clip.nodes.push_back({n.id(), n.schemaId(), {n.position().dx - minX, n.position().dy - minY}, n.note(), n.params()});
    // Only wires with both ends among the copied nodes are taken, as a paste could not connect the
    // others.
    for (const BlueprintConnection& c : document->connections())
        if (targets.contains(c.fromNodeId()) && targets.contains(c.toNodeId()))
            clip.connections.push_back({c.fromNodeId(), c.fromPortKey(), c.toNodeId(), c.toPortKey(), c.flowKind()});
    m_clipboard = std::move(clip);
    // Forgetting the anchor lets the first paste of the new content start at the canvas centre.
    m_lastPasteAnchor.reset();
    m_editor.appendLogKey(lit("INFO"), lit("blueprint_copied_nodes_and_connections_log"),
                 {{lit("nodeCount"), QString::number(m_clipboard.nodes.size())},
                  {lit("connectionCount"), QString::number(m_clipboard.connections.size())}});
    return true;
}

QPointF BlueprintGraphEditor::resolveDefaultPasteAnchor() const
{
    const QPointF center = m_editor.resolveCurrentCanvasCenter();
    if (!m_lastPasteAnchor)
        return center;
    // A repeated paste over an unmoved view would cover the previous one exactly. If the last
    // anchor lies within 1 of the centre, the next one is shifted: with the centre at (500, 300),
    // the first paste goes there and the second to (524, 324). If the last anchor is farther away,
    // the centre is used.
    const QPointF d = *m_lastPasteAnchor - center;
    if (std::hypot(d.x(), d.y()) <= 1.0)
        return *m_lastPasteAnchor + QPointF(24, 24);
    return center;
}

bool BlueprintGraphEditor::pasteClipboardNodes()
{
    const auto document = m_editor.activeBlueprint();
    if (!document)
        return false;
    if (m_clipboard.nodes.empty()) {
        m_editor.appendLogKey(lit("WARN"), lit("blueprint_paste_failed_empty_clipboard_log"));
        return false;
    }
    // Both limits are checked for the whole clipboard before anything is built, so a paste is
    // taken completely or not at all.
    if (document->nodes().size() + m_clipboard.nodes.size() > std::size_t(BlueprintController::kMaxNodes)) {
        m_editor.appendLogKey(lit("WARN"), lit("blueprint_paste_failed_node_limit_log"));
        return false;
    }
    if (document->connections().size() + m_clipboard.connections.size() > std::size_t(BlueprintController::kMaxConnections)) {
        m_editor.appendLogKey(lit("WARN"), lit("blueprint_paste_failed_connection_limit_log"), {{lit("max"), lit("800")}});
        return false;
    }
    const QPointF anchor = resolveDefaultPasteAnchor();
    m_lastPasteAnchor = anchor;
    QSet<QString> nodeIds;
    for (const BlueprintNodeInstance& n : document->nodes())
        nodeIds.insert(n.id());
    QSet<QString> connectionIds;
    for (const BlueprintConnection& c : document->connections())
        connectionIds.insert(c.id());
    QHash<QString, QString> mapping;
    BlueprintNodeList nodes;
    QStringList newIds;
    for (std::size_t i = 0; i < m_clipboard.nodes.size(); ++i) {
        const ClipboardNode& cn = m_clipboard.nodes[i];
        // All nodes of a paste may get the same microsecond, so the index is appended:
        // node_1000_0, node_1000_1. Each id is also added to the set of taken ones at once, so
        // later nodes are tested against it as well.
        const QString id = uniqueId(lit("node_"), [&](const QString& c) { return nodeIds.contains(c); }, u'_' + QString::number(i));
        nodeIds.insert(id);
        mapping.insert(cn.id, id);
        newIds << id;
        auto hold = [](double v) { return std::isfinite(v) ? std::clamp(v, -BlueprintController::kCoordinateLimit, BlueprintController::kCoordinateLimit) : 0.0; };
        nodes.emplace_back(id, cn.schemaId, BlueprintOffset{hold(anchor.x() + cn.offset.dx), hold(anchor.y() + cn.offset.dy)},
                           cn.note, cn.params);
    }
    BlueprintConnectionList connections;
    // The stored wires name the copied nodes, so both ends are translated to the new ids. The
    // originals may since have been changed or deleted, which does not matter here.
    for (const ClipboardConnection& cc : m_clipboard.connections) {
        const auto from = mapping.constFind(cc.fromNodeId);
        const auto to = mapping.constFind(cc.toNodeId);
        if (from == mapping.constEnd() || to == mapping.constEnd())
            continue;
        const QString id = uniqueId(lit("edge_"), [&](const QString& c) { return connectionIds.contains(c); },
                                    u'_' + QString::number(connections.size()));
        connectionIds.insert(id);
        connections.emplace_back(id, *from, cc.fromPortKey, *to, cc.toPortKey, cc.flowKind);
    }
    // Taken now because the list is moved into the command below, and its size could not be relied
    // on for the log afterwards.
    const std::size_t pastedConnections = connections.size();
    auto command = m_editor.wrapNodeAddCommandForCurrentScope(
        std::make_shared<BlueprintAddSubgraphCommand>(std::move(nodes), std::move(connections), text(lit("paste_nodes_command_label"))),
        *document, newIds);
    if (!executeGraphCommand(*command))
        return false;
    // The pasted nodes become the selection, ready to be dragged or cut. first() has an element,
    // since an empty clipboard was turned away above.
    m_editor.state.selectedNodeIds.set(newIds);
    m_editor.state.selectedNodeId.set(newIds.first());
    m_editor.state.selectedConnectionId.set(std::nullopt);
    m_editor.appendLogKey(lit("INFO"), lit("blueprint_pasted_nodes_and_connections_log"),
                 {{lit("nodeCount"), QString::number(newIds.size())}, {lit("connectionCount"), QString::number(pastedConnections)}});
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
    return true;
}

void BlueprintGraphEditor::removeSelectedNodes()
{
    const auto document = m_editor.activeBlueprint();
    if (!document)
        return;
    QStringList target = m_editor.state.selectedNodeIds.value();
    if (target.isEmpty() && m_editor.state.selectedNodeId.value())
        target << *m_editor.state.selectedNodeId.value();
    if (target.isEmpty())
        return;
    // The selection may name nodes that do not exist, so the log reports the difference in node
    // count and not the number of selected ids.
    const std::size_t before = document->nodes().size();
    const QSet<QString> ids(target.begin(), target.end());
    if (!executeGraphCommand(BlueprintRemoveNodesCommand(ids, text(lit("blueprint_delete_nodes_command_label")))))
        return;
    if (const auto& p = m_editor.state.pendingConnection.value(); p && p->fromNodeId && ids.contains(*p->fromNodeId))
        clearPendingConnectionState();
    // Deleting nodes can take wires with them. Looking the selected and the rewired wire up in the
    // new document shows whether they survived.
    if (const auto& s = m_editor.state.selectedConnectionId.value(); s && !connectionById(*s))
        m_editor.state.selectedConnectionId.set(std::nullopt);
    if (const auto& r = m_editor.state.pendingRewire.value(); r && !connectionById(r->connectionId))
        clearRewiringConnectionState();
    m_editor.state.selectedNodeId.set(std::nullopt);
    m_editor.state.selectedNodeIds.set({});
    const auto after = m_editor.activeBlueprint();
    m_editor.appendLogKey(lit("INFO"), lit("blueprint_deleted_nodes_count_log"),
                 {{lit("count"), QString::number(before - (after ? after->nodes().size() : 0))}});
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
}

// Copying comes first, since the nodes are read from the document. If nothing could be copied,
// nothing is deleted either.
bool BlueprintGraphEditor::cutSelectedNodes()
{
    if (!copySelectedNodes())
        return false;
    removeSelectedNodes();
    m_editor.appendLogKey(lit("INFO"), lit("blueprint_cut_selected_nodes_log"));
    return true;
}

// Deletes one kind of thing per call: nodes first, then the selected board, and a wire only if
// neither is selected.
void BlueprintGraphEditor::removeCurrentSelection()
{
    if (!m_editor.state.selectedNodeIds.value().isEmpty() || m_editor.state.selectedNodeId.value())
        removeSelectedNodes();
    else if (const auto g = m_editor.state.selectedCanvasGroupId.value())
        m_editor.removeCanvasGroup(*g);
    else if (const auto c = m_editor.state.selectedConnectionId.value())
        removeConnection(*c);
}

// The snapshot from the edit service goes through the controller. When there is no step to take
// back, the result is empty and showHistorySnapshot leaves everything as it is.
void BlueprintGraphEditor::undoGraphEdit()
{
    if (m_editor.activeBlueprint())
        m_editor.showHistorySnapshot(m_graphEdit->undo());
}

void BlueprintGraphEditor::redoGraphEdit()
{
    if (m_editor.activeBlueprint())
        m_editor.showHistorySnapshot(m_graphEdit->redo());
}

void BlueprintGraphEditor::showHistorySnapshot(const std::optional<BlueprintDocument>& snapshot)
{
    if (!snapshot)
        return;
    // The snapshot is put in place directly and not through executeGraphCommand, so showing it
    // records no new step here.
    m_editor.replaceDocument(*snapshot, true);
    // An unfinished gesture or a selected wire or board may refer to something this snapshot does
    // not contain, so they are dropped.
    clearPendingConnectionState();
    clearRewiringConnectionState();
    m_editor.state.selectedCanvasGroupId.set(std::nullopt);
    m_editor.state.selectedConnectionId.set(std::nullopt);
    m_editor.update(lit("canvas"));
    m_editor.update(lit("property"));
    m_editor.update(lit("my_blueprint"));
}

// The single way in which edits from this class reach the document. A command that returns nothing
// has no effect: no history entry, no replacement, and false for the caller. Edits that belong
// together have to come as one composite, because each call records one step.
bool BlueprintGraphEditor::executeGraphCommand(const BlueprintGraphEditCommand& command)
{
    const auto document = m_editor.activeBlueprint();
    if (!document)
        return false;
    const auto applied = command.apply(*document);
    if (!applied)
        return false;
    // Cleaning up comes before recording, so the history holds exactly the document that is shown,
    // and redo cannot bring back an uncleaned state.
    BlueprintDocument next = m_editor.normalizeDocumentCanvasGroups(m_editor.sanitizeDocument(*applied));
    m_history->record(next, *document);
    m_editor.replaceDocument(next, true);
    return true;
}

// ---- dragging ----------------------------------------------------------------------------------------------------

bool BlueprintGraphEditor::isNodeDragging() const
{
    // A board can be dragged without any nodes in it, so its id alone also counts as a drag.
    return !m_nodeDragPreviewIds.isEmpty() || m_draggingCanvasGroupId.has_value();
}

// Creates the node's notifier on first request. It lives on the heap, so the returned reference
// stays valid while the map grows. resetPendingDrag empties the map, after which a node's notifier
// has to be requested again.
Rx<QPointF>& BlueprintGraphEditor::nodeDragOffsetListenableFor(const QString& nodeId)
{
    auto& slot = m_nodeDragOffsetNotifiers[nodeId];
    if (!slot)
        slot = std::make_shared<Rx<QPointF>>();
    return *slot;
}

void BlueprintGraphEditor::setNodeDragPreviewIds(const QStringList& ids)
{
    // Same size and all contained means the same set, whatever the order, and then listeners are
    // not woken. This holds only for lists without duplicates, which startNodeDrag ensures.
    if (ids.size() == m_nodeDragPreviewIds.size()
        && std::all_of(ids.begin(), ids.end(), [&](const QString& id) { return m_nodeDragPreviewIds.contains(id); }))
        return;
    m_nodeDragPreviewIds = ids;
    nodeDragPreviewIdsNotifier.set(ids);
}

void BlueprintGraphEditor::setNodeDragPreviewOffset(const QStringList& ids, QPointF offset)
{
    // Only nodes whose notifier has been requested are told. Looking up with constFind avoids
    // creating entries for the others.
    for (const QString& id : ids)
        if (const auto it = m_nodeDragOffsetNotifiers.constFind(id); it != m_nodeDragOffsetNotifiers.constEnd())
            (*it)->set(offset);
}

// Without a list the whole preview ends. With one, only those nodes go back to a zero offset, and
// the preview ids are kept while they name a node outside the list. For a preview of a and b,
// passing only a leaves both ids in place, while passing a, b and c clears them.
void BlueprintGraphEditor::clearNodeDragPreviewOffsets(const std::optional<QStringList>& given)
{
    const QStringList ids = given.value_or(m_nodeDragPreviewIds);
    if (ids.isEmpty())
        return;
    setNodeDragPreviewOffset(ids, {});
    if (given && !std::all_of(m_nodeDragPreviewIds.begin(), m_nodeDragPreviewIds.end(),
                              [&](const QString& id) { return given->contains(id); }))
        return;
    setNodeDragPreviewIds({});
}

void BlueprintGraphEditor::setDraggingCanvasGroupId(const std::optional<QString>& id)
{
    if (id == m_draggingCanvasGroupId)
        return;
    m_draggingCanvasGroupId = id;
    draggingCanvasGroupIdNotifier.set(id);
}

void BlueprintGraphEditor::startNodeDrag(const QStringList& ids, const std::optional<QString>& sourceGroupId)
{
    // Remains of an earlier drag go first: its unflushed movement, its scheduled flush and the
    // offsets of its nodes. Those offsets have to be cleared before the new ids replace the list
    // that names them.
    m_pendingNodeDragDelta = {};
    m_nodeDragFlushScheduled = false;
    clearNodeDragPreviewOffsets();
    nodeDragOffsetNotifier.set({});
    std::optional<QString> group;
    if (sourceGroupId && !sourceGroupId->trimmed().isEmpty())
        group = sourceGroupId->trimmed();
    setDraggingCanvasGroupId(group);
    QStringList unique;
    for (const QString& id : ids)
        if (!unique.contains(id))
            unique << id;
    setNodeDragPreviewIds(unique);
    m_editor.state.nodeDragOffset.set({});
}

// Adds up pointer movement and passes it on at most once per frame. Moves of (3, 0) and (2, 1)
// within one frame reach listeners as a single step of (5, 1). A value that is not finite is
// dropped, because it would spoil the sum for the rest of the drag.
void BlueprintGraphEditor::updateNodeDragOffset(QPointF delta)
{
    if (!isNodeDragging() || delta.isNull() || !std::isfinite(delta.x()) || !std::isfinite(delta.y()))
        return;
    m_pendingNodeDragDelta += delta;
    if (m_nodeDragFlushScheduled)
        return;
    m_nodeDragFlushScheduled = true;
    // The callback can run after this object is gone, so the weak pointer is tested before any
    // member is touched. A cleared flag means the drag was committed, cancelled or restarted in
    // the meantime, and nothing is left to flush.
    Clock::instance().afterFrame([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (alive.expired() || !m_nodeDragFlushScheduled)
            return;
        m_nodeDragFlushScheduled = false;
        flushPendingNodeDragOffset();
    });
}

// Moves the collected delta into the running total and empties it. A second call therefore adds
// nothing, which lets both the frame callback and the commit call it.
void BlueprintGraphEditor::flushPendingNodeDragOffset()
{
    if (m_pendingNodeDragDelta.isNull())
        return;
    nodeDragOffsetNotifier.set(nodeDragOffsetNotifier.value() + m_pendingNodeDragDelta);
    m_pendingNodeDragDelta = {};
    setNodeDragPreviewOffset(m_nodeDragPreviewIds, nodeDragOffsetNotifier.value());
}

// Gives the total up to the latest pointer move, including what the next frame would have
// delivered.
QPointF BlueprintGraphEditor::syncDraggingNodeOffset()
{
    flushPendingNodeDragOffset();
    return nodeDragOffsetNotifier.value();
}

// Flushing first keeps the movement since the last frame. Offset, ids and board are copied before
// the reset below wipes them, and the document is changed last.
void BlueprintGraphEditor::commitNodeDrag()
{
    flushPendingNodeDragOffset();
    const QPointF offset = nodeDragOffsetNotifier.value();
    const QStringList ids = m_nodeDragPreviewIds;
    const auto board = m_draggingCanvasGroupId;
    if (ids.isEmpty() && !board)
        return;
    // The previews go back to zero before the nodes get their new positions. Otherwise the offset
    // would be added to positions that already include it.
    m_nodeDragFlushScheduled = false;
    m_editor.state.draggingNodeIds.set({});
    m_editor.state.nodeDragOffset.set({});
    nodeDragOffsetNotifier.set({});
    clearNodeDragPreviewOffsets(ids);
    setNodeDragPreviewIds({});
    setDraggingCanvasGroupId(std::nullopt);
    // A press and release without movement ends the drag and leaves no undo step.
    if (offset.isNull())
        return;
    if (board) {
        const auto document = m_editor.activeBlueprint();
        const auto group = m_editor.canvasGroupById(*board);
        if (document && group && group->frameRect()) {
            // The frame of a board is stored in the document's metadata while its nodes have
            // positions of their own. Both are shifted by the same offset in one composite, so one
            // undo moves board and nodes back together.
            const JsonObject metadata = m_editor.buildMetadataWithCanvasGroups(*document, m_editor.shiftCanvasGroupFrame(offset, *document, *board));
            if (ids.isEmpty()) {
                executeGraphCommand(BlueprintSetDocumentMetadataCommand(metadata, text(lit("move_background_board_command_label"))));
            } else {
                const QString label = text(lit("move_node_command_label"));
                std::vector<BlueprintGraphEditCommandPtr> commands{
                    std::make_shared<BlueprintMoveNodesCommand>(QSet<QString>(ids.begin(), ids.end()),
                                                                BlueprintOffset{offset.x(), offset.y()}, label),
                    std::make_shared<BlueprintSetDocumentMetadataCommand>(metadata, label)};
                executeGraphCommand(BlueprintCompositeGraphCommand(std::move(commands), label));
            }
            return;
        }
    }
    // Reached by a plain node drag, and by a board drag whose board is missing or has no frame. In
    // that last case the ids may be empty, and moveNodes then does nothing.
    moveNodes(ids, offset);
}

// Ends the drag without touching the document: the collected movement is thrown away, not flushed,
// and the nodes return to where they were.
void BlueprintGraphEditor::cancelNodeDrag()
{
    m_pendingNodeDragDelta = {};
    m_nodeDragFlushScheduled = false;
    setDraggingCanvasGroupId(std::nullopt);
    nodeDragOffsetNotifier.set({});
    clearNodeDragPreviewOffsets();
    m_editor.state.draggingNodeIds.set({});
    m_editor.state.nodeDragOffset.set({});
}

void BlueprintGraphEditor::moveNodes(const QStringList& ids, QPointF offset)
{
    if (ids.isEmpty())
        return;
    if (executeGraphCommand(BlueprintMoveNodesCommand(QSet<QString>(ids.begin(), ids.end()), BlueprintOffset{offset.x(), offset.y()},
                                                      text(lit("move_node_command_label")))))
        m_editor.update(lit("canvas"));
}

// Ends a drag in which nodes can change boards. Position and membership go into one composite, so
// one undo restores both.
void BlueprintGraphEditor::commitNodeDragToCanvasGroup(const QSet<QString>& sourceGroupIds, const std::optional<QString>& dropGroupId)
{
    const auto document = m_editor.activeBlueprint();
    const QPointF offset = syncDraggingNodeOffset();
    const QStringList ids = m_nodeDragPreviewIds;
    // Without nodes there is no membership to change, so the plain commit finishes the drag,
    // including one that moves only a board.
    if (!document || ids.isEmpty()) {
        commitNodeDrag();
        return;
    }
    QSet<QString> sources;
    for (const QString& id : sourceGroupIds)
        if (!id.trimmed().isEmpty())
            sources.insert(id.trimmed());
    std::optional<QString> drop;
    if (dropGroupId && !dropGroupId->trimmed().isEmpty())
        drop = dropGroupId->trimmed();
    // Nodes never leave the composite board being viewed, so they stay in sight.
    std::optional<QString> protectedId;
    if (m_editor.isInsideCompositeView())
        if (const auto active = m_editor.activeCompositeGroup())
            protectedId = active->id;
    // Dropped nodes leave the boards they were dragged from and join the board they are dropped on.
    std::vector<BlueprintCanvasGroup> groups = m_editor.canvasGroupsForDocument(document);
    std::vector<BlueprintCanvasGroup> next = groups;
    for (BlueprintCanvasGroup& g : next) {
        // A node leaves a source board unless that board is also the drop target or the one being
        // viewed. Dragging n1 from A to B takes it out of A and adds it to B, dropping it on A
        // again changes nothing, and dropping it on no board only removes it from A.
        if (sources.contains(g.id) && g.id != drop && g.id != protectedId)
            for (const QString& id : ids)
                g.nodeIds.removeAll(id);
        if (drop && g.id == *drop)
            for (const QString& id : ids)
                if (!g.nodeIds.contains(id))
                    g.nodeIds << id;
    }
    bool membershipChanged = false;
    // Comparing by index works because next began as a copy of groups and only the member lists
    // were changed, not the order or number of boards.
    for (std::size_t i = 0; i < groups.size(); ++i)
        membershipChanged = membershipChanged || groups[i].nodeIds != next[i].nodeIds;
    m_nodeDragFlushScheduled = false;
    m_editor.state.draggingNodeIds.set({});
    m_editor.state.nodeDragOffset.set({});
    nodeDragOffsetNotifier.set({});
    clearNodeDragPreviewOffsets(ids);
    setNodeDragPreviewIds({});
    setDraggingCanvasGroupId(std::nullopt);
    const QString label = text(lit("move_node_command_label"));
    std::vector<BlueprintGraphEditCommandPtr> commands;
    // Each command is added only if it has something to do. A drop may change just the position or
    // just the membership, and with neither there is no undo step.
    if (!offset.isNull())
        commands.push_back(std::make_shared<BlueprintMoveNodesCommand>(QSet<QString>(ids.begin(), ids.end()),
                                                                       BlueprintOffset{offset.x(), offset.y()}, label));
    if (membershipChanged)
        commands.push_back(std::make_shared<BlueprintSetDocumentMetadataCommand>(
            m_editor.buildMetadataWithCanvasGroups(*document, next), text(lit("update_background_board_members_command_label"))));
    if (commands.empty())
        return;
    if (executeGraphCommand(BlueprintCompositeGraphCommand(std::move(commands), label)))
        m_editor.update(lit("canvas"));
}

// Drops the unflushed movement and all per-node notifiers. Clearing the flag makes a flush that is
// already scheduled return without effect. The preview ids and the running total are not touched
// here.
void BlueprintGraphEditor::resetPendingDrag()
{
    m_pendingNodeDragDelta = {};
    m_nodeDragFlushScheduled = false;
    m_nodeDragOffsetNotifiers.clear();
}

} // namespace morvi
