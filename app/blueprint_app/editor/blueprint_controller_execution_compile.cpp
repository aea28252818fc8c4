/*
 * Compiles blueprint documents for execution and reports what went wrong through the log, an alert
 * and a blinking highlight on the graph. The public checks look up a document and hand it to
 * compileForValidation, which compiles it, publishes the last result and starts the highlight; on
 * failure they then log the issues and show an alert. A generation counter makes overlapping
 * checks give way to the newest one, and a superseded check ends quietly with false. Documents
 * that carry a runtime bundle skip the compiler and are turned into a compiled blueprint from that
 * bundle.
 */
#include "blueprint_app/editor/blueprint_controller.h"

#include <QCryptographicHash>

#include "blueprint_app/editor/blueprint_controller_internal.h"
#include "blueprint_app/editor/blueprint_editor_hooks.h"
#include "blueprint_app/execution/blueprint_execution_runtime.h"
#include "blueprint_core/models/runtime_bundle.h"

namespace morvi {

using blueprint_editor::lit;
using blueprint_editor::metaText;

namespace {

constexpr qint64 kPulseMs = 140;

// One of three marks is enough. A document marked as a runtime package counts as protected even
// when it holds no bundle, which is how compileDocumentForExecution can reach its missing-runtime
// error.
bool isProtectedRuntimeDocument(const BlueprintDocument& document)
{
    const JsonObject& m = document.metadata();
    // Only a real boolean false counts; an absent key or a value of another type, such as the
    // string "false", falls through to the next test.
    if (const Json* v = m.if_contains("sourceAvailable"); v && v->is_bool() && !v->as_bool())
        return true;
    if (metaText(m, "packageType").value_or(QString()).trimmed() == lit("runtime"))
        return true;
    const Json* bundle = m.if_contains("runtimeBundle");
    return bundle && bundle->is_object();
}

// The issues an alert names: the errors, or all when there are none; at most three distinct texts.
std::pair<QStringList, int> alertMessages(const BlueprintCompileResult& result)
{
    // Holds pointers into result.issues, so the pool must not outlive the result; only copied
    // strings leave this function.
    std::vector<const BlueprintCompileIssue*> pool;
    for (const auto& i : result.issues)
        if (i.severity == BlueprintIssueSeverity::error)
            pool.push_back(&i);
    if (pool.empty())
        for (const auto& i : result.issues)
            pool.push_back(&i);
    QStringList distinct;
    for (const BlueprintCompileIssue* i : pool) {
        const QString m = i->message.trimmed();
        if (!m.isEmpty() && !distinct.contains(m))
            distinct << m;
    }
    // The second value counts the distinct texts left out, not the issues: five errors with four
    // different messages give three texts and 1.
    const QStringList shown = distinct.mid(0, 3);
    return {shown, int(distinct.size() - shown.size())};
}

// Gives the same hash for the same items in any order, since the list is sorted first; it is taken
// by value so the caller's order stays as it was. The separator keeps item borders in the hash:
// "ab","c" and "a","bc" would otherwise join to the same text. Duplicates are kept and change the
// result.
QString sequenceHash(QStringList items)
{
    std::sort(items.begin(), items.end());
    return QString::fromLatin1(QCryptographicHash::hash(items.join(QChar(0x1f)).toUtf8(), QCryptographicHash::Sha1).toHex());
}

} // namespace

BlueprintCompileResult BlueprintController::compileDocumentForExecution(const BlueprintDocument& document)
{
    // Project parameter values are written into the document before an ordinary compile; a
    // protected document gets them through toCompiledBlueprint instead.
    if (!isProtectedRuntimeDocument(document))
        return m_compiler.compile(applyProjectParameterValuesToDocument(document));
    const JsonObject& m = document.metadata();
    std::optional<BlueprintRuntimeBundle> bundle;
    if (const Json* v = m.if_contains("runtimeBundle"); v && v->is_object()) {
        // A bundle that fails to parse is treated like an absent one, so the caller gets a normal
        // error issue rather than an exception.
        try {
            bundle = BlueprintRuntimeBundle::fromJson(v->get_object());
        } catch (const std::exception&) {
            bundle.reset();
        }
    }
    BlueprintCompileResult result;
    if (!bundle) {
        BlueprintCompileIssue issue;
        issue.severity = BlueprintIssueSeverity::error;
        issue.textKey = lit("blueprint_protected_package_missing_runtime");
        issue.message = text(issue.textKey);
        result.issues.push_back(issue);
        return result;
    }
    result.success = true;
    // The parameter maps come from the document's metadata, not from the bundle.
    result.compiled = bundle->toCompiledBlueprint(projectCustomParameterMapsFromMetadata(m));
    return result;
}

// With no usable message text it falls back to a general hint to check the configuration.
// Otherwise it puts a prefix above up to three messages and adds a count line only when some were
// left out.
QString BlueprintController::buildBacktestCompileFailureMessage(const BlueprintCompileResult& result)
{
    const auto [shown, remaining] = alertMessages(result);
    if (shown.isEmpty())
        return text(lit("blueprint_backtest_compile_failed_check_config"));
    QString out = text(lit("blueprint_backtest_compile_failed_prefix")) + u'\n' + shown.join(u'\n');
    if (remaining > 0)
        out += u'\n' + text(lit("blueprint_backtest_compile_failed_more_items"), {{lit("count"), QString::number(remaining)}});
    return out;
}

QString BlueprintController::buildStageCompileFailureMessage(const BlueprintCompileResult& result, const QString& name,
                                                             const QString& stage)
{
    const auto [shown, remaining] = alertMessages(result);
    // This message has no line for the left-out count, so at most three texts appear and the rest
    // are found only in the log.
    Q_UNUSED(remaining);
    QString out = text(lit("blueprint_stage_compile_failed_log"), {{lit("stage"), stage}, {lit("name"), name}});
    if (!shown.isEmpty())
        out += u'\n' + shown.join(u'\n');
    return out;
}

// Info leaves the switch and shares the final return, which also covers a value outside the enum.
QString BlueprintController::compileIssueLogLevel(BlueprintIssueSeverity severity)
{
    switch (severity) {
    case BlueprintIssueSeverity::error:
        return lit("ERROR");
    case BlueprintIssueSeverity::warning:
        return lit("WARN");
    case BlueprintIssueSeverity::info:
        break;
    }
    return lit("INFO");
}

// Logs the first eight issues in result order, whatever their severity, then one line with the
// number left. With 11 issues, eight are written and the last line says 3.
void BlueprintController::appendCompileIssuesToLog(const BlueprintCompileResult& result, const QString& stage)
{
    const std::size_t n = result.issues.size();
    for (std::size_t i = 0; i < std::min<std::size_t>(n, 8); ++i) {
        const BlueprintCompileIssue& issue = result.issues[i];
        const QString node = issue.nodeId.value_or(QString()).trimmed();
        const QString location = node.isEmpty() ? QString() : text(lit("blueprint_compile_diagnostic_node_location"), {{lit("nodeId"), node}});
        logStage(compileIssueLogLevel(issue.severity), lit("blueprint_compile_diagnostic_log"),
                 {{lit("stage"), stage}, {lit("location"), location}, {lit("message"), issue.message}});
    }
    if (n > 8)
        logStage(lit("INFO"), lit("blueprint_compile_diagnostic_folded_remaining_log"),
                 {{lit("stage"), stage}, {lit("count"), QString::number(n - 8)}});
}

// Reads m_exec directly and answers false while it is null.
bool BlueprintController::isCompileErrorPulseRunning() const
{
    return m_exec && m_exec->pulseTimer.isActive();
}

void BlueprintController::syncCompileErrorConnectionPulse(const BlueprintDocument& document, const BlueprintCompileResult& result)
{
    // Lets an issue that names only a connection be traced to its end nodes. The pointers refer to
    // the document's connections and are used only during this call.
    QHash<QString, const BlueprintConnection*> byId;
    for (const BlueprintConnection& c : document.connections())
        byId.insert(c.id(), &c);
    QStringList nodes;
    QStringList connections;
    const auto addNode = [&nodes](const QString& id) {
        if (!id.isEmpty() && !nodes.contains(id))
            nodes << id;
    };
    for (const BlueprintCompileIssue& issue : result.issues) {
        if (issue.severity != BlueprintIssueSeverity::error)
            continue;
        addNode(issue.nodeId.value_or(QString()).trimmed());
        const QString c = issue.connectionId.value_or(QString()).trimmed();
        if (c.isEmpty())
            continue;
        if (!connections.contains(c))
            connections << c;
        // An id that no longer matches a connection stays in the highlighted list but contributes
        // no nodes.
        if (const BlueprintConnection* found = byId.value(c)) {
            addNode(found->fromNodeId());
            addNode(found->toNodeId());
        }
    }
    ExecutionRuntime& ex = exec();
    // The old timer stops and the old highlight is cleared before the early return, so a result
    // without located errors leaves nothing blinking.
    ex.pulseTimer.cancel();
    clearCompileErrorConnectionPulse();
    if (nodes.isEmpty() && connections.isEmpty())
        return;
    state.compileErrorConnectionIds.set(connections);
    state.compileErrorNodeIds.set(nodes);
    // The pulse starts in the off phase; the first tick after 140 ms turns it on, so a full on and
    // off cycle takes 280 ms.
    state.compileErrorPulseOn.set(false);
    ex.pulseTimer = Clock::periodic(kPulseMs, this, [this] {
        // A document replacement clears the highlight: the pulse ends with it.
        if (state.compileErrorNodeIds.value().isEmpty() && state.compileErrorConnectionIds.value().isEmpty()) {
            exec().pulseTimer.cancel();
            state.compileErrorPulseOn.set(false);
            return;
        }
        state.compileErrorPulseOn.set(!state.compileErrorPulseOn.value());
    });
}

// Describes the graph by its node ids and wires only, so node settings play no part. A wire reads
// like "a:out->b:in", which makes its direction and ports count, while the order of nodes and
// wires in the document does not.
QString BlueprintController::buildBlueprintGraphFingerprint(const BlueprintDocument& document)
{
    QStringList nodeIds;
    for (const BlueprintNodeInstance& n : document.nodes())
        nodeIds << n.id();
    QStringList wires;
    for (const BlueprintConnection& c : document.connections())
        wires << c.fromNodeId() + u':' + c.fromPortKey() + QStringLiteral("->") + c.toNodeId() + u':' + c.toPortKey();
    return QStringLiteral("nodes=%1,connections=%2,nodeHash=%3,connectionHash=%4")
        .arg(nodeIds.size())
        .arg(wires.size())
        .arg(sequenceHash(nodeIds), sequenceHash(wires));
}

void BlueprintController::appendBuiltInTemplateHints(const BlueprintDocument& document)
{
    const JsonObject& m = document.metadata();
    const QString templateId = metaText(m, "template").value_or(QString()).trimmed();
    if (templateId.isEmpty())
        return;
    if (const auto latest = BlueprintTemplateLibrary::builtInVersionOf(templateId)) {
        // A snapshot without a templateVersion counts as version 0, so it is reported as old
        // whenever the built-in version is above 0.
        const qint64 current = m.contains("templateVersion") ? toInt(m.at("templateVersion"), 0) : 0;
        if (current < *latest)
            logStage(lit("WARN"), lit("blueprint_legacy_template_snapshot_hint_log"),
                     {{lit("templateId"), templateId}, {lit("currentVersion"), QString::number(current)},
                      {lit("latestVersion"), QString::number(*latest)}});
    }
    for (const BlueprintTemplate& t : BlueprintTemplateLibrary::builtIns()) {
        // Entries without a build function are passed over, because there is no graph to compare
        // with. Both fingerprints are logged before the comparison, so a mismatch shows whether
        // counts or hashes differ.
        if (t.id != templateId || !t.build)
            continue;
        const QString active = buildBlueprintGraphFingerprint(document);
        const QString builtin = buildBlueprintGraphFingerprint(t.build());
        logStage(lit("INFO"), lit("blueprint_graph_fingerprint_log"), {{lit("active"), active}, {lit("builtin"), builtin}});
        if (active != builtin)
            logStage(lit("WARN"), lit("blueprint_graph_differs_builtin_hint_log"));
        break;
    }
}

QCoro::Task<bool> BlueprintController::validateBacktestLaunchCompile()
{
    co_return co_await validateBacktestLaunchCompileDocument(activeBlueprint());
}

// Returns no value when a newer call has taken over, which callers must tell apart from a failed
// compile. The document is taken by value so that the coroutine owns it across the suspension.
QCoro::Task<std::optional<BlueprintCompileResult>> BlueprintController::compileForValidation(BlueprintDocument document)
{
    exec().pulseTimer.cancel();
    clearCompileErrorConnectionPulse();
    // Each call takes the next number and later checks that it is still current. If this call
    // takes 5 and another starts during the sleep and takes 6, this one sees 6 and ends before
    // compiling.
    const quint64 generation = ++m_compileGeneration;
    isCompiling.set(true);
    BlueprintCompileResult result;
    try {
        co_await sleepFor(1);
        if (m_compileGeneration != generation) {
            isCompiling.set(false);
            co_return std::nullopt;
        }
        result = compileDocumentForExecution(document);
    } catch (...) {
        // The flag is reset on the exception path too, or the state would keep showing a compile
        // in progress.
        isCompiling.set(false);
        throw;
    }
    isCompiling.set(false);
    if (m_compileGeneration != generation)
        co_return std::nullopt;
    // The result is published for whichever document was compiled, but the highlight is set only
    // if that document is still the active one; its ids would mean nothing on another graph.
    state.lastCompileResult.set(result);
    if (const auto active = activeBlueprint(); active && active->id() == document.id())
        syncCompileErrorConnectionPulse(document, result);
    co_return result;
}

QCoro::Task<bool> BlueprintController::validateBacktestLaunchCompileFor(QString blueprintId)
{
    co_return co_await validateBacktestLaunchCompileDocument(blueprintById(blueprintId));
}

// Shared by the active-blueprint and by-id checks. It returns true only for a successful result
// that also holds a compiled blueprint.
QCoro::Task<bool> BlueprintController::validateBacktestLaunchCompileDocument(std::optional<BlueprintDocument> document)
{
    if (!document) {
        logStage(lit("WARN"), lit("blueprint_no_active_cannot_start_backtest_log"));
        showAlertSafely(text(lit("please_select_blueprint")), int(BlueprintAlertType::warning));
        co_return false;
    }
    auto compiling = compileForValidation(*document);
    const std::optional<BlueprintCompileResult> compiled = co_await std::move(compiling);
    // Superseded by a newer check, which does its own reporting, so nothing is logged or shown
    // here.
    if (!compiled)
        co_return false;
    const BlueprintCompileResult& result = *compiled;
    if (result.success && result.compiled) {
        rebuildExecutionViews();
        co_return true;
    }
    const QString stage = text(lit("blueprint_backtest_stage_label"));
    logStage(lit("ERROR"), lit("blueprint_backtest_compile_failed_log"), {{lit("name"), document->name()}});
    appendCompileIssuesToLog(result, stage);
    showAlertSafely(buildBacktestCompileFailureMessage(result), int(BlueprintAlertType::error));
    // The execution views are rebuilt on failure as well as success, here after the log lines and
    // the alert.
    rebuildExecutionViews();
    co_return false;
}

// Follows the same steps as the backtest check, but always looks the blueprint up by id and uses
// the mount stage label in its log lines and alert.
QCoro::Task<bool> BlueprintController::validateBlueprintTradeMountCompile(QString blueprintId)
{
    const auto document = blueprintById(blueprintId);
    if (!document) {
        logStage(lit("WARN"), lit("blueprint_trade_mount_blueprint_missing"));
        showAlertSafely(text(lit("blueprint_trade_mount_blueprint_missing")), int(BlueprintAlertType::warning));
        co_return false;
    }
    auto compiling = compileForValidation(*document);
    const std::optional<BlueprintCompileResult> compiled = co_await std::move(compiling);
    if (!compiled)
        co_return false;
    const BlueprintCompileResult& result = *compiled;
    if (result.success && result.compiled) {
        rebuildExecutionViews();
        co_return true;
    }
    const QString stage = text(lit("mount_blueprint"));
    logStage(lit("ERROR"), lit("blueprint_stage_compile_failed_log"), {{lit("stage"), stage}, {lit("name"), document->name()}});
    appendCompileIssuesToLog(result, stage);
    showAlertSafely(buildStageCompileFailureMessage(result, document->name(), stage), int(BlueprintAlertType::error));
    rebuildExecutionViews();
    co_return false;
}

} // namespace morvi
