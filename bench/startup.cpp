// Time from process start to the first shown frame: the app against a bare Qt window.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Every exchange's HTTP and socket endpoints on a loopback port where nothing listens.
QString loopbackEndpointsFile(const QString& folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("endpoints.json"));
    QJsonObject fields;
    for (const char* field : {"spot_http", "futures_usdt_http", "futures_coin_http"})
        fields.insert(QLatin1String(field), QStringLiteral("http://127.0.0.2:9"));
    for (const char* field : {"spot_ws", "spot_kline_ws", "spot_user_ws", "futures_usdt_ws", "futures_coin_ws",
                              "futures_kline_usdt_ws", "futures_kline_coin_ws", "futures_user_ws", "futures_ws_api",
                              "futures_user_stream_ws", "spot_user_stream_ws", "spot_order_ws", "futures_order_ws"})
        fields.insert(QLatin1String(field), QStringLiteral("ws://127.0.0.2:9/ws"));
    QJsonObject all;
    for (const char* name : {"Binance", "ByBit", "OKX", "Bitget", "HTX"})
        all.insert(QLatin1String(name), fields);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(QJsonDocument(all).toJson());
    return path;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double launchToFirstFrameMs(const QString& binary, bool isApp, const QString& programDir, const QString& appDataDir)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    if (isApp) {
        env.insert("MORVI_PROGRAM_DIR", programDir);
        env.insert("APPDATA", appDataDir);
        env.insert("MORVI_REPORT_FIRST_FRAME", "1");
        env.insert("MORVI_EXIT_AFTER_FIRST_FRAME", "1");
        // Requests started right after the first frame stay on the machine.
        env.insert("MORVI_BACKEND_URL", "http://127.0.0.2:9/api");
        env.insert("MORVI_ENDPOINTS_FILE", loopbackEndpointsFile(appDataDir));
    }
    p.setProcessEnvironment(env);
    const auto start = std::chrono::steady_clock::now();
    p.start(binary, {});
    double ms = -1;
    QByteArray out;
    while (p.waitForReadyRead(30000) || p.state() == QProcess::Running) {
        out += p.readAllStandardOutput();
        if (out.contains("first-frame")) {
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            break;
        }
    }
    p.waitForFinished(30000);
    return ms;
}

// A normal start: the settings file and the database exist from an earlier run.
// The first start in an empty folder (which creates both) is reported as cold_ms.
void BM_StartupFirstFrame(benchmark::State& state)
{
    QTemporaryDir program;
    QTemporaryDir appData;
    // MORVI_BENCH_APP names another build of the app (an older one, to compare against).
    const QString app = qEnvironmentVariable("MORVI_BENCH_APP", QStringLiteral(MORVI_APP_BINARY));
    const double cold = launchToFirstFrameMs(app, true, program.path(), appData.path());
    std::vector<double> warm;
    std::vector<double> bare;
    for (auto _ : state) {
        warm.push_back(launchToFirstFrameMs(app, true, program.path(), appData.path()));
        bare.push_back(launchToFirstFrameMs(QStringLiteral(MORVI_BARE_BINARY), false, {}, {}));
    }
    // Medians: one start that the machine's load delays does not move the result.
    const double appMs = median(warm);
    const double bareMs = median(bare);
    state.counters["cold_ms"] = cold;
    state.counters["app_ms"] = appMs;
    state.counters["bare_ms"] = bareMs;
    state.counters["ratio"] = bareMs > 0 ? appMs / bareMs : 0;  // target: at most 2
}
BENCHMARK(BM_StartupFirstFrame)->Iterations(15)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
