#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "support/fake_exchange.h"

namespace morvi::test {

// The candles of a synthetic market by their open times, as the exchanges page them: those opening from
// `startTime` up to `endTime`, at most `limit`, the first ones from a start, else the newest up to the end; never
// one after the bar forming at `nowMs`. Each bar's prices depend only on the symbol, the interval and its time, so
// pages asked one after another join up; the newest bar closes at `price` and is the running candle the stream
// goes on updating (made here when the stream has not started it yet).
QList<FakeCandle> syntheticKlinePage(const QString& symbol, const QString& interval, qint64 intervalMs, double price,
                                     qint64 nowMs, int limit, std::optional<qint64> startTime,
                                     std::optional<qint64> endTime, FakeCandle& running);

// Prices on a tick of six significant digits, as an exchange lists them (60000 → 0.1, 0.5 → 0.000001).
double syntheticOnTick(double price);

} // namespace morvi::test
