#pragma once

#include <optional>
#include <string_view>

#include <QRgb>
#include <QString>

#include "global/json.h"

namespace morvi {

// The rows and cell texts of the futures position history table.
namespace PositionHistoryRows {

// The fixed key set the table shows (texts "" when missing, numbers read leniently, ratios as given).
JsonObject buildDisplayRow(const JsonObject& row);
// The return rate in percent.
double resolvePnlRatio(const JsonObject& row);
// |qty| with 6 decimals and the asset, "--" when not above 0.
QString qtyText(const JsonObject& row);
QString qtyAsset(const JsonObject& row);
// The PnL: unrealizedPnl, which position-history rows fill with the realized PnL.
double pnlOf(const JsonObject& row);
// The PnL with 2 decimals and its asset.
QString pnlText(const JsonObject& row);
// An open or close price, "--" when not above 0.
QString priceText(const JsonObject& row, std::string_view key);
// The return rate with 2 decimals and "%".
QString pnlRatioText(const JsonObject& row);
QString pnlAsset(const JsonObject& row);
QRgb statusColor(const QString& status);

} // namespace PositionHistoryRows

} // namespace morvi
