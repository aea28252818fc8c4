// Long seeded soak of the Binance order fault harness: thousands of random fault sequences, each
// settled and checked against the fake exchange's ledger. Not part of CI's tests.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "support/binance_order_harness.h"

namespace {

void BM_OrderFaultSoak(benchmark::State& state)
{
    quint32 seed = 1;
    qint64 violations = 0;
    for (auto _ : state) {
        morvi::test::BinanceOrderHarness h;
        if (!h.ready()) {
            state.SkipWithError("fake exchange did not start");
            return;
        }
        const QStringList log = h.runRandom(seed++, int(state.range(0)));
        h.settle();
        const QStringList bad = h.violations();
        violations += bad.size();
        for (const QString& line : bad)
            fprintf(stderr, "seed %u: %s\n", seed - 1, qPrintable(line));
        benchmark::DoNotOptimize(log);
    }
    state.counters["violations"] = double(violations);
    if (violations > 0)
        state.SkipWithError("the rows disagreed with the exchange");
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // MORVI_SOAK_SEQUENCES sets the number of sequences (2000 by default), 40 steps each.
    bool ok = false;
    const int sequences = qEnvironmentVariableIntValue("MORVI_SOAK_SEQUENCES", &ok);
    benchmark::RegisterBenchmark("BM_OrderFaultSoak", BM_OrderFaultSoak)
        ->Arg(40)
        ->Iterations(ok && sequences > 0 ? sequences : 2000)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
