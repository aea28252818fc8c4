#pragma once

namespace morvi {

// Wires the chart and order keyboard commands to the home board's charts (through the home presentation
// bridge), to the chart windows' controllers and to the windows they open.
void installChartCommandEnvironment();

} // namespace morvi
