#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace morvi {

// Runs a blueprint package over the history of one symbol, bar by bar as the backtest worker does,
// and writes one diagnostic line per filled intent. setting is "PACKAGE|SYMBOL|INTERVAL".
QCoro::Task<void> runHeadlessBlueprintBacktest(QString setting);

} // namespace morvi
