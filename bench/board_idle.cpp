// The home chart board at rest: four charts of 500 candles in cents with the default moving average and the
// quick-trade pads, on a 980 x 470 board, no pointer movement, the live candle of each chart updated twice a second,
// or at the rates the fake exchange streams (trades and candles four times a second), and a run with silent markets.
// Each iteration runs the event loop for one second of wall time; and the CPU time of one such update of every chart,
// in a steady market and in a rising one, whose every update widens the price range.
// Counters, per second: frames painted (paint events, and those of the chart plots), repaints of the window, painted
// area in pixels, time spent painting, timer wake-ups of the UI thread, and the process's CPU time as a share of one
// core. MORVI_BENCH_BOARD_IMAGE=dir/%1.png saves the board as each run left it (%1: silent, steady or market).
#include "board_bench_support.h"

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <typeinfo>

#include <cxxabi.h>

#include <sys/resource.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QHash>
#include <QPixmap>
#include <QPaintEvent>
#include <QTimer>
#include <QWidget>

#include "global/thread_pools.h"
#include "widget/private/chart_layers.h"

using namespace morvi;
using namespace morvi::bench;

namespace {

struct Counts
{
    qint64 paints = 0;
    qint64 plotPaints = 0;
    qint64 area = 0;
    qint64 paintNs = 0;
    qint64 timers = 0;
    qint64 windowFrames = 0;
    QHash<QByteArray, qint64> byClass;
    QHash<QByteArray, qint64> areaByClass;
    QHash<QByteArray, qint64> nsByClass;
};

Counts counts;

// Paints by the receiver's class; asked for the listing, widgets without a meta object of their own by their types
// and names.
const bool listPaintsByClass = qEnvironmentVariableIsSet("MORVI_BENCH_PAINTS_BY_CLASS");

void countByClass(QObject* receiver, qint64 area, qint64 ns)
{
    QByteArray name = receiver->metaObject()->className();
    if (listPaintsByClass && name == "QWidget") {
        int status = 0;
        char* type = abi::__cxa_demangle(typeid(*receiver).name(), nullptr, nullptr, &status);
        name = QByteArray(status == 0 ? type : typeid(*receiver).name()) + '(' + receiver->objectName().toUtf8() + ')';
        std::free(type);
    }
    ++counts.byClass[name];
    counts.areaByClass[name] += area;
    counts.nsByClass[name] += ns;
}

// Times and counts paint and timer events of the UI thread.
class ProbeApplication final : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Paint: {
            QElapsedTimer t;
            t.start();
            const bool r = QApplication::notify(receiver, event);
            counts.paintNs += t.nsecsElapsed();
            ++counts.paints;
            qint64 area = 0;
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
                area += qint64(r.width()) * r.height();
            counts.area += area;
            countByClass(receiver, area, t.nsecsElapsed());
            if (dynamic_cast<qix::ChartPlotLayer*>(receiver))
                ++counts.plotPaints;
            return r;
        }
        case QEvent::Timer:
            ++counts.timers;
            break;
        case QEvent::UpdateRequest:
            if (receiver->isWidgetType() && static_cast<QWidget*>(receiver)->isWindow())
                ++counts.windowFrames;
            break;
        default:
            break;
        }
        return QApplication::notify(receiver, event);
    }
};

// 15-minute candles ending at the current quarter hour.
qix::KLineList makeCandles(int count)
{
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    return makeBoardCandles(count, now - now % 900'000);
}

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Times any thread of the process (live or ended) went to sleep and was woken again: voluntary context
// switches, the UI thread's and the workers' alike. Preemptions on a busy machine are not counted.
qint64 processWakeups()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_nvcsw);
}

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

struct Board
{
    std::unique_ptr<HomeController> controller = std::make_unique<HomeController>();
    std::unique_ptr<ChartWindowBoard> board;
    QTimer ticker;
    int tick = 0;

    // Silent markets; the live candle twice a second; or at the rates the fake exchange streams: a trade and a candle
    // of each market four times a second, the quick prices from the trade at once and the candle after the stream
    // service's 60 ms candle buffer.
    enum class Rate { silent, steady, market };

    explicit Board(Rate rate)
    {
        const qix::KLineList candles = makeCandles(500);
        for (int i = 0; i < 4; ++i) {
            auto m = makeBoardChart(i, candles, QSizeF(470, 230));
            m->showQuickTrade().set(true);
            m->lastPriceRx().set(candles.last().close);
            controller->chartWindows.add(m);
        }
        // As the app has it once started (MORVI_BENCH_UNSETTLED_POOL: as it was before).
        if (!qEnvironmentVariableIsSet("MORVI_BENCH_UNSETTLED_POOL"))
            ThreadPools::settleAfterStart();
        board = std::make_unique<ChartWindowBoard>(controller.get());
        board->resize(980, 470);
        board->show();
        settle(800);
        if (rate != Rate::silent) {
            ticker.setInterval(rate == Rate::market ? 250 : 500);
            QObject::connect(&ticker, &QTimer::timeout, [this, rate] {
                if (rate == Rate::steady) {
                    step();
                    return;
                }
                stepQuickPrices();
                QTimer::singleShot(60, board.get(), [this] { step(false); });
            });
            ticker.start();
        }
    }
    ~Board()
    {
        ticker.stop();
        closeBoard(*controller, board);
    }

    // The live candle of each chart moves, as the market hub hands it over (with the quick prices, or not); a rising
    // one makes a new high every step, above every candle in view, so the price range widens each time.
    void step(bool withQuickPrices = true, bool rising = false)
    {
        ++tick;
        for (const auto& m : controller->chartWindows) {
            QList<qix::KLineEntity>& list = m->candles();
            qix::KLineEntity& k = list.last();
            k.close = rising ? std::round((std::max(k.high, 125.0) + 0.05) * 100) / 100
                             : std::round((k.open + std::sin(tick * 0.7) * 0.8) * 100) / 100;
            k.high = std::max(k.high, k.close);
            k.low = std::min(k.low, k.close);
            k.volume += 3;
            m->notifyCandlesChanged();
            m->setLastPrice(k.close);
            m->requestDataRefresh(true);
            if (withQuickPrices)
                stepQuickPrices(*m);
        }
    }

    void stepQuickPrices()
    {
        for (const auto& m : controller->chartWindows)
            stepQuickPrices(*m);
    }
    void stepQuickPrices(ChartWindowModel& m)
    {
        const double close = m.candles().last().close;
        m.liveQuickBuyPrice().set(close + 0.01 * (1 + tick % 3));
        m.liveQuickSellPrice().set(close - 0.01 * (1 + tick % 2));
    }

    static void settle(int ms)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
};

void runIdle(benchmark::State& state, Board::Rate rate, const QString& name)
{
    Board b(rate);
    counts = Counts();
    const double cpu0 = cpuSeconds();
    const qint64 wakeups0 = processWakeups();
    QElapsedTimer wall;
    wall.start();
    for (auto _ : state)
        Board::settle(1000);
    const double seconds = std::max(1e-9, wall.nsecsElapsed() * 1e-9);
    state.counters["frames_per_s"] = counts.paints / seconds;
    state.counters["window_frames_per_s"] = counts.windowFrames / seconds;
    state.counters["plot_frames_per_s"] = counts.plotPaints / seconds;
    state.counters["painted_kpx_per_s"] = counts.area / 1000.0 / seconds;
    state.counters["paint_ms_per_s"] = counts.paintNs * 1e-6 / seconds;
    state.counters["timer_wakeups_per_s"] = counts.timers / seconds;
    state.counters["cpu_percent_of_core"] = (cpuSeconds() - cpu0) * 100 / seconds;
    state.counters["process_wakeups_per_s"] = (processWakeups() - wakeups0) / seconds;
    state.counters["threads"] = threadCount();
    if (qEnvironmentVariableIsSet("MORVI_BENCH_WAKEUPS_BY_THREAD")) {
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile status(tasks.filePath(tid + QStringLiteral("/status")));
            if (!status.open(QIODevice::ReadOnly))
                continue;
            QByteArray line;
            for (const QByteArray& l : status.readAll().split('\n'))
                if (l.startsWith("Name:") || l.contains("ctxt_switches"))
                    line += l.simplified() + ' ';
            fprintf(stderr, "  thread %s: %s\n", qPrintable(tid), line.constData());
        }
    }
    // The board as painted at the end, to look at or to compare two builds by.
    if (const QString file = qEnvironmentVariable("MORVI_BENCH_BOARD_IMAGE"); !file.isEmpty())
        b.board->grab().save(file.arg(name));
    if (listPaintsByClass)
        for (auto it = counts.byClass.cbegin(); it != counts.byClass.cend(); ++it)
            fprintf(stderr, "  %s: %.1f paints/s, %.0f kpx/s, %.2f ms/s\n", it.key().constData(), it.value() / seconds,
                counts.areaByClass.value(it.key()) / 1000.0 / seconds, counts.nsByClass.value(it.key()) * 1e-6 / seconds);
}

void BM_BoardIdleSteadyUpdates(benchmark::State& state)
{
    runIdle(state, Board::Rate::steady, QStringLiteral("steady"));
}
BENCHMARK(BM_BoardIdleSteadyUpdates)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BoardIdleMarketRates(benchmark::State& state)
{
    runIdle(state, Board::Rate::market, QStringLiteral("market"));
}
BENCHMARK(BM_BoardIdleMarketRates)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BoardIdleSilentMarkets(benchmark::State& state)
{
    runIdle(state, Board::Rate::silent, QStringLiteral("silent"));
}
BENCHMARK(BM_BoardIdleSilentMarkets)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// One move of every chart's live candle with its quick prices, shown: the work of one streamed update, by CPU
// time per update rather than as a share of a second. Argument 1: a rising market, every chart painted whole.
void BM_BoardLiveCandleStep(benchmark::State& state)
{
    const bool rising = state.range(0) == 1;
    Board b(Board::Rate::silent);
    const auto show = [] {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    };
    show();
    counts = Counts();
    for (auto _ : state) {
        b.step(true, rising);
        show();
    }
    state.counters["plot_frames_per_step"] = double(counts.plotPaints) / double(state.iterations());
    state.counters["window_frames_per_step"] = double(counts.windowFrames) / double(state.iterations());
}
BENCHMARK(BM_BoardLiveCandleStep)->Arg(0)->Arg(1)->Iterations(400)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return runBoardBenchmarks<ProbeApplication>(argc, argv);
}
