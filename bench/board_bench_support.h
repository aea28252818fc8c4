#pragma once

// Shared set-up of the home chart board benchmarks: candles, chart models, tear-down and main().
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include <QApplication>
#include <QSizeF>

#include "common/trading/chart_window_model.h"
#include "global/service_registry.h"
#include "pages/home/chart_board/chart_window_board.h"
#include "pages/home/home_controller.h"

namespace morvi::bench {

// `count` 15-minute candles of a smooth made-up market, the last one opening at `lastOpenTime`.
inline qix::KLineList makeBoardCandles(int count, qint64 lastOpenTime)
{
    qix::KLineList out;
    out.reserve(count);
    double prev = 100;
    for (int i = 0; i < count; ++i) {
        // In cents, as an exchange's tick has them.
        const double close = std::round((100 + 10 * std::sin(i * 0.05) + 3 * std::sin(i * 0.9)) * 100) / 100;
        qix::KLineEntity k;
        k.open = prev;
        k.high = std::max(prev, close) + 1.5;
        k.low = std::min(prev, close) - 1.5;
        k.close = close;
        k.volume = 1000 + 800 * std::fabs(std::sin(i * 0.3));
        k.timestamp = lastOpenTime - qint64(count - 1 - i) * 900'000LL;
        out.push_back(k);
        prev = close;
    }
    return out;
}

// The futures chart "C<index>USDT" on 15m showing `candles`.
inline ChartWindowModelPtr makeBoardChart(int index, const qix::KLineList& candles, const QSizeF& size)
{
    auto m = std::make_shared<ChartWindowModel>(ChartWindowModelArgs{
        .symbol = QStringLiteral("C%1USDT").arg(index),
        .prefix = QStringLiteral("C%1").arg(index),
        .suffix = QStringLiteral("USDT"),
        .marketType = QStringLiteral("Futures"),
        .interval = QStringLiteral("15m"),
        .size = size,
    });
    m->klines().set(candles);
    return m;
}

// Drops the board first, then disposes and forgets its charts.
inline void closeBoard(HomeController& controller, std::unique_ptr<ChartWindowBoard>& board)
{
    board.reset();
    for (const auto& m : controller.chartWindows)
        m->dispose();
    controller.chartWindows.clear();
}

// Runs the registered benchmarks inside an `App`, offscreen unless a platform is named.
template <class App = QApplication>
int runBoardBenchmarks(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ServiceRegistry::instance().reset();
    return 0;
}

} // namespace morvi::bench
