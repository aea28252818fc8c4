// Compile time of blueprint graphs: linear in nodes and connections (the node limit is only reported).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "blueprint_core/services/compiler.h"
#include "blueprint_core/services/templates.h"
#include "common/i18n/translation.h"

using namespace morvi;

namespace {

// n nodes in layers of tool.add with two data inputs each (about 2n connections), one event source
// driving a chain of once-per-bar gates.
BlueprintDocument layeredGraph(int n)
{
    BlueprintNodeList nodes;
    BlueprintConnectionList connections;
    nodes.reserve(std::size_t(n));
    nodes.emplace_back("src", "event.on_bar", BlueprintOffset{});
    const int gates = n / 10;
    for (int i = 0; i < gates; ++i) {
        const QString id = QStringLiteral("g%1").arg(i);
        nodes.emplace_back(id, "logic.once_per_bar", BlueprintOffset{});
        // The first gate hangs on the source's "out", each later one on the "eventOut" of the gate
        // before it, so the event connections form one chain: src, g0, g1 and so on.
        connections.emplace_back(QStringLiteral("e%1").arg(i), i == 0 ? QStringLiteral("src") : QStringLiteral("g%1").arg(i - 1),
                                 i == 0 ? "out" : "eventOut", id, "eventIn", BlueprintFlowKind::event);
    }
    // What the source and the gates leave of n, so the list comes to n nodes: n = 1000 gives 1
    // source, 100 gates and 899 adds.
    const int adds = n - 1 - gates;
    for (int i = 0; i < adds; ++i) {
        const QString id = QStringLiteral("a%1").arg(i);
        nodes.emplace_back(id, "tool.add", BlueprintOffset{});
        // The first two adds lack a pair of adds before them and get no connections. From a2 on,
        // each reads the two before it (a2 takes a1 and a0), so no cycle forms. For n = 1000 that
        // is 2 * 897 data connections plus 100 event ones, 1894 in all.
        if (i >= 2) {
            connections.emplace_back(QStringLiteral("d%1a").arg(i), QStringLiteral("a%1").arg(i - 1), "value", id, "a",
                                     BlueprintFlowKind::data);
            connections.emplace_back(QStringLiteral("d%1b").arg(i), QStringLiteral("a%1").arg(i - 2), "value", id, "b",
                                     BlueprintFlowKind::data);
        }
    }
    return BlueprintDocument("bench", "bench", "1.0.0", 0, std::move(nodes), std::move(connections), {});
}

void BM_CompileLayered(benchmark::State& state)
{
    const BlueprintDocument doc = layeredGraph(int(state.range(0)));
    BlueprintCompilerService compiler;
    for (auto _ : state) {
        auto result = compiler.compile(doc);
        benchmark::DoNotOptimize(result);
    }
    state.counters["connections"] = double(doc.connections().size());
    // Gives Complexity() the n to fit the times against; connections grow in step with nodes, so
    // one variable covers both.
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CompileLayered)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Complexity();

void BM_CompileLargestTemplate(benchmark::State& state)
{
    const BlueprintDocument doc = *BlueprintTemplateLibrary::buildTemplate(QStringLiteral("tpl_breakout_trading"), 1);
    BlueprintCompilerService compiler;
    for (auto _ : state) {
        auto result = compiler.compile(doc);
        // A failed compile marks the run as an error, so its time is not reported as that of a
        // full compile.
        if (!result.success)
            state.SkipWithError("template did not compile");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_CompileLargestTemplate)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Translation::ensureRegistered();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
