// One reload of the order-record window: the newest 1,000 live order rows of a mount read from the database and
// paired into trades (goal: under 5 ms), as its 3-s reloads find them (the newest rows read again, with nothing new
// or with a new order and a fill of another), as a read of all rows does and as its first reload does (the window's controller itself, reading rows as the database hands them over); the read alone and the
// pairing alone, of unchanged rows, with one row changed and the first time; the window's list showing the trades
// of a first reload (and emptied again).
#include <ctime>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include "common/services/database_service.h"
#include "pages/window/blueprints_order_record/blueprints_order_record_controller.h"
#include "pages/window/blueprints_order_record/blueprints_order_record_page.h"
#include "global/service_registry.h"
#include "common/i18n/translation.h"

namespace {

using namespace morvi;

// Opens, fills and partly closes positions as a running strategy leaves them: exchange payloads, fees,
// partial fills and a few rejected and pending orders among them.
BlueprintLiveOrderRecord orderRow(int i)
{
    BlueprintLiveOrderRecord r;
    r.clientOrderId = QStringLiteral("mrb_bench_%1").arg(i);
    r.exchangeOrderId = QString::number(880000 + i);
    r.mountId = QStringLiteral("bench_mount");
    r.accountKey = QStringLiteral("Binance:id:1");
    r.platform = QStringLiteral("Binance");
    r.marketType = QStringLiteral("futures");
    r.runtimeMode = QStringLiteral("live");
    r.symbol = i % 3 == 0 ? QStringLiteral("ETHUSDT") : QStringLiteral("BTCUSDT");
    const bool close = i % 2 == 1;
    r.side = (i / 2) % 2 == 0 ? (close ? QStringLiteral("SELL") : QStringLiteral("BUY"))
                              : (close ? QStringLiteral("BUY") : QStringLiteral("SELL"));
    r.orderType = close ? QStringLiteral("close_position") : QStringLiteral("market");
    r.quantity = 1 + (i % 5) * 0.25;
    const double price = 30000 + (i % 37) * 12.5;
    r.price = price;
    r.status = i % 50 == 7 ? QStringLiteral("LIVE_REJECTED") : i % 50 == 9 ? QStringLiteral("LIVE_PENDING")
                                                                          : QStringLiteral("FILLED");
    r.rawJson = QStringLiteral(R"({"eventKind":"orderUpdate","symbol":"%1","side":"%2","status":"FILLED",)"
                               R"("executedQty":"%3","avgPrice":"%4","commission":"%5","commissionAsset":"USDT",)"
                               R"("data":{"orderId":"%6","reduceOnly":%7}})")
                    .arg(r.symbol, r.side)
                    .arg(i % 11 == 4 ? r.quantity / 2 : r.quantity)
                    .arg(price + 0.5)
                    .arg(price * r.quantity * 0.0004)
                    .arg(880000 + i)
                    .arg(close ? QStringLiteral("true") : QStringLiteral("false"));
    r.timeMs = 1'700'000'000'000 + qint64(i) * 60'000;
    return r;
}

// CPU time of the whole process (the UI thread and the database worker), in milliseconds.
double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

struct Fixture
{
    QTemporaryDir program;
    QTemporaryDir appData;
    std::unique_ptr<DatabaseService> owned;
    DatabaseService* service = nullptr;

    Fixture()
    {
        qputenv("MORVI_PROGRAM_DIR", program.path().toUtf8());
        qputenv("APPDATA", appData.path().toUtf8());
        owned = std::make_unique<DatabaseService>();
        service = owned.get();
        QCoro::waitFor(service->init());
        QCoro::waitFor([this]() -> QCoro::Task<void> {
            for (int i = 0; i < 1200; ++i)
                co_await service->upsertBlueprintLiveOrder(orderRow(i));
        }());
    }
};

// Its database is the app's (a window's controller finds it), until main() ends.
Fixture& fixture()
{
    static Fixture f;
    if (f.owned)
        ServiceRegistry::instance().put(std::move(f.owned));
    return f;
}

using Controller = BluePrintsOrderRecordController;

// The window's reload: the mount's newest rows read again and paired, as the window does it every 3 s.
std::size_t refresh(Fixture& f, std::vector<BlueprintLiveOrderRow>& held, BluePrintsOrderRowCache& cache)
{
    return QCoro::waitFor([&]() -> QCoro::Task<std::size_t> {
        held = co_await f.service->getBlueprintLiveOrderRows(Controller::kRowLimit, QStringLiteral("bench_mount"));
        co_return Controller::buildTradeRecords(held, &cache).size();
    }());
}

// Nothing changed since the last reload.
void BM_ReloadAndPair1000Rows(benchmark::State& state)
{
    Fixture& f = fixture();
    std::size_t records = 0;
    std::vector<BlueprintLiveOrderRow> held = QCoro::waitFor(
        f.service->getBlueprintLiveOrderRows(Controller::kRowLimit, QStringLiteral("bench_mount")));
    // The window's own cache, as its reloads every 3 s keep it.
    BluePrintsOrderRowCache cache;
    Controller::buildTradeRecords(held, &cache);
    const double cpu0 = processCpuMs();
    for (auto _ : state) {
        records = refresh(f, held, cache);
        benchmark::DoNotOptimize(records);
    }
    state.counters["cpu_ms_all_threads"] = (processCpuMs() - cpu0) / double(state.iterations());
    state.counters["records"] = double(records);
}
BENCHMARK(BM_ReloadAndPair1000Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

// Since the last reload a new order was stored and the one before it updated (its payload grew): both read
// again, every other row kept. The table grows by a row each time (the window still holds the newest 1,000).
void BM_ReloadAndPairWithChangedRows(benchmark::State& state)
{
    Fixture f;
    std::size_t records = 0;
    std::vector<BlueprintLiveOrderRow> held = QCoro::waitFor(
        f.service->getBlueprintLiveOrderRows(Controller::kRowLimit, QStringLiteral("bench_mount")));
    BluePrintsOrderRowCache cache;
    Controller::buildTradeRecords(held, &cache);
    int next = 1200;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QCoro::waitFor([&]() -> QCoro::Task<void> {
            BlueprintLiveOrderRecord grown = orderRow(next - 1);
            grown.rawJson.replace(QStringLiteral("\"commissionAsset\""), QStringLiteral("\"tradeId\":7,\"commissionAsset\""));
            grown.timeMs = *orderRow(next).timeMs;
            co_await f.service->upsertBlueprintLiveOrder(grown);
            co_await f.service->upsertBlueprintLiveOrder(orderRow(next));
        }());
        ++next;
        state.ResumeTiming();
        const double cpu0 = processCpuMs();
        records = refresh(f, held, cache);
        cpu += processCpuMs() - cpu0;
        benchmark::DoNotOptimize(records);
    }
    state.counters["cpu_ms_all_threads"] = cpu / double(state.iterations());
    state.counters["records"] = double(records);
}
BENCHMARK(BM_ReloadAndPairWithChangedRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every tenth reload: all rows read, nothing changed.
void BM_ReloadAllAndPair1000Rows(benchmark::State& state)
{
    Fixture& f = fixture();
    std::size_t records = 0;
    BluePrintsOrderRowCache cache;
    const double cpu0 = processCpuMs();
    for (auto _ : state) {
        QCoro::waitFor([&]() -> QCoro::Task<void> {
            const std::vector<BlueprintLiveOrderRow> rows = co_await f.service->getBlueprintLiveOrderRows(
                Controller::kRowLimit, QStringLiteral("bench_mount"));
            records = Controller::buildTradeRecords(rows, &cache).size();
        }());
        benchmark::DoNotOptimize(records);
    }
    state.counters["cpu_ms_all_threads"] = (processCpuMs() - cpu0) / double(state.iterations());
    state.counters["records"] = double(records);
}
BENCHMARK(BM_ReloadAllAndPair1000Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first reload of a window, as its controller does it: nothing read before, its row cache filled.
void BM_FirstReloadAndPair1000Rows(benchmark::State& state)
{
    fixture();
    std::size_t records = 0;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto c = std::make_unique<Controller>(QStringLiteral("bench_mount"));
        state.ResumeTiming();
        const double cpu0 = processCpuMs();
        QCoro::waitFor(c->reload(true));
        cpu += processCpuMs() - cpu0;
        records = c->records.items().size();
        benchmark::DoNotOptimize(records);
        state.PauseTiming();
        c.reset();
        state.ResumeTiming();
    }
    state.counters["cpu_ms_all_threads"] = cpu / double(state.iterations());
    state.counters["records"] = double(records);
}
BENCHMARK(BM_FirstReloadAndPair1000Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The database read alone: the worker's query and its rows handed to the caller.
void BM_Read1000Rows(benchmark::State& state)
{
    Fixture& f = fixture();
    std::size_t rows = 0;
    const double cpu0 = processCpuMs();
    for (auto _ : state) {
        QCoro::waitFor([&]() -> QCoro::Task<void> {
            rows = (co_await f.service->getBlueprintLiveOrderRows(BluePrintsOrderRecordController::kRowLimit,
                                                                  QStringLiteral("bench_mount")))
                       .size();
        }());
        benchmark::DoNotOptimize(rows);
    }
    state.counters["cpu_ms_all_threads"] = (processCpuMs() - cpu0) / double(state.iterations());
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_Read1000Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pairing alone, of rows the last reload read unchanged.
void BM_Pair1000Rows(benchmark::State& state)
{
    Fixture& f = fixture();
    const std::vector<BlueprintLiveOrderRow> rows = QCoro::waitFor(
        f.service->getBlueprintLiveOrderRows(BluePrintsOrderRecordController::kRowLimit, QStringLiteral("bench_mount")));
    BluePrintsOrderRowCache cache;
    for (auto _ : state) {
        auto records = BluePrintsOrderRecordController::buildTradeRecords(rows, &cache);
        benchmark::DoNotOptimize(records);
    }
    state.counters["rows"] = double(rows.size());
}
BENCHMARK(BM_Pair1000Rows)->Unit(benchmark::kMillisecond);

// Each call one row changed from the last (a fill that grew): the other rows are not read again.
void BM_PairWithOneRowChanged(benchmark::State& state)
{
    Fixture& f = fixture();
    const std::vector<BlueprintLiveOrderRow> rows = QCoro::waitFor(
        f.service->getBlueprintLiveOrderRows(BluePrintsOrderRecordController::kRowLimit, QStringLiteral("bench_mount")));
    std::vector<BlueprintLiveOrderRow> changed = rows;
    changed[rows.size() / 2].updatedAtMs += 1;
    BluePrintsOrderRowCache cache;
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        auto records = BluePrintsOrderRecordController::buildTradeRecords(flip ? changed : rows, &cache);
        benchmark::DoNotOptimize(records);
    }
    state.counters["rows"] = double(rows.size());
}
BENCHMARK(BM_PairWithOneRowChanged)->Unit(benchmark::kMillisecond);

// The same rows read for the first time.
void BM_FirstPair1000Rows(benchmark::State& state)
{
    Fixture& f = fixture();
    const std::vector<BlueprintLiveOrderRow> rows = QCoro::waitFor(
        f.service->getBlueprintLiveOrderRows(BluePrintsOrderRecordController::kRowLimit, QStringLiteral("bench_mount")));
    for (auto _ : state) {
        auto records = BluePrintsOrderRecordController::buildTradeRecords(rows);
        benchmark::DoNotOptimize(records);
    }
    state.counters["rows"] = double(rows.size());
}
BENCHMARK(BM_FirstPair1000Rows)->Unit(benchmark::kMillisecond);

// The window's body showing the first reload's trades: its list made for records it did not show before.
void BM_ShowFirstReload(benchmark::State& state)
{
    Fixture& f = fixture();
    Translation::ensureRegistered();
    const std::vector<BlueprintLiveOrderRow> rows = QCoro::waitFor(
        f.service->getBlueprintLiveOrderRows(Controller::kRowLimit, QStringLiteral("bench_mount")));
    const std::vector<BluePrintsOrderTradeRecord> records = Controller::buildTradeRecords(rows);
    const QString tag = QStringLiteral("blueprints_order_bench");
    Controller& c = ServiceRegistry::instance().put(std::make_unique<Controller>(QString()), false, tag);
    BluePrintsOrderPage page(QString(), tag);
    page.resize(640, 620);
    page.show();
    QApplication::processEvents();
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        c.records.assignAll(flip ? records : std::vector<BluePrintsOrderTradeRecord>{});
        QApplication::processEvents();
    }
    state.counters["cards"] = double(page.cardCount());
}
BENCHMARK(BM_ShowFirstReload)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ServiceRegistry::instance().remove<DatabaseService>(QString(), true);
    return 0;
}
