// A home chart board of nine panels with candles: one drag step of one panel, with the paint it causes.
// Counters: paints of the dragged panel and of the eight others per step (the others should stay at 0).
#include "board_bench_support.h"

#include "pages/home/chart_board/chart_panel.h"

using namespace morvi;
using namespace morvi::bench;

namespace {

struct Board
{
    std::unique_ptr<HomeController> controller = std::make_unique<HomeController>();
    std::unique_ptr<ChartWindowBoard> board;

    Board()
    {
        const qix::KLineList candles = makeBoardCandles(500, 1'700'000'000'000LL + 499 * 900'000LL);
        for (int i = 0; i < 9; ++i)
            controller->chartWindows.add(makeBoardChart(i, candles, QSizeF(560, 360)));
        board = std::make_unique<ChartWindowBoard>(controller.get());
        board->resize(1800, 1000);
        board->show();
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    ~Board() { closeBoard(*controller, board); }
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
    return runBoardBenchmarks(argc, argv);
}
