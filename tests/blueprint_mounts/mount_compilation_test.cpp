/*
 * Checks the way from a stored mount to a runnable plan: the account, platform and interval it
 * binds to, the parameter values and metadata laid over the document, and the compiled result. The
 * binding tests run the resolvers on tables and small documents. The later tests write their
 * binding by hand, so a change in the resolving rules does not reach them. Projected parameters
 * feed both the mount's metadata and the nodes' own parameters, and the last test also sends each
 * compiled plan back through its runtime bundle.
 */
#include <gtest/gtest.h>

#include "blueprint_app/services/blueprint_mount_compilation.h"
#include "blueprint_core/models/runtime_bundle.h"
#include "blueprint_core/services/compiler.h"
#include "blueprint_core/services/templates.h"
#include "common/utils/account_key_utils.h"

using namespace morvi;

namespace {

// The mounts below point at such an account by a key made of platform, "id" and the id:
// Binance:id:2 is the account with id 2.
Json accountOf(const char* id, const char* platform)
{
    return JsonObject{{"id", id}, {"platform", platform}, {"name", id}};
}

// An empty key and platform stand for a mount that has no account chosen.
BlueprintTradeMount mountOf(const char* key, const char* platform, BlueprintTradeMountRuntimeMode mode)
{
    BlueprintTradeMount::Fields f;
    f.id = QStringLiteral("m1");
    f.accountKey = QString::fromLatin1(key);
    f.accountPlatform = QString::fromLatin1(platform);
    f.runtimeMode = mode;
    f.symbol = QStringLiteral("BTCUSDT");
    return BlueprintTradeMount(f);
}

// Nodes default to none, so a test about metadata alone passes just that, and whatever nodes come
// out later must have come from elsewhere.
BlueprintDocument docWith(JsonObject metadata, BlueprintNodeList nodes = {})
{
    return BlueprintDocument(QStringLiteral("bp"), QStringLiteral("bp"), QStringLiteral("0.1.0"), 0, std::move(nodes), {},
                             std::move(metadata));
}

} // namespace

TEST(MountBinding, AccountsPlatformsAndModes)
{
    using Mode = BlueprintTradeMountRuntimeMode;
    const Json binance1 = accountOf("1", "Binance");
    const Json binance2 = accountOf("2", "Binance");
    const Json okx3 = accountOf("3", "okx");
    struct Case
    {
        const char* name;
        BlueprintTradeMount mount;
        std::optional<Json> current;
        std::optional<QString> key;  // none: no binding
        QString platform;
    };
    // Live has to agree with the logged-in account and paper does not. A mount on account 2 while
    // account 1 is logged in gets no binding in live, yet keeps Binance:id:2 in paper. With no
    // account at all, paper binds to the key "paper" with an empty platform and live gets nothing.
    // In the last row the platform comes out as the account spells it, okx, and not as the mount
    // does, OKX.
    const Case cases[] = {
        {"paper, no account anywhere", mountOf("", "", Mode::paper), std::nullopt, QStringLiteral("paper"), QString()},
        {"live, no account anywhere", mountOf("", "", Mode::live), std::nullopt, std::nullopt, QString()},
        {"live without key runs on the logged-in account", mountOf("", "", Mode::live), binance1,
         AccountKeyUtils::resolve(binance1), QStringLiteral("Binance")},
        {"live on another account than the logged-in one", mountOf("Binance:id:2", "Binance", Mode::live), binance1,
         std::nullopt, QString()},
        {"paper on another account keeps its own", mountOf("Binance:id:2", "Binance", Mode::paper), binance1,
         QStringLiteral("Binance:id:2"), QStringLiteral("Binance")},
        {"live whose stored platform is not its account's", mountOf("OKX:id:3", "Bybit", Mode::live), okx3, std::nullopt,
         QString()},
        {"okx and OKX are one platform", mountOf("okx:id:3", "OKX", Mode::live), okx3, QStringLiteral("okx:id:3"),
         QStringLiteral("okx")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The known accounts are the same in each case, so only the mount and the logged-in
        // account decide. The document names no interval, which is why the 15m given here is
        // expected back.
        const BlueprintMountAccounts accounts{c.current, {binance1, binance2, okx3}, QStringLiteral("15m")};
        const auto binding = resolveBlueprintMountRuntimeBinding(docWith({}), c.mount, accounts);
        // Both optionals must agree before either is read: past this line a binding that is
        // present means the case has a key to compare.
        ASSERT_EQ(binding.has_value(), c.key.has_value());
        if (!binding)
            continue;
        EXPECT_EQ(binding->accountKey, *c.key);
        EXPECT_EQ(binding->accountPlatform, c.platform);
        EXPECT_EQ(binding->interval, "15m");
    }
}

TEST(MountBinding, IntervalFromTheDocumentElseTheDefault)
{
    EXPECT_EQ(resolveBlueprintInterval(docWith(JsonObject{{"interval", " 5m "}}), "15m"), "5m");
    // An empty interval counts as absent, so the search goes on to the one inside execution before
    // it takes the default.
    EXPECT_EQ(resolveBlueprintInterval(docWith(JsonObject{{"interval", ""}, {"execution", JsonObject{{"interval", "1h"}}}}), "15m"),
              "1h");
    EXPECT_EQ(resolveBlueprintInterval(docWith({}), " 30m "), "30m");
    // With the default empty as well, 1m is the last resort.
    EXPECT_EQ(resolveBlueprintInterval(docWith({}), ""), "1m");
}

TEST(MountParameters, ProjectedWithTheMountsValuesAndAppliedToTheNodes)
{
    // Five entries go in and three come out: ema::period, rsi::length and macd::fast. The second
    // repeats the first one's node and key, and the fourth has an empty node id.
    const JsonObject metadata = parseJson(R"({"customParameters":[
        {"nodeId":"ema","paramKey":"period","value":21,"label":"Fast"},
        {"nodeId":"ema","paramKey":"period","value":99},
        {"mapping":{"nodeId":" rsi ","paramKey":"length"},"defaultValue":14},
        {"nodeId":"","paramKey":"x"},
        {"nodeId":null,"paramKey":null,"mapping":{"nodeId":"macd","paramKey":"fast"},"value":3}],
        "execution":{"interval":"1h","keep":true}})")->as_object();
    BlueprintTradeMount::Fields f;
    f.id = QStringLiteral("m1");
    f.symbol = QStringLiteral("ETHUSDT");
    f.marketType = BlueprintTradeMountMarketType::spot;
    // Values are keyed by node id and parameter key joined with "::", the same text the projection
    // gives an entry as its id.
    f.parameterValues = JsonObject{{"ema::period", 34}};
    f.riskConfig = JsonObject{{"leverage", 20}, {"orderDirectionMode", "reverse"}};
    const BlueprintTradeMount mount(f);

    const JsonArray projected = projectBlueprintParameterMapsWithMountValues(metadata, mount);
    ASSERT_EQ(projected.size(), 3u) << "the first entry of a node and key wins; empty ids are skipped";
    EXPECT_EQ(projected[2].at("id").as_string(), "macd::fast") << "a null id falls back to the mapping's";
    EXPECT_EQ(projected[0].at("id").as_string(), "ema::period");
    // The mount's 34 takes the place of the document's 21, in the value and in the default alike.
    EXPECT_EQ(projected[0].at("value").as_int64(), 34);
    EXPECT_EQ(projected[0].at("defaultValue").as_int64(), 34);
    EXPECT_EQ(projected[0].at("label").as_string(), "Fast");
    EXPECT_EQ(projected[1].at("nodeId").as_string(), "rsi") << "taken from the mapping";
    // Neither the entry nor the mount gives a value here, so the entry's default of 14 becomes its
    // value.
    EXPECT_EQ(projected[1].at("value").as_int64(), 14);
    // The trimmed id is written back into the mapping too, so both places name the same node.
    EXPECT_EQ(projected[1].at("mapping").at("nodeId").as_string(), "rsi");

    const BlueprintMountRuntimeBinding binding{QStringLiteral("paper"), QString(), QStringLiteral("1h"),
                                               BlueprintTradeMountMarketType::spot};
    const JsonObject meta = blueprintMetadataForMount(metadata, mount, projected, binding);
    // The mount's risk settings ask for 20; the spot market overrides them.
    EXPECT_EQ(meta.at("leverage").as_int64(), 1) << "spot runs at 1";
    EXPECT_EQ(meta.at("orderDirectionMode").as_string(), "reverse");
    EXPECT_EQ(meta.at("execution").at("mountId").as_string(), "m1");
    // The execution object is merged and not replaced: the document's own key stays beside the
    // mountId added to it.
    EXPECT_TRUE(meta.at("execution").at("keep").as_bool());
    EXPECT_EQ(meta.at("parameterSchema"), meta.at("customParameters"));

    // Only ema is named by a projected entry. The entries for rsi and macd find no node in this
    // document and are passed over without an error.
    const BlueprintDocument doc = docWith(metadata, {BlueprintNodeInstance(QStringLiteral("ema"), QStringLiteral("x"), {}, {},
                                                                           JsonObject{{"period", 9}, {"source", "close"}}),
                                                     BlueprintNodeInstance(QStringLiteral("other"), QStringLiteral("x"), {})});
    const BlueprintDocument applied = applyBlueprintParameterMapsToDocument(doc, projected);
    EXPECT_EQ(applied.nodes()[0].params().at("period").as_int64(), 34);
    // Parameters that no entry mentions keep their value, here next to a period that went from 9
    // to 34.
    EXPECT_EQ(applied.nodes()[0].params().at("source").as_string(), "close");
    EXPECT_TRUE(applied.nodes()[1].params().empty());
}

TEST(MountCompilation, EveryShippedTemplateCompilesForAMountWithItsContext)
{
    const BlueprintCompilerService compiler;
    // The ids come from the library itself, so a template added there is covered without a change
    // here.
    for (const QString& id : BlueprintTemplateLibrary::builtInIds()) {
        SCOPED_TRACE(id.toStdString());
        const std::optional<BlueprintDocument> doc = BlueprintTemplateLibrary::buildTemplate(id, 1'700'000'000'000);
        ASSERT_TRUE(doc);
        const BlueprintTradeMount mount = mountOf("", "", BlueprintTradeMountRuntimeMode::paper);
        const BlueprintMountRuntimeBinding binding{QStringLiteral("paper"), QString(), QStringLiteral("15m"),
                                                   BlueprintTradeMountMarketType::futures};
        // The blank document is compiled too, but its result is not looked at.
        const std::optional<CompiledBlueprint> compiled = compileBlueprintForMount(*doc, mount, binding, compiler);
        if (doc->nodes().empty())
            continue;  // the blank document has nothing to run
        ASSERT_TRUE(compiled);
        EXPECT_EQ(compiled->document.metadata().at("mountId").as_string(), "m1");
        EXPECT_EQ(compiled->document.metadata().at("execution").at("interval").as_string(), "15m");

        // The same blueprint carried as a runtime package (no source graph, node ids of its own) runs as a plan
        // of the same size.
        JsonObject withBundle = compiled->document.metadata();
        // The bundle travels in the metadata of a document that has no nodes, so the nodes counted
        // below can only have come out of the bundle.
        withBundle["runtimeBundle"] = BlueprintRuntimeBundle::fromCompiled(*compiled).toJson();
        const std::optional<CompiledBlueprint> rebuilt = compileBlueprintForMount(
            docWith(withBundle), mount, binding, compiler);
        ASSERT_TRUE(rebuilt);
        EXPECT_EQ(rebuilt->dataTopoOrder.size(), compiled->dataTopoOrder.size());
        EXPECT_EQ(rebuilt->document.nodes().size(), compiled->document.nodes().size());
        EXPECT_EQ(rebuilt->document.metadata().at("mountId").as_string(), "m1");
    }
}
