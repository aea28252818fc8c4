#include "common/services/home_data_list/order_history_rows.h"

#include "common/i18n/translation.h"
#include "common/services/order/order_row_rules.h"
#include "common/trading/home_tables/futures_open_order_board.h"
#include "common/trading/home_tables/futures_open_order_rules.h"

namespace morvi::OrderHistoryRows {

namespace R = OrderRowRules;

JsonObject normalizeHistoryOrderDisplayRow(const JsonObject& row)
{
    JsonObject d;
    for (std::string_view k : {"platform", "account", "symbol", "marginCoin", "productType", "side", "type", "typeLabel",
                               "timeInForce", "status", "statusLabel", "time", "triggerType", "quoteAsset", "baseAsset",
                               "clientOrderId", "clientAlgoId", "algoId", "orderId"})
        d[k] = toStd(R::text(row, k));
    d["avgPrice"] = row.contains("avgPrice") ? row.at("avgPrice") : Json(nullptr);
    for (std::string_view k : {"price", "qty", "executedQty", "stopPrice", "takeProfitPrice", "stopLossPrice"})
        d[k] = R::num(row, k);
    d["reduceOnly"] = row.contains("reduceOnly") ? row.at("reduceOnly") : Json(false);
    const bool binance = R::platformOf(row) == QLatin1String("BINANCE");
    const double qty = R::num(row, "qty");
    const double executed = R::num(row, "executedQty");
    const double quote = R::num(row, "quoteQty");
    const double quoteExecuted = R::num(row, "quoteExecutedQty");
    const double base = R::num(row, "baseQty");
    d["quoteQty"] = quote > 0 ? quote : (binance ? qty : 0.0);
    d["quoteExecutedQty"] = quoteExecuted > 0 ? quoteExecuted : (binance ? executed : 0.0);
    d["baseQty"] = base > 0 ? base : (binance ? 0.0 : qty);
    return d;
}

QString resolveHistoryStatusText(const JsonObject& row, const QString& text)
{
    const QString platform = R::platformOf(row);
    if ((platform == QLatin1String("OKX") || platform == QLatin1String("BYBIT"))
        && text == lookUpText(QStringLiteral("canceled_label")))
        return lookUpText(QStringLiteral("revoked_label"));
    return text;
}

std::vector<JsonObject> rowsOfSubTab(const std::vector<JsonObject>& rows, int tab)
{
    const home_tables::OpenOrderKeywords keywords = home_tables::OpenOrderKeywords::current();
    home_tables::Rows picked;
    for (const JsonObject& r : rows)
        if (home_tables::resolveFuturesOpenOrderType(r, keywords) == tab)
            picked.push_back(home_tables::share(r));
    if (tab == 1)
        picked = home_tables::splitOkxTpSlRowsForDisplay(picked);
    std::vector<JsonObject> out;
    out.reserve(picked.size());
    for (const auto& r : picked)
        out.push_back(*r);
    return out;
}

} // namespace morvi::OrderHistoryRows
