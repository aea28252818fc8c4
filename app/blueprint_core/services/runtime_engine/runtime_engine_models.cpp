#include "blueprint_core/services/runtime_engine/runtime_engine_models.h"

#include <algorithm>
#include <cmath>

#include "blueprint_core/services/runtime_engine/runtime_engine_internal.h"

namespace morvi {

using namespace blueprint_runtime;

// ---- state ----

const Json* BlueprintRuntimeState::find(const QString& key) const
{
    const auto it = m_values.constFind(key);
    return it == m_values.cend() ? nullptr : it.value().get();
}

const Json& BlueprintRuntimeState::value(const QString& key) const
{
    const Json* v = find(key);
    return v ? *v : nullJson();
}

void BlueprintRuntimeState::set(const QString& key, Json v)
{
    m_values.insert(key, std::make_shared<const Json>(std::move(v)));
}

void BlueprintRuntimeState::setShared(const QString& key, std::shared_ptr<const Json> v)
{
    m_values.insert(key, std::move(v));
}

bool BlueprintRuntimeState::remove(const QString& key)
{
    return m_values.remove(key) > 0;
}

QStringList BlueprintRuntimeState::keys() const
{
    QStringList k = m_values.keys();
    std::sort(k.begin(), k.end());
    return k;
}

QStringList BlueprintRuntimeState::keysStartingWith(const QString& prefix) const
{
    QStringList k;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        if (it.key().startsWith(prefix))
            k.push_back(it.key());
    return k;
}

JsonObject BlueprintRuntimeState::toJson() const
{
    JsonObject o;
    o.reserve(std::size_t(m_values.size()));
    for (const QString& k : keys())
        o.emplace(toStd(k), *m_values.value(k));
    return o;
}

BlueprintRuntimeState BlueprintRuntimeState::fromJson(const JsonObject& json)
{
    BlueprintRuntimeState s;
    for (const auto& kv : json)
        s.set(QString::fromUtf8(kv.key().data(), qsizetype(kv.key().size())), kv.value());
    return s;
}

bool BlueprintRuntimeState::operator==(const BlueprintRuntimeState& o) const
{
    if (m_values.size() != o.m_values.size())
        return false;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        const auto other = o.m_values.constFind(it.key());
        if (other == o.m_values.cend())
            return false;
        if (other.value() != it.value() && *other.value() != *it.value())
            return false;
    }
    return true;
}

// ---- strict readers ----
namespace {

bool isNumber(const Json& v)
{
    return v.is_int64() || v.is_uint64() || v.is_double();
}

double numberOf(const Json& v)
{
    return v.is_double() ? v.get_double() : v.is_int64() ? double(v.get_int64()) : double(v.get_uint64());
}

std::optional<double> strictNumber(const JsonObject& o, std::string_view key, double fallback, QString* error,
                                   bool* failed)
{
    const Json* v = o.if_contains(key);
    if (!v || v->is_null())
        return fallback;
    if (!isNumber(*v)) {
        if (error)
            *error = QStringLiteral("\"%1\" is not a number").arg(QString::fromUtf8(key.data(), qsizetype(key.size())));
        *failed = true;
        return std::nullopt;
    }
    return numberOf(*v);
}

QString textField(const JsonObject& o, std::string_view key)
{
    const Json* v = o.if_contains(key);
    return v ? textOf(*v) : QString();
}

} // namespace

JsonObject BlueprintRuntimeOrderIntent::toJson() const
{
    JsonObject o;
    o.reserve(13);
    o.emplace("intentId", jstr(intentId));
    o.emplace("sourceNodeId", jstr(sourceNodeId));
    o.emplace("symbol", jstr(symbol));
    o.emplace("side", jstr(side));
    o.emplace("qty", qty);
    o.emplace("requestedPrice", requestedPrice);
    o.emplace("fillPrice", fillPrice);
    o.emplace("orderType", jstr(orderType));
    o.emplace("status", jstr(status));
    o.emplace("reason", jstr(reason));
    o.emplace("realizedPnl", realizedPnl);
    o.emplace("fee", fee);
    o.emplace("extra", extra);
    return o;
}

std::optional<BlueprintRuntimeOrderIntent> BlueprintRuntimeOrderIntent::fromJson(const JsonObject& json, QString* error)
{
    BlueprintRuntimeOrderIntent r;
    bool failed = false;
    r.intentId = textField(json, "intentId");
    r.sourceNodeId = textField(json, "sourceNodeId");
    r.symbol = textField(json, "symbol");
    r.side = textField(json, "side");
    r.orderType = textField(json, "orderType");
    r.status = textField(json, "status");
    r.reason = textField(json, "reason");
    r.qty = strictNumber(json, "qty", 0, error, &failed).value_or(0);
    r.requestedPrice = strictNumber(json, "requestedPrice", 0, error, &failed).value_or(0);
    r.fillPrice = strictNumber(json, "fillPrice", 0, error, &failed).value_or(0);
    r.realizedPnl = strictNumber(json, "realizedPnl", 0, error, &failed).value_or(0);
    r.fee = strictNumber(json, "fee", 0, error, &failed).value_or(0);
    if (const Json* e = json.if_contains("extra"); e && !e->is_null()) {
        if (!e->is_object()) {
            if (error)
                *error = QStringLiteral("\"extra\" is not a map");
            return std::nullopt;
        }
        r.extra = e->get_object();
    }
    if (failed)
        return std::nullopt;
    return r;
}

JsonObject BlueprintRuntimeDiagnostic::toJson() const
{
    return JsonObject{{"level", jstr(level)}, {"message", jstr(message)}};
}

BlueprintRuntimeDiagnostic BlueprintRuntimeDiagnostic::fromJson(const JsonObject& json)
{
    return {textField(json, "level"), textField(json, "message")};
}

JsonObject BlueprintRuntimeNodeTrace::toJson() const
{
    JsonObject o;
    o.reserve(12);
    o.emplace("nodeId", jstr(nodeId));
    o.emplace("nodeName", jstr(nodeName));
    o.emplace("schemaId", jstr(schemaId));
    o.emplace("category", jstr(category));
    o.emplace("phase", jstr(phase));
    o.emplace("eventActive", eventActive);
    o.emplace("elapsedUs", elapsedUs);
    o.emplace("conditionMatched", conditionMatched ? Json(*conditionMatched) : Json());
    o.emplace("emittedIntent", emittedIntent);
    o.emplace("sideEffectTriggered", sideEffectTriggered);
    o.emplace("inputs", inputs);
    o.emplace("outputs", outputs);
    return o;
}

std::optional<BlueprintRuntimeNodeTrace> BlueprintRuntimeNodeTrace::fromJson(const JsonObject& json, QString* error)
{
    BlueprintRuntimeNodeTrace t;
    t.nodeId = textField(json, "nodeId");
    t.nodeName = textField(json, "nodeName");
    t.schemaId = textField(json, "schemaId");
    t.category = textField(json, "category");
    t.phase = textField(json, "phase");
    auto isTrue = [&](std::string_view k) {
        const Json* v = json.if_contains(k);
        return v && v->is_bool() && v->get_bool();
    };
    t.eventActive = isTrue("eventActive");
    t.emittedIntent = isTrue("emittedIntent");
    t.sideEffectTriggered = isTrue("sideEffectTriggered");
    bool failed = false;
    t.elapsedUs = qint64(std::trunc(strictNumber(json, "elapsedUs", 0, error, &failed).value_or(0)));
    if (failed)
        return std::nullopt;
    if (const Json* c = json.if_contains("conditionMatched"))
        t.conditionMatched = toNullableBool(*c);
    for (auto [key, target] : {std::pair{"inputs", &t.inputs}, std::pair{"outputs", &t.outputs}}) {
        if (const Json* v = json.if_contains(key); v && !v->is_null()) {
            if (!v->is_object()) {
                if (error)
                    *error = QStringLiteral("\"%1\" is not a map").arg(QLatin1String(key));
                return std::nullopt;
            }
            *target = v->get_object();
        }
    }
    return t;
}

JsonObject BlueprintRuntimeExecuteResult::toJson(bool includeRuntimeState) const
{
    JsonObject o;
    o.emplace("timeMs", timeMs);
    o.emplace("barIndex", barIndex);
    o.emplace("trigger", jstr(trigger));
    JsonArray intents;
    for (const auto& i : orderIntents)
        intents.emplace_back(i.toJson());
    o.emplace("orderIntents", std::move(intents));
    o.emplace("estimatedPnlDelta", estimatedPnlDelta);
    o.emplace("estimatedDrawdown", estimatedDrawdown);
    o.emplace("estimatedWinRate", estimatedWinRate);
    JsonArray diags;
    for (const auto& d : diagnostics)
        diags.emplace_back(d.toJson());
    o.emplace("diagnostics", std::move(diags));
    JsonArray traces;
    for (const auto& t : nodeTraces)
        traces.emplace_back(t.toJson());
    o.emplace("nodeTraces", std::move(traces));
    if (includeRuntimeState)
        o.emplace("nextRuntimeState", nextRuntimeState.toJson());
    return o;
}

std::optional<BlueprintRuntimeExecuteResult> BlueprintRuntimeExecuteResult::fromJson(const JsonObject& json,
                                                                                     QString* error)
{
    BlueprintRuntimeExecuteResult r;
    auto list = [&](std::string_view key, const JsonArray** out) {
        const Json* v = json.if_contains(key);
        if (!v || v->is_null())
            return true;
        if (!v->is_array()) {
            if (error)
                *error = QStringLiteral("\"%1\" is not a list").arg(QString::fromUtf8(key.data(), qsizetype(key.size())));
            return false;
        }
        *out = &v->get_array();
        return true;
    };
    const JsonArray* intents = nullptr;
    const JsonArray* diags = nullptr;
    const JsonArray* traces = nullptr;
    if (!list("orderIntents", &intents) || !list("diagnostics", &diags) || !list("nodeTraces", &traces))
        return std::nullopt;
    if (intents)
        for (const Json& e : *intents) {
            if (!e.is_object())
                continue;
            auto i = BlueprintRuntimeOrderIntent::fromJson(e.get_object(), error);
            if (!i)
                return std::nullopt;
            r.orderIntents.push_back(std::move(*i));
        }
    if (diags)
        for (const Json& e : *diags)
            if (e.is_object())
                r.diagnostics.push_back(BlueprintRuntimeDiagnostic::fromJson(e.get_object()));
    if (traces)
        for (const Json& e : *traces) {
            if (!e.is_object())
                continue;
            auto t = BlueprintRuntimeNodeTrace::fromJson(e.get_object(), error);
            if (!t)
                return std::nullopt;
            r.nodeTraces.push_back(std::move(*t));
        }
    bool failed = false;
    r.timeMs = qint64(std::trunc(strictNumber(json, "timeMs", 0, error, &failed).value_or(0)));
    r.barIndex = qint64(std::trunc(strictNumber(json, "barIndex", -1, error, &failed).value_or(-1)));
    r.trigger = textField(json, "trigger");
    r.estimatedPnlDelta = strictNumber(json, "estimatedPnlDelta", 0, error, &failed).value_or(0);
    r.estimatedDrawdown = strictNumber(json, "estimatedDrawdown", 0, error, &failed).value_or(0);
    r.estimatedWinRate = strictNumber(json, "estimatedWinRate", 0, error, &failed).value_or(0);
    if (failed)
        return std::nullopt;
    if (const Json* s = json.if_contains("nextRuntimeState"); s && !s->is_null()) {
        if (!s->is_object()) {
            if (error)
                *error = QStringLiteral("\"nextRuntimeState\" is not a map");
            return std::nullopt;
        }
        r.nextRuntimeState = BlueprintRuntimeState::fromJson(s->get_object());
    }
    return r;
}

QString BlueprintRuntimeMarketSnapshot::ohlcvKey(const QString& symbol, const QString& interval, qint64 limit)
{
    return symbol.toUpper() + u'|' + interval.toLower() + u'|' + QString::number(limit);
}

} // namespace morvi
