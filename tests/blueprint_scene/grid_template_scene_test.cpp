// The grid template's chart nodes over a fixed replay, compared with the stored scene.
#include <cmath>

#include <QFile>

#include "blueprint_core/services/templates.h"
#include "blueprint_scene/scene_test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

constexpr qint64 kQuarter = 15 * 60000;

// Bollinger bands of the last 20 closes (population deviation, two deviations wide): the one
// indicator the template reads, enough to drive its chart nodes.
class BandsOnly final : public BlueprintRuntimeIndicatorRegistry
{
public:
    std::optional<JsonObject> evaluateNode(const JsonObject& inputs, const QString&, const JsonObject& params,
                                           BlueprintRuntimeState&, const QString& schemaId) override
    {
        if (schemaId != u"indicator.bb")
            return std::nullopt;
        std::vector<double> closes;
        if (const Json* s = inputs.if_contains("series"); s && s->is_array())
            for (const Json& v : s->get_array())
                closes.push_back(v.to_number<double>());
        const std::size_t period = std::size_t(bpr::toInt(bpr::field(params, "period"), 20));
        const std::size_t n = std::min(period, closes.size());
        double mean = 0, var = 0;
        for (std::size_t i = closes.size() - n; i < closes.size(); ++i)
            mean += closes[i] / double(n);
        for (std::size_t i = closes.size() - n; i < closes.size(); ++i)
            var += (closes[i] - mean) * (closes[i] - mean) / double(n);
        const double sd = std::sqrt(var);
        return JsonObject{{"upper", mean + 2 * sd}, {"middle", mean}, {"lower", mean - 2 * sd}};
    }
};

// Quarter-hour bars swinging around 100 so that the grid buys low and sells high a few times.
BlueprintRuntimeState gridReplay(int bars = 96)
{
    JsonArray o, h, l, c, v, t;
    double prev = 100;
    for (int i = 0; i < bars; ++i) {
        const double close = std::round((100 + 6 * std::sin(i / 4.0) + 1.5 * std::sin(i * 1.7)) * 100) / 100;
        o.emplace_back(prev);
        h.emplace_back(std::max(prev, close) + 0.4);
        l.emplace_back(std::min(prev, close) - 0.4);
        c.emplace_back(close);
        v.emplace_back(10.0);
        t.emplace_back(kT0 + qint64(i) * kQuarter);
        prev = close;
    }
    BlueprintRuntimeState s;
    s.set("backtest.open.BTCUSDT", o);
    s.set("backtest.high.BTCUSDT", h);
    s.set("backtest.low.BTCUSDT", l);
    s.set("backtest.close.BTCUSDT", c);
    s.set("backtest.series.BTCUSDT", c);
    s.set("backtest.volume.BTCUSDT", v);
    s.set("backtest.time.BTCUSDT", t);
    s.set("backtest.interval", "15m");
    s.set("backtest.primarySymbol", "BTCUSDT");
    s.set("backtest.initialCapital", 10000.0);
    s.set("backtest.leverage", 1.0);
    s.set("backtest.enabled", true);
    return s;
}

} // namespace

TEST(GridTemplateScene, TheReplayDrawsTheStoredScene)
{
    const auto doc = BlueprintTemplateLibrary::buildTemplate("tpl_demo_grid_trading", kT0);
    ASSERT_TRUE(doc);
    const auto compiled = compileOrFail(*doc);
    BlueprintRuntimeService service({nullptr, nullptr, std::make_shared<BandsOnly>(), std::make_shared<BlueprintChartOutputs>()});
    BlueprintRuntimeState state = gridReplay();
    int fills = 0;
    for (int i = 0; i < 96; ++i) {
        state.set("backtest.index", std::int64_t(i));
        auto r = service.executeBacktestPass(compiled, false, std::move(state), kT0 + qint64(i) * kQuarter);
        for (const auto& intent : r.orderIntents)
            fills += intent.status.startsWith(u"FILLED") ? 1 : 0;
        state = std::move(r.nextRuntimeState);
    }
    ASSERT_GE(fills, 2) << "the fixture should buy and sell";

    const Json& scene = state.value(QString::fromLatin1(co::kSceneKey));
    ASSERT_TRUE(scene.is_object());
    // The layers the template's nodes write, in order of their first write.
    QStringList ids;
    for (const Json& l : scene.at("layers").get_array())
        ids << str(l, "id");
    EXPECT_EQ(ids, (QStringList{"plots", "box", "levels", "fill", "tables", "orderPlots"}));
    EXPECT_EQ(listOf(state, "plots", "n_grid_plot_upper", "points").size(), 96u);

    const std::string written = writeJson(scene, 1) + "\n";
    const QString path = QStringLiteral(MORVI_TEST_SOURCE_DIR "/blueprint_scene/fixtures/grid_template_scene.json");
    if (qEnvironmentVariableIsSet("MORVI_WRITE_GOLDEN")) {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(written.data(), qint64(written.size()));
        GTEST_SKIP() << "golden scene written";
    }
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray stored = in.readAll();
    EXPECT_TRUE(stored.toStdString() == written) << "the scene differs from " << path.toStdString()
                                                 << " (MORVI_WRITE_GOLDEN=1 rewrites it after a deliberate change)";
}

// The writers keep a directory of the scene they own (where each node stands, which nodes hold markers on a
// bar); a scene taken over from elsewhere is read in full instead. Both must draw the same scene: one run
// writes its scene in place bar after bar, the other hands every pass a scene parsed from text.
TEST(GridTemplateScene, ASceneKeptInPlaceDrawsWhatAFreshCopyDraws)
{
    const auto doc = BlueprintTemplateLibrary::buildTemplate("tpl_demo_grid_trading", kT0);
    ASSERT_TRUE(doc);
    const auto compiled = compileOrFail(*doc);
    constexpr int kBars = 400;
    const QString sceneKey = QString::fromLatin1(co::kSceneKey);
    auto run = [&](bool fresh, int& fills) {
        BlueprintRuntimeService service({nullptr, nullptr, std::make_shared<BandsOnly>(), std::make_shared<BlueprintChartOutputs>()});
        BlueprintRuntimeState state = gridReplay(kBars);
        for (int i = 0; i < kBars; ++i) {
            state.set("backtest.index", std::int64_t(i));
            if (const Json& scene = state.value(sceneKey); fresh && scene.is_object())
                state.set(sceneKey, *parseJson(writeJson(scene)));
            auto r = service.executeBacktestPass(compiled, false, std::move(state), kT0 + qint64(i) * kQuarter);
            for (const auto& intent : r.orderIntents)
                fills += intent.status.startsWith(u"FILLED") ? 1 : 0;
            state = std::move(r.nextRuntimeState);
        }
        return writeJson(state.value(sceneKey));
    };
    int inPlaceFills = 0, freshFills = 0;
    const std::string inPlace = run(false, inPlaceFills);
    const std::string fresh = run(true, freshFills);
    EXPECT_GE(inPlaceFills, 20) << "the replay should draw many order plots";
    EXPECT_EQ(inPlaceFills, freshFills);
    EXPECT_TRUE(inPlace == fresh) << "the scene kept in place differs from the one read afresh each bar";
}
