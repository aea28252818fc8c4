/*
 * Feeds depth frames from several exchanges through parseDepthPayload and compares the common
 * payload that results. A table covers symbol, mode, update id, levels and the snapshot flag. A
 * second test looks at the sequence numbers used to notice a gap between updates. Symbols lose
 * their separators and suffixes, so BTC-USDC-SWAP becomes BTCUSDC.
 */
#include <gtest/gtest.h>

#include "common/services/market_data/market_message_decoder.h"

using namespace morvi;

namespace {

using Levels = std::vector<std::pair<double, double>>;

// One frame and the payload expected from it. The defaults serve frames that must give no payload,
// where the remaining fields are not read.
struct DepthCase
{
    const char* name;
    const char* marketMode;
    const char* frame;
    bool present;
    const char* symbol = "";
    // Unset and empty differ: nullopt expects a payload that carries no mode, while "" expects a
    // mode that is present but empty.
    std::optional<const char*> mode = std::nullopt;
    qint64 updateId = 0;
    Levels bids = {};
    Levels asks = {};
    bool snapshot = false;
};

Levels levels(const std::vector<DepthLevel>& v)
{
    Levels out;
    for (const DepthLevel& l : v)
        out.emplace_back(l.price, l.qty);
    return out;
}

TEST(DepthDecode, EveryExchange)
{
    // The mode comes from the instrument where the frame tells it: BTC-USDC-SWAP gives USDC and
    // BTC-USD gives COIN even though the context says Spot. Binance and Bybit frames follow the
    // context. The update id also has fallbacks: Bybit takes u, then ts; HTX takes version 99 over
    // ts in the swap case and ts when there is no version. With none of them, as in the Bybit case
    // without u and ts, there is no payload.
    const DepthCase cases[] = {
        {"binance futures diff", "Futures",
         R"({"e":"depthUpdate","E":123456789,"T":123456788,"s":"BTCUSDT","U":157,"u":160,"pu":149,"b":[["0.0024","10"]],"a":[["0.0026","100"],["0.0027","0"]]})",
         true, "BTCUSDT", "USDT", 160, {{0.0024, 10}}, {{0.0026, 100}, {0.0027, 0}}},
        {"binance spot without event time", "Spot", R"({"e":"depthUpdate","s":"BTCUSDT","U":1,"u":2,"b":[],"a":[]})",
         false},
        {"binance spot has null mode", "Spot", R"({"e":"depthUpdate","E":1,"s":"BTCUSDT","U":1,"u":2,"b":"x","a":[]})",
         true, "BTCUSDT", std::nullopt, 2},
        {"bybit snapshot, symbol from topic", "Futures",
         R"({"topic":"orderbook.50.BTCUSDT","type":"snapshot","ts":1672304484978,"data":{"b":[["16493.50","0.006"],["x","1"],["16493.00","0.100"]],"a":[["16611.00","0.029"]],"u":18521288,"seq":7961638724}})",
         true, "BTCUSDT", "USDT", 18521288, {{16493.5, 0.006}, {16493.0, 0.1}}, {{16611.0, 0.029}}, true},
        {"bybit delta without u takes ts", "Spot",
         R"({"topic":"orderbook.1.ETHUSDT","type":"delta","ts":77,"data":{"s":"ETHUSDT","b":[],"a":[["1","0"]]}})", true,
         "ETHUSDT", std::nullopt, 77, {}, {{1, 0}}},
        {"bybit without u and ts", "Spot",
         R"({"topic":"orderbook.1.ETHUSDT","type":"delta","data":{"s":"ETHUSDT","b":[],"a":[]}})", false},
        {"okx books5 usdc swap", "Spot",
         R"({"arg":{"channel":"books5","instId":"BTC-USDC-SWAP"},"data":[{"asks":[["8446","95","0","3"]],"bids":[["8445","1","0","1"]],"instId":"BTC-USDC-SWAP","ts":"1597026383085","seqId":123}]})",
         true, "BTCUSDC", "USDC", 1597026383085, {{8445, 1}}, {{8446, 95}}, true},
        {"okx books update, spot", "Spot",
         R"({"arg":{"channel":"books","instId":"BTC-USDT"},"action":"update","data":[{"asks":[],"bids":[["1","2"]],"ts":"5","checksum":0,"prevSeqId":10,"seqId":11}]})",
         true, "BTCUSDT", "", 5, {{1, 2}}, {}},
        {"bitget books15 with bids/asks", "Futures",
         R"({"action":"snapshot","arg":{"instType":"USDT-FUTURES","channel":"books15","instId":"BTCUSDT"},"data":[{"asks":[["27000.5","8.7"]],"bids":[["27000.0","2.7"]],"ts":"1695716059516"}],"ts":1695716059516})",
         true, "BTCUSDT", "USDT", 1695716059516, {{27000.0, 2.7}}, {{27000.5, 8.7}}, true},
        {"bitget b/a and frame ts", "Spot",
         R"({"action":"update","arg":{"instType":"sp","channel":"books","instId":"ETHUSDT"},"data":[{"b":[["1","1"]],"a":[]}],"ts":44})",
         true, "ETHUSDT", std::nullopt, 44, {{1, 1}}, {}},
        {"bitget books is not taken for an okx frame", "Futures",
         R"({"action":"update","arg":{"instType":"USDT-FUTURES","channel":"books","instId":"ETHUSDT"},"data":[{"b":[],"a":[],"ts":"45"}]})",
         true, "ETHUSDT", "USDT", 45, {}, {}},
        {"htx swap, version as id", "Spot",
         R"({"ch":"market.BTC-USDT.depth.step0","ts":1,"tick":{"mrid":1,"id":1,"bids":[[30000,5]],"asks":[[30001,"2"]],"ts":1700000000000,"version":99,"ch":"market.BTC-USDT.depth.step0"}})",
         true, "BTCUSDT", "USDT", 99, {{30000, 5}}, {{30001, 2}}, true},
        {"htx spot, ts as id", "Spot",
         R"({"ch":"market.btcusdt.depth.step0","tick":{"bids":[],"asks":[],"ts":123}})", true, "BTCUSDT", "", 123, {},
         {}, true},
        {"htx incremental update", "Spot",
         R"({"ch":"market.BTC-USD.depth.size_20.high_freq","tick":{"bids":[[1,0]],"asks":[],"version":5,"event":"update"}})",
         true, "BTCUSD", "COIN", 5, {{1, 0}}, {}},
        {"negative and non-finite levels are dropped", "Spot",
         R"({"e":"depthUpdate","E":1,"s":"X","U":1,"u":2,"b":[["-1","1"],["1","-2"],["Infinity","1"],["2","1"]],"a":[]})",
         true, "X", std::nullopt, 2, {{2, 1}}, {}},
    };
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new decoder for each case keeps one frame from influencing the next.
        MarketFrameDecoder d;
        const auto p = d.parseDepthPayload(QByteArray(c.frame), true, {QString::fromLatin1(c.marketMode)});
        // ASSERT ends the whole test on a mismatch, so past this line p is empty exactly when the
        // case expects nothing.
        ASSERT_EQ(p.has_value(), c.present);
        if (!p)
            continue;
        EXPECT_EQ(p->symbol, QString::fromLatin1(c.symbol));
        // Presence is compared first, and the texts only when both exist, so a mismatch is
        // reported without reading an empty optional.
        EXPECT_EQ(p->mode.has_value(), c.mode.has_value());
        if (c.mode && p->mode) {
            EXPECT_EQ(*p->mode, QString::fromLatin1(*c.mode));
        }
        EXPECT_EQ(p->updateId, c.updateId);
        // Order counts as well as content. Zero quantities must still be there, since the book
        // needs them to remove levels.
        EXPECT_EQ(levels(p->bids), c.bids);
        EXPECT_EQ(levels(p->asks), c.asks);
        // An OKX books5 frame has no action field yet counts as a snapshot. HTX frames count as
        // snapshots too, except the one whose event is update.
        EXPECT_EQ(p->isSnapshot, c.snapshot);
    }
}

TEST(DepthDecode, SequenceNumbersForGapChecks)
{
    MarketFrameDecoder d;
    const MarketDecodeContext ctx{QStringLiteral("Futures")};
    const auto binance = d.parseDepthPayload(
        R"({"e":"depthUpdate","E":1,"s":"BTCUSDT","U":157,"u":160,"pu":149,"b":[],"a":[]})", true, ctx);
    ASSERT_TRUE(binance);
    // U is the first update covered by the message and pu the last one of the message before. Here
    // 149 is the previous number, while u, 160, becomes the update id.
    EXPECT_EQ(binance->firstSequence, 157);
    EXPECT_EQ(binance->prevSequence, 149);
    const auto okx = d.parseDepthPayload(
        R"({"arg":{"channel":"books","instId":"BTC-USDT"},"action":"update","data":[{"asks":[],"bids":[],"ts":"5","prevSeqId":10,"seqId":11}]})",
        true, ctx);
    ASSERT_TRUE(okx);
    // Ordering uses seqId, 11, although the update id of such an OKX frame is its ts, as the table
    // above shows with 5.
    EXPECT_EQ(okx->orderKey(), 11);
    EXPECT_EQ(okx->prevSequence, 10);
    EXPECT_FALSE(okx->isSnapshot);
}

} // namespace
