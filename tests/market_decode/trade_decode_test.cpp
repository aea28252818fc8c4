/*
 * Covers the decoding of trade frames: which trades come out, in what order, and with which
 * symbol, contract mode, side and id. A table test runs each frame through a fresh decoder. Two
 * further tests keep one decoder for many frames, the first to try out price texts and the second
 * to show that symbol and mode follow the current frame and context. A trade without a usable
 * price or time is expected to be left out, not filled with zeros.
 */
#include <gtest/gtest.h>

#include "common/services/market_data/market_message_decoder.h"

using namespace morvi;

namespace {

// The expected trade. Price, quantity and time are plain numbers because a trade lacking one gives
// no entry at all; only mode and id may be absent.
struct Want
{
    const char* symbol;
    std::optional<const char*> mode;  // nullopt: null mode
    double price;
    double qty;
    qint64 time;
    // True for a sell and false for a buy. A Bitget map row without a side also gives false,
    // whereas a list row without one is left out.
    bool buyerMaker;
    // Holds numeric ids only: "22" gives 22, while Bybit's "a-3" gives no id and the trade is
    // still kept.
    std::optional<qint64> id;
};

struct TradeCase
{
    const char* name;
    const char* marketMode;
    const char* frame;
    std::vector<Want> want;
};

// Decodes one case and compares exactly, in order. A wrong count leaves this helper before want is
// indexed out of range, and the caller continues with the next case.
void check(const TradeCase& c)
{
    SCOPED_TRACE(c.name);
    MarketFrameDecoder d;
    const auto got = d.parseAggTradePayloads(QByteArray(c.frame), true, {QString::fromLatin1(c.marketMode)});
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const Want& w = c.want[i];
        EXPECT_EQ(got[i].symbol, QString::fromLatin1(w.symbol));
        EXPECT_EQ(got[i].mode.has_value(), w.mode.has_value());
        // Presence was only an EXPECT above, so both sides are tested again before they are
        // dereferenced.
        if (w.mode && got[i].mode) {
            EXPECT_EQ(*got[i].mode, QString::fromLatin1(*w.mode));
        }
        // Exact equality is intended: the decoder must arrive at the same double the compiler
        // makes from the literal.
        EXPECT_EQ(got[i].price, w.price);
        EXPECT_EQ(got[i].quantity, w.qty);
        EXPECT_EQ(got[i].tradeTime, w.time);
        EXPECT_EQ(got[i].isBuyerMaker, w.buyerMaker);
        EXPECT_EQ(got[i].tradeId, w.id);
    }
}

TEST(TradeDecode, EveryExchange)
{
    // The Bybit batch arrives with times ending in 3, 1, 2 and must come out as 1, 2, 3; its row
    // without "s" takes the symbol from the topic. The source of the mode varies. Bybit depends on
    // the market mode, with "USDT" in Futures and none in Spot. OKX and HTX go by the instrument
    // name, so BTC-USDT-SWAP is "USDT" even under "Spot" and ETH-USDT is empty under "Futures".
    // The Bitget rows expect no mode. For the HTX swap the id is "tradeId" (100), not "id" (1).
    const TradeCase cases[] = {
        {"binance futures coin-margined", "Futures",
         R"({"e":"aggTrade","E":2,"s":"BTCUSD_PERP","a":26129,"p":"0.01633102","q":"4.7","f":100,"l":105,"T":1700000000000,"m":true})",
         {{"BTCUSD_PERP", "COIN", 0.01633102, 4.7, 1700000000000, true, 26129}}},
        {"binance spot, wrapped", "Spot",
         R"({"stream":"btcusdt@aggTrade","data":{"e":"aggTrade","s":"BTCUSDT","a":"7","p":"1","q":"2","T":"3","m":false}})",
         {{"BTCUSDT", std::nullopt, 1, 2, 3, false, 7}}},
        {"binance without trade time", "Spot", R"({"e":"aggTrade","s":"BTCUSDT","p":"1","q":"2","m":false})", {}},
        {"bybit batch gives every trade, oldest first", "Futures",
         R"({"topic":"publicTrade.BTCUSDT","type":"snapshot","ts":1,"data":[
            {"T":1700000000003,"s":"BTCUSDT","S":"Sell","v":"0.3","p":"103","L":"PlusTick","i":"a-3","BT":false},
            {"T":1700000000001,"s":"BTCUSDT","S":"Buy","v":"0.1","p":"101","i":"a-1"},
            {"T":1700000000002,"S":"Sell","v":"0.2","p":"102","i":"22"}]})",
         {{"BTCUSDT", "USDT", 101, 0.1, 1700000000001, false, std::nullopt},
          {"BTCUSDT", "USDT", 102, 0.2, 1700000000002, true, 22},
          {"BTCUSDT", "USDT", 103, 0.3, 1700000000003, true, std::nullopt}}},
        {"bybit symbol from topic", "Spot",
         R"({"topic":"publicTrade.ethusdt","data":{"T":5,"S":"Buy","v":"1","p":"2"}})",
         {{"ETHUSDT", std::nullopt, 2, 1, 5, false, std::nullopt}}},
        {"bitget list rows", "Futures",
         R"({"arg":{"instType":"sp","channel":"trade","instId":"BTCUSDT"},"data":[["1700000000000","100.5","0.2","sell"],["1700000000001","100.5","0.2"]]})",
         {{"BTCUSDT", std::nullopt, 100.5, 0.2, 1700000000000, true, std::nullopt}}},
        {"bitget map with lastPr, sz and ts", "Spot",
         R"({"action":"update","arg":{"instType":"SPOT","channel":"trade","instId":"BTCUSDT"},"data":[{"ts":"9","lastPr":"5","sz":"1","side":"buy","tradeId":"1234"}]})",
         {{"BTCUSDT", std::nullopt, 5, 1, 9, false, 1234}}},
        {"bitget futures name no contract mode", "Spot",
         R"({"action":"update","arg":{"instType":"usdt-futures","topic":"publicTrade","symbol":"BTCUSDT"},"data":[{"ts":"9","price":"5","size":"1","side":"sell"}]})",
         {{"BTCUSDT", std::nullopt, 5, 1, 9, true, std::nullopt}}},
        {"bitget coin-margined", "Futures",
         R"({"arg":{"instType":"coin-futures","topic":"publicTrade","symbol":"BTCUSD"},"data":[{"ts":"9","price":"5","size":"1"}]})",
         {{"BTCUSD", std::nullopt, 5, 1, 9, false, std::nullopt}}},
        {"bitget without product type", "Futures",
         R"({"arg":{"channel":"trade","instId":"ETHUSDT"},"data":[["3","2","1","buy"]]})",
         {{"ETHUSDT", std::nullopt, 2, 1, 3, false, std::nullopt}}},
        {"okx swap", "Spot",
         R"({"arg":{"channel":"trades","instId":"BTC-USDT-SWAP"},"data":[{"instId":"BTC-USDT-SWAP","tradeId":"130639474","px":"42219.9","sz":"0.12","side":"sell","ts":"1630048897897","count":"3"}]})",
         {{"BTCUSDT", "USDT", 42219.9, 0.12, 1630048897897, true, 130639474}}},
        {"okx spot", "Futures",
         R"({"arg":{"channel":"trades","instId":"ETH-USDT"},"data":[{"instId":"ETH-USDT","tradeId":"1","px":"2","sz":"3","side":"buy","ts":"4"}]})",
         {{"ETHUSDT", "", 2, 3, 4, false, 1}}},
        {"htx swap", "Spot",
         R"({"ch":"market.BTC-USD.trade.detail","ts":1,"tick":{"id":1,"ts":1,"data":[{"amount":2,"ts":1700000000000,"id":1,"price":30000.5,"direction":"sell","tradeId":100}]}})",
         {{"BTCUSD", "COIN", 30000.5, 2, 1700000000000, true, 100}}},
        {"htx spot", "Spot",
         R"({"ch":"market.btcusdt.trade.detail","tick":{"data":[{"amount":"1","ts":2,"price":"3","direction":"buy"}]}})",
         {{"BTCUSDT", "", 3, 1, 2, false, std::nullopt}}},
        {"htx data not a list", "Spot", R"({"ch":"market.btcusdt.trade.detail","tick":{"data":{}}})", {}},
        {"non-finite price", "Spot", R"({"e":"aggTrade","s":"BTCUSDT","p":"NaN","q":"2","T":3})", {}},
        {"a kline is no trade", "Spot",
         R"({"e":"kline","s":"ETHUSDT","k":{"t":1,"i":"5m","o":"1","h":"2","l":"1","c":"1"}})", {}},
    };
    for (const auto& c : cases)
        check(c);
}

// Price texts as exchanges may write them; the number read is the nearest double, as for any other text.
TEST(TradeDecode, PriceTexts)
{
    // A text must be a number as a whole. Reading just the leading part would turn "1,5" into 1
    // and "1.2.3" into 1.2, both believable but wrong prices. "1e400" is well formed but too large
    // for a double, so it is refused like "inf".
    const struct
    {
        const char* price;
        std::optional<double> want;  // nullopt: the trade is left out
    } cases[] = {
        {"37010.2", 37010.2},
        {"-0.5", -0.5},
        {"00012.5000", 12.5},
        {"123456789012.345", 123456789012.345},
        {"9007199254740993", 9007199254740992.0},           // beyond 2^53: rounds to even
        {"92471.31068846352887", 92471.31068846352887},  // more digits than a double holds
        {"12345678901234567890", 12345678901234567890.0},
        {"0.00000000000000000000001", 1e-23},
        {" 1.5", 1.5},
        {"+1.5", 1.5},
        {"1e3", 1000.0},
        {"1.", 1.0},
        {".5", 0.5},
        {"1e400", std::nullopt},
        {"NaN", std::nullopt},
        {"inf", std::nullopt},
        {"1,5", std::nullopt},
        {"1.2.3", std::nullopt},
        {"--1", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"0x10", std::nullopt},
    };
    MarketFrameDecoder d;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.price);
        // The price goes in as a quoted string, because forms such as 00012.5000, +1.5 or NaN are
        // not valid JSON numbers. The other fields stay constant, so the price alone decides
        // whether the trade is kept.
        const QByteArray frame =
            QByteArray(R"({"arg":{"instType":"SPOT","channel":"trade","instId":"BTCUSDT"},"data":[{"ts":"1","price":")") +
            c.price + R"(","size":"1"}]})";
        const auto got = d.parseAggTradePayloads(frame, true, {QStringLiteral("Spot")});
        ASSERT_EQ(got.size(), c.want ? 1u : 0u);
        if (c.want) {
            // Compared without tolerance, since a result one step off the nearest double would
            // already be a misread price.
            EXPECT_EQ(got[0].price, *c.want);
        }
    }
}

// One decoder across frames: each frame's symbol and mode are its own, whatever came before.
TEST(TradeDecode, OneDecoderAcrossBybitSymbolsAndModes)
{
    // The first two frames are identical and differ only in market mode, so a mode remembered per
    // topic would fail on the second. In the last one topic and row disagree, and the row's "s"
    // wins: BTCUSDT under an ETHUSDT topic.
    const struct
    {
        const char* marketMode;
        const char* frame;
        const char* symbol;
        std::optional<const char*> mode;
    } cases[] = {
        {"Futures", R"({"topic":"publicTrade.BTCUSDT","data":[{"T":1,"s":"BTCUSDT","S":"Buy","v":"1","p":"2"}]})",
         "BTCUSDT", "USDT"},
        {"Spot", R"({"topic":"publicTrade.BTCUSDT","data":[{"T":1,"s":"BTCUSDT","S":"Buy","v":"1","p":"2"}]})", "BTCUSDT",
         std::nullopt},
        {"Futures", R"({"topic":"publicTrade.BTCUSD","data":[{"T":1,"s":"btcusd","S":"Buy","v":"1","p":"2"}]})", "BTCUSD",
         "COIN"},
        {"Futures", R"({"topic":"publicTrade.ethusdt","data":[{"T":1,"S":"Buy","v":"1","p":"2"}]})", "ETHUSDT", "USDT"},
        {"Futures", R"({"topic":"publicTrade.ETHUSDT","data":[{"T":1,"s":"BTCUSDT","S":"Buy","v":"1","p":"2"}]})",
         "BTCUSDT", "USDT"},
    };
    // Kept outside the loop on purpose; a new decoder per frame would have nothing to carry over
    // and the test would prove nothing.
    MarketFrameDecoder d;
    for (const auto& c : cases) {
        // The mode is part of the trace because the frame text alone does not tell the first two
        // cases apart.
        SCOPED_TRACE(std::string(c.marketMode) + " " + c.frame);
        const auto got = d.parseAggTradePayloads(QByteArray(c.frame), true, {QString::fromLatin1(c.marketMode)});
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].symbol, QString::fromLatin1(c.symbol));
        ASSERT_EQ(got[0].mode.has_value(), c.mode.has_value());
        if (c.mode) {
            EXPECT_EQ(*got[0].mode, QString::fromLatin1(*c.mode));
        }
    }
}

} // namespace
