// Time from process start to the first shown frame: the app against a bare Qt window.
#include <benchmark/benchmark.h>

#include <chrono>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

namespace {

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
    const QString app = QStringLiteral(MORVI_APP_BINARY);
    const double cold = launchToFirstFrameMs(app, true, program.path(), appData.path());
    double warm = 0;
    double bare = 0;
    int runs = 0;
    for (auto _ : state) {
        warm += launchToFirstFrameMs(app, true, program.path(), appData.path());
        bare += launchToFirstFrameMs(QStringLiteral(MORVI_BARE_BINARY), false, {}, {});
        ++runs;
    }
    state.counters["cold_ms"] = cold;
    state.counters["app_ms"] = warm / runs;
    state.counters["bare_ms"] = bare / runs;
    state.counters["ratio"] = bare > 0 ? warm / bare : 0;  // target: at most 1.5
}
BENCHMARK(BM_StartupFirstFrame)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
