#pragma once

#include <optional>

#include <QString>

#include "global/json.h"

namespace morvi {

// How a symbol's numbers are written: prices at its tick, quantities at its step, with its assets.
// Read from the symbol's catalogue row; what the row does not say stays unknown.
struct SymbolPrecision
{
    std::optional<int> priceDecimals;
    std::optional<int> quantityDecimals;
    QString baseAsset;
    QString quoteAsset;
    // A futures contract's size in the base asset, where the exchange counts orders in contracts.
    std::optional<double> contractSizeInBase;

    static SymbolPrecision fromCatalogRow(const Json& row);
    // The symbol's row in the loaded catalogue; nothing known without one.
    static SymbolPrecision lookUp(const QString& platform, bool futures, const QString& symbol, const QString& mode = {});
    // The tick decimals of the active exchange's symbol, for charts drawn on every update: remembered
    // per symbol until the catalogue changes. UI thread only.
    static std::optional<int> chartTickDecimals(bool futures, const QString& symbol, const QString& mode = {});

    QString price(double value) const;
    QString quantity(double value) const;
};

} // namespace morvi
