#pragma once

namespace morvi {

// Gives the chart models the view layer's alert dialog, loading mask and default chart style.
void installChartWindowModelHooks();

} // namespace morvi
