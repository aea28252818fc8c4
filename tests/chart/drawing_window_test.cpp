#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>

#include "chart_widget_rig.h"
#include "drawing/drawing_toolbar.h"
#include "drawing/text_editing_handler.h"
#include "drawing/tools/drawing_tool_registry.h"

using namespace qix;
using namespace qix::test;

// A chart with a row of tool buttons, the floating toolbar and in-place text editing, in a real window for
// checking by hand (run with --gtest_also_run_disabled_tests under a display); it stays open for
// MORVI_CHART_WINDOW_SECONDS seconds.
TEST(DrawingWindow, DISABLED_Interactive)
{
    registerDrawingTools();
    WidgetRig rig;
    QixChartWidgetParams p = rig.base(300);
    rig.window.resize(1400, 900);
    auto* chart = new QixChartWidget(p, &rig.window);
    chart->setGeometry(0, 40, 1400, 860);
    rig.chart = chart;

    auto* row = new QWidget(&rig.window);
    row->setGeometry(0, 0, 1400, 40);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(2);
    const QList<std::pair<QString, std::function<std::shared_ptr<BaseTool>()>>> tools{
        {"Line", [] { return std::make_shared<LineTool>(); }},
        {"HLine", [] { return std::make_shared<HorizontalLineTool>(); }},
        {"HRay", [] { return std::make_shared<HorizontalRayTool>(); }},
        {"VLine", [] { return std::make_shared<VerticalLineTool>(); }},
        {"Cross", [] { return std::make_shared<CrossLineTool>(); }},
        {"Ray", [] { return std::make_shared<RayLineTool>(); }},
        {"Ext", [] { return std::make_shared<ExtendedLineTool>(); }},
        {"Angle", [] { return std::make_shared<TrendAngleTool>(); }},
        {"Fib", [] { return std::make_shared<FibRetracementTool>(); }},
        {"FibCh", [] { return std::make_shared<FibChannelTool>(); }},
        {"FibExt", [] { return std::make_shared<TrendBasedFibExtensionTool>(); }},
        {"FibTZ", [] { return std::make_shared<FibTimeZoneTool>(); }},
        {"Channel", [] { return std::make_shared<ParallelChannelTool>(); }},
        {"Fork", [] { return std::make_shared<PitchforkTool>(); }},
        {"Brush", [] { return std::make_shared<BrushTool>(); }},
        {"Marker", [] { return std::make_shared<HighlighterTool>(); }},
        {"Arrow", [] { return std::make_shared<ArrowMarkerTool>(); }},
        {"Up", [] { return std::make_shared<ArrowMarkUpTool>(); }},
        {"Down", [] { return std::make_shared<ArrowMarkDownTool>(); }},
        {"Rect", [] { return std::make_shared<RectangleTool>(); }},
        {"Tri", [] { return std::make_shared<TriangleTool>(); }},
        {"Circle", [] { return std::make_shared<CircleTool>(); }},
        {"Measure", [] { return std::make_shared<MeasureTool>(); }},
        {"Text", [] { return std::make_shared<TextTool>(); }},
        {"PNote", [] { return std::make_shared<PriceNoteTool>(); }},
        {"Note", [] { return std::make_shared<NoteTool>(); }},
        {"Regr", [] { return std::make_shared<RegressionTrendTool>(); }},
        {"Clear", [] { return std::make_shared<RemoveObjectsTool>(); }},
    };
    for (const auto& [name, make] : tools) {
        auto* button = new QPushButton(name, row);
        button->setFixedSize(46, 30);
        button->setFocusPolicy(Qt::NoFocus);
        QObject::connect(button, &QPushButton::clicked, chart, [&rig, make] { rig.controller.setTool(make()); });
        layout->addWidget(button);
    }
    layout->addStretch();

    auto style = std::make_shared<const QixChartStyle>(p.style);
    auto* bar = new DrawingToolbar(&rig.drawings, style, QRectF(0, 0, 1400 - p.style.priceAxisWidth, 840), {}, chart);
    TextEditingHandler editing(&rig.drawings, [chart] { chart->update(); });
    editing.buildHiddenInput(chart);
    // The chart marks a new or double-tapped text as edited; the handler takes it from there.
    QObject::connect(&rig.drawings, &DrawingController::changed, &editing, [&] {
        if (editing.isEditing())
            return;
        for (const auto& o : rig.drawings.objects())
            if (auto text = std::dynamic_pointer_cast<EditableTextObject>(o); text && text->isEditing) {
                editing.startEditing(o);
                QTimer::singleShot(0, &editing, [&editing] { editing.requestFocus(); });
                return;
            }
    });
    rig.window.setWindowTitle("drawings");
    rig.window.show();
    rig.settle();
    bar->raise();
    const int seconds = qEnvironmentVariableIntValue("MORVI_CHART_WINDOW_SECONDS");
    QTest::qWait(1000 * (seconds > 0 ? seconds : 20));
}
