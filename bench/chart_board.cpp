// A home chart board of nine panels with candles: one drag step of one panel, with the paint it causes.
// Counters: paints of the dragged panel and of the eight others per step (the others should stay at 0).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include <QApplication>

#include "common/models/chart_window_model.h"
#include "global/service_registry.h"
#include "pages/home/chart_board/chart_panel.h"
#include "pages/home/chart_board/chart_window_board.h"
#include "pages/home/home_controller.h"

using namespace morvi;

namespace {

qix::KLineList makeCandles(int count)
{
    qix::KLineList out;
    out.reserve(count);
    double prev = 100;
    for (int i = 0; i < count; ++i) {
        const double close = 100 + 10 * std::sin(i * 0.05) + 3 * std::sin(i * 0.9);
        qix::KLineEntity k;
        k.open = prev;
        k.high = std::max(prev, close) + 1.5;
        k.low = std::min(prev, close) - 1.5;
        k.close = close;
        k.volume = 1000 + 800 * std::fabs(std::sin(i * 0.3));
        k.timestamp = 1'700'000'000'000LL + i * 900'000LL;
        out.push_back(k);
        prev = close;
    }
    return out;
}

struct Board
{
    std::unique_ptr<HomeController> controller = std::make_unique<HomeController>();
    std::unique_ptr<ChartWindowBoard> board;

    Board()
    {
        const qix::KLineList candles = makeCandles(500);
        for (int i = 0; i < 9; ++i) {
            auto m = std::make_shared<ChartWindowModel>(ChartWindowModelArgs{
                .symbol = QStringLiteral("C%1USDT").arg(i),
                .prefix = QStringLiteral("C%1").arg(i),
                .suffix = QStringLiteral("USDT"),
                .marketType = QStringLiteral("Futures"),
                .interval = QStringLiteral("15m"),
                .size = QSizeF(560, 360),
            });
            m->klines().set(candles);
            controller->chartWindows.add(m);
        }
        board = std::make_unique<ChartWindowBoard>(controller.get());
        board->resize(1800, 1000);
        board->show();
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    ~Board()
    {
        board.reset();
        for (const auto& m : controller->chartWindows)
            m->dispose();
        controller->chartWindows.clear();
    }
};

void BM_DragStepOfOnePanel(benchmark::State& state)
{
    Board b;
    // Panel 4 (the centre of the grid) is shrunk so that it moves over its own cell only.
    const ChartWindowModelPtr dragged = b.controller->chartWindows[4];
    dragged->size().set(QSizeF(400, 250));
    dragged->position().set(QPointF(650, 380));
    QApplication::processEvents();
    ChartPanel* panel = b.board->panelFor(dragged->id());
    QList<ChartPanel*> others;
    for (const auto& m : b.controller->chartWindows)
        if (m != dragged)
            others.append(b.board->panelFor(m->id()));
    auto otherPaints = [&] {
        int n = 0;
        for (ChartPanel* p : others)
            n += p->paintCount();
        return n;
    };
    b.board->startDrag(dragged, QPointF(0, 0));
    const int selfBefore = panel->paintCount();
    const int othersBefore = otherPaints();
    int step = 0;
    for (auto _ : state) {
        const double dx = (step++ % 40) - 20;
        b.board->updateDrag(dragged, QPointF(dx, dx / 2));
        panel->repaint();
        QApplication::processEvents();
    }
    b.board->endDrag(dragged);
    const double steps = double(std::max<int64_t>(1, state.iterations()));
    state.counters["dragged_paints_per_step"] = (panel->paintCount() - selfBefore) / steps;
    state.counters["other_paints_per_step"] = (otherPaints() - othersBefore) / steps;
}
BENCHMARK(BM_DragStepOfOnePanel)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ServiceRegistry::instance().reset();
    return 0;
}
