#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QPoint>

#include "common/trading/chart_window_model.h"
#include "pages/home/home_controller.h"

class QWidget;

namespace morvi {

// What the board panels reach in the standalone chart window and its menu; installed by their
// provider at start-up. Unset: the button or menu does nothing.
struct ChartBoardLinks
{
    // Opens (or brings forward) the standalone window of a chart: its window id when it opened (empty when not
    // known), none when it did not.
    std::function<QCoro::Task<std::optional<QString>>(ChartWindowModelPtr chart)> openStandaloneWindow;
    // The chart menu of a panel at a global position.
    std::function<void(QWidget* host, QPoint globalPos, ChartWindowModelPtr chart)> showChartContextMenu;

    static ChartBoardLinks& instance();
};


} // namespace morvi
