// The symbol catalogue sync (DatabaseService::replaceSymbols) at catalogue sizes seen in the field:
// a full sync into an empty group, a full sync where every row changed, and a sync where one row
// changed. The table also holds another exchange's catalogue of the same size, as a real file does.
#include <memory>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include "common/services/database_service.h"

namespace {

using namespace morvi;

// Builds one platform's rows for the benchmarks below. Row 7 becomes S7USDT with prefix S7 and
// suffix USDT, and the names repeat across platforms, so only the platform column tells an OKX row
// from a Binance one. Two calls that differ just in pricePlace give catalogues that differ in
// every row.
QList<SymbolsCompanion> catalogue(const QString& platform, int rows, int pricePlace)
{
    QList<SymbolsCompanion> out;
    out.reserve(rows);
    for (int i = 0; i < rows; ++i) {
        SymbolsCompanion r;
        r.platform = platform;
        r.type = QStringLiteral("Futures");
        r.mode = QStringLiteral("USDT");
        r.symbol = QStringLiteral("S%1USDT").arg(i);
        r.prefix = std::optional<QString>(QStringLiteral("S%1").arg(i));
        r.suffix = std::optional<QString>(QStringLiteral("USDT"));
        r.baseAsset = std::optional<QString>(QStringLiteral("S%1").arg(i));
        r.quoteAsset = std::optional<QString>(QStringLiteral("USDT"));
        r.pricePlace = std::optional<qint64>(pricePlace);
        r.minTrade = std::optional<double>(0.001);
        r.maxTrade = std::optional<double>(1000.0);
        r.minLever = std::optional<double>(1.0);
        r.maxLever = std::optional<double>(125.0);
        out.append(r);
    }
    return out;
}

// The temporary directories are declared before the service, so they are destroyed after it and
// its files keep a place to live until it is gone.
struct Fixture
{
    QTemporaryDir program;
    QTemporaryDir appData;
    std::unique_ptr<DatabaseService> service;

    explicit Fixture(int rows)
    {
        // Both variables must be set before the service is constructed and initialised, so that it
        // can only see the temporary directories and not a real profile.
        qputenv("MORVI_PROGRAM_DIR", program.path().toUtf8());
        qputenv("APPDATA", appData.path().toUtf8());
        service = std::make_unique<DatabaseService>();
        QCoro::waitFor(service->init());
        sync(catalogue(QStringLiteral("OKX"), rows, 2), QStringLiteral("OKX"));
    }
    ~Fixture() { service->closeLifecycle(); }

    void sync(QList<SymbolsCompanion> rows, const QString& platform)
    {
        // Waits for the coroutine to finish, so a timed call covers the whole sync and not just
        // its start.
        QCoro::waitFor(service->replaceSymbols(std::move(rows), platform, QStringLiteral("Futures"),
                                               QStringLiteral("USDT")));
    }
    void clear(const QString& platform)
    {
        // Removes the platform's rows whatever their type or mode; the OKX rows loaded by the
        // constructor stay in the table.
        QCoro::waitFor(service->execute(QStringLiteral("DELETE FROM symbols WHERE platform = ?"), {platform}));
    }
};

void BM_FullSyncIntoEmptyGroup(benchmark::State& state)
{
    const int rows = int(state.range(0));
    Fixture f(rows);
    const QList<SymbolsCompanion> incoming = catalogue(QStringLiteral("Binance"), rows, 2);
    for (auto _ : state) {
        // Emptying the group is left out of the timing. The first pass deletes nothing.
        state.PauseTiming();
        f.clear(QStringLiteral("Binance"));
        state.ResumeTiming();
        f.sync(incoming, QStringLiteral("Binance"));
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
// Wall time is reported because CPU time would leave out whatever the main thread spends blocked
// or idle in waitFor.
BENCHMARK(BM_FullSyncIntoEmptyGroup)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FullSyncEveryRowChanged(benchmark::State& state)
{
    const int rows = int(state.range(0));
    Fixture f(rows);
    const QList<SymbolsCompanion> a = catalogue(QStringLiteral("Binance"), rows, 2);
    const QList<SymbolsCompanion> b = catalogue(QStringLiteral("Binance"), rows, 3);
    // Stores a first, so the first timed sync, which sends b, already meets changed rows. After
    // that the two alternate, and pricePlace goes 2, 3, 2 on every row.
    f.sync(a, QStringLiteral("Binance"));
    bool flip = false;
    for (auto _ : state) {
        f.sync(flip ? a : b, QStringLiteral("Binance"));
        flip = !flip;
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_FullSyncEveryRowChanged)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SyncOneRowChanged(benchmark::State& state)
{
    const int rows = int(state.range(0));
    Fixture f(rows);
    QList<SymbolsCompanion> a = catalogue(QStringLiteral("Binance"), rows, 2);
    QList<SymbolsCompanion> b = a;
    // The write detaches b from a, so a keeps 2 here. With 5000 rows only row 2500 differs.
    b[rows / 2].pricePlace = std::optional<qint64>(5);
    f.sync(a, QStringLiteral("Binance"));
    bool flip = false;
    for (auto _ : state) {
        f.sync(flip ? a : b, QStringLiteral("Binance"));
        flip = !flip;
    }
    // Counts all rows sent, not the single changed one, which keeps the rate comparable with the
    // full syncs.
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_SyncOneRowChanged)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
