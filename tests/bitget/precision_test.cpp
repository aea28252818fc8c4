#include <functional>

#include <gtest/gtest.h>

#include "common/services/bitget/bitget_orders.h"
#include "common/services/bitget/bitget_rest.h"
#include "common/i18n/translation.h"
#include "global/json.h"

using namespace morvi;
using namespace morvi::bitget;

namespace {

JsonObject rowOf(const char* extraJson, const char* rowJson = "{}")
{
    JsonObject row = parseJson(QByteArray(rowJson))->get_object();
    row["extra"] = *parseJson(QByteArray(extraJson));
    return row;
}

} // namespace

// A contract's grid from its catalogue row: the keys in their order, the first non-null one deciding.
TEST(BitgetContractMeta, ReadsItsKeysInOrderAndDerivesTheRest)
{
    struct Case
    {
        const char* name;
        const char* extra;
        const char* row;
        double sizeStep, minQty, priceStep;
        int sizeScale, priceScale;
    };
    const Case cases[] = {
        {"price_place alone", R"({})", R"({"price_place":2})", 0, 0, 0.01, -1, 2},
        {"priceEndStep is no price step", R"({"priceEndStep":"1","pricePlace":"1"})", "{}", 0, 0, 0.1, -1, 1},
        {"volumePlace beside the multiplier", R"({"volumePlace":2,"sizeMultiplier":"0.001","minTradeNum":"0.001"})",
         "{}", 0.001, 0.001, 0, 2, -1},
        {"second names", R"({"sizeMult":"0.01","sizePlace":"2","minTradeQty":"0.02","tickSize":"0.5"})", "{}", 0.01,
         0.02, 0.5, 2, 1},
        {"filters", R"({"LOT_SIZE":{"stepSize":"0.1","minQty":"0.2"},"priceFilter":{"tickSize":"0.05"},"qtyPrecision":1})",
         "{}", 0.1, 0.2, 0.05, 1, 2},
        {"an unreadable first key is not passed over", R"({"sizeMultiplier":"abc","qtyStep":"0.01"})", "{}", 0, 0, 0,
         -1, -1},
        {"a scale written 2.0 is none", R"({"volumePlace":"2.0","sizeMultiplier":"0.001"})", "{}", 0.001, 0, 0, 3, -1},
        {"extra as stored text", R"("{\"sizeMultiplier\":\"0.0001\",\"pricePlace\":\"3\"}")", "{}", 0.0001, 0, 0.001, 4,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BitgetSymbolMeta m = contractMetaFromRow(rowOf(c.extra, c.row));
        EXPECT_DOUBLE_EQ(m.sizeStep, c.sizeStep);
        EXPECT_DOUBLE_EQ(m.minQty, c.minQty);
        EXPECT_DOUBLE_EQ(m.priceStep, c.priceStep);
        EXPECT_EQ(m.sizeScale, c.sizeScale);
        EXPECT_EQ(m.priceScale, c.priceScale);
    }
}

// Prices and sizes are cut to the grid, never raised; a contract cuts sizes to the larger of its
// scale and its step's decimals, a spot symbol to its own scale.
TEST(BitgetContractMeta, QuantisationKeepsWhatFitsTheGrid)
{
    const BitgetSymbolMeta futures = contractMetaFromRow(rowOf(R"({"volumePlace":2,"sizeMultiplier":"0.001","pricePlace":1})"));
    EXPECT_DOUBLE_EQ(quantizeSize(futures, 0.015), 0.015);
    EXPECT_DOUBLE_EQ(quantizeSize(futures, 1.23456), 1.234);
    EXPECT_DOUBLE_EQ(quantizePrice(futures, 65000.57), 65000.5);
    EXPECT_DOUBLE_EQ(quantizePrice(futures, 0.3), 0.3);
    EXPECT_DOUBLE_EQ(quantizePrice(futures, 0), 0);
    EXPECT_DOUBLE_EQ(quantizePrice(futures, -2), -2);
    const BitgetSymbolMeta spot = spotMetaFromRow(rowOf(R"({"volumePlace":2,"sizeMultiplier":"0.001"})"));
    EXPECT_DOUBLE_EQ(quantizeSize(spot, 0.015), 0.01);
    const BitgetSymbolMeta min = contractMetaFromRow(rowOf(R"({"sizeMultiplier":"0.001","minTradeNum":"0.02"})"));
    EXPECT_DOUBLE_EQ(quantizeSize(min, 0.015), 0);
    EXPECT_DOUBLE_EQ(quantizeSize(BitgetSymbolMeta{}, 0.1234, 3), 0.123);
    EXPECT_DOUBLE_EQ(quantizeSize(BitgetSymbolMeta{}, 0.1234), 0.1234);
    // Large counts of steps are cut, never rounded up.
    BitgetSymbolMeta fine;
    fine.sizeStep = 0.000001;
    EXPECT_DOUBLE_EQ(quantizeSize(fine, 1000.0000019), 1000.000001);
    EXPECT_DOUBLE_EQ(truncateToScale(100.123456789, 8), 100.12345678);
    EXPECT_DOUBLE_EQ(truncateToScale(1.15, 2), 1.15);
    // A spot price hint raises the scale; a positive step stays.
    const BitgetSymbolMeta hinted = withPriceScaleHint({}, 4);
    EXPECT_DOUBLE_EQ(quantizePrice(hinted, 1.234567), 1.2345);
    const BitgetSymbolMeta twoPlaces = withPriceScaleHint(spotMetaFromRow(rowOf("{}", R"({"price_place":2})")), 4);
    EXPECT_DOUBLE_EQ(quantizePrice(twoPlaces, 1.234567), 1.23);
    EXPECT_EQ(withPriceScaleHint(spotMetaFromRow(rowOf("{}", R"({"price_place":6})")), 4).priceScale, 6);
}

TEST(BitgetContractMeta, CategoryOfARequest)
{
    const struct
    {
        const char* symbol;
        std::optional<QString> mode;
        const char* want;
    } cases[] = {
        {"BTCUSDT", QStringLiteral("USDT-FUTURES"), "USDT-FUTURES"},
        {"BTCUSD", QStringLiteral("coin-futures"), "COIN-FUTURES"},
        {"ETHUSDC", std::nullopt, "USDC-FUTURES"},
        {"BTCUSD", std::nullopt, "COIN-FUTURES"},
        {"BTCUSDT", std::nullopt, "USDT-FUTURES"},
        {"ETHBTC", std::nullopt, "USDT-FUTURES"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(categoryOf(QString::fromLatin1(c.symbol), c.mode, true), QString::fromLatin1(c.want)) << c.symbol;
    EXPECT_EQ(categoryOf(QStringLiteral("BTCUSDT"), std::nullopt, false), QStringLiteral("SPOT"));
}

// A contract's grid is kept per category and symbol: a later request without a row gets it, and two
// categories of one symbol keep their own.
TEST(BitgetContractMeta, TheAdapterKeepsEachGridOnce)
{
    const BitgetFuturesAdapter adapter;
    JsonObject usdt;
    usdt["symbolMeta"] = rowOf(R"({"pricePlace":1})");
    JsonObject usdc;
    usdc["symbolMeta"] = rowOf(R"({"pricePlace":3})");
    EXPECT_EQ(adapter.symbolMeta(QStringLiteral("btcusdt"), QStringLiteral("USDT-FUTURES"), usdt).priceScale, 1);
    EXPECT_EQ(adapter.symbolMeta(QStringLiteral("BTCUSDT"), QStringLiteral("USDC-FUTURES"), usdc).priceScale, 3);
    EXPECT_EQ(adapter.symbolMeta(QStringLiteral("BTCUSDT"), QStringLiteral("USDT-FUTURES")).priceScale, 1);
    EXPECT_EQ(adapter.symbolMeta(QStringLiteral("BTCUSDT"), QStringLiteral("USDC-FUTURES"), usdt).priceScale, 3);
    EXPECT_EQ(adapter.symbolMeta(QStringLiteral("ETHUSDT"), QStringLiteral("USDT-FUTURES")).priceScale, -1);
}

TEST(BitgetRestReplies, OnlyCodeFiveZerosIsSuccessAndStepDecimals)
{
    EXPECT_FALSE(isOkResponse(parseJson(R"({"code":"0","msg":"ok"})")->get_object()));
    EXPECT_TRUE(isOkResponse(parseJson(R"({"code":" 00000 "})")->get_object()));
    EXPECT_FALSE(isOkResponse(parseJson(R"({"code":"40001","msg":"bad"})")->get_object()));
    EXPECT_EQ(decimalsFromStep(0.001), 3);
    EXPECT_EQ(decimalsFromStep(0.5), 1);
    EXPECT_EQ(decimalsFromStep(0.00025), 5);
    EXPECT_EQ(decimalsFromStep(1e-8), 8);
    EXPECT_EQ(decimalsFromStep(10), 0);
    EXPECT_FALSE(decimalsFromStep(0));
}

namespace {

QByteArray bodyOf(const JsonObject& b)
{
    return QByteArray::fromStdString(bj::serialize(b));
}

} // namespace

// Amend bodies name their keys in the exchange's order; a limit amend names no TP/SL, a plan's trigger
// order type follows its limit flag, and a leg below one price step goes as "0" without its trigger.
TEST(BitgetModifyBodies, KeysFollowTheOrderAndItsFlags)
{
    const BitgetSymbolMeta meta = contractMetaFromRow(rowOf(R"({"sizeMultiplier":"0.001","pricePlace":1})"));
    BitgetOrderChange limit{QStringLiteral(" btcusdt "), QStringLiteral("USDT-FUTURES"), {}, QStringLiteral("c1"),
                            65000.57, 0.0155, std::nullopt, std::nullopt, meta};
    EXPECT_EQ(bodyOf(BitgetOrderAdapter::buildModifyOrderBody(limit)),
              R"({"symbol":"BTCUSDT","category":"USDT-FUTURES","clientOid":"c1","price":"65000.5","qty":"0.015","autoCancel":"no"})");
    limit.orderId = QStringLiteral("9");
    EXPECT_TRUE(bodyOf(BitgetOrderAdapter::buildModifyOrderBody(limit)).contains(R"("orderId":"9","price")"));
    BitgetOrderChange preset{QStringLiteral("BTCUSDT"), QStringLiteral("USDT-FUTURES"), QStringLiteral("9"), {},
                             std::nullopt, std::nullopt, std::nullopt, 0.0, meta};
    EXPECT_EQ(bodyOf(BitgetOrderAdapter::buildModifyOrderBody(preset)),
              R"({"symbol":"BTCUSDT","category":"USDT-FUTURES","orderId":"9","autoCancel":"no","stopLoss":"0"})");
    // A limit plan whose row reads no price is still a limit trigger.
    const JsonObject plan = BitgetOrderAdapter::buildPlanModifyBody(QStringLiteral("9"), {}, meta, 1, 64000.0,
                                                                    QStringLiteral("mark_price"), true, std::nullopt,
                                                                    0.04, 0.0);
    EXPECT_EQ(bodyOf(plan),
              R"({"orderId":"9","qty":"1","triggerPrice":"64000","triggerBy":"mark","triggerOrderType":"limit","takeProfit":"0","stopLoss":"0"})");
    const JsonObject market = BitgetOrderAdapter::buildPlanModifyBody(QStringLiteral("9"), {}, meta, 1, 64000.0,
                                                                      QStringLiteral("fill_price"), false, 63000.0,
                                                                      66000.0, std::nullopt);
    EXPECT_EQ(bodyOf(market),
              R"({"orderId":"9","qty":"1","triggerPrice":"64000","triggerBy":"market","triggerOrderType":"market","takeProfit":"66000","tpTriggerBy":"market","tpOrderType":"market"})");
    // A TP/SL order: the changed leg limit only with an execute price, the kept leg a market exit at its
    // current price, a cleared leg "0"; a partial order names its size.
    const BitgetSymbolMeta none;
    struct TpSl
    {
        bool takeProfit;
        double trigger, execute;
        std::optional<double> size;
        double keptTp, keptSl;
        const char* body;
    };
    const TpSl tpsl[] = {
        {true, 0, 0, std::nullopt, 0, 95,
         R"({"orderId":"9","takeProfit":"0","stopLoss":"95","slTriggerBy":"mark","slOrderType":"market"})"},
        {false, 100, 101, std::nullopt, 0, 0,
         R"({"orderId":"9","stopLoss":"100","slTriggerBy":"mark","slOrderType":"limit","slLimitPrice":"101"})"},
        {false, 100, 0, std::nullopt, 0, 0,
         R"({"orderId":"9","stopLoss":"100","slTriggerBy":"mark","slOrderType":"market"})"},
        {true, 110, 109.5, 2.0, 0, 90,
         R"({"orderId":"9","qty":"2","takeProfit":"110","tpTriggerBy":"mark","tpOrderType":"limit","tpLimitPrice":"109.5","stopLoss":"90","slTriggerBy":"mark","slOrderType":"market"})"},
    };
    for (const TpSl& c : tpsl)
        EXPECT_EQ(bodyOf(BitgetOrderAdapter::buildTpSlModifyBody(QStringLiteral("9"), {}, none, c.takeProfit, c.trigger,
                                                                 c.execute, c.size, QStringLiteral("mark_price"), c.keptTp,
                                                                 c.keptSl)),
                  c.body);
    // A spot order's TP/SL: a leg with an execute price is a limit exit at it, a cleared leg "0" keeps its
    // execute price.
    BitgetOrderChange spot{QStringLiteral("ethusdt"), QStringLiteral("SPOT"), QStringLiteral("5"), {}, 2300.0, 0.5,
                           2400.0, 0.0, meta};
    spot.takeProfitExecute = 2399.97;
    spot.stopLossExecute = 2100.0;
    EXPECT_EQ(QString::fromUtf8(bodyOf(BitgetOrderAdapter::buildModifyOrderBody(spot))),
              R"({"symbol":"ETHUSDT","category":"SPOT","price":"2300","qty":"0.5","autoCancel":"no","orderId":"5","takeProfit":"2400","tpLimitPrice":"2399.9","tpOrderType":"limit","stopLoss":"0","slLimitPrice":"2100"})");
    // The text a body builder refuses with; empty when it builds.
    auto refusalOf = [](const std::function<void()>& build) {
        try {
            build();
        } catch (const std::invalid_argument& e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };
    // A price or size that is not positive, and one that no longer is once fitted to the grid, say which.
    // Without an order id the refusal names what could not be changed; a preset change needs a leg.
    struct Refusal
    {
        const char* category;
        const char* orderId;
        std::optional<double> price, size, stopLoss;
        const char* key;
    };
    const Refusal refusals[] = {
        {"USDT-FUTURES", "9", 0.0, 1.0, std::nullopt, "bitget_new_price_or_qty_invalid"},
        {"USDT-FUTURES", "9", 0.04, 1.0, std::nullopt, "bitget_limit_modify_normalize_failed"},
        {"SPOT", "9", 2300.0, 0.0, std::nullopt, "bitget_spot_open_order_price_or_qty_invalid"},
        {"SPOT", "9", 2300.0, 0.0004, std::nullopt, "bitget_spot_price_or_qty_precision_invalid"},
        {"SPOT", "", 2300.0, 0.5, std::nullopt, "bitget_spot_modify_order_id_missing"},
        {"USDT-FUTURES", "", 65000.0, 1.0, std::nullopt, "bitget_modify_price_order_id_missing"},
        {"USDT-FUTURES", "", std::nullopt, std::nullopt, 60000.0, "bitget_modify_tpsl_order_id_missing"},
        {"USDT-FUTURES", "9", std::nullopt, std::nullopt, std::nullopt, "bitget_modify_tpsl_prices_missing"},
    };
    for (const Refusal& r : refusals) {
        BitgetOrderChange c{QStringLiteral("BTCUSDT"), QString::fromLatin1(r.category), QString::fromLatin1(r.orderId), {},
                            r.price, r.size, std::nullopt, r.stopLoss, meta};
        EXPECT_EQ(refusalOf([&] { (void)BitgetOrderAdapter::buildModifyOrderBody(c); }), lookUpText(QString::fromLatin1(r.key)))
            << r.key;
    }
    // Strategy orders: a plan needs a size, a TP/SL order a trigger that is not negative and, on part of a
    // position, a size.
    EXPECT_EQ(refusalOf([&] {
                  (void)BitgetOrderAdapter::buildPlanModifyBody(QStringLiteral("9"), {}, meta, 0.0004, 64000.0, {}, false,
                                                                std::nullopt, std::nullopt, std::nullopt);
              }),
              lookUpText(QStringLiteral("bitget_uta_strategy_modify_qty_required")));
    EXPECT_EQ(refusalOf([&] {
                  (void)BitgetOrderAdapter::buildTpSlModifyBody(QStringLiteral("9"), {}, meta, true, -1, 0, std::nullopt,
                                                                {}, 0, 0);
              }),
              lookUpText(QStringLiteral("bitget_tpsl_trigger_price_invalid")));
    EXPECT_EQ(refusalOf([&] {
                  (void)BitgetOrderAdapter::buildTpSlModifyBody(QStringLiteral("9"), {}, meta, true, 110, 0, 0.0004, {},
                                                                0, 0);
              }),
              lookUpText(QStringLiteral("bitget_uta_partial_tpsl_modify_qty_required")));
    // A spot change without its pair says so before the missing order id.
    BitgetOrderChange bare{QString(), QStringLiteral("SPOT"), {}, {}, 2300.0, 0.5, std::nullopt, std::nullopt, meta};
    try {
        (void)BitgetOrderAdapter::buildModifyOrderBody(bare);
        ADD_FAILURE() << "a spot change without a pair is refused";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), lookUpText(QStringLiteral("bitget_spot_modify_symbol_missing")));
    }
    EXPECT_THROW(BitgetOrderAdapter::buildPlanModifyBody(QStringLiteral("9"), {}, meta, 0, 64000.0, {}, false,
                                                         std::nullopt, std::nullopt, std::nullopt),
                 std::invalid_argument);
}

// A market buy sized by its quote amount is cut to the quote scale, else the price scale, else 8 decimals.
TEST(BitgetSpotMeta, QuoteAmountsFollowTheQuoteThenThePriceScale)
{
    OrderRequest buy;
    buy.platform = QStringLiteral("Bitget");
    buy.symbol = QStringLiteral("ETHUSDT");
    buy.marketType = OrderMarketType::spot;
    buy.side = OrderSide::buy;
    buy.type = OrderTypeKind::market;
    buy.quantityUnit = OrderQuantityUnit::quote;
    buy.quantity = 100.123456789;
    auto qtyOf = [&](const BitgetSymbolMeta& meta) {
        return JsonRead::str(Json(BitgetOrderAdapter::buildSpotOrder(buy, meta).body), "qty");
    };
    EXPECT_EQ(qtyOf(spotMetaFromRow(rowOf(R"({"quotePrecision":"3","pricePlace":"2"})"))), QStringLiteral("100.123"));
    EXPECT_EQ(qtyOf(spotMetaFromRow(rowOf(R"({"pricePlace":"2"})"))), QStringLiteral("100.12"));
    EXPECT_EQ(qtyOf(BitgetSymbolMeta{}), QStringLiteral("100.12345678"));
}
