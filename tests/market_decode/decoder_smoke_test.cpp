/*
 * Sends one good and one broken kline frame through MarketFrameDecoder, as a quick check that
 * candles come out and that unreadable text is counted as Malformed.
 */
#include <gtest/gtest.h>

#include "common/services/market_data/market_message_decoder.h"

using namespace morvi;

namespace {

const MarketDecodeContext kSpot{QStringLiteral("Spot")};

TEST(MarketFrameDecoder, KlineSocketFrameGivesCandle)
{
    MarketFrameDecoder d;
    // The fields stand in the order o, c, h, l, while the entity compared below takes open, high,
    // low, close. Its timestamp is the bar's start t, not the event time E.
    const QByteArray frame =
        R"({"e":"kline","E":1700000001000,"s":"BTCUSDT","k":{"t":1699999980000,"T":1700000039999,"s":"BTCUSDT","i":"1m","o":"100.5","c":"101","h":"102","l":"99","v":"12.5","x":false}})";
    const auto m = d.decodeKlineSocketFrame(frame, true, kSpot);
    ASSERT_TRUE(m.decoded);
    ASSERT_EQ(m.klines.size(), 1u);
    EXPECT_EQ(m.klines[0].symbol, QStringLiteral("BTCUSDT"));
    EXPECT_EQ(m.klines[0].interval, QStringLiteral("1m"));
    EXPECT_EQ(m.klines[0].kline, (qix::KLineEntity{100.5, 102, 99, 101, 12.5, 1699999980000}));
    EXPECT_TRUE(m.trades.empty());
    EXPECT_FALSE(m.depth);
}

TEST(MarketFrameDecoder, NotJsonIsDroppedAndCounted)
{
    MarketFrameDecoder d;
    // The counter is shared by the process, so the test relies on its growth by one.
    const auto before = MarketDecodeStats::dropped(FrameDropReason::Malformed);
    const auto m = d.decodeKlineSocketFrame("{\"e\":\"kline\",", true, kSpot);
    EXPECT_FALSE(m.decoded);
    EXPECT_EQ(MarketDecodeStats::dropped(FrameDropReason::Malformed), before + 1);
}

} // namespace
