/*
 * Builds the list of node schemas with translated texts, one catalogue per thread, and answers
 * lookups by id through an index into that list. Lookups first pass through
 * ensureLocalizedSchemas, which replaces list, index and shared texts together and drops cached
 * dynamic schemas when the locale changes. For expression and chart table nodes, schemaForNode
 * then derives ports and params from the values stored in the node. The key, count and label
 * helpers turn those loosely typed values into bounded, canonical ones. Returned schemas are
 * shared pointers, so they outlive a rebuild.
 */
#include "blueprint_core/services/node_catalog.h"

#include <algorithm>
#include <cmath>

#include <boost/json/serialize.hpp>

#include <QLocale>
#include <QRegularExpression>

#include "blueprint_core/models/json_text.h"
#include "blueprint_core/services/node_catalog_tables.h"
#include "common/i18n/translation.h"

namespace morvi {

namespace {

const QString kVariableCount = QStringLiteral("variableCount");
const QString kVariableKeys = QStringLiteral("__variableKeys");

// Digits that overflow 64 bits give no value, so such a key is treated as not matching rather than
// wrapped.
std::optional<qint64> parseDigits(const QString& digits)
{
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// A count from a stored value: integers as they are, other numbers truncated, texts parsed.
std::optional<qint64> storedCount(const Json& value)
{
    if (value.is_int64())
        return value.get_int64();
    // Values above the signed range are capped at its maximum; callers clamp the count much lower
    // anyway.
    if (value.is_uint64())
        return value.get_uint64() > std::uint64_t(INT64_MAX) ? INT64_MAX : qint64(value.get_uint64());
    if (value.is_double()) {
        const double d = value.get_double();
        if (!std::isfinite(d))
            return std::nullopt;
        // The limit lies just inside the 64-bit range of about 9.223e18, since converting a double
        // outside that range to an integer is undefined.
        if (d >= 9.2e18)
            return INT64_MAX;
        if (d <= -9.2e18)
            return INT64_MIN;
        return qint64(std::trunc(d));
    }
    // Text has to be a whole integer apart from outer spaces: " 7 " gives 7, while "3.5" gives
    // nothing.
    if (value.is_string()) {
        bool ok = false;
        const qint64 n = fromJsonString(value.get_string()).trimmed().toLongLong(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}

// Accepts the key list as a JSON array or as comma-separated text and returns the raw items;
// trimming, validation and removal of duplicates are left to the callers.
QStringList storedKeyItems(const Json& stored, bool* any)
{
    QStringList items;
    *any = true;
    if (const JsonArray* a = stored.if_array()) {
        // A null entry becomes the word null, which is no valid key, so the callers' checks drop
        // it.
        for (const Json& v : *a)
            items.push_back(v.is_null() ? QStringLiteral("null") : blueprintTextForm(v));
    } else if (stored.is_string()) {
        items = fromJsonString(stored.get_string()).split(u',');
    } else {
        *any = false;
    }
    return items;
}

// Looks the text up at the time of the call, so a schema keeps the language it was built in until
// it is built again.
QString tr(const char* key) { return lookUpText(QString::fromLatin1(key)); }

QString trIndex(const char* key, int index)
{
    return lookUpTextWithParams(QString::fromLatin1(key), {{QStringLiteral("index"), QString::number(index)}});
}

// The number after `prefix` when `key` is the prefix followed by ASCII digits only ("^prefix([0-9]+)$").
std::optional<qint64> numberAfter(const QString& key, QLatin1String prefix)
{
    if (!key.startsWith(prefix) || key.size() == prefix.size())
        return std::nullopt;
    // Checked by hand because number parsing would also take a sign, and "v+3" must not pass as a
    // key.
    for (qsizetype i = prefix.size(); i < key.size(); ++i)
        if (key[i] < u'0' || key[i] > u'9')
            return std::nullopt;
    return parseDigits(key.mid(prefix.size()));
}

// Accepts label1 to label12, ignoring case and outer spaces.
std::optional<qint64> labelNumber(const QString& key)
{
    const auto n = numberAfter(key.trimmed().toLower(), QLatin1String("label"));
    if (!n || *n < 1 || *n > 12)
        return std::nullopt;
    return n;
}

// Uses the highest label number and not how many labels there are, so label1 and label4 give 4
// items. Without labels the 0 is raised to 1.
int inferChartTableItemCountFromParams(const JsonObject& params)
{
    qint64 best = 0;
    for (const auto& kv : params)
        if (const auto n = labelNumber(QString::fromUtf8(kv.key().data(), qsizetype(kv.key().size()))))
            best = std::max(best, *n);
    return BlueprintNodeCatalog::resolveChartTableItemCount(Json(best));
}

// Copies the base schema and rebuilds its inputs and params from the node's variable keys. The
// texts come in ready made, so only keys without a label of their own need a lookup here.
template <typename Texts>
BlueprintNodeSchema resolveDynamicExpressionSchema(const BlueprintNodeSchema& base, const BlueprintNodeInstance& node,
                                                   const Texts& texts)
{
    BlueprintNodeSchema s = base;
    const QStringList keys = BlueprintNodeCatalog::resolveDynamicExpressionVariableKeys(node.params(), node.schemaId());
    s.inputs = BlueprintNodeCatalog::expressionInputPorts(keys, node.params());
    // The base params are dropped; just the expression param is taken over from the base, followed
    // by the count and one alias per key.
    s.params.clear();
    s.params.reserve(std::size_t(keys.size()) + 2);
    if (const auto* expression = base.paramByKey(QStringLiteral("expression")))
        s.params.push_back(*expression);
    s.params.push_back(texts.variableCount);
    for (const QString& key : keys) {
        BlueprintParamSchema p;
        p.key = BlueprintNodeCatalog::expressionAliasParamKeyForInputKey(key);
        // The range check also guards the array index: c gives 2 and h gives 7, while i and later
        // keys use the generic label with the key inserted.
        if (key.size() == 1 && key[0] >= u'a' && key[0] <= u'h')
            p.label = texts.aliasLetterLabels[key[0].unicode() - u'a'];
        else
            p.label = lookUpTextWithParams(QStringLiteral("node_expr_alias_generic_label"), {{QStringLiteral("key"), key}});
        p.type = BlueprintParamType::text;
        p.defaultValue = "";
        p.description = texts.aliasDescription;
        s.params.push_back(std::move(p));
    }
    return s;
}

// Unlike the expression variant, this keeps the base params and appends one label param per item.
// The inputs are replaced by the event port and the item ports.
BlueprintNodeSchema resolveChartTableSchema(const BlueprintNodeSchema& base, const BlueprintNodeInstance& node)
{
    BlueprintNodeSchema s = base;
    const QStringList keys = BlueprintNodeCatalog::resolveChartTableItemKeys(node.params());
    std::vector<BlueprintPortSchema> items;
    for (const QString& key : keys) {
        const int n = BlueprintNodeCatalog::chartTableInputIndexForKey(key).value_or(0) + 1;
        items.push_back({key, trIndex("node_chart_table_value_input_label", n), BlueprintFlowKind::data,
                         BlueprintValueType::any, false});
    }
    s.inputs = BlueprintNodeCatalog::chartEventInputs(std::move(items));
    for (const QString& key : keys) {
        // The index starts at zero and the displayed number at one: value3 has index 2, gets n = 3
        // and pairs with label3.
        const int n = BlueprintNodeCatalog::chartTableInputIndexForKey(key).value_or(0) + 1;
        BlueprintParamSchema p;
        p.key = BlueprintNodeCatalog::chartTableLabelParamKeyForInputKey(key);
        p.label = trIndex("node_chart_table_label_param_label", n);
        p.type = BlueprintParamType::text;
        p.defaultValue = jsonText(trIndex("node_chart_table_item_label_default", n));
        p.description = trIndex("node_chart_table_item_label_desc", n);
        s.params.push_back(std::move(p));
    }
    return s;
}

} // namespace

// ---- catalogue ----

BlueprintNodeCatalog& BlueprintNodeCatalog::instance()
{
    // Each thread fills its own catalogue, so the caches are used without locks. A language change
    // is picked up separately in each thread, at its next lookup.
    thread_local BlueprintNodeCatalog catalog;
    return catalog;
}

// Gives a key such as de-de followed by a bar and the revision tag. Lower case and trimming make
// differently written forms of one locale share a key.
QString BlueprintNodeCatalog::resolveLocaleCacheKey()
{
    QString language;
    QString country;
    if (const auto& locale = TranslationHost::current().locale()) {
        language = locale->languageCode;
        country = locale->countryCode;
    } else {
        // A system name without a country part leaves the country empty, as value() returns a
        // default for a missing index.
        const QStringList parts = QLocale::system().name().split(u'_');
        language = parts.value(0);
        country = parts.value(1);
    }
    return language.trimmed().toLower() + u'-' + country.trimmed().toLower() + u'|' + QLatin1String(kRevisionTag);
}

// After this returns, list, index and texts are all set and belong to the same build, which the
// lookups below rely on when they dereference them.
void BlueprintNodeCatalog::ensureLocalizedSchemas()
{
    // The same locale as at the last build gives the same key: skip building it again.
    const auto& locale = TranslationHost::current().locale();
    if (locale && m_builtFor && *locale == *m_builtFor && m_list && !m_list->empty())
        return;
    const QString key = resolveLocaleCacheKey();
    // A list built before any language was set holds its texts' keys, whatever the system's locale that
    // gave its cache key: the first language set builds it again.
    const bool builtWithoutLanguage = m_list && !m_builtFor;
    // The key alone is not enough: a list built with no language on a de_DE system has the same
    // key as one for the language de_DE, but still needs a rebuild.
    if (m_list && !m_list->empty() && key == m_localeCacheKey && !(builtWithoutLanguage && locale)) {
        // Recording the locale lets the next call leave at the first comparison without building a
        // key.
        if (locale)
            m_builtFor = locale;
        return;
    }
    m_builtFor = locale;
    m_localeCacheKey = key;
    // Cached dynamic schemas contain translated labels, so they must go together with the old
    // list.
    m_dynamic.clear();
    auto texts = std::make_shared<DynamicTexts>();
    texts->variableCount = expressionVariableCountParam();
    texts->aliasDescription = tr("node_expr_alias_desc");
    for (int i = 0; i < 8; ++i)
        texts->aliasLetterLabels[i] = lookUpText(QStringLiteral("node_expr_alias_%1_label").arg(QChar(u'a' + i)));
    m_texts = std::move(texts);
    auto list = std::make_shared<const SchemaList>(buildSchemas());
    auto index = std::make_shared<QHash<QString, int>>();
    index->reserve(qsizetype(list->size()));
    // Inserting backwards makes the first of two equal ids win, because insert replaces an
    // existing entry: with one id at 4 and 9, the index ends at 4.
    for (int i = int(list->size()) - 1; i >= 0; --i)
        index->insert((*list)[std::size_t(i)].id, i);
    // The old list is released here but not necessarily destroyed; schema pointers handed out
    // earlier still keep it alive.
    m_list = std::move(list);
    m_index = std::move(index);
}

std::shared_ptr<const BlueprintNodeCatalog::SchemaList> BlueprintNodeCatalog::schemas()
{
    ensureLocalizedSchemas();
    return m_list;
}

BlueprintNodeCatalog::SchemaPtr BlueprintNodeCatalog::schemaById(const QString& id)
{
    ensureLocalizedSchemas();
    const auto it = m_index->constFind(id);
    if (it == m_index->constEnd())
        return nullptr;
    // Points at one element while sharing ownership of the whole list, so the schema stays valid
    // after a rebuild replaces m_list.
    return SchemaPtr(m_list, &(*m_list)[std::size_t(*it)]);
}

// Gives null for an unknown schema id, the shared base schema for ordinary nodes, and a schema
// derived from the node's params for expression and chart table nodes.
BlueprintNodeCatalog::SchemaPtr BlueprintNodeCatalog::schemaForNode(const BlueprintNodeInstance& node)
{
    SchemaPtr base = schemaById(node.schemaId());
    if (!base)
        return nullptr;
    if (isDynamicExpressionNode(node.schemaId())) {
        // The schema follows from the variable count and keys and the alias params alone: their
        // stored values make the key, so a hit reads nothing else.
        std::string key = node.schemaId().toStdString();
        for (const auto& kv : node.params()) {
            const std::string_view k(kv.key().data(), kv.key().size());
            if (k != "variableCount" && k != "__variableKeys" && !k.starts_with("alias"))
                continue;
            // The two control bytes mark where a name and a value begin. Serialized JSON escapes
            // control characters, so a value can't contain either and blur the boundary.
            key += '\0';
            key += k;
            key += '\1';
            key += boost::json::serialize(kv.value());
        }
        if (const auto it = m_dynamic.find(key); it != m_dynamic.end())
            return it->second;
        auto schema = std::make_shared<const BlueprintNodeSchema>(resolveDynamicExpressionSchema(*base, node, *m_texts));
        // At 512 entries the whole cache is emptied, which bounds its memory when aliases keep
        // changing. Schemas already returned live on through their own pointers.
        if (m_dynamic.size() >= 512)
            m_dynamic.clear();
        m_dynamic.emplace(std::move(key), schema);
        return schema;
    }
    // Chart table schemas are built anew on each call and are not cached.
    if (isChartTablesNode(node.schemaId()))
        return std::make_shared<const BlueprintNodeSchema>(resolveChartTableSchema(*base, node));
    return base;
}

BlueprintNodeCatalog::SchemaList BlueprintNodeCatalog::buildSchemas()
{
    using namespace blueprint_tables;
    // The order of these calls is the order of the list, and with equal ids the earlier one is
    // what schemaById finds. The reserved size is a hint and not a limit.
    SchemaList out;
    out.reserve(136);
    appendEventTypes(out);
    appendMarketTypes(out);
    appendChartTypes(out);
    appendIndicatorTypesFirst(out);
    appendVolumeType(out);
    appendIndicatorTypesSecond(out);
    appendLogicTypesFirst(out);
    appendSignalTypes(out);
    appendTrendStateType(out);
    appendLogicTypesSecond(out);
    appendRiskTypes(out);
    appendFunctionTypes(out);
    appendOrderTypes(out);
    appendStateTypes(out);
    appendToolTypes(out);
    return out;
}

// ---- expression variables ----

QString BlueprintNodeCatalog::expressionVariableKeyForIndex(qint64 index)
{
    // Index 0 is a, 25 is z, and 26 continues as v27, so the number after v is the position
    // counted from one.
    if (index >= 0 && index <= 25)
        return QString(QChar(char16_t(u'a' + index)));
    return u'v' + QString::number(index + 1);
}

// Reverses expressionVariableKeyForIndex but is more lenient: c and v3 both give 2. Callers that
// need one spelling per variable must convert the index back and compare.
std::optional<qint64> BlueprintNodeCatalog::expressionVariableIndexForKey(const QString& key)
{
    const QString k = key.trimmed().toLower();
    // Single letters are handled first, so a lone v is the variable at index 21 and not a prefix
    // without a number.
    if (k.size() == 1 && k[0] >= u'a' && k[0] <= u'z')
        return qint64(k[0].unicode() - u'a');
    const auto n = numberAfter(k, QLatin1String("v"));
    if (!n || *n <= 0)
        return std::nullopt;
    return *n - 1;
}

// Limits the count to 1 through 32: 0 becomes 1 and 100 becomes 32. The fallback applies when no
// number can be read, and it is clamped too.
int BlueprintNodeCatalog::resolveExpressionVariableCount(const Json& value, int fallback)
{
    const qint64 n = storedCount(value).value_or(fallback);
    return int(std::clamp<qint64>(n, 1, 32));
}

QStringList BlueprintNodeCatalog::expressionVariableKeysForCount(qint64 count)
{
    const qint64 n = std::clamp<qint64>(count, 1, 32);
    QStringList keys;
    for (qint64 i = 0; i < n; ++i)
        keys.push_back(expressionVariableKeyForIndex(i));
    return keys;
}

// Keeps the stored order of the keys. The count matters just when no stored item is valid, so the
// result is never empty.
QStringList BlueprintNodeCatalog::resolveExpressionVariableKeys(const Json& stored, qint64 count)
{
    bool any = false;
    const QStringList items = storedKeyItems(stored, &any);
    QStringList out;
    for (const QString& raw : items) {
        const QString item = raw.trimmed().toLower();
        const auto index = expressionVariableIndexForKey(item);
        // Drops unknown, too high, repeated and non-canonical keys: B, b, v3, c, v40 leaves b and
        // c, as v3 is another spelling of c and v40 has index 39. Keys name the input ports, so
        // each may appear once.
        if (!index || *index >= 32 || expressionVariableKeyForIndex(*index) != item || out.contains(item))
            continue;
        out.push_back(item);
        if (out.size() == 32)
            break;
    }
    return out.isEmpty() ? expressionVariableKeysForCount(count) : out;
}

int BlueprintNodeCatalog::defaultExpressionVariableCountForSchema(const QString& schemaId)
{
    return schemaId == u"tool.number_expr" ? 1 : 8;
}

QStringList BlueprintNodeCatalog::resolveDynamicExpressionVariableKeys(const JsonObject& params, const QString& schemaId)
{
    const Json* count = params.if_contains("variableCount");
    // A count that is present but unreadable becomes 1, while a missing count takes the schema's
    // default.
    const int n = count ? resolveExpressionVariableCount(*count, 1) : defaultExpressionVariableCountForSchema(schemaId);
    const Json* stored = params.if_contains("__variableKeys");
    if (!stored)
        return expressionVariableKeysForCount(n);
    return resolveExpressionVariableKeys(*stored, n);
}

// Counts the resolved keys and does not trust variableCount: three valid stored keys give 3 even
// when the stored count says 5.
int BlueprintNodeCatalog::resolveDynamicExpressionVariableCount(const JsonObject& params, const QString& schemaId)
{
    return int(resolveDynamicExpressionVariableKeys(params, schemaId).size());
}

bool BlueprintNodeCatalog::isDynamicExpressionNode(const QString& schemaId)
{
    return schemaId == u"bool.expression" || schemaId == u"math.expression" || schemaId == u"tool.number_expr";
}

// The key a gives aliasA and v27 gives aliasV27. Both the param and the lookup of the stored alias
// use this name, so the spelling must stay the same for saved values to be found.
QString BlueprintNodeCatalog::expressionAliasParamKeyForInputKey(const QString& key)
{
    const QString k = key.trimmed().toLower();
    if (k.isEmpty())
        return QStringLiteral("alias");
    return QStringLiteral("alias") + k.left(1).toUpper() + k.mid(1);
}

bool BlueprintNodeCatalog::isExpressionAliasParamKey(const QString& key)
{
    const QString k = key.trimmed();
    if (!k.startsWith(QLatin1String("alias")) || k.size() <= 5)
        return false;
    // Skips the five letters of the prefix and tests the rest as a variable key. The limit of 32
    // is not applied here, so aliasV99 still counts as an alias param.
    return expressionVariableIndexForKey(k.mid(5, 1).toLower() + k.mid(6)).has_value();
}

// ---- chart table items ----

QString BlueprintNodeCatalog::chartTableInputKeyForIndex(qint64 index)
{
    return QStringLiteral("value") + QString::number(index + 1);
}

// The range is checked before the conversion to int: value12 gives 11, while value0 and value13
// give nothing.
std::optional<int> BlueprintNodeCatalog::chartTableInputIndexForKey(const QString& key)
{
    const auto n = numberAfter(key.trimmed().toLower(), QLatin1String("value"));
    if (!n || *n < 1 || *n > 12)
        return std::nullopt;
    return int(*n - 1);
}

// An unreadable count becomes 1, and readable ones are held between 1 and 12.
int BlueprintNodeCatalog::resolveChartTableItemCount(const Json& value)
{
    return int(std::clamp<qint64>(storedCount(value).value_or(1), 1, 12));
}

QStringList BlueprintNodeCatalog::chartTableItemKeysForCount(qint64 count)
{
    const qint64 n = std::clamp<qint64>(count, 1, 12);
    QStringList keys;
    for (qint64 i = 0; i < n; ++i)
        keys.push_back(chartTableInputKeyForIndex(i));
    return keys;
}

QStringList BlueprintNodeCatalog::resolveChartTableItemKeyList(const Json& stored, qint64 count)
{
    bool any = false;
    const QStringList items = storedKeyItems(stored, &any);
    QStringList out;
    for (const QString& raw : items) {
        const QString item = raw.trimmed().toLower();
        const auto index = chartTableInputIndexForKey(item);
        // Converting the index back rejects other spellings: value01 is read as index 0, but its
        // canonical key is value1.
        if (!index || *index > 11 || chartTableInputKeyForIndex(*index) != item || out.contains(item))
            continue;
        out.push_back(item);
        if (out.size() == 12)
            break;
    }
    return out.isEmpty() ? chartTableItemKeysForCount(count) : out;
}

QStringList BlueprintNodeCatalog::resolveChartTableItemKeys(const JsonObject& params)
{
    const Json* count = params.if_contains("itemCount");
    // Without a stored count, the numbered label params show how many items the table has.
    const int n = count ? resolveChartTableItemCount(*count) : inferChartTableItemCountFromParams(params);
    const Json* stored = params.if_contains("__tableItemKeys");
    // A stored key list takes precedence over the count, which then serves as the fallback for a
    // list without valid keys.
    if (!stored)
        return chartTableItemKeysForCount(n);
    return resolveChartTableItemKeyList(*stored, n);
}

bool BlueprintNodeCatalog::isChartTableLabelParamKey(const QString& key)
{
    return labelNumber(key).has_value();
}

// Carries the number over, so value3 gives label3. An unknown key gives a bare label, which
// isChartTableLabelParamKey does not accept.
QString BlueprintNodeCatalog::chartTableLabelParamKeyForInputKey(const QString& key)
{
    const auto index = chartTableInputIndexForKey(key);
    if (!index)
        return QStringLiteral("label");
    return QStringLiteral("label") + QString::number(*index + 1);
}

bool BlueprintNodeCatalog::isChartTablesNode(const QString& schemaId)
{
    return schemaId == u"chart.tables";
}

// ---- shared builders ----

std::vector<BlueprintPortSchema> BlueprintNodeCatalog::expressionInputPorts(const QStringList& keys,
                                                                           const JsonObject& params)
{
    std::vector<BlueprintPortSchema> ports;
    ports.reserve(std::size_t(keys.size()));
    for (const QString& key : keys) {
        const QByteArray alias = expressionAliasParamKeyForInputKey(key).toUtf8();
        // The view points into alias, so the byte array has to stay alive until the lookup is
        // done.
        const Json* stored = params.if_contains(std::string_view(alias.constData(), std::size_t(alias.size())));
        const QString label = stored ? blueprintTrimmedText(*stored) : QString();
        // The alias changes just the label, and a blank one falls back to the key. The port key
        // stays the same, so renaming a variable does not affect connections that refer to it.
        ports.push_back({key, label.isEmpty() ? key : label, BlueprintFlowKind::data, BlueprintValueType::any, false});
    }
    return ports;
}

// Produces the same alias params as the per-node expression schema, but looks the texts up on each
// call. A change to key, type, default or label rule belongs in both places.
std::vector<BlueprintParamSchema> BlueprintNodeCatalog::expressionAliasParams(const QStringList& keys)
{
    static const char* const letterKeys[] = {"node_expr_alias_a_label", "node_expr_alias_b_label",
                                             "node_expr_alias_c_label", "node_expr_alias_d_label",
                                             "node_expr_alias_e_label", "node_expr_alias_f_label",
                                             "node_expr_alias_g_label", "node_expr_alias_h_label"};
    std::vector<BlueprintParamSchema> params;
    for (const QString& key : keys) {
        BlueprintParamSchema p;
        p.key = expressionAliasParamKeyForInputKey(key);
        if (key.size() == 1 && key[0] >= u'a' && key[0] <= u'h')
            p.label = tr(letterKeys[key[0].unicode() - u'a']);
        else
            p.label = lookUpTextWithParams(QStringLiteral("node_expr_alias_generic_label"), {{QStringLiteral("key"), key}});
        p.type = BlueprintParamType::text;
        p.defaultValue = "";
        p.description = tr("node_expr_alias_desc");
        params.push_back(std::move(p));
    }
    return params;
}

BlueprintParamSchema BlueprintNodeCatalog::expressionVariableCountParam()
{
    BlueprintParamSchema p;
    p.key = QStringLiteral("variableCount");
    p.label = tr("node_expr_variable_count_label");
    p.type = BlueprintParamType::integer;
    p.defaultValue = 1;
    // These limits match the clamp in resolveExpressionVariableCount; if they differ, a value
    // allowed here would be changed when it is read.
    p.min = 1;
    p.max = 32;
    p.description = tr("node_expr_variable_count_desc");
    return p;
}

BlueprintPortSchema BlueprintNodeCatalog::orderPlotInputPort()
{
    return {QStringLiteral("plot"), tr("node_plot_ref_label"), BlueprintFlowKind::data, BlueprintValueType::chartPlotRef,
            true};
}

// Puts the event port first and the data ports after it in the given order. The list is taken by
// value, so its ports can be moved out.
std::vector<BlueprintPortSchema> BlueprintNodeCatalog::chartEventInputs(std::vector<BlueprintPortSchema> dataInputs)
{
    std::vector<BlueprintPortSchema> ports;
    ports.reserve(dataInputs.size() + 1);
    ports.push_back({QStringLiteral("eventIn"), tr("node_event_input_label"), BlueprintFlowKind::event,
                     BlueprintValueType::voidType, false});
    for (auto& p : dataInputs)
        ports.push_back(std::move(p));
    return ports;
}

// Puts the shared display params before the node's own ones. Pane and layer are optional, so the
// extra four reserved places cover the largest case of pane, visible, zIndex and layer.
std::vector<BlueprintParamSchema> BlueprintNodeCatalog::chartVisualParams(int defaultZIndex,
                                                                         std::vector<BlueprintParamSchema> own,
                                                                         const VisualOptions& o)
{
    std::vector<BlueprintParamSchema> params;
    params.reserve(own.size() + 4);
    if (o.includePane)
        params.push_back({QStringLiteral("pane"), tr("node_pane_label"), BlueprintParamType::select,
                          jsonText(o.defaultPane), tr("node_chart_pane_desc"), nullptr, nullptr,
                          {"main", "chart", "volume", "indicator:0", "indicator:1"}});
    params.push_back({QStringLiteral("visible"), tr("node_display_label"), BlueprintParamType::boolType, true,
                      tr("node_chart_display_desc"), nullptr, nullptr, {}});
    params.push_back({QStringLiteral("zIndex"), tr("node_z_index_label"), BlueprintParamType::integer, defaultZIndex,
                      tr("node_chart_z_index_desc"), -200, 200, {}});
    if (o.includeLayer)
        params.push_back({QStringLiteral("layer"), tr("node_render_layer_label"), BlueprintParamType::select,
                          jsonText(o.defaultLayer), tr("node_chart_render_layer_desc"), nullptr, nullptr,
                          {"background", "underlay", "overlay", "annotation"}});
    for (auto& p : own)
        params.push_back(std::move(p));
    return params;
}

const QStringList& BlueprintNodeCatalog::markerIconNames()
{
    // Built on first use and then shared by all callers, so the returned reference stays valid
    // while the program runs.
    static const QStringList names = {
        "close_sharp", "add_sharp", "flag_sharp", "arrow_drop_down_sharp", "arrow_drop_up_sharp",
        "arrow_left_sharp", "arrow_right_sharp", "circle_sharp", "square_sharp", "favorite_sharp",
        "grade_sharp", "thumb_up_off_alt_sharp", "label_sharp", "alarm_sharp", "south_sharp",
        "north_sharp", "notifications_active_sharp", "sentiment_very_satisfied_sharp", "workspace_premium_sharp",
        "sentiment_dissatisfied_sharp", "chat_bubble_sharp", "place_sharp", "upload_sharp", "download_sharp",
        "vertical_align_bottom_sharp", "vertical_align_top_sharp"};
    return names;
}

} // namespace morvi
