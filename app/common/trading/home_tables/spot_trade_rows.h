#pragma once

// Spot trades completed from the orders they belong to, the fee forms of the exchanges, and the rows
// of the spot assets table.

#include <optional>
#include <unordered_map>

#include <QString>

#include "common/trading/home_tables/home_row_values.h"

namespace morvi::home_tables {

// Base and quote of a spot symbol: the market list's own parts when it knows the symbol, else by
// its quote asset; "--" for a part that is not found.
struct SpotSymbolParts
{
    QString base;
    QString quote;
};
SpotSymbolParts resolveSpotSymbolParts(const QString& rawSymbol);

// ---- trades ----
std::string resolveSpotTradeLookupKey(const Row& row);
// Order rows by account, symbol and order id: history rows first, then open orders; the latest time
// wins, an open order over a history row of the same time.
class SpotTradeOrderLookup
{
public:
    SpotTradeOrderLookup(const Rows& historyOrders, const Rows& openOrders);
    const Row* find(const Row& trade) const;
    const Row* findByKey(const std::string& key) const;
    RowRef hold(const Row* order) const;  // the shared row behind a found order
    std::size_t size() const { return m_rows.size(); }

private:
    std::unordered_map<std::string, const Row*> m_rows;
    std::unordered_map<const Row*, RowRef> m_keep;
};

// Trade display rows kept between builds: a trade keeps its row while its order row stays the same object.
class SpotTradeRowCache
{
public:
    Rows map(const Rows& trades, const SpotTradeOrderLookup& lookup);
    // The same, with the look-up built again only when the order lists are other row objects.
    Rows build(const Rows& trades, const Rows& historyOrders, const Rows& openOrders);

private:
    struct Entry
    {
        RowRef trade;  // held, so its address is not reused while cached
        std::string key;
        RowRef order;
        RowRef built;
        quint64 run = 0;
    };
    std::unordered_map<const JsonObject*, Entry> m_rows;
    quint64 m_run = 0;
    Rows m_history;
    Rows m_open;
    std::optional<SpotTradeOrderLookup> m_lookup;
};

std::optional<double> parseFlexibleFee(const Json* value);
std::optional<double> resolveSpotTradeFee(const Row& trade);
QString resolveSpotTradeFeeAsset(const Row& trade);
Row buildSpotTradeRow(const Row& trade, const Row* order);
Rows buildSpotTradeRows(const Rows& trades, const SpotTradeOrderLookup& lookup);

QString formatDecimal8(double value);
QString buildSpotTradeQtyText(const Row& row);
QString buildSpotTradeQuoteText(const Row& row);
QString buildSpotTradeFeeText(const Row& row);
QString buildSpotTpSlText(const Row& row, QString* tp = nullptr, QString* sl = nullptr);

// ---- assets ----
// One row per asset with a positive amount, largest first (ties by asset), of the login account record.
Rows resolveSpotAssetRows(const std::optional<JsonObject>& loginAccount);
Rows filterSpotAssetRowsByKeyword(const Rows& rows, const QString& keyword);

} // namespace morvi::home_tables
