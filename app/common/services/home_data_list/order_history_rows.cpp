/*
 * Prepares futures order history rows for display, leaving single-row normalizing and status
 * wording to the shared futures display support. Sub-tab picking applies the open-order type rules
 * to history rows too, so both tables sort an order the same way.
 */
#include "common/services/home_data_list/order_history_rows.h"

#include "common/trading/home_tables/futures_open_order_board.h"
#include "common/trading/futures_order_display_support.h"
#include "common/trading/home_tables/futures_open_order_rules.h"

namespace morvi::OrderHistoryRows {

JsonObject normalizeHistoryOrderDisplayRow(const JsonObject& row)
{
    return FuturesOrderDisplaySupport::normalizeHistoryOrderDisplayRow(row);
}

QString resolveHistoryStatusText(const JsonObject& row, const QString& text)
{
    return FuturesOrderDisplaySupport::resolveHistoryStatusText(row, text);
}

std::vector<JsonObject> rowsOfSubTab(const std::vector<JsonObject>& rows, int tab)
{
    // Read once per call, so one keyword set judges all rows.
    const home_tables::OpenOrderKeywords keywords = home_tables::OpenOrderKeywords::current();
    home_tables::Rows picked;
    for (const JsonObject& r : rows)
        if (home_tables::resolveFuturesOpenOrderType(r, keywords) == tab)
            picked.push_back(home_tables::share(r));
    // The split works on shared rows, hence the sharing above and the copy back to plain objects
    // below.
    if (tab == 1)
        picked = home_tables::splitOkxTpSlRowsForDisplay(picked);
    std::vector<JsonObject> out;
    out.reserve(picked.size());
    for (const auto& r : picked)
        out.push_back(*r);
    return out;
}

} // namespace morvi::OrderHistoryRows
