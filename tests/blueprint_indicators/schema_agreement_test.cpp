/*
 * Checks each indicator evaluator in the registry table against the schema the node catalogue
 * holds for the same id. The schema supplies the expected output ports, the input ports to fill
 * and the parameter defaults and bounds. Each evaluator is then run on sparse, non-finite and
 * ordinary inputs, and its output keys are compared with the ports as sets, so a missing and a
 * surplus port both fail. Values are compared only between a run with the defaults spelled out and
 * a run without parameters.
 */
#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "blueprint_core/services/node_catalog.h"
#include "blueprint_indicators/indicator_test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

std::set<std::string> keysOf(const JsonObject& o)
{
    std::set<std::string> k;
    for (const auto& kv : o)
        k.insert(std::string(kv.key()));
    return k;
}

// Recurses into nested objects, so a port such as {"value": x} is checked too, but does not look
// inside arrays. An empty object passes.
bool allFinite(const JsonObject& o)
{
    for (const auto& kv : o) {
        const Json& v = kv.value();
        if (v.is_double() && !std::isfinite(v.get_double()))
            return false;
        if (v.is_object() && !allFinite(v.get_object()))
            return false;
    }
    return true;
}

} // namespace

// Every evaluator answers with exactly the output ports its node schema declares, reads its
// parameters with the schema's defaults, and gives finite neutral values on missing, empty and
// one-value inputs; non-finite values in a series never lose an output.
TEST(IndicatorSchemas, OutputsAndDefaultsAgreeWithTheCatalogue)
{
    BlueprintNodeCatalog& catalog = BlueprintNodeCatalog::instance();
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (const auto& [id, evaluator] : BlueprintIndicatorRegistry::evaluators()) {
        const std::string name = id.toStdString();
        const auto schema = catalog.schemaById(id);
        ASSERT_TRUE(schema) << name;
        std::set<std::string> ports;
        for (const auto& p : schema->outputs)
            ports.insert(p.key.toStdString());
        JsonObject defaults, lows, highs;
        // Every parameter goes into defaults, while one without a bound is left out of lows or
        // highs.
        for (const auto& p : schema->params) {
            defaults[p.key.toStdString()] = p.defaultValue;
            if (!p.min.is_null())
                lows[p.key.toStdString()] = p.min;
            if (!p.max.is_null())
                highs[p.key.toStdString()] = p.max;
        }
        // Puts the same value on every input port, so an indicator that reads high, low and close
        // gets lists of equal length.
        auto withPorts = [&](const Json& value) {
            JsonObject in;
            for (const auto& p : schema->inputs)
                in[p.key.toStdString()] = value;
            return in;
        };
        const std::vector<std::pair<const char*, JsonObject>> feeds{
            {"nothing connected", {}},
            {"empty series", withPorts(JsonArray{})},
            {"one value", withPorts(JsonArray{5.0})},
            {"two values", withPorts(JsonArray{5.0, 6.0})},
        };
        // Only the output keys are checked for this input, not whether the values are finite.
        const JsonObject odd = withPorts(JsonArray{1.0, nan, inf, 2.0, -inf, 3.0});
        const JsonObject wave = withPorts(JsonArray{3.0, 5.0, 4.0, 6.0, 8.0, 7.0, 5.0, 4.0, 6.0, 9.0});
        for (const auto& [what, inputs] : feeds) {
            const JsonObject out = evaluate(name.c_str(), inputs);
            EXPECT_EQ(keysOf(out), ports) << name << ", " << what;
            EXPECT_TRUE(allFinite(out)) << name << ", " << what << ": " << writeJson(out);
        }
        EXPECT_EQ(keysOf(evaluate(name.c_str(), odd)), ports) << name << ", non-finite values";
        // Parameters read with the schema's defaults give what no parameters give; bounds are taken.
        EXPECT_EQ(writeJson(evaluate(name.c_str(), wave, writeJson(defaults))), writeJson(evaluate(name.c_str(), wave)))
            << name;
        // All lowest bounds are applied together, then all highest ones, so periods far longer
        // than the ten values of wave are covered where the schema allows them.
        EXPECT_EQ(keysOf(evaluate(name.c_str(), wave, writeJson(lows))), ports) << name << ", lowest parameters";
        EXPECT_EQ(keysOf(evaluate(name.c_str(), wave, writeJson(highs))), ports) << name << ", highest parameters";
    }
}
