#pragma once

#include <QString>

#include "global/json.h"

namespace morvi {

// The rows and cell texts of the futures order history table.
namespace OrderHistoryRows {

// A new row with the table's fixed key set: texts ("" when absent), numbers (0 when unparsable), the
// quote quantities of Binance rows from their quantities.
JsonObject normalizeHistoryOrderDisplayRow(const JsonObject& row);
// OKX and Bybit call a cancelled order "revoked".
QString resolveHistoryStatusText(const JsonObject& row, const QString& text);
// The rows of one sub-tab (0 market/limit, 1 TP/SL, 2 conditional); OKX TP/SL rows split into their legs.
std::vector<JsonObject> rowsOfSubTab(const std::vector<JsonObject>& rows, int tab);

} // namespace OrderHistoryRows

} // namespace morvi
