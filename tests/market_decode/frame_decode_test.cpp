#include <gtest/gtest.h>

#include <zlib.h>

#include "common/services/market_data/market_message_decoder.h"

using namespace morvi;

namespace {

QByteArray gzip(const QByteArray& in)
{
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(in.size()))), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(static_cast<qsizetype>(zs.total_out));
    deflateEnd(&zs);
    return out;
}

const MarketDecodeContext kSpot{QStringLiteral("Spot")};
const QByteArray kHtxTrade =
    R"({"ch":"market.btcusdt.trade.detail","tick":{"data":[{"amount":"1","ts":2,"price":"3","direction":"buy"}]}})";

TEST(FrameDecode, HtxGzipFramesAndPlainBinaryJson)
{
    MarketFrameDecoder d;
    EXPECT_EQ(d.parseAggTradePayloads(gzip(kHtxTrade), false, kSpot).size(), 1u);
    EXPECT_EQ(d.parseAggTradePayloads(kHtxTrade, false, kSpot).size(), 1u);  // binary, not gzip
    const auto ping = d.decodeJson(gzip(R"({"ping":1700000000000})"), false);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->at("ping").as_int64(), 1700000000000);
}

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
        const quint64 before = MarketDecodeStats::dropped(c.reason);
        const auto m = d.decodeKlineSocketFrame(c.frame, c.isText, kSpot);
        EXPECT_FALSE(m.decoded);
        EXPECT_TRUE(m.klines.empty() && m.trades.empty() && !m.depth);
        EXPECT_EQ(MarketDecodeStats::dropped(c.reason), before + 1);
    }
    // The decoder is still fine afterwards.
    EXPECT_EQ(d.parseAggTradePayloads(zipped, false, kSpot).size(), 1u);
}

TEST(FrameDecode, SocketDispatchOrder)
{
    MarketFrameDecoder d;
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
    const auto ack = d.decodeMarketSocketFrame(R"({"result":null,"id":1})", true, kSpot);
    EXPECT_TRUE(ack.decoded);
    EXPECT_TRUE(ack.tickers.empty() && ack.trades.empty());
}

} // namespace
