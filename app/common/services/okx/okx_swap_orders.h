#pragma once

#include <optional>

#include <QSet>
#include <QString>

#include "common/services/okx/okx_rest.h"
#include "global/json.h"

namespace morvi::okx {

bool toBool(const bj::value* v);
// The first value above 0, else 0.
double firstPositive(std::initializer_list<const bj::value*> values);

QString resolveOrderStatusLabel(const QString& status);
QString resolveOrderTypeLabel(bool isPlan, const QString& type, double price);
// 1 for the TP/SL kinds, 2 for the trigger-like kinds; none otherwise (whole-text match).
std::optional<int> resolveOpenOrderTypeTab(const QString& kind);
bool isActiveOrderStatus(const QString& status);
QSet<QString> fetchedAlgoOrderIds(const Json& row);
bool isSameFetchedAlgoOrder(const Json& a, const Json& b);

// The swap order row of a record of the ordinary lists (flags off) or of an algo list (flags on).
Json mapFuturesOrder(const bj::object& record, bool forceAlgo, bool fromAlgoList, bool preferCreateTime = false);
// Merges an algo row into the list: over the row of the same order, else appended.
void mergeAlgoRow(QList<Json>& rows, Json row);

} // namespace morvi::okx
