/*
 * Checks the blueprint node catalogue against a JSON fixture and against fixed rules for ids, keys
 * and counts. The texts of a schema list come from the current translation host, so the fixture
 * class sets a known language first and the tests compare with texts looked up in that same
 * language. Lists and schemas are shared pointers: equal pointers show that a cached build was
 * reused, different ones that a new build was made. The later tests cover nodes whose inputs and
 * parameters depend on the parameters stored with the placed node.
 */
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include <QFile>

#include "blueprint_core/services/node_catalog.h"
#include "common/i18n/translation.h"
#include "support/qstring_printer.h"

using namespace morvi;
using Cat = BlueprintNodeCatalog;

namespace {

// Runs each test in US English and puts the former locale back afterwards. The host outlives a
// single test, so a language left behind would change the texts and cache keys seen by the next
// one.
class CatalogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Translation::ensureRegistered();
        saved = TranslationHost::current().locale();
        TranslationHost::current().setLocale(AppLocale{"en", "US"});
    }
    void TearDown() override { TranslationHost::current().setLocale(saved); }
    // Optional because the host may have no locale set, and that state has to be restored as well.
    std::optional<AppLocale> saved;
};

// Uses EXPECT rather than ASSERT because a fatal assertion needs a function returning void. On
// failure an empty array comes back, and the size comparison in the test then stops it.
JsonArray loadFixture()
{
    QFile f(QStringLiteral(MORVI_TEST_SOURCE_DIR "/blueprint_core/fixtures/node_catalog.json"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    auto v = parseJson(f.readAll());
    EXPECT_TRUE(v && v->is_array());
    return v && v->is_array() ? v->get_array() : JsonArray{};
}

QString str(const Json& obj, const char* key) { return JsonRead::str(obj, key); }

// {"key": k} is looked up, {"literal": t} is shown unchanged.
QString text(const Json& t)
{
    if (JsonRead::has(t, "literal"))
        return str(t, "literal");
    return lookUpText(str(t, "key"));
}

Json paramsOf(const char* json) { return *parseJson(json); }

// Builds a node as it would sit in a blueprint. The tests here vary the schema id and the
// parameters, so the other arguments stay fixed or empty.
BlueprintNodeInstance placed(const char* schemaId, const char* params)
{
    return BlueprintNodeInstance("n", schemaId, {}, {}, parseJson(params)->get_object());
}

// Keeps the order of the ports, so comparing the result checks their sequence too.
QStringList keysOf(const std::vector<BlueprintPortSchema>& ports)
{
    QStringList out;
    for (const auto& p : ports)
        out << p.key;
    return out;
}

QStringList keysOf(const std::vector<BlueprintParamSchema>& params)
{
    QStringList out;
    for (const auto& p : params)
        out << p.key;
    return out;
}

// A size mismatch leaves this helper, not the calling test, which goes on with its next checks.
// The size has to match first because the loop indexes both lists together.
void expectPorts(const std::vector<BlueprintPortSchema>& built, const Json& expected, const std::string& where)
{
    const JsonArray& e = expected.get_array();
    ASSERT_EQ(built.size(), e.size()) << where;
    for (std::size_t i = 0; i < e.size(); ++i) {
        const auto& b = built[i];
        const std::string at = where + "." + str(e[i], "key").toStdString();
        EXPECT_EQ(b.key, str(e[i], "key")) << at;
        EXPECT_EQ(b.label, text(e[i].at("label"))) << at;
        EXPECT_EQ(blueprintName(b.flowKind), str(e[i], "flow")) << at;
        EXPECT_EQ(blueprintName(b.valueType), str(e[i], "type")) << at;
        EXPECT_EQ(b.multi, e[i].at("multi").as_bool()) << at;
    }
}

// Same value and the same integer or floating kind.
void expectNumber(const Json& built, const Json& expected, const std::string& at)
{
    EXPECT_EQ(built.kind(), expected.kind()) << at << " " << writeJson(built) << " vs " << writeJson(expected);
    // Comparing the written JSON also works for values that are not numbers, such as a text or
    // null default.
    EXPECT_EQ(writeJson(built), writeJson(expected)) << at;
}

} // namespace

TEST_F(CatalogTest, BuiltListMatchesTheNodeTables)
{
    const JsonArray fixture = loadFixture();
    const auto list = Cat::instance().schemas();
    ASSERT_EQ(list->size(), fixture.size());

    // The fixture is grouped by category in panel order; the built list must give the same
    // sequence within each category.
    std::map<QString, std::vector<const BlueprintNodeSchema*>> built;
    // The pointers refer into the shared list, which stays alive for the whole test through the
    // local variable.
    for (const auto& s : *list)
        built[blueprintName(s.category)].push_back(&s);
    std::map<QString, std::size_t> seen;
    for (const Json& e : fixture) {
        const QString cat = str(e, "category");
        // Takes the next position within this category. Market nodes lie in two runs of the built
        // list, eight early and one after the indicators, yet the ninth market entry of the
        // fixture must meet that late one at position 8.
        const std::size_t i = seen[cat]++;
        ASSERT_LT(i, built[cat].size()) << cat.toStdString();
        const BlueprintNodeSchema& s = *built[cat][i];
        const std::string id = str(e, "id").toStdString();
        // Fatal because a shifted sequence would make each later comparison report a difference
        // that means nothing.
        ASSERT_EQ(s.id, str(e, "id")) << cat.toStdString() << " #" << i;
        EXPECT_EQ(s.name, text(e.at("name"))) << id;
        EXPECT_EQ(s.description, text(e.at("description"))) << id;
        EXPECT_EQ(s.version, 1) << id;
        EXPECT_EQ(s.isEventSource, e.at("isEventSource").as_bool()) << id;
        EXPECT_EQ(s.isRiskNode, e.at("isRiskNode").as_bool()) << id;
        expectPorts(s.inputs, e.at("inputs"), id + ".in");
        expectPorts(s.outputs, e.at("outputs"), id + ".out");
        const JsonArray& params = e.at("params").get_array();
        ASSERT_EQ(s.params.size(), params.size()) << id;
        for (std::size_t k = 0; k < params.size(); ++k) {
            const auto& b = s.params[k];
            const Json& x = params[k];
            const std::string at = id + ".param." + str(x, "key").toStdString();
            EXPECT_EQ(b.key, str(x, "key")) << at;
            EXPECT_EQ(b.label, text(x.at("label"))) << at;
            EXPECT_EQ(blueprintName(b.type), str(x, "type")) << at;
            EXPECT_EQ(b.description, text(x.at("description"))) << at;
            const Json& def = x.at("default");
            // Such a default is a text in the language of the build, so the expected value is
            // looked up as well instead of being stored in the fixture.
            if (JsonRead::has(def, "lookup"))
                EXPECT_EQ(writeJson(b.defaultValue), writeJson(Json(lookUpText(str(def, "lookup")).toStdString()))) << at;
            else
                expectNumber(b.defaultValue, def, at + ".default");
            expectNumber(b.min, x.at("min"), at + ".min");
            expectNumber(b.max, x.at("max"), at + ".max");
            QStringList options;
            for (const Json& o : x.at("options").get_array())
                options << JsonRead::asStr(o);
            EXPECT_EQ(b.options, options) << at;
        }
    }
}

TEST_F(CatalogTest, CountsByCategoryAndRunOrder)
{
    const auto list = Cat::instance().schemas();
    std::map<BlueprintNodeCategory, int> counts;
    for (const auto& s : *list)
        ++counts[s.category];
    using C = BlueprintNodeCategory;
    // The counts add up to 136, the list size that the thread test expects.
    const std::map<C, int> expected = {{C::event, 10}, {C::market, 9}, {C::chart, 16}, {C::indicator, 35},
                                       {C::logic, 12}, {C::signal, 8}, {C::state, 11}, {C::risk, 8},
                                       {C::function, 6}, {C::order, 7}, {C::tool, 14}};
    EXPECT_EQ(counts, expected);

    // The 15 runs of the list: category, length and first id of each.
    const std::vector<std::tuple<C, int, const char*>> runs = {
        {C::event, 10, "event.on_start"}, {C::market, 8, "market.symbol_selector"}, {C::chart, 16, "chart.color"},
        {C::indicator, 27, "indicator.sma"}, {C::market, 1, "indicator.volume"}, {C::indicator, 8, "indicator.keltner"},
        {C::logic, 4, "logic.compare"}, {C::signal, 8, "logic.cross_over"}, {C::state, 1, "strategy.trend_state"},
        {C::logic, 8, "logic.edge_trigger"}, {C::risk, 8, "risk.max_order_rate"}, {C::function, 6, "strategy.entry"},
        {C::order, 7, "strategy.entry_block"}, {C::state, 10, "state.var_set"}, {C::tool, 14, "math.expression"}};
    // Runs through the whole list across the runs. The first four cover 10 + 8 + 16 + 27 = 61
    // nodes, so the fifth, the lone market node, starts at index 61.
    std::size_t at = 0;
    for (const auto& [cat, n, first] : runs) {
        ASSERT_LT(at, list->size());
        EXPECT_EQ((*list)[at].id, first);
        for (int i = 0; i < n; ++i, ++at)
            EXPECT_EQ((*list)[at].category, cat) << (*list)[at].id.toStdString();
    }
    // Together with the checks above this shows that no node is left over after the last run.
    EXPECT_EQ(at, list->size());
    EXPECT_EQ(list->back().id, "tool.round");

    // The flag is counted apart from the category. Its total equals the eight nodes of the risk
    // category.
    int risk = 0;
    for (const auto& s : *list)
        risk += s.isRiskNode ? 1 : 0;
    EXPECT_EQ(risk, 8);
}

TEST_F(CatalogTest, LocaleCacheAndRebuild)
{
    auto& host = TranslationHost::current();
    // A catalogue of its own rather than the thread's instance, which an earlier test may already
    // have filled. The key is empty until the first list is built.
    BlueprintNodeCatalog catalog;
    EXPECT_EQ(catalog.localeCacheKey(), "");
    const auto first = catalog.schemas();
    EXPECT_EQ(catalog.localeCacheKey(), "en-us|price-action-structure-hh-hl-lh-ll-v1");
    // Compares pointers, so an equal list built anew would fail.
    EXPECT_EQ(catalog.schemas(), first);
    host.setLocale(AppLocale{"EN", "Us"});
    EXPECT_EQ(catalog.schemas(), first);  // case only: same key, no rebuild
    host.setLocale(AppLocale{"en", ""});
    // An empty country still leaves its dash in the key. The key is worked out from the current
    // locale, without asking this catalogue.
    EXPECT_EQ(Cat::resolveLocaleCacheKey(), "en-|price-action-structure-hh-hl-lh-ll-v1");

    host.setLocale(AppLocale{"en", "US"});
    // Copied as text, so it can still be compared after the language has changed.
    const QString english = catalog.schemaById("chart.plots")->params[4].label;
    host.setLocale(AppLocale{"zh", "CN"});
    const auto plots = catalog.schemaById("chart.plots");
    EXPECT_EQ(catalog.localeCacheKey(), "zh-cn|price-action-structure-hh-hl-lh-ll-v1");
    EXPECT_NE(catalog.schemas(), first);
    EXPECT_NE(plots->params[4].label, english);
    // Ten event and eight market nodes come first, so index 21 is the fourth chart node.
    EXPECT_EQ((*first)[21].id, "chart.plots");
    EXPECT_EQ((*first)[21].params[4].label, english);  // the old list keeps its texts
    // The table title default follows the language of the build.
    EXPECT_EQ(JsonRead::asStr(catalog.schemaById("chart.tables")->paramByKey("title")->defaultValue),
              lookUpText("node_chart_board_title_default"));

    // Ids are matched exactly: neither case nor surrounding blanks are evened out, and the port
    // keys below follow the same rule for case.
    EXPECT_EQ(catalog.schemaById("Chart.Plots"), nullptr);
    EXPECT_EQ(catalog.schemaById(" chart.plots"), nullptr);
    // An unknown id gives null even when it closely resembles that of a dynamic node.
    EXPECT_EQ(catalog.schemaForNode(placed("math.expressions", "{}")), nullptr);
    EXPECT_EQ(catalog.schemaById("chart.plots")->inputByKey("Color"), nullptr);
    EXPECT_NE(catalog.schemaById("chart.plots")->inputByKey("color"), nullptr);
}

TEST_F(CatalogTest, EachThreadHasItsOwnCatalogue)
{
    const auto mine = Cat::instance().schemas();
    std::shared_ptr<const Cat::SchemaList> theirs;
    QString theirLabel;
    // The worker writes both variables and the test reads them after join, so no lock is needed.
    // The shared pointer keeps the worker's list alive once the thread has ended.
    std::thread t([&] {
        theirs = Cat::instance().schemas();  // a worker's host has no tables: labels are keys
        theirLabel = theirs->front().description;
    });
    t.join();
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(theirs->size(), 136u);
    EXPECT_EQ(theirLabel, "node_event_on_start_desc");
}

TEST_F(CatalogTest, ExpressionKeyRules)
{
    EXPECT_EQ(Cat::expressionVariableKeyForIndex(0), "a");
    EXPECT_EQ(Cat::expressionVariableKeyForIndex(25), "z");
    // Letters cover the indexes 0 to 25. After that the key is "v" and the position counted from
    // one, so index 26 gives v27.
    EXPECT_EQ(Cat::expressionVariableKeyForIndex(26), "v27");
    // Reading a key back trims blanks, ignores case and accepts leading zeros: " V03 " is position
    // 3, index 2.
    EXPECT_EQ(Cat::expressionVariableIndexForKey(" V03 "), 2);
    // Reading an index does not apply the limit of 32 variables. That limit shows up when the keys
    // of a node are resolved, where v33 is dropped.
    EXPECT_EQ(Cat::expressionVariableIndexForKey("v100"), 99);
    EXPECT_EQ(Cat::expressionVariableIndexForKey("v0"), std::nullopt);
    // A number too large to hold gives no index instead of wrapping round to a wrong one.
    EXPECT_EQ(Cat::expressionVariableIndexForKey("v99999999999999999999"), std::nullopt);
    EXPECT_EQ(Cat::expressionVariableIndexForKey("1"), std::nullopt);

    struct Case
    {
        const char* schemaId;
        const char* params;
        QStringList keys;
    };
    // The default when no count is stored, for math.expression and bool.expression. The
    // tool.number_expr node starts with one variable.
    const QStringList eight = {"a", "b", "c", "d", "e", "f", "g", "h"};
    QStringList thirtyTwo = Cat::expressionVariableKeysForCount(32);
    const std::vector<Case> cases = {
        {"math.expression", "{}", eight},
        {"tool.number_expr", "{}", {"a"}},
        {"bool.expression", "{}", eight},
        {"math.expression", R"({"variableCount":null})", {"a"}},
        {"math.expression", R"({"variableCount":"x"})", {"a"}},
        {"math.expression", R"({"variableCount":0})", {"a"}},
        {"math.expression", R"({"variableCount":100})", thirtyTwo},
        {"math.expression", R"({"variableCount":2.9})", {"a", "b"}},
        {"math.expression", R"({"variableCount":" 5 "})", {"a", "b", "c", "d", "e"}},
        {"math.expression", R"({"variableCount":28})", Cat::expressionVariableKeysForCount(28)},
        {"math.expression", R"({"variableCount":8,"__variableKeys":"b, a, b"})", {"b", "a"}},
        {"math.expression", R"({"variableCount":3,"__variableKeys":"v1,x1"})", {"a", "b", "c"}},
        {"math.expression", R"({"__variableKeys":["c","V27","v27","v027","v33"]})", {"c", "v27"}},
        {"math.expression", R"({"__variableKeys":7})", eight},  // unusable keys: the default count fills in
    };
    // Usable stored keys win over the count and keep their order without repeats: "b, a, b" with a
    // count of 8 gives b and a. When none is usable, as with "v1,x1", the count fills in a, b, c.
    // A count is cut to a whole number, so 2.9 gives 2, and held between 1 and 32. A null or
    // unreadable one gives 1.
    for (const auto& c : cases) {
        const auto params = paramsOf(c.params).get_object();
        EXPECT_EQ(Cat::resolveDynamicExpressionVariableKeys(params, c.schemaId), c.keys) << c.params;
        // The count follows the resolved keys, not the stored number, so a node cannot report more
        // variables than it has inputs.
        EXPECT_EQ(Cat::resolveDynamicExpressionVariableCount(params, c.schemaId), c.keys.size()) << c.params;
    }
    EXPECT_EQ(Cat::expressionVariableKeysForCount(28).back(), "v28");

    EXPECT_EQ(Cat::expressionAliasParamKeyForInputKey(" B "), "aliasB");
    // Without a key the bare prefix is left, which is itself not accepted as an alias parameter
    // below.
    EXPECT_EQ(Cat::expressionAliasParamKeyForInputKey(""), "alias");
    EXPECT_EQ(Cat::expressionAliasParamKeyForInputKey("v27"), "aliasV27");
    // The prefix must match in case while the variable part need not. A position above 32, such as
    // V40, still counts as an alias key.
    for (const char* yes : {"aliasA", "aliasa", "aliasV40", " aliasB "})
        EXPECT_TRUE(Cat::isExpressionAliasParamKey(yes)) << yes;
    for (const char* no : {"alias", "aliasAB", "Aliasa", "aliasV0"})
        EXPECT_FALSE(Cat::isExpressionAliasParamKey(no)) << no;
    EXPECT_TRUE(Cat::isDynamicExpressionNode("tool.number_expr"));
    EXPECT_FALSE(Cat::isDynamicExpressionNode("logic.ternary"));
}

TEST_F(CatalogTest, ChartTableKeyRules)
{
    EXPECT_EQ(Cat::chartTableInputIndexForKey("Value3"), 2);
    EXPECT_EQ(Cat::chartTableInputIndexForKey("value03"), 2);
    // Table items stop at 12, and here the limit already applies when the index is read, unlike
    // the expression keys.
    EXPECT_EQ(Cat::chartTableInputIndexForKey("value13"), std::nullopt);
    EXPECT_EQ(Cat::chartTableInputIndexForKey("value0"), std::nullopt);
    // Outside the range the label key loses its number. Inside it the number is written without
    // leading zeros, so value03 gives label3.
    EXPECT_EQ(Cat::chartTableLabelParamKeyForInputKey("value13"), "label");
    EXPECT_EQ(Cat::chartTableLabelParamKeyForInputKey("value03"), "label3");
    EXPECT_TRUE(Cat::isChartTableLabelParamKey("Label12"));
    EXPECT_FALSE(Cat::isChartTableLabelParamKey("label13"));

    // Without an item count the highest numbered label decides: label5 and label2 give five items.
    // Otherwise stored keys come first and lose repeats after being evened out, so
    // "value03,Value3" is one item. An empty key list falls back to the count, and a count of 40
    // is held at 12.
    const std::vector<std::pair<const char*, QStringList>> cases = {
        {"{}", {"value1"}},
        {R"({"label5":"x","label2":"y"})", {"value1", "value2", "value3", "value4", "value5"}},
        {R"({"itemCount":3,"__tableItemKeys":"value2,value9"})", {"value2", "value9"}},
        {R"({"itemCount":3,"__tableItemKeys":"value03,Value3"})", {"value3"}},
        {R"({"itemCount":"x"})", {"value1"}},
        {R"({"itemCount":40})", Cat::chartTableItemKeysForCount(12)},
        {R"({"itemCount":2,"__tableItemKeys":[]})", {"value1", "value2"}},
    };
    for (const auto& [params, keys] : cases)
        EXPECT_EQ(Cat::resolveChartTableItemKeys(paramsOf(params).get_object()), keys) << params;
}

TEST_F(CatalogTest, SchemasOfPlacedDynamicNodes)
{
    auto& cat = Cat::instance();
    const auto expr = cat.schemaForNode(placed("math.expression", R"({"variableCount":3,"aliasA":"  Close ","aliasB":"  "})"));
    ASSERT_TRUE(expr);
    EXPECT_EQ(keysOf(expr->inputs), (QStringList{"a", "b", "c"}));
    // The alias is trimmed before it becomes the input's label. One that is blank after trimming
    // leaves the key as label.
    EXPECT_EQ(expr->inputs[0].label, "Close");
    EXPECT_EQ(expr->inputs[1].label, "b");
    EXPECT_EQ(keysOf(expr->params), (QStringList{"expression", "variableCount", "aliasA", "aliasB", "aliasC"}));
    const auto again = cat.schemaForNode(placed("math.expression", R"({"variableCount":3,"aliasA":"  Close ","aliasB":"  "})"));
    // The placed node gets a schema of its own. Changing the shared base would alter what other
    // nodes of this kind see.
    EXPECT_NE(expr.get(), cat.schemaById("math.expression").get());
    // Compares contents, not pointers, so the check holds whether or not the schema is reused.
    EXPECT_EQ(*expr, *again);
    EXPECT_EQ(expr->outputs, cat.schemaById("math.expression")->outputs);

    const auto wide = cat.schemaForNode(placed("bool.expression", R"({"variableCount":27})"));
    EXPECT_EQ(wide->params.back().key, "aliasV27");
    EXPECT_EQ(wide->params.back().label,
              lookUpTextWithParams("node_expr_alias_generic_label", {{"key", "v27"}}));
    // A language change gives the placed node's schema in the new language.
    TranslationHost::current().setLocale(AppLocale{"zh", "CN"});
    // Asked for again after the change, because the schema obtained earlier keeps its English
    // texts.
    const auto wideZh = cat.schemaForNode(placed("bool.expression", R"({"variableCount":27})"));
    EXPECT_EQ(wideZh->params.back().label,
              lookUpTextWithParams("node_expr_alias_generic_label", {{"key", "v27"}}));
    EXPECT_NE(wideZh->params.back().label, wide->params.back().label);
    TranslationHost::current().setLocale(AppLocale{"en", "US"});

    const auto table = cat.schemaForNode(placed("chart.tables", R"({"itemCount":3,"__tableItemKeys":"value2,value9"})"));
    // The item count is 3, but the two stored keys decide. The event input stays in front of them.
    EXPECT_EQ(keysOf(table->inputs), (QStringList{"eventIn", "value2", "value9"}));
    // The number in the label comes from the key, value9, and not from the position in the list.
    EXPECT_EQ(table->inputs[2].label, lookUpTextWithParams("node_chart_table_value_input_label", {{"index", "9"}}));
    const auto base = cat.schemaById("chart.tables");
    // The base parameters stay in place, and one label parameter per resolved item is appended
    // after them.
    QStringList expectedParams = keysOf(base->params);
    expectedParams << "label2" << "label9";
    EXPECT_EQ(keysOf(table->params), expectedParams);
    EXPECT_EQ(JsonRead::asStr(table->params.back().defaultValue),
              lookUpTextWithParams("node_chart_table_item_label_default", {{"index", "9"}}));

    const auto plain = cat.schemaForNode(placed("chart.plots", "{}"));
    // A node without dynamic parts gets the shared schema itself, with no copy made.
    EXPECT_EQ(plain, cat.schemaById("chart.plots"));
}

TEST_F(CatalogTest, AListReadBeforeAnyLanguageIsSetIsBuiltAgainWhenOneIs)
{
    // Before the language is applied at start-up, the texts are their keys while the cache key comes from the
    // system's locale: the system's own language set next gives the same cache key and must not keep them.
    auto& host = TranslationHost::current();
    host.setLocale(std::nullopt);
    BlueprintNodeCatalog catalog;
    const auto early = catalog.schemaById("event.on_start");
    ASSERT_NE(early, nullptr);
    // The system name has the form language_COUNTRY. A name with one part, such as "C", leaves the
    // country empty, because value() gives an empty string past the end.
    const QStringList system = QLocale::system().name().split(u'_');
    host.setLocale(AppLocale{system.value(0), system.value(1)});
    // The key is the same before and after, so it cannot tell the catalogue by itself that the
    // texts are out of date.
    EXPECT_EQ(Cat::resolveLocaleCacheKey(), catalog.localeCacheKey());
    const auto late = catalog.schemaById("event.on_start");
    EXPECT_EQ(late->description, lookUpText("node_event_on_start_desc"));
    // The lookup gives back the key when it finds no text, so the comparison above could pass with
    // untranslated text on both sides. This one rules that out.
    EXPECT_NE(late->description, "node_event_on_start_desc");
    EXPECT_EQ(catalog.schemaById("event.on_start"), late);  // built once for the language
}
