/*
 * Feeds raw order rows of several exchanges to the order history helpers and checks the normalized
 * fields, the status wording and the split into sub-tabs. Normalizing comes first, as the quantity
 * text is built from the fields it fills in.
 */
#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "common/services/home_data_list/order_history_rows.h"
#include "common/trading/home_tables/futures_open_order_rules.h"
#include "support/qstring_printer.h"

using namespace morvi;
namespace H = OrderHistoryRows;

namespace {

// Registers the translations and fixes the language before each test, so label texts do not depend
// on a locale set elsewhere.
class OrderHistoryCells : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Translation::ensureRegistered();
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    }
};

} // namespace

TEST_F(OrderHistoryCells, DisplayRowsStatusAndQuantities)
{
    const JsonObject binance = H::normalizeHistoryOrderDisplayRow(
        {{"platform", "Binance"}, {"symbol", "BTCUSDT"}, {"qty", "0.5"}, {"executedQty", 0.25}, {"price", "bad"}});
    // The platform decides where qty goes: Binance's "0.5" is parsed into quoteQty with baseQty at
    // 0, while the 2 of the OKX row below lands in baseQty with quoteQty at 0.
    EXPECT_EQ(binance.at("quoteQty").as_double(), 0.5);
    EXPECT_EQ(binance.at("quoteExecutedQty").as_double(), 0.25);
    EXPECT_EQ(binance.at("baseQty").as_double(), 0);
    // A price that does not parse becomes 0; reduceOnly and status, which the input lacks, are
    // filled with defaults so that readers find the keys.
    EXPECT_EQ(binance.at("price").as_double(), 0);
    EXPECT_EQ(binance.at("reduceOnly"), Json(false));
    EXPECT_EQ(binance.at("status"), Json(""));
    const JsonObject okx = H::normalizeHistoryOrderDisplayRow({{"platform", "OKX"}, {"symbol", "BTC-USDT-SWAP"}, {"qty", 2}});
    EXPECT_EQ(okx.at("quoteQty").as_double(), 0);
    EXPECT_EQ(okx.at("baseQty").as_double(), 2);
    // Without quote quantities or a positive price, the quantity columns show "--".
    EXPECT_EQ(home_tables::buildOpenOrderQuoteQtyText(okx, false, true), QStringLiteral("--"));

    const QString canceled = lookUpText(QStringLiteral("canceled_label"));
    // OKX and Bybit orders call a cancellation revoked, and the lower-case "bybit" matches too.
    // Binance keeps the text passed in.
    EXPECT_EQ(H::resolveHistoryStatusText(okx, canceled), lookUpText(QStringLiteral("revoked_label")));
    EXPECT_EQ(H::resolveHistoryStatusText({{"platform", "bybit"}}, canceled), lookUpText(QStringLiteral("revoked_label")));
    EXPECT_EQ(H::resolveHistoryStatusText(binance, canceled), canceled);
}

TEST_F(OrderHistoryCells, SubTabsByTheRowsOwnHistoryTab)
{
    // OKX and HTX rows carry their sub-tab in a field of their own; the Binance limit order has
    // none and falls into sub-tab 0. Three rows become four, since the OKX order has both
    // triggers, 110 and 90.
    const std::vector<JsonObject> rows{
        {{"platform", "Binance"}, {"symbol", "BTCUSDT"}, {"type", "LIMIT"}, {"orderId", "1"}},
        {{"platform", "OKX"}, {"symbol", "BTC-USDT-SWAP"}, {"ordType", "conditional"}, {"okxHistoryTypeTab", 1},
         {"algoId", "a1"}, {"tpTriggerPx", "110"}, {"slTriggerPx", "90"}},
        {{"platform", "HTX"}, {"symbol", "BTC-USDT"}, {"type", "LIMIT"}, {"htxHistoryTypeTab", 2}, {"orderId", "3"}},
    };
    EXPECT_EQ(H::rowsOfSubTab(rows, 0).size(), 1u);
    // The OKX TP/SL order shows as its two legs.
    EXPECT_EQ(H::rowsOfSubTab(rows, 1).size(), 2u);
    EXPECT_EQ(H::rowsOfSubTab(rows, 2).size(), 1u);
}
