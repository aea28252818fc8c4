/*
 * Converts trade mounts between JSON records and values, and works out risk settings from the
 * loosely typed riskConfig map. Reading goes through small helpers that trim, lower-case and fall
 * back to defaults, so an unknown name or unreadable number does not fail the record, whereas a
 * map field of the wrong type throws. The names written on saving are ones the readers recognise.
 * Changes produce a new mount through copyWith, and risk settings stay raw in the record and are
 * interpreted on each call, so saving keeps keys that nothing here reads.
 */
#include "blueprint_app/models/blueprint_trade_mount.h"

#include <cmath>

#include "blueprint_core/models/graph.h"
#include "blueprint_core/models/version.h"

namespace morvi {

namespace {

// fieldOf() and riskValue() return references, so an absent key needs a null that outlives the
// call.
const Json kNull;

const Json& fieldOf(const JsonObject& map, std::string_view key)
{
    const Json* v = map.if_contains(key);
    return v ? *v : kNull;
}

QString textOf(const Json& v)
{
    // Null is caught here so that it reads as empty text, the same as an absent key.
    return v.is_null() ? QString() : JsonRead::asStr(v);
}

QString lowerTrimmed(const Json& v)
{
    return textOf(v).trimmed().toLower();
}

// A number truncated toward zero; other values parsed as a whole decimal number from their text; else 0.
qint64 toInt(const Json& v)
{
    if (v.is_null())
        return 0;
    if (v.is_int64())
        return v.get_int64();
    if (v.is_uint64())
        return qint64(v.get_uint64());
    if (v.is_double()) {
        const double d = v.get_double();
        // Converting an infinity or NaN to an integer is undefined in C++, so those become 0
        // first.
        return std::isfinite(d) ? qint64(std::trunc(d)) : 0;
    }
    bool ok = false;
    // The whole text has to be an integer: " 42 " gives 42 but "42.7" gives 0, although the number
    // 42.7 gives 42.
    const qint64 n = textOf(v).trimmed().toLongLong(&ok);
    return ok ? n : 0;
}

std::optional<qint64> optionalInt(const Json& v)
{
    if (v.is_null())
        return std::nullopt;
    // Only null or an absent key means "no time"; unreadable text becomes a set time of 0.
    return toInt(v);
}

JsonObject mapOf(const JsonObject& map, std::string_view key)
{
    const Json& v = fieldOf(map, key);
    if (v.is_null())
        return {};
    // Even an empty array is refused here, while null and an absent key read as an empty map.
    if (!v.is_object())
        throw BlueprintTradeMountTypeError(std::string("mount field \"") + std::string(key) + "\" is not an object");
    return v.get_object();
}

QString normalizeSymbol(const Json& v)
{
    // " btc-usdt " becomes "BTCUSDT". Only hyphens are dropped, so "BTC/USDT" keeps its slash.
    return textOf(v).trimmed().toUpper().remove(u'-');
}

BlueprintTradeMountStatus statusFromName(const Json& v)
{
    const QString name = lowerTrimmed(v);
    if (name == QLatin1String("running"))
        return BlueprintTradeMountStatus::running;
    if (name == QLatin1String("paused"))
        return BlueprintTradeMountStatus::paused;
    if (name == QLatin1String("error"))
        return BlueprintTradeMountStatus::error;
    // An unknown or missing status reads as stopped, so a damaged record does not come back as
    // running.
    return BlueprintTradeMountStatus::stopped;
}

BlueprintTradeMountRuntimeMode runtimeModeFromName(const Json& v)
{
    // Only the word "live" selects live mode; a missing or misspelt value falls to paper.
    return lowerTrimmed(v) == QLatin1String("live") ? BlueprintTradeMountRuntimeMode::live
                                                     : BlueprintTradeMountRuntimeMode::paper;
}

// The risk value under `key`, or under `legacy` when that one is absent or null.
const Json& riskValue(const JsonObject& risk, std::string_view key, std::string_view legacy = {})
{
    const Json& v = fieldOf(risk, key);
    // A value that is present but unusable, such as an empty text, still hides the legacy key;
    // only null or absence lets it through.
    if (!v.is_null() || legacy.empty())
        return v;
    return fieldOf(risk, legacy);
}

Json jsonText(const QString& s)
{
    return Json(s.toStdString());
}

} // namespace

QString blueprintTradeMountName(BlueprintTradeMountRuntimeMode mode)
{
    return mode == BlueprintTradeMountRuntimeMode::live ? QStringLiteral("live") : QStringLiteral("paper");
}

QString blueprintTradeMountName(BlueprintTradeMountStatus status)
{
    switch (status) {
    case BlueprintTradeMountStatus::running: return QStringLiteral("running");
    case BlueprintTradeMountStatus::paused: return QStringLiteral("paused");
    case BlueprintTradeMountStatus::error: return QStringLiteral("error");
    case BlueprintTradeMountStatus::stopped: break;
    }
    // Kept outside the switch so that every path returns a name, while the missing default label
    // lets compilers warn about a new enumerator without a case.
    return QStringLiteral("stopped");
}

QString blueprintTradeMountName(BlueprintTradeMountMarketType market)
{
    return market == BlueprintTradeMountMarketType::spot ? QStringLiteral("spot") : QStringLiteral("futures");
}

QString blueprintTradeMountName(BlueprintTradeMountOrderDirectionMode mode)
{
    return mode == BlueprintTradeMountOrderDirectionMode::reverse ? QStringLiteral("reverse") : QStringLiteral("normal");
}

BlueprintTradeMount::BlueprintTradeMount(Fields fields)
    : m_f(std::move(fields))
{
}

BlueprintTradeMount BlueprintTradeMount::fromJson(const JsonObject& map)
{
    Fields f;
    // This id and blueprintId are kept exactly as stored, since they are matched by plain equality
    // elsewhere; the account fields are trimmed.
    f.id = textOf(fieldOf(map, "id"));
    f.accountKey = textOf(fieldOf(map, "accountKey")).trimmed();
    f.accountName = textOf(fieldOf(map, "accountName")).trimmed();
    f.accountPlatform = textOf(fieldOf(map, "accountPlatform")).trimmed();
    f.blueprintId = textOf(fieldOf(map, "blueprintId"));
    f.blueprintName = textOf(fieldOf(map, "blueprintName"));
    f.blueprintVersion = BlueprintSemVer::normalize(fieldOf(map, "blueprintVersion"));
    f.blueprintHash = textOf(fieldOf(map, "blueprintHash"));
    f.symbol = normalizeSymbol(fieldOf(map, "symbol"));
    f.marketType = resolveBlueprintTradeMountMarketType(fieldOf(map, "marketType"));
    f.runtimeMode = runtimeModeFromName(fieldOf(map, "runtimeMode"));
    f.status = statusFromName(fieldOf(map, "status"));
    f.parameterValues = mapOf(map, "parameterValues");
    f.riskConfig = mapOf(map, "riskConfig");
    f.createdAtMs = toInt(fieldOf(map, "createdAtMs"));
    f.updatedAtMs = toInt(fieldOf(map, "updatedAtMs"));
    f.startedAtMs = optionalInt(fieldOf(map, "startedAtMs"));
    f.stoppedAtMs = optionalInt(fieldOf(map, "stoppedAtMs"));
    f.lastError = textOf(fieldOf(map, "lastError"));
    // An absent, null or empty scene leaves the pointer unset, so the three become alike and are
    // written back as an empty object.
    if (JsonObject scene = mapOf(map, "chartVisualScene"); !scene.empty())
        f.chartVisualScene = std::make_shared<const Json>(std::move(scene));
    return BlueprintTradeMount(std::move(f));
}

JsonObject BlueprintTradeMount::toJson() const
{
    // Equality compares two of these objects, so a field left out here would be lost on saving and
    // also ignored by operator==.
    JsonObject o;
    o["id"] = jsonText(m_f.id);
    o["accountKey"] = jsonText(m_f.accountKey);
    o["accountName"] = jsonText(m_f.accountName);
    o["accountPlatform"] = jsonText(m_f.accountPlatform);
    o["blueprintId"] = jsonText(m_f.blueprintId);
    o["blueprintName"] = jsonText(m_f.blueprintName);
    o["blueprintVersion"] = jsonText(m_f.blueprintVersion);
    o["blueprintHash"] = jsonText(m_f.blueprintHash);
    o["symbol"] = jsonText(m_f.symbol);
    o["marketType"] = jsonText(blueprintTradeMountName(m_f.marketType));
    o["runtimeMode"] = jsonText(blueprintTradeMountName(m_f.runtimeMode));
    o["status"] = jsonText(blueprintTradeMountName(m_f.status));
    o["parameterValues"] = m_f.parameterValues;
    o["riskConfig"] = m_f.riskConfig;
    o["createdAtMs"] = m_f.createdAtMs;
    o["updatedAtMs"] = m_f.updatedAtMs;
    // An unset time is written as null, which fromJson reads back as unset; a 0 would come back as
    // a time that was set.
    o["startedAtMs"] = m_f.startedAtMs ? Json(*m_f.startedAtMs) : Json();
    o["stoppedAtMs"] = m_f.stoppedAtMs ? Json(*m_f.stoppedAtMs) : Json();
    o["lastError"] = jsonText(m_f.lastError);
    o["chartVisualScene"] = chartVisualScene();
    return o;
}

const JsonObject& BlueprintTradeMount::chartVisualScene() const
{
    // Static because a reference is returned. The is_object() test matters for scenes given
    // through Fields or Changes, which can hold any JSON value; get_object() would throw on
    // another kind.
    static const JsonObject empty;
    return m_f.chartVisualScene && m_f.chartVisualScene->is_object() ? m_f.chartVisualScene->get_object() : empty;
}

BlueprintTradeMount BlueprintTradeMount::copyWith(Changes c) const&
{
    // The copy is a temporary, so this picks the && overload below; calling copyWith on a named
    // copy would select this overload again and recurse without end.
    return BlueprintTradeMount(*this).copyWith(std::move(c));
}

BlueprintTradeMount BlueprintTradeMount::copyWith(Changes c) &&
{
    // The source's fields are moved out, so its contents must not be relied on afterwards. Fields
    // that Changes does not offer, such as id, symbol, market type and runtime mode, pass through
    // untouched.
    Fields f = std::move(m_f);
    if (c.accountKey)
        f.accountKey = std::move(*c.accountKey);
    if (c.accountPlatform)
        f.accountPlatform = std::move(*c.accountPlatform);
    if (c.blueprintHash)
        f.blueprintHash = std::move(*c.blueprintHash);
    if (c.blueprintName)
        f.blueprintName = std::move(*c.blueprintName);
    if (c.blueprintVersion)
        f.blueprintVersion = std::move(*c.blueprintVersion);
    // The outer optional says whether to change the scene; a null pointer inside it clears the
    // scene.
    if (c.chartVisualScene)
        f.chartVisualScene = std::move(*c.chartVisualScene);
    if (c.lastError)
        f.lastError = std::move(*c.lastError);
    if (c.parameterValues)
        f.parameterValues = std::move(*c.parameterValues);
    if (c.riskConfig)
        f.riskConfig = std::move(*c.riskConfig);
    // An unset optional means "keep", so copyWith can replace a start or stop time but cannot
    // clear one.
    if (c.startedAtMs)
        f.startedAtMs = c.startedAtMs;
    if (c.status)
        f.status = *c.status;
    if (c.stoppedAtMs)
        f.stoppedAtMs = c.stoppedAtMs;
    // The update time is not stamped here; the caller passes it when the change should count as an
    // update.
    if (c.updatedAtMs)
        f.updatedAtMs = *c.updatedAtMs;
    return BlueprintTradeMount(std::move(f));
}

int BlueprintTradeMount::leverage() const
{
    const Json& v = riskValue(m_f.riskConfig, "leverage", "lever");
    std::optional<qint64> n;
    if (v.is_number()) {
        const double d = v.is_double() ? v.get_double() : double(JsonRead::asInt(v));
        // A stored 2.5 becomes 3. An infinity or NaN leaves n unset and ends at the default.
        if (std::isfinite(d))
            n = qint64(std::round(d));  // halves away from zero
    } else if (!v.is_null()) {
        bool ok = false;
        // Text must be a whole integer: "20" gives 20, while "2.5" leaves n unset.
        const qint64 parsed = textOf(v).trimmed().toLongLong(&ok);
        if (ok)
            n = parsed;
    }
    // The default is applied before the limits: a missing value gives 10, 0 gives 1 and 200 gives
    // 125. An out-of-range number is therefore pulled to the nearest limit and not replaced by 10.
    return int(std::clamp<qint64>(n.value_or(10), 1, 125));
}

double BlueprintTradeMount::maxOrderValue() const
{
    const Json& v = riskValue(m_f.riskConfig, "maxOrderValue");
    if (v.is_number())
        return JsonRead::asNum(v);
    if (v.is_null())
        return 0;
    bool ok = false;
    const double d = textOf(v).trimmed().toDouble(&ok);
    return ok && std::isfinite(d) ? d : 0;
}

int BlueprintTradeMount::maxDailyOrders() const
{
    const Json& v = riskValue(m_f.riskConfig, "maxDailyOrders");
    // Tested before is_number(), which is true for doubles as well. 7.9 gives 7, but the text
    // "7.9" gives 0 because toInt() needs a whole integer.
    if (v.is_double()) {
        const double d = v.get_double();
        return std::isfinite(d) ? int(std::trunc(d)) : 0;
    }
    if (v.is_number())
        return int(JsonRead::asInt(v));
    if (v.is_null())
        return 0;
    bool ok = false;
    const int n = textOf(v).trimmed().toInt(&ok);
    return ok ? n : 0;
}

BlueprintTradeMountOrderDirectionMode BlueprintTradeMount::orderDirectionMode() const
{
    // "orderDirection" stands in only when "orderDirectionMode" is absent or null; "allowReverse"
    // is handed over in either case and weighed by the resolver.
    return resolveBlueprintTradeMountOrderDirectionMode(riskValue(m_f.riskConfig, "orderDirectionMode", "orderDirection"),
                                                        fieldOf(m_f.riskConfig, "allowReverse"));
}

bool BlueprintTradeMount::liveOrdersAllowed() const
{
    // Either condition is enough: a paper mount with a stored confirmation gives true as well, so
    // this result does not tell the runtime mode.
    return m_f.runtimeMode == BlueprintTradeMountRuntimeMode::live || liveConfirmationStored();
}

bool BlueprintTradeMount::liveConfirmationStored() const
{
    const Json& v = fieldOf(m_f.riskConfig, "liveConfirmed");
    // Strict on purpose of type: the text "true" and the number 1 do not count as a confirmation,
    // unlike "allowReverse", which also takes the text.
    return v.is_bool() && v.get_bool();
}

BlueprintTradeMountMarketType resolveBlueprintTradeMountMarketType(const Json& value)
{
    return lowerTrimmed(value) == QLatin1String("spot") ? BlueprintTradeMountMarketType::spot
                                                         : BlueprintTradeMountMarketType::futures;
}

QString normalizeBlueprintTradeMountMarketTypeName(const Json& value)
{
    // Going through the enum leaves two possible names, so "all" comes out as "futures" here,
    // while the scope function below keeps it as "all".
    return blueprintTradeMountName(resolveBlueprintTradeMountMarketType(value));
}

QString normalizeBlueprintTradeMountMarketScope(const Json& value)
{
    const QString s = lowerTrimmed(value);
    if (s == QLatin1String("spot"))
        return QStringLiteral("spot");
    if (s == QLatin1String("futures") || s == QLatin1String("future") || s == QLatin1String("contract"))
        return QStringLiteral("futures");
    return QStringLiteral("all");
}

QList<BlueprintTradeMountMarketType> blueprintTradeMountMarketOptionsForDocument(const BlueprintDocument& document)
{
    const JsonObject& meta = document.metadata();
    const Json& project = fieldOf(meta, "projectMarketScope");
    // A "projectMarketScope" with an unknown word already means "all", and "marketScope" is then
    // not consulted.
    const QString scope = normalizeBlueprintTradeMountMarketScope(project.is_null() ? fieldOf(meta, "marketScope") : project);
    if (scope == QLatin1String("spot"))
        return {BlueprintTradeMountMarketType::spot};
    if (scope == QLatin1String("futures"))
        return {BlueprintTradeMountMarketType::futures};
    // The list is never empty: an unknown or missing scope offers both markets, spot first.
    return {BlueprintTradeMountMarketType::spot, BlueprintTradeMountMarketType::futures};
}

bool blueprintSupportsTradeMountMarket(const BlueprintDocument& document, BlueprintTradeMountMarketType market)
{
    return blueprintTradeMountMarketOptionsForDocument(document).contains(market);
}

BlueprintTradeMountOrderDirectionMode resolveBlueprintTradeMountOrderDirectionMode(const Json& value,
                                                                                   const Json& legacyAllowReverse)
{
    const QString s = lowerTrimmed(value);
    if (s == QLatin1String("reverse") || s == QLatin1String("reversed") || s == QLatin1String("inverse")
        || s == QLatin1String("opposite"))
        return BlueprintTradeMountOrderDirectionMode::reverse;
    // Reached for every value that is not one of the reverse words, "normal" included, so "normal"
    // with a true flag gives reverse. The flag counts as a boolean or as the text "true"; a number
    // 1 does not.
    if ((legacyAllowReverse.is_bool() && legacyAllowReverse.get_bool())
        || (legacyAllowReverse.is_string() && lowerTrimmed(legacyAllowReverse) == QLatin1String("true")))
        return BlueprintTradeMountOrderDirectionMode::reverse;
    return BlueprintTradeMountOrderDirectionMode::normal;
}

} // namespace morvi
