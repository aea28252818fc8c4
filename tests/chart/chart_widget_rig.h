/*
 * Gives a test one chart in a shown window together with the controllers it works on. A test takes
 * parameters from base(), adapts them and passes them to make(), then changes them through
 * update(). Both end in settle(), so sizes and positions can be read straight afterwards.
 */
#pragma once

#include <QApplication>
#include <QTest>

#include "chart_render.h"
#include "chart_test_support.h"
#include "widget/chart_controls.h"
#include "indicators/indicator_factory.h"
#include "widget/qix_chart_widget.h"

namespace qix::test {

// One chart component in a shown window, laid out and auto-fitted.
struct WidgetRig
{
    QWidget window;
    QixChartController controller;
    DrawingController drawings;
    QixChartWidget* chart = nullptr;

    QixChartWidgetParams base(int candles = 200)
    {
        QixChartWidgetParams p;
        p.controller = &controller;
        p.drawingController = &drawings;
        p.data = makeCandles(candles);
        p.currentPrice = p.data.isEmpty() ? 0 : p.data.last().close;
        p.style.backgroundColor = 0xFF131722;
        p.symbolName = "BTCUSDT";
        p.intervalLabel = "1m";
        p.showDepthButton = true;
        return p;
    }

    // The window owns the chart as its child. Call this before update(), yOf() or grab(), which
    // use the chart unchecked.
    QixChartWidget* make(QixChartWidgetParams p, QSize size = {900, 560})
    {
        window.resize(size);
        chart = new QixChartWidget(std::move(p), &window);
        chart->setGeometry(QRect(QPoint(0, 0), size));
        window.show();
        settle();
        return chart;
    }

    // Runs queued after-frame steps (auto-fit, measurements, relayouts).
    void settle()
    {
        // Repeated because one round's layout can queue work for the next.
        for (int i = 0; i < 4; ++i) {
            QApplication::processEvents();
            if (chart)
                chart->layoutNow();
        }
    }

    void update(const std::function<void(QixChartWidgetParams&)>& change)
    {
        QixChartWidgetParams p = chart->params();
        change(p);
        chart->setParams(p);
        settle();
    }

    // Read it anew after a change of range or size: the result holds for the current mapper only.
    double yOf(double price) const { return chart->mapper()->priceToScreenY(price); }
    QImage grab() { return chart->grab().toImage(); }
};

} // namespace qix::test
