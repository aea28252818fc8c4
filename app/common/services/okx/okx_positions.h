#pragma once

#include <QString>

#include "common/services/okx/okx_rest.h"
#include "global/json.h"

namespace morvi::okx {

// Lenient readers of OKX swap records: null 0, numbers as they are, texts parsed, else 0.
qint64 toInt(const bj::value* v);
double toDouble(const bj::value* v);

// "BUY"/"SELL" from an explicit side, then posSide long/short, then the sign of the size.
QString resolveSideFromPos(const QString& posSide, const QString& side, double signedSize);
// "LONG"/"SHORT" from posSide long/short, else from the side.
QString resolvePositionSide(const QString& posSide, const QString& side);

// The swap position row of a record; gaps are filled from the stored row when one is given.
Json mapFuturesPosition(const bj::object& record, const Json* previous = nullptr);
// The closed position row of a positions-history record.
Json mapFuturesPositionHistory(const bj::object& record);
QString resolveHistoryMarginCoin(const bj::object& record, const QString& symbol);

} // namespace morvi::okx
