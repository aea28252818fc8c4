#pragma once

#include <functional>

#include "core/kline_entity.h"

namespace qix {

// Edits a candle list and remembers which of its candles the edit can have changed, so a cache that computed from
// the list as it was before learns that without comparing the older candles. `edit` changes no candle before
// index `from` (it replaces candles from there or appends); an edit that does more must go without this helper.
// The log is kept per thread and holds the few latest lists it describes, so a list it answers for cannot change
// or be freed behind its back; a list changed without it is simply not known to it.
void editCandles(KLineList& list, qsizetype from, const std::function<void(KLineList&)>& edit);

// The index from which `after` can differ from `before` as far as the log knows: every candle below it is the same
// in both. -1 when the log does not know how `after` came from `before`.
qsizetype knownCandleChangeFrom(const KLineList& before, const KLineList& after);

// Forgets every edit this thread recorded, and how many it keeps (tests).
void clearCandleEdits();
qsizetype keptCandleEdits();

} // namespace qix
