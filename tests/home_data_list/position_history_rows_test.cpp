/*
 * Turns closed-position rows into display rows and checks the quantity, PnL, price, return and
 * status colour derived from them. Each row goes through buildDisplayRow first, and the text and
 * ratio helpers read only its result. Many inputs are missing or malformed on purpose, to fix what
 * each column falls back to.
 */
#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "common/services/home_data_list/position_history_rows.h"
#include "support/qstring_printer.h"

using namespace morvi;
namespace P = PositionHistoryRows;

namespace {

// Fixes the language before each test; the status colours depend on it as well as the texts,
// because some key words are matched in the current language.
class PositionHistoryCells : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Translation::ensureRegistered();
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    }
};

} // namespace

TEST_F(PositionHistoryCells, QuantityAndPnlWithTheirAssets)
{
    struct Case
    {
        JsonObject row;
        const char* qty;
        const char* pnl;
    };
    // The quantity drops its sign and has six decimals, so -0.5 gives 0.500000; PnL keeps the sign
    // and is rounded to two, so 12.345 gives 12.35. The base asset comes out of the symbol whether
    // it is written BTCUSDT, BTC_USDT or ETH-USDC-SWAP. BTCUSD_PERP settled in BTC shows its PnL
    // without a unit.
    const std::vector<Case> cases{
        {{{"symbol", "BTCUSDT"}, {"qty", -0.5}, {"unrealizedPnl", 12.345}}, "0.500000 BTC", "12.35 USDT"},
        {{{"symbol", "BTC_USDT"}, {"qty", "0"}, {"unrealizedPnl", -1}}, "--", "-1.00 USDT"},
        {{{"symbol", "ETH-USDC-SWAP"}, {"qty", 2}, {"marginCoin", "usdc"}, {"unrealizedPnl", 0}}, "2.000000 ETH", "0.00 USDC"},
        {{{"symbol", "ETHUSDT"}, {"baseAsset", "eth"}, {"qty", 1}, {"marginCoin", "BTC"}, {"realizedPnl", "3"}},
         "1.000000 ETH", "0.00 USDT"},
        {{{"symbol", "BTCUSD_PERP"}, {"qty", 1}, {"settleCoin", "BTC"}, {"unrealizedPnl", 0.5}}, "1.000000 BTC", "0.50"},
        // The column reads unrealizedPnl only: missing or malformed is 0.
        {{{"symbol", "BTCUSDT"}, {"qty", 1}}, "1.000000 BTC", "0.00 USDT"},
        {{{"symbol", "BTCUSDT"}, {"qty", "abc"}, {"unrealizedPnl", "abc"}, {"realizedPnl", nullptr}}, "--", "0.00 USDT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.qty);
        const JsonObject d = P::buildDisplayRow(c.row);
        EXPECT_EQ(P::qtyText(d), QString::fromLatin1(c.qty));
        EXPECT_EQ(P::pnlText(d), QString::fromLatin1(c.pnl));
    }
}

TEST_F(PositionHistoryCells, MissingPricesAreDashesAndAMissingReturnIsZero)
{
    struct Case
    {
        JsonObject row;
        const char* open;
        const char* close;
        const char* ratio;
    };
    // An empty, unparsable, null or zero price shows dashes, since 0 is no real price. A missing
    // return is shown as 0.00% instead. A pnlRatio of 2.5 is already a percentage and is not
    // multiplied.
    const std::vector<Case> cases{
        {{{"symbol", "BTCUSDT"}, {"openAvgPrice", "42000"}, {"closePrice", 42500}, {"unrealizedPnl", 5}, {"pnlRatio", 2.5}},
         "42,000.0000", "42,500.0000", "2.50%"},
        {{{"symbol", "BTCUSDT"}, {"openAvgPrice", ""}, {"closePrice", "x"}}, "--", "--", "0.00%"},
        {{{"symbol", "BTCUSDT"}, {"openAvgPrice", 0}, {"closePrice", nullptr}, {"realizedPnl", 0}}, "--", "--", "0.00%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open);
        const JsonObject d = P::buildDisplayRow(c.row);
        EXPECT_EQ(P::priceText(d, "openAvgPrice"), QString::fromLatin1(c.open));
        EXPECT_EQ(P::priceText(d, "closePrice"), QString::fromLatin1(c.close));
        EXPECT_EQ(P::pnlRatioText(d), QString::fromLatin1(c.ratio));
    }
}

TEST_F(PositionHistoryCells, ReturnRateAndStatusColour)
{
    struct Case
    {
        JsonObject row;
        double ratio;
    };
    // Results are percentages: 5 over a margin of 50 gives 10. The same 0.25 becomes 25 as
    // profitRate but stays 0.25 as pnlRatio. A pnlRatio of "--" does not count as a value, so roe
    // supplies the 3.
    const std::vector<Case> cases{
        // Binance: PnL over margin.
        {{{"platform", "BINANCE"}, {"unrealizedPnl", 5}, {"margin", 50}}, 10},
        // realizedPnl when unrealizedPnl is 0; a rate at most 1 in absolute value is a fraction.
        {{{"platform", "OKX"}, {"realizedPnl", 5}, {"profitRate", "0.25"}}, 25},
        {{{"platform", "OKX"}, {"pnlRatio", "0.25"}}, 0.25},
        {{{"platform", "OKX"}, {"pnlRatio", "--"}, {"roe", 3}}, 3},
        // The table's rows carry no opening notional.
        {{{"platform", "BYBIT"}, {"unrealizedPnl", 2}, {"openNotional", 40}}, 0},
        {{{"platform", "BYBIT"}}, 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(P::resolvePnlRatio(P::buildDisplayRow(c.row)), c.ratio);
    // An empty and an unknown status share the grey. "Close after Cancel" takes the colour of a
    // finished position although it contains "Cancel". "REJECTED" and "open" match in the case
    // given here, whereas "Completed" loses its colour once written in lower case.
    for (const auto& [status, colour] : std::vector<std::pair<const char*, QRgb>>{
             {"", 0xFF808080}, {"Fully closed", 0xFF5ECC89}, {"Close after Cancel", 0xFF5ECC89},
             {"REJECTED", 0xFFED201D}, {"Processing", 0xFF32A5E4}, {"open", 0xFF32A5E4}, {"weird", 0xFF808080},
             // Key words in the language's own case only.
             {"Completed", 0xFF5ECC89}, {"completed", 0xFF808080}, {"processing", 0xFF808080}})
        EXPECT_EQ(P::statusColor(QString::fromLatin1(status)), colour) << status;
}
