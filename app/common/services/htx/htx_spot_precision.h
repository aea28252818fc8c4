#pragma once

#include <optional>

#include <QString>

#include "global/json.h"

namespace morvi::htx {

// The precision of a spot symbol from its catalogue row: steps and decimals of amounts (base
// asset), order values (quote asset, market buys) and prices. Each may be missing.
struct SpotSymbolMeta
{
    std::optional<double> amountStep;
    std::optional<int> amountPrecision;
    std::optional<double> valueStep;
    std::optional<int> valuePrecision;
    std::optional<double> priceStep;
    std::optional<int> pricePrecision;
};

// The row's "price_place" and its "extra" filters; a missing step or precision of a pair is derived
// from the other one.
SpotSymbolMeta spotSymbolMetaFromCatalogueRow(const Json& row);
// Decimals of a step written with 12 decimals and its trailing zeros removed (0.25 gives 2).
int decimalsFromStep(double step);
// Down to the step (a step above 0 wins), else to the precision (8 when missing); a value at or
// below 0 is returned unchanged. Exact in decimal: a value on the grid keeps its value.
double quantizeSpotNumber(std::optional<int> precision, std::optional<double> step, double value);
// The value cut to the step's decimals, else the precision's, else `fallbackScale`, written without
// trailing zeros ("12.34", "3", "100").
QString formatSpotNumber(std::optional<int> precision, std::optional<double> step, double value, int fallbackScale = 8);
// Cut toward zero to `decimals` places (a negative count leaves the value), exact in decimal.
double truncateToScale(int decimals, double value);

} // namespace morvi::htx
