#pragma once

#include <optional>

#include <QString>

#include "global/json.h"

namespace morvi::binance {

// Quantity and price steps of one symbol; a step that is not above zero is never stored.
struct SymbolMeta
{
    std::optional<double> lotStepSize;     // every order type but market
    std::optional<double> marketStepSize;  // market orders
    std::optional<double> tickSize;
    std::optional<double> minQty;
    std::optional<double> maxQty;
    std::optional<double> minNotional;
    int quotePrecision = 8;

    bool empty() const { return !lotStepSize && !marketStepSize && !tickSize; }
    // Field by field, newer over older.
    static SymbolMeta merged(const SymbolMeta& older, const SymbolMeta& newer);
};

// From a catalogue row ("extra" with the exchange's filters, "price_place", "min_qty", ...).
SymbolMeta futuresMetaFromRow(const Json& row);
SymbolMeta spotMetaFromRow(const Json& row);

int decimalsFromStep(double step);
double truncateDecimals(double value, int decimals);
double roundToDecimals(double value, int decimals);
// Down (up) to a multiple of step, tolerant of binary fractions (0.3 / 0.1 stays 3 steps).
double floorToStep(double value, double step);
double ceilToStep(double value, double step);
// The spot form of ceil: steps back up when the value lies above by more than the tolerance.
double ceilToStepSpot(double value, double step);

// Number text of an order parameter: up to 12 decimals (or the step's decimals), trailing zeros
// and point removed; empty for non-finite values.
QString formatNumber(double value);
QString formatStepNumber(double value, std::optional<double> step);

// Client ids the exchange accepts: [A-Za-z0-9_-], at most 36 (list group ids 31) characters; a
// longer id keeps its head and an MD5 tag so distinct ids stay distinct.
QString normalizeSpotClientOrderId(const QString& id, qint64 nowMs);
QString normalizeSpotOrderListGroupId(const QString& id, qint64 nowMs);

} // namespace morvi::binance
