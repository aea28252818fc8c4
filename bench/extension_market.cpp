// The marketplace's two hot paths: a search over 500 extensions filtered and laid out, and the install of a 1 MB
// package (decode, checks, compile and write).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "blueprint_core/models/graph.h"
#include "blueprint_core/services/file_codec.h"
#include "common/i18n/translation.h"
#include "blueprint_app/marketplace/extension_service.h"
#include "global/service_registry.h"
#include "pages/extension/extension_controller.h"
#include "pages/extension/widgets/market_list_view.h"

using namespace morvi;

namespace {

std::vector<MarketExtension> extensions(int count)
{
    const char* markets[] = {"spot", "futures", "all"};
    std::vector<MarketExtension> out;
    for (int i = 0; i < count; ++i) {
        JsonObject m;
        m["pid"] = toStd(QStringLiteral("ext-%1").arg(i));
        m["title"] = toStd(QStringLiteral("Strategy %1 %2").arg(i).arg(i % 7 == 0 ? "grid" : "trend"));
        m["describe"] = toStd(QStringLiteral("A published strategy number %1 for the %2 market.").arg(i).arg(markets[i % 3]));
        m["market"] = markets[i % 3];
        m["mode"] = "blueprint";
        m["category_title"] = i % 2 ? "Trend / Breakout" : "Grid";
        m["download_count"] = 100000 - i * 37;
        m["score"] = 3 + (i % 5) * 0.4;
        m["version"] = "1.0.0";
        m["author_name"] = toStd(QStringLiteral("Author %1").arg(i % 13));
        out.push_back(MarketExtension::fromJson(m));
    }
    return out;
}

void BM_SearchKeystroke500(benchmark::State& state)
{
    Translation::ensureRegistered();
    auto controller = std::make_unique<ExtensionController>();
    controller->state.marketItems.assignAll(extensions(500));
    MarketListView list(MarketListView::Kind::market);
    list.resize(900, 700);
    QImage frame(900, 700, QImage::Format_ARGB32_Premultiplied);
    const QStringList keys{"s", "st", "str", "stra", "strat", "strate", "strateg", "strategy", "strategy 1", "grid", "futures", ""};
    int i = 0;
    for (auto _ : state) {
        controller->submitSearch(keys[i++ % keys.size()]);
        list.setItems(controller->visibleMarketExtensions());
        list.viewport()->render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_SearchKeystroke500)->Unit(benchmark::kMillisecond);

void BM_Install1MbPackage(benchmark::State& state)
{
    Translation::ensureRegistered();
    QTemporaryDir dir;
    const QString market = dir.filePath(QStringLiteral("blueprint/market"));
    QDir().mkpath(market);
    qputenv("MORVI_PROGRAM_DIR", dir.path().toUtf8());
    // A small strategy carrying a 480 KB asset that does not compress: about 1 MB of package.
    QByteArray noise(480 * 1024, Qt::Uninitialized);
    QRandomGenerator rng(7);
    for (char& c : noise)
        c = char(rng.bounded(256));
    JsonObject assets;
    assets["noise.bin"] = noise.toBase64().toStdString();
    JsonObject metadata;
    metadata["assets"] = assets;
    BlueprintNodeList nodes;
    nodes.emplace_back(QStringLiteral("src"), QStringLiteral("event.on_bar"), BlueprintOffset{0, 0}, QString(), JsonObject{});
    nodes.emplace_back(QStringLiteral("ord"), QStringLiteral("strategy.entry"), BlueprintOffset{10, 0}, QString(), JsonObject{});
    nodes.emplace_back(QStringLiteral("risk"), QStringLiteral("risk.kill_switch"), BlueprintOffset{20, 0}, QString(), JsonObject{});
    BlueprintConnectionList connections;
    connections.emplace_back(QStringLiteral("e1"), QStringLiteral("src"), QStringLiteral("out"), QStringLiteral("ord"),
                             QStringLiteral("eventIn"), BlueprintFlowKind::event);
    connections.emplace_back(QStringLiteral("r1"), QStringLiteral("risk"), QStringLiteral("intent"), QStringLiteral("ord"),
                             QStringLiteral("riskInputs"), BlueprintFlowKind::data);
    const BlueprintDocument doc(QStringLiteral("pkg"), QStringLiteral("Big"), QStringLiteral("1.0.0"), 1700000000000, nodes,
                                connections, metadata);
    const QByteArray package = BlueprintFileCodecService().encodePackage(doc, false, 1700000000000);
    ExtensionService service;
    const MarketExtension extension = MarketExtension::fromJson(*parseJson(R"({"id":"42","pid":"42","title":"Big","version":"1.0.0"})")->if_object());
    MarketExtensionDownloadInfo info;
    info.pid = QStringLiteral("42");
    info.version = QStringLiteral("1.0.0");
    for (auto _ : state) {
        const MarketInstallOutcome outcome = service.installPackageBytes(package, extension, info, false, {}, market);
        if (!outcome.ok())
            state.SkipWithError(outcome.messageKey.toStdString().c_str());
    }
    state.counters["package_bytes"] = double(package.size());
    qunsetenv("MORVI_PROGRAM_DIR");
}
BENCHMARK(BM_Install1MbPackage)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
