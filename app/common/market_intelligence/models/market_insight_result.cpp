/*
 * Builds, stores and restores the results of a market analysis. The factory methods make one
 * module's result with a status, toMap turns results, signals and whole snapshots into JSON
 * objects, and fromMap rebuilds them. Enums travel as the text given by nameOf and return through
 * the matching FromName lookups, so an unknown name becomes a fall-back value and not an error. A
 * snapshot nests the other types: its module results sit under their module names, its signals in
 * a list. The keys in each toMap and fromMap pair must stay the same, or a stored field is lost on
 * reading.
 */
#include "common/market_intelligence/models/market_insight_result.h"

#include "common/market_intelligence/models/insight_map_read.h"

namespace morvi {

using namespace insight_read;

namespace {

Json str(const QString& s)
{
    return Json(toStd(s));
}

// Common base of the three results without data. The summary becomes the status name, such as
// "failed", while the readable reason goes into message; confidence stays 0 and the metrics,
// labels, series and zones stay empty.
MarketInsightModuleResult notReady(MarketInsightModule module, MarketInsightModuleStatus status, const QString& message,
                                   qint64 at)
{
    MarketInsightModuleResult r;
    r.module = module;
    r.status = status;
    r.summary = nameOf(status);
    r.calculatedAt = at;
    r.message = message;
    return r;
}

} // namespace

JsonObject MarketInsightPriceZone::toMap() const
{
    return JsonObject{{"kind", str(kind)}, {"lower", lower}, {"upper", upper}, {"strength", strength}};
}

// The values are matched to the struct by position, so their order must follow the field
// declarations. Swapping lower and upper in the struct would still compile but exchange the two
// prices here.
MarketInsightPriceZone MarketInsightPriceZone::fromMap(const JsonObject& m)
{
    return {text(at(m, "kind")), asDouble(at(m, "lower")), asDouble(at(m, "upper")), asDouble(at(m, "strength"))};
}

MarketInsightModuleResult MarketInsightModuleResult::insufficient(MarketInsightModule module, const QString& message,
                                                                  qint64 at)
{
    return notReady(module, MarketInsightModuleStatus::insufficientData, message, at);
}

// Takes neither module nor message, because derivatives is the one module that this status is
// built for here.
MarketInsightModuleResult MarketInsightModuleResult::unsupported(qint64 at)
{
    return notReady(MarketInsightModule::derivatives, MarketInsightModuleStatus::unsupported,
                    QStringLiteral("现货模式不支持衍生品分析"), at);
}

MarketInsightModuleResult MarketInsightModuleResult::failed(MarketInsightModule module, const QString& message, qint64 at)
{
    return notReady(module, MarketInsightModuleStatus::failed, message, at);
}

// Fills the head of the result only. Metrics, labels, series and zones are left for the caller to
// add, message stays empty, and confidence is stored as given, without a range check.
MarketInsightModuleResult MarketInsightModuleResult::ready(MarketInsightModule module, const QString& summary,
                                                           double confidence, qint64 at)
{
    MarketInsightModuleResult r;
    r.module = module;
    r.status = MarketInsightModuleStatus::ready;
    r.summary = summary;
    r.confidence = confidence;
    r.calculatedAt = at;
    return r;
}

// Writes all ten keys even when a collection is empty, so the stored shape does not depend on the
// status.
JsonObject MarketInsightModuleResult::toMap() const
{
    JsonObject m;
    m.reserve(10);
    m["module"] = str(nameOf(module));
    m["status"] = str(nameOf(status));
    m["summary"] = str(summary);
    m["confidence"] = confidence;
    // Stored as a signed 64-bit integer and not as a double, so no digit of the stamp is rounded
    // away.
    m["calculatedAt"] = std::int64_t(calculatedAt);
    JsonObject mm;
    for (const auto& [k, v] : metrics)
        mm[toStd(k)] = v;
    m["metrics"] = std::move(mm);
    JsonObject lm;
    for (const auto& [k, v] : labels)
        lm[toStd(k)] = str(v);
    m["labels"] = std::move(lm);
    JsonObject sm;
    for (const auto& [k, v] : series) {
        JsonArray a;
        a.reserve(v.size());
        for (double d : v)
            a.emplace_back(d);
        sm[toStd(k)] = std::move(a);
    }
    m["series"] = std::move(sm);
    JsonArray zs;
    for (const MarketInsightPriceZone& z : zones)
        zs.emplace_back(z.toMap());
    m["zones"] = std::move(zs);
    m["message"] = str(message);
    return m;
}

// Starts from a default result and fills it field by field. A collection for which the OrThrow
// helpers return a null pointer is skipped and stays empty.
MarketInsightModuleResult MarketInsightModuleResult::fromMap(const JsonObject& m)
{
    MarketInsightModuleResult r;
    r.module = moduleFromName(text(at(m, "module")));
    r.status = moduleStatusFromName(text(at(m, "status")));
    r.summary = text(at(m, "summary"));
    r.confidence = asDouble(at(m, "confidence"));
    r.calculatedAt = asInt(at(m, "calculatedAt"));
    if (const JsonObject* mm = mapOrThrow(at(m, "metrics"), "metrics"))
        for (const auto& kv : *mm)
            r.metrics.set(QString::fromUtf8(kv.key().data(), qsizetype(kv.key().size())), asDouble(&kv.value()));
    if (const JsonObject* lm = mapOrThrow(at(m, "labels"), "labels"))
        for (const auto& kv : *lm)
            r.labels.set(QString::fromUtf8(kv.key().data(), qsizetype(kv.key().size())), text(&kv.value()));
    if (const JsonObject* sm = mapOrThrow(at(m, "series"), "series"))
        for (const auto& kv : *sm) {
            // A null pointer here still leads to the set call below, so the series keeps its key
            // with an empty vector.
            const JsonArray* a = listOrThrow(&kv.value(), "series entry");
            std::vector<double> values;
            if (a) {
                values.reserve(a->size());
                // Elements that are not numbers are dropped and later ones move up: [1, "x", 3] is
                // read as {1, 3}. Integers are accepted and converted to double.
                for (const Json& e : *a)
                    if (e.is_number())
                        values.push_back(e.to_number<double>());
            }
            r.series.set(QString::fromUtf8(kv.key().data(), qsizetype(kv.key().size())), std::move(values));
        }
    // List entries that are not objects are passed over, while a zones field of the wrong kind as
    // a whole throws.
    if (const JsonArray* zs = listOrThrow(at(m, "zones"), "zones"))
        for (const Json& z : *zs)
            if (z.is_object())
                r.zones.push_back(MarketInsightPriceZone::fromMap(z.get_object()));
    r.message = text(at(m, "message"));
    return r;
}

JsonObject MarketInsightSignal::toMap() const
{
    JsonObject m;
    m.reserve(9);
    m["id"] = str(id);
    m["type"] = str(type);
    m["source"] = str(nameOf(source));
    m["direction"] = str(nameOf(direction));
    m["strength"] = str(nameOf(strength));
    m["score"] = score;
    m["reason"] = str(reason);
    m["triggeredAt"] = std::int64_t(triggeredAt);
    m["expiresAt"] = std::int64_t(expiresAt);
    return m;
}

// No field here is a collection, so the strict helpers are not used. Unknown names give overview,
// neutral and weak.
MarketInsightSignal MarketInsightSignal::fromMap(const JsonObject& m)
{
    MarketInsightSignal s;
    s.id = text(at(m, "id"));
    s.type = text(at(m, "type"));
    s.source = moduleFromName(text(at(m, "source")));
    s.direction = signalDirectionFromName(text(at(m, "direction")));
    s.strength = signalStrengthFromName(text(at(m, "strength")));
    s.score = asDouble(at(m, "score"));
    s.reason = text(at(m, "reason"));
    s.triggeredAt = asInt(at(m, "triggeredAt"));
    s.expiresAt = asInt(at(m, "expiresAt"));
    return s;
}

// Linear search where the first match wins. The pointer refers into the given list, so it is valid
// only while that list lives unchanged; nullptr means the module is absent.
const MarketInsightModuleResult* findResult(const MarketInsightModuleResults& results, MarketInsightModule m)
{
    for (const auto& [module, result] : results)
        if (module == m)
            return &result;
    return nullptr;
}

const MarketInsightModuleResult* MarketInsightSnapshot::module(MarketInsightModule m) const
{
    return findResult(modules, m);
}

JsonObject MarketInsightSnapshot::toMap() const
{
    JsonObject m;
    m.reserve(6);
    m["symbol"] = str(symbol);
    m["timeframe"] = str(timeframe);
    m["marketMode"] = str(nameOf(marketMode));
    m["generatedAt"] = std::int64_t(generatedAt);
    JsonObject mods;
    // The key comes from the pair and not from the module field inside the result. If the list
    // held a module twice, the later result would overwrite the earlier one.
    for (const auto& [module, result] : modules)
        mods[toStd(nameOf(module))] = result.toMap();
    m["modules"] = std::move(mods);
    JsonArray sig;
    sig.reserve(signals_.size());
    for (const MarketInsightSignal& s : signals_)
        sig.emplace_back(s.toMap());
    m["signals"] = std::move(sig);
    return m;
}

MarketInsightSnapshot MarketInsightSnapshot::fromMap(const JsonObject& m)
{
    MarketInsightSnapshot s;
    s.symbol = text(at(m, "symbol"));
    s.timeframe = text(at(m, "timeframe"));
    s.marketMode = marketModeFromName(text(at(m, "marketMode")));
    s.generatedAt = asInt(at(m, "generatedAt"));
    if (const JsonObject* mods = mapOrThrow(at(m, "modules"), "modules"))
        for (const auto& kv : *mods) {
            // An unknown key becomes overview, so several different keys can end up as the same
            // module.
            const MarketInsightModule module =
                moduleFromName(QString::fromUtf8(kv.key().data(), qsizetype(kv.key().size())));
            // When there is no object to read, an empty one is parsed instead, so the module still
            // gets an entry in the list.
            const JsonObject* rm = mapOrThrow(&kv.value(), "module result");
            MarketInsightModuleResult r = rm ? MarketInsightModuleResult::fromMap(*rm)
                                             : MarketInsightModuleResult::fromMap(JsonObject{});
            // Keeps one entry per module. The last result wins but takes the first one's place:
            // the keys "foo", "liquidity", "bar" give overview with the data of "bar", then
            // liquidity. The result is copied in the loop because it may still be moved into the
            // list afterwards.
            bool replaced = false;
            for (auto& [k, v] : s.modules)
                if (k == module) {
                    v = r;
                    replaced = true;
                }
            if (!replaced)
                s.modules.emplace_back(module, std::move(r));
        }
    // The stored order is kept as it is; nothing is sorted again on reading.
    if (const JsonArray* sig = listOrThrow(at(m, "signals"), "signals"))
        for (const Json& e : *sig)
            if (e.is_object())
                s.signals_.push_back(MarketInsightSignal::fromMap(e.get_object()));
    return s;
}

} // namespace morvi
