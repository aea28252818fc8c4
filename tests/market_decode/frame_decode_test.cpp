/*
 * Covers the way from raw socket bytes to typed market data: unpacking gzip, refusing bad frames
 * with a counted reason, and sorting good ones into candles, trades or depth. The boolean passed
 * with a frame says whether it came as text; binary frames may be gzip or plain JSON. Counters are
 * shared by the process, so tests compare them before and after a call. A bad frame must not harm
 * the decoder, which is why one instance is reused after failures.
 */
#include <gtest/gtest.h>

#include "common/services/market_data/market_message_decoder.h"
#include "support/fake_exchange.h"

using namespace morvi;

namespace {

using test::FakeFrames::gzip;

const MarketDecodeContext kSpot{QStringLiteral("Spot")};
const QByteArray kHtxTrade =
    R"({"ch":"market.btcusdt.trade.detail","tick":{"data":[{"amount":"1","ts":2,"price":"3","direction":"buy"}]}})";

TEST(FrameDecode, HtxGzipFramesAndPlainBinaryJson)
{
    MarketFrameDecoder d;
    EXPECT_EQ(d.parseAggTradePayloads(gzip(kHtxTrade), false, kSpot).size(), 1u);
    EXPECT_EQ(d.parseAggTradePayloads(kHtxTrade, false, kSpot).size(), 1u);  // binary, not gzip
    // The ping value does not fit in 32 bits, so it has to come back as a 64-bit integer.
    const auto ping = d.decodeJson(gzip(R"({"ping":1700000000000})"), false);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->at("ping").as_int64(), 1700000000000);
    // Bytes after the gzip member are ignored; here they also hide the length field, so the output
    // room has to grow past its first guess.
    QByteArray big = R"({"ch":"market.btcusdt.trade.detail","tick":{"data":[)";
    for (int i = 0; i < 400; ++i)
        big += QByteArray(i ? "," : "") + R"({"amount":"1","ts":2,"price":"3","direction":"buy"})";
    big += "]}}";
    // Gzip ends with the unpacked length in four little-endian bytes. With these tails the last
    // four bytes read as 0 or as 4294967295, so that number can serve as a hint at best.
    for (const QByteArray& tail : {QByteArray(4, '\0'), QByteArray("\xff\xff\xff\xff")}) {
        EXPECT_EQ(d.parseAggTradePayloads(gzip(big) + tail, false, kSpot).size(), 400u);
        EXPECT_EQ(d.parseAggTradePayloads(gzip(kHtxTrade) + tail, false, kSpot).size(), 1u);
    }
}

// Frames are QByteArray rather than C strings because gzip data can contain zero bytes, which
// would cut a C string short.
struct DropCase
{
    const char* name;
    QByteArray frame;
    bool isText;
    FrameDropReason reason;
};

TEST(FrameDecode, BadFramesAreDroppedAndCounted)
{
    const QByteArray zipped = gzip(kHtxTrade);
    // Inflates far beyond the cap from a few kilobytes.
    const QByteArray bomb = gzip(QByteArray("[") + QByteArray(MarketFrameDecoder::kMaxInflatedBytes + 10, ' ') + "]");
    // The oversized text is not JSON either, yet the expected reason is Oversized: the size limit
    // must take precedence over the parse error. Likewise half a gzip member is BadGzip, not
    // Malformed.
    const DropCase cases[] = {
        {"truncated text", kHtxTrade.left(kHtxTrade.size() - 3), true, FrameDropReason::Malformed},
        {"trailing garbage", kHtxTrade + "}", true, FrameDropReason::Malformed},
        {"invalid UTF-8", QByteArray("{\"ch\":\"\xff\xfe\"}"), true, FrameDropReason::Malformed},
        {"truncated gzip", zipped.left(zipped.size() / 2), false, FrameDropReason::BadGzip},
        {"gzip bomb", bomb, false, FrameDropReason::Oversized},
        {"oversized text", QByteArray(MarketFrameDecoder::kMaxFrameBytes + 1, ' '), true, FrameDropReason::Oversized},
    };
    MarketFrameDecoder d;
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Read anew for each case, since several cases share a reason and raise the same counter.
        const quint64 before = MarketDecodeStats::dropped(c.reason);
        const auto m = d.decodeKlineSocketFrame(c.frame, c.isText, kSpot);
        EXPECT_FALSE(m.decoded);
        EXPECT_TRUE(m.klines.empty() && m.trades.empty() && !m.depth);
        EXPECT_EQ(MarketDecodeStats::dropped(c.reason), before + 1);
    }
    // The decoder is still fine afterwards.
    EXPECT_EQ(d.parseAggTradePayloads(zipped, false, kSpot).size(), 1u);
}

TEST(FrameDecode, PlainPongTextIsNoDroppedFrame)
{
    // Sums the three reasons, so a pong counted under any of them would show.
    const auto totalDropped = [] {
        return MarketDecodeStats::dropped(FrameDropReason::Malformed) + MarketDecodeStats::dropped(FrameDropReason::BadGzip)
            + MarketDecodeStats::dropped(FrameDropReason::Oversized);
    };
    MarketFrameDecoder d;
    // Letter case and surrounding whitespace do not matter. The three entry points are each tried,
    // as a pong may reach any of them.
    for (const QByteArray& pong : {QByteArray("pong"), QByteArray("PONG"), QByteArray(" pong\n")}) {
        SCOPED_TRACE(pong.toStdString());
        const quint64 before = totalDropped();
        const auto k = d.decodeKlineSocketFrame(pong, true, kSpot);
        EXPECT_TRUE(k.klines.empty() && k.trades.empty() && !k.depth);
        const auto m = d.decodeMarketSocketFrame(pong, true, kSpot);
        EXPECT_TRUE(m.tickers.empty() && m.trades.empty());
        EXPECT_FALSE(d.decodeJson(pong, true));
        EXPECT_EQ(totalDropped(), before);
    }
    // Only the bare word is a pong: text around it is still a bad frame.
    const quint64 before = MarketDecodeStats::dropped(FrameDropReason::Malformed);
    EXPECT_FALSE(d.decodeKlineSocketFrame("pong!", true, kSpot).decoded);
    EXPECT_EQ(MarketDecodeStats::dropped(FrameDropReason::Malformed), before + 1);
}

TEST(FrameDecode, SocketDispatchOrder)
{
    MarketFrameDecoder d;
    // The kline decoder also accepts trade and depth frames and fills the matching member, leaving
    // the candles empty.
    const auto trades = d.decodeKlineSocketFrame(kHtxTrade, true, kSpot);
    EXPECT_TRUE(trades.klines.empty());
    EXPECT_EQ(trades.trades.size(), 1u);
    const auto depth = d.decodeKlineSocketFrame(
        R"({"ch":"market.btcusdt.depth.step0","tick":{"bids":[[1,1]],"asks":[],"ts":123}})", true, kSpot);
    ASSERT_TRUE(depth.depth);
    EXPECT_EQ(depth.depth->bids.size(), 1u);
    const auto market = d.decodeMarketSocketFrame(kHtxTrade, true, kSpot);
    EXPECT_TRUE(market.tickers.empty());
    EXPECT_EQ(market.trades.size(), 1u);
    // A subscription reply is readable JSON without market data: decoded is true while the lists
    // are empty. So decoded alone does not mean there is something to use.
    const auto ack = d.decodeMarketSocketFrame(R"({"result":null,"id":1})", true, kSpot);
    EXPECT_TRUE(ack.decoded);
    EXPECT_TRUE(ack.tickers.empty() && ack.trades.empty());
}

} // namespace
