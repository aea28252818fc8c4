/*
 * Reads and writes a blueprint's execution settings, such as fee, leverage, capital, interval and
 * market type, in its metadata. A setting may sit at the top level and in a nested "execution"
 * object; the readers take the first non-null value in a fixed order, then normalize or clamp it.
 * The setters bring input into the same form and write through updateExecutionMetadata, which
 * picks the active document or one named by id. Apart from the fee, which uses the nested object
 * alone, they write both places, so the readers' order can't expose an old value.
 */
#include "blueprint_app/editor/blueprint_controller.h"

#include <cmath>

#include "blueprint_app/editor/blueprint_controller_internal.h"
#include "blueprint_app/execution/backtest_data_preparation.h"
#include "common/services/config_service.h"
#include "global/service_registry.h"

namespace morvi {

using blueprint_editor::jstr;
using blueprint_editor::lit;

namespace {

// Returns a copy. A missing "execution" entry, or one that isn't an object, reads as an empty
// block.
JsonObject executionBlock(const JsonObject& metadata)
{
    const Json* e = metadata.if_contains("execution");
    return e && e->is_object() ? e->get_object() : JsonObject{};
}

JsonObject metadataOf(const std::optional<BlueprintDocument>& document)
{
    return document ? document->metadata() : JsonObject{};
}

// The order of the list is the priority, and a JSON null counts as absent. The result points into
// the objects passed in, so callers keep them in named locals for as long as they use it.
const Json* firstPresent(std::initializer_list<std::pair<const JsonObject*, std::string_view>> keys)
{
    for (const auto& [obj, key] : keys)
        if (const Json* v = obj->if_contains(key); v && !v->is_null())
            return v;
    return nullptr;
}

// A value that is missing, not convertible or not finite gives the fallback, while a finite one
// outside the range is moved to the nearer bound. For leverage (fallback 10, range 1 to 125), NaN
// gives 10 and 200 gives 125.
double ranged(const Json* v, double fallback, double lo, double hi)
{
    const std::optional<double> d = v ? blueprintJsonDoubleOrNull(*v) : std::nullopt;
    return std::clamp(d && std::isfinite(*d) ? *d : fallback, lo, hi);
}

QString textOf(const Json* v)
{
    return v ? blueprintTextForm(*v).trimmed() : QString();
}

// Accepts USDT and COIN in either case, so " coin " becomes "COIN"; other text gives the fallback.
QString normalizeContractMode(const QString& text, const QString& fallback)
{
    const QString t = text.trimmed().toUpper();
    return t == lit("USDT") || t == lit("COIN") ? t : fallback.trimmed().toUpper();
}

// Three spellings mean futures. Everything else, empty text included, becomes spot.
QString normalizeMarketType(const QString& text)
{
    const QString t = text.trimmed().toLower();
    return t == lit("futures") || t == lit("future") || t == lit("contract") ? lit("futures") : lit("spot");
}

QString configuredDefaultInterval()
{
    auto& registry = ServiceRegistry::instance();
    // Tested first because the config service may not be registered; without it, or with a blank
    // setting, the interval is 15m.
    if (registry.isRegistered<ConfigService>()) {
        const QString v = registry.tryFind<ConfigService>()->defaultInterval().value().trimmed();
        if (!v.isEmpty())
            return v;
    }
    return lit("15m");
}

QString normalizeInterval(const QString& text)
{
    const QString t = text.trimmed();
    return t.isEmpty() ? configuredDefaultInterval() : t;
}

// Writes the mutated execution block of a metadata copy back.
template <class F>
std::function<void(JsonObject&)> withBlock(F&& f)
{
    // The mutator gets the whole metadata and a copy of its execution block. The block is stored
    // after it returns, so a change it made to m["execution"] directly would be overwritten.
    // Metadata that had no block gains one.
    return [f = std::forward<F>(f)](JsonObject& m) {
        JsonObject block = executionBlock(m);
        f(m, block);
        m["execution"] = std::move(block);
    };
}

} // namespace

double BlueprintController::executionFeeBpsForDocument(const std::optional<BlueprintDocument>& document)
{
    const JsonObject block = executionBlock(metadataOf(document));
    // The general fee wins over the taker fee, and that over the maker fee. The fallback of 2
    // basis points is 0.02 percent.
    return ranged(firstPresent({{&block, "feeBps"}, {&block, "takerFeeBps"}, {&block, "makerFeeBps"}}), 2, 0, 500);
}

double BlueprintController::executionLeverageForDocument(const std::optional<BlueprintDocument>& document) const
{
    const JsonObject m = metadataOf(document);
    const JsonObject block = executionBlock(m);
    return ranged(firstPresent({{&m, "leverage"}, {&block, "leverage"}}), 10, 1, 125);
}

double BlueprintController::executionInitialCapitalForDocument(const std::optional<BlueprintDocument>& document) const
{
    const JsonObject m = metadataOf(document);
    const JsonObject block = executionBlock(m);
    return ranged(firstPresent({{&m, "initialCapital"}, {&block, "initialCapital"}}), 10000, 10, 1e9);
}

QString BlueprintController::executionContractModeForDocument(const std::optional<BlueprintDocument>& document) const
{
    const JsonObject m = metadataOf(document);
    const JsonObject block = executionBlock(m);
    // The top level is searched under both names before the execution block, so a top-level "mode"
    // beats a nested "contractMode".
    return normalizeContractMode(
        textOf(firstPresent({{&m, "contractMode"}, {&m, "mode"}, {&block, "contractMode"}, {&block, "mode"}})), lit("USDT"));
}

QString BlueprintController::executionMarketTypeForDocument(const std::optional<BlueprintDocument>& document) const
{
    const JsonObject m = metadataOf(document);
    const JsonObject block = executionBlock(m);
    // The top-level "type" comes last, so it counts only when neither "marketType" entry is set.
    return normalizeMarketType(textOf(firstPresent({{&m, "marketType"}, {&block, "marketType"}, {&m, "type"}})));
}

QString BlueprintController::executionIntervalForDocument(const std::optional<BlueprintDocument>& document) const
{
    const JsonObject m = metadataOf(document);
    const JsonObject block = executionBlock(m);
    return normalizeInterval(textOf(firstPresent({{&m, "interval"}, {&block, "interval"}})));
}

BlueprintTradeMountOrderDirectionMode BlueprintController::executionOrderDirectionModeForDocument(
    const std::optional<BlueprintDocument>& document) const
{
    const JsonObject m = metadataOf(document);
    const JsonObject block = executionBlock(m);
    const Json* v = firstPresent({{&m, "orderDirectionMode"}, {&block, "orderDirectionMode"}});
    // An absent setting is passed on as JSON null, which leaves the choice of default to the
    // resolver.
    return resolveBlueprintTradeMountOrderDirectionMode(v ? *v : Json());
}

QString BlueprintController::executionAccountKeyForDocument(const std::optional<BlueprintDocument>& document) const
{
    const JsonObject m = metadataOf(document);
    const JsonObject block = executionBlock(m);
    const QString key = textOf(firstPresent({{&m, "accountKey"}, {&block, "accountKey"}}));
    // A key that is blank after trimming counts as unset and gives way to the default account.
    return key.isEmpty() ? resolveDefaultExecutionAccountKey().trimmed() : key;
}

double BlueprintController::activeExecutionFeeBps() const
{
    return executionFeeBpsForDocument(activeBlueprint());
}

double BlueprintController::activeExecutionLeverage() const
{
    return executionLeverageForDocument(activeBlueprint());
}

double BlueprintController::activeExecutionInitialCapital() const
{
    return executionInitialCapitalForDocument(activeBlueprint());
}

QString BlueprintController::activeExecutionContractMode() const
{
    return executionContractModeForDocument(activeBlueprint());
}

QString BlueprintController::activeExecutionMarketType() const
{
    return executionMarketTypeForDocument(activeBlueprint());
}

QString BlueprintController::activeExecutionInterval() const
{
    return executionIntervalForDocument(activeBlueprint());
}

// Takes a percentage and stores basis points: 0.05 becomes 5, and 7 becomes 700, held to 500.
// Input that doesn't parse, or an unknown blueprint, changes nothing.
void BlueprintController::setExecutionFeePercentFromRaw(const QString& raw, const QString& blueprintId)
{
    const auto v = tryParseUserDouble(raw);
    const auto document = executionTarget(blueprintId);
    if (!v || !document)
        return;
    const double bps = std::clamp(*v * 100, 0.0, 500.0);
    // The tolerance absorbs rounding from the multiplication, so entering the same fee again
    // doesn't cause a write.
    if (std::abs(bps - executionFeeBpsForDocument(document)) <= 1e-9)
        return;
    // Written to the three keys the reader tries, so they can't disagree.
    updateExecutionMetadata(blueprintId, withBlock([bps](JsonObject&, JsonObject& b) {
        b["feeBps"] = bps;
        b["makerFeeBps"] = bps;
        b["takerFeeBps"] = bps;
    }));
}

void BlueprintController::setExecutionLeverageFromRaw(const QString& raw, const QString& blueprintId)
{
    const auto v = tryParseUserDouble(raw);
    const auto document = executionTarget(blueprintId);
    if (!v || !document)
        return;
    const double leverage = std::clamp(*v, 1.0, 125.0);
    // Compared with the effective value, defaults included. Entering 10 when nothing is stored
    // therefore writes nothing.
    if (std::abs(leverage - executionLeverageForDocument(document)) <= 1e-9)
        return;
    updateExecutionMetadata(blueprintId, withBlock([leverage](JsonObject& m, JsonObject& b) {
        m["leverage"] = leverage;
        b["leverage"] = leverage;
    }));
}

void BlueprintController::setExecutionInitialCapitalFromRaw(const QString& raw, const QString& blueprintId)
{
    const auto v = tryParseUserDouble(raw);
    const auto document = executionTarget(blueprintId);
    if (!v || !document)
        return;
    const double capital = std::clamp(*v, 10.0, 1e9);
    if (std::abs(capital - executionInitialCapitalForDocument(document)) <= 1e-9)
        return;
    updateExecutionMetadata(blueprintId, withBlock([capital](JsonObject& m, JsonObject& b) {
        m["initialCapital"] = capital;
        b["initialCapital"] = capital;
    }));
}

void BlueprintController::setExecutionInterval(const QString& interval, const QString& blueprintId)
{
    // Blank input stores the configured default interval as a concrete value; later changes to
    // that default won't reach this blueprint.
    const QString v = normalizeInterval(interval);
    updateExecutionMetadata(blueprintId, withBlock([v](JsonObject& m, JsonObject& b) {
        m["interval"] = jstr(v);
        b["interval"] = jstr(v);
    }));
}

void BlueprintController::setExecutionContractMode(const QString& mode, const QString& blueprintId)
{
    const QString v = normalizeContractMode(mode, lit("USDT"));
    updateExecutionMetadata(blueprintId, withBlock([v](JsonObject& m, JsonObject& b) {
        // Both names are written at both levels because the reader may stop at whichever of the
        // four it meets first.
        for (const char* k : {"contractMode", "mode"}) {
            m[k] = jstr(v);
            b[k] = jstr(v);
        }
    }));
}

void BlueprintController::setExecutionMarketType(const QString& type, const QString& blueprintId)
{
    const QString v = normalizeMarketType(type);
    updateExecutionMetadata(blueprintId, withBlock([v](JsonObject& m, JsonObject& b) {
        m["marketType"] = jstr(v);
        b["marketType"] = jstr(v);
    }));
}

void BlueprintController::setExecutionOrderDirectionMode(const QString& mode, const QString& blueprintId)
{
    const auto document = executionTarget(blueprintId);
    if (!document)
        return;
    // Resolved to the enum before comparing, so different spellings of one mode don't cause a
    // write. The enum's own name is what gets stored.
    const auto resolved = resolveBlueprintTradeMountOrderDirectionMode(Json(jstr(mode)));
    if (resolved == executionOrderDirectionModeForDocument(document))
        return;
    const QString name = blueprintTradeMountName(resolved);
    updateExecutionMetadata(blueprintId, withBlock([name](JsonObject& m, JsonObject& b) {
        m["orderDirectionMode"] = jstr(name);
        b["orderDirectionMode"] = jstr(name);
    }));
}

// An empty id stands for the active blueprint. The setters use this document for comparison and
// updateExecutionMetadata for writing, so both must read the id alike.
std::optional<BlueprintDocument> BlueprintController::executionTarget(const QString& blueprintId) const
{
    return blueprintId.isEmpty() ? activeBlueprint() : blueprintById(blueprintId);
}

void BlueprintController::updateExecutionMetadata(const QString& blueprintId, const std::function<void(JsonObject&)>& mutate)
{
    const auto active = activeBlueprint();
    // The active document goes through updateActiveMetadata even when it is named by id. An id
    // that matches no loaded document is ignored.
    if (blueprintId.isEmpty() || (active && active->id() == blueprintId)) {
        updateActiveMetadata(mutate);
        return;
    }
    if (const auto document = blueprintById(blueprintId))
        replaceMetadata(*document, mutate);
}

// Puts the configured default first and skips its later repeat: with 15m the list starts 15m, 1m,
// 3m, 5m, 30m. The comparison must stay case-sensitive, since 1m and 1M are separate entries.
QStringList BlueprintController::executionIntervals() const
{
    QStringList out;
    for (const QString& v : QStringList{configuredDefaultInterval(), lit("1m"), lit("3m"), lit("5m"), lit("15m"), lit("30m"),
                                        lit("1h"), lit("2h"), lit("4h"), lit("6h"), lit("8h"), lit("12h"), lit("1d"),
                                        lit("3d"), lit("1w"), lit("1M")}) {
        const QString n = normalizeInterval(v);
        if (!out.contains(n))
            out << n;
    }
    return out;
}

QStringList BlueprintController::executionMarketTypes()
{
    return {lit("spot"), lit("futures")};
}

QString BlueprintController::backtestChartSymbolFor(const QString& blueprintId) const
{
    // The symbol the blueprint's last run traded, so that a quick launch runs it again; none before a first run.
    const auto state = m_runtimeStates.constFind(blueprintId);
    if (state == m_runtimeStates.cend())
        return {};
    // "backtest.primarySymbol" is one flat key with a dot in it, not a path into a nested object.
    const Json* primary = state->if_contains("backtest.primarySymbol");
    return primary && primary->is_string() ? QString::fromUtf8(primary->get_string().data(), qsizetype(primary->get_string().size()))
                                                 .trimmed()
                                                 .toUpper()
                                           : QString();
}

} // namespace morvi
