// Log rows per second through the database worker's insert path.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include "common/services/database_service.h"

namespace {

using namespace morvi;

struct Fixture
{
    QTemporaryDir program;
    QTemporaryDir appData;
    std::unique_ptr<DatabaseService> service;

    Fixture()
    {
        qputenv("MORVI_PROGRAM_DIR", program.path().toUtf8());
        qputenv("APPDATA", appData.path().toUtf8());
        service = std::make_unique<DatabaseService>();
        QCoro::waitFor(service->init());
    }
};

// One awaited insert after another: the round trip UI thread -> worker -> UI thread.
void BM_InsertLogAwaited(benchmark::State& state)
{
    Fixture f;
    const int batch = int(state.range(0));
    for (auto _ : state) {
        QCoro::waitFor([&]() -> QCoro::Task<void> {
            for (int i = 0; i < batch; ++i)
                co_await f.service->insertLog(QStringLiteral("GET /api/v3/ticker 200 %1").arg(i));
        }());
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_InsertLogAwaited)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// Many inserts in flight at once (as the log service issues them), awaited together.
void BM_InsertLogPipelined(benchmark::State& state)
{
    Fixture f;
    const int batch = int(state.range(0));
    for (auto _ : state) {
        std::vector<QCoro::Task<void>> tasks;
        tasks.reserve(batch);
        for (int i = 0; i < batch; ++i)
            tasks.push_back(f.service->insertLog(QStringLiteral("GET /api/v3/ticker 200 %1").arg(i)));
        QCoro::waitFor([&]() -> QCoro::Task<void> {
            for (auto& t : tasks)
                co_await t;
        }());
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_InsertLogPipelined)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same rows in one transaction (the batch path).
void BM_InsertLogBatch(benchmark::State& state)
{
    Fixture f;
    const int batch = int(state.range(0));
    for (auto _ : state) {
        QList<SqlStatement> statements;
        statements.reserve(batch);
        for (int i = 0; i < batch; ++i) {
            QVariantList binds;
            binds << QStringLiteral("GET /api/v3/ticker 200 %1").arg(i);
            statements.append(
                {QStringLiteral("INSERT INTO logs (type, status_code, message) VALUES ('network', 0, ?)"), binds});
        }
        QCoro::waitFor(f.service->batch(std::move(statements)));
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_InsertLogBatch)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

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
