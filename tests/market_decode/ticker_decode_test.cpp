/*
 * Checks that ticker frames from five exchanges end up in one common form, with missing values
 * kept apart from zeros. Each row of a single table pairs a frame and a market mode with the
 * expected tickers, and the loop decodes it with a fresh decoder and compares field by field. Much
 * of the table is about derived values: percent changes, estimated quote volumes and swapped
 * volume fields. Frames of other kinds must give an empty list.
 */
#include <gtest/gtest.h>

#include "common/services/market_data/market_message_decoder.h"

using namespace morvi;

namespace {

using Opt = std::optional<double>;
// Marks a value the ticker must not have. It differs from 0, which is an expected number.
const Opt N;

// Filled by position, so the order of the numbers counts: last, high, low, volume, quote volume,
// percent.
struct TickerWant
{
    const char* symbol;
    // Three outcomes are kept apart: no mode at all, an empty mode (OKX and HTX spot) and a named
    // one such as "USDT".
    std::optional<const char*> mode;
    Opt last, high, low, volume, quote, percent;
};

struct TickerCase
{
    const char* name;
    // Passed to the decoder as context, since a frame may not say it: the Bybit inverse row relies
    // on "Futures" here.
    const char* marketMode;
    const char* frame;
    std::vector<TickerWant> want;
};

// Compares presence first, then the value. The ASSERT leaves only this helper, so the remaining
// fields of the ticker are still checked. The tolerance absorbs rounding in computed values such
// as 0.0123 * 100; for a turnover near 1.4e8 it is smaller than the gap between neighbouring
// doubles, so there the match is exact.
void expectNear(const Opt& got, const Opt& want, const char* field)
{
    ASSERT_EQ(got.has_value(), want.has_value()) << field;
    if (got) {
        EXPECT_NEAR(*got, *want, 1e-9) << field;
    }
}

TEST(TickerDecode, EveryExchange)
{
    // Percent may be derived: the mini ticker has open 100 and close 110, giving 10, and Bybit's
    // 0.0123 is a fraction, giving 1.23. Bitget skips a zero "change24h" and takes 2.5 from
    // "chgUTC" unscaled. For the Bybit inverse contract volume and turnover change places, 100 and
    // 50 becoming 50 and 100. Swaps on OKX and HTX estimate quote volume as base volume times last
    // price: 10 * 2 = 20 and 4 * 12 = 48.
    const TickerCase cases[] = {
        {"binance all-ticker array, element without symbol left out", "Futures",
         R"([{"e":"24hrTicker","E":1,"s":"BTCUSDT","p":"10","P":"2.5","c":"100","o":"90","h":"110","l":"80","v":"7","q":"700"},
             {"e":"24hrTicker","E":1,"c":"1"},
             {"e":"24hrMiniTicker","s":"ETHUSDT","c":"110","o":"100","h":"120","l":"90","v":"1","q":"2"}])",
         {{"BTCUSDT", std::nullopt, 100, 110, 80, 7, 700, 2.5}, {"ETHUSDT", std::nullopt, 110, 120, 90, 1, 2, 10}}},
        {"binance REST row with long keys", "Futures",
         R"({"symbol":"BTCUSDT","priceChange":"1","priceChangePercent":"-1.5","lastPrice":"98","openPrice":"99","highPrice":"100","lowPrice":"97","volume":"5","quoteVolume":"490"})",
         {{"BTCUSDT", std::nullopt, 98, 100, 97, 5, 490, -1.5}}},
        {"binance kline event is not a ticker", "Spot",
         R"({"e":"kline","s":"BTCUSDT","k":{"t":1,"i":"1m","o":"1","h":"1","l":"1","c":"1"}})", {}},
        {"binance depth event is not a ticker", "Spot", R"({"e":"depthUpdate","E":1,"s":"BTCUSDT","U":1,"u":2})", {}},
        {"bybit delta with last price only", "Futures",
         R"({"topic":"tickers.BTCUSDT","type":"delta","data":{"symbol":"BTCUSDT","lastPrice":"17216.00"},"cs":1,"ts":1})",
         {{"BTCUSDT", std::nullopt, 17216, N, N, N, N, N}}},
        {"bybit snapshot, percent is a fraction", "Spot",
         R"({"topic":"tickers.BTCUSDT","ts":1,"type":"snapshot","cs":2,"data":{"symbol":"BTCUSDT","lastPrice":"21109.77","highPrice24h":"21426.99","lowPrice24h":"20575","prevPrice24h":"20704.93","volume24h":"6780.866843","turnover24h":"141946527.22907118","price24hPcnt":"0.0123"}})",
         {{"BTCUSDT", std::nullopt, 21109.77, 21426.99, 20575, 6780.866843, 141946527.22907118, 1.23}}},
        {"bybit inverse in futures mode", "Futures",
         R"({"topic":"tickers.BTCUSD","data":{"symbol":"BTCUSD","lastPrice":"2","prevPrice24h":"1","volume24h":"100","turnover24h":"50"}})",
         {{"BTCUSD", std::nullopt, 2, N, N, 50, 100, 100}}},
        {"bybit symbol only gives nothing", "Spot", R"({"topic":"tickers.BTCUSDT","data":{"symbol":"BTCUSDT"}})", {}},
        {"bitget fraction, missing volumes count as 0, missing prices give none", "Spot",
         R"({"action":"snapshot","arg":{"instType":"SPOT","channel":"ticker","instId":"BTCUSDT"},"data":[{"instId":"BTCUSDT","lastPr":"27000.5","change24h":"0.0123"}],"ts":1})",
         {{"BTCUSDT", std::nullopt, 27000.5, N, N, 0, 0, 1.23}}},
        {"bitget percent above one, zero moves on", "Spot",
         R"({"arg":{"instType":"SPOT","channel":"ticker","instId":"BTCUSDT"},"data":[{"lastPr":"1","change24h":"0","chgUTC":"2.5","baseVolume":"3","quoteVolume":"4","high24h":"5","low24h":"0.5"}]})",
         {{"BTCUSDT", std::nullopt, 1, 5, 0.5, 3, 4, 2.5}}},
        {"bitget percent from open", "Spot",
         R"({"arg":{"instType":"SPOT","channel":"ticker","instId":"BTCUSDT"},"data":[{"lastPr":"11","open24h":"10"}]})",
         {{"BTCUSDT", std::nullopt, 11, N, N, 0, 0, 10}}},
        {"bitget without open or percent gives 0 percent", "Spot",
         R"({"arg":{"instType":"SPOT","channel":"ticker","instId":"BTCUSDT"},"data":[{"lastPr":"11"}]})",
         {{"BTCUSDT", std::nullopt, 11, N, N, 0, 0, 0}}},
        {"okx swap estimates quote volume", "Futures",
         R"({"arg":{"channel":"tickers","instId":"BTC-USDT-SWAP"},"data":[{"instType":"SWAP","instId":"BTC-USDT-SWAP","last":"2","open24h":"1","high24h":"3","low24h":"0.5","vol24h":"1000","volCcy24h":"10","ts":"1"}]})",
         {{"BTCUSDT", "USDT", 2, 3, 0.5, 10, 20, 100}}},
        {"okx spot", "Spot",
         R"({"arg":{"channel":"tickers","instId":"ETH-USDT"},"data":[{"instType":"SPOT","instId":"ETH-USDT","last":"2","vol24h":"5","volCcy24h":"10"}]})",
         {{"ETHUSDT", "", 2, N, N, 5, 10, N}}},
        {"htx swap estimates quote", "Futures",
         R"({"ch":"market.BTC-USDT.detail","ts":1,"tick":{"id":1,"open":10,"close":12,"high":13,"low":9,"amount":4,"vol":40,"count":1}})",
         {{"BTCUSDT", "USDT", 12, 13, 9, 4, 48, 20}}},
        {"htx spot", "Spot",
         R"({"ch":"market.btcusdt.detail","tick":{"open":10,"close":10,"high":10,"low":10,"amount":4,"vol":40}})",
         {{"BTCUSDT", "", 10, 10, 10, 4, 40, 0}}},
        {"htx trade detail is not a ticker", "Spot", R"({"ch":"market.btcusdt.trade.detail","tick":{"data":[]}})", {}},
    };
    for (const TickerCase& c : cases) {
        SCOPED_TRACE(c.name);
        MarketFrameDecoder d;
        const auto got = d.parseTickerPayloads(QByteArray(c.frame), true, {QString::fromLatin1(c.marketMode)});
        // This ASSERT sits in the test body, so a wrong count ends the whole test and later rows
        // do not run.
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            const TickerWant& w = c.want[i];
            EXPECT_EQ(got[i].symbol, QString::fromLatin1(w.symbol));
            // Must stop on a mismatch, because the lines below dereference the decoded mode
            // whenever one is expected.
            ASSERT_EQ(got[i].mode.has_value(), w.mode.has_value());
            if (w.mode) {
                EXPECT_EQ(*got[i].mode, QString::fromLatin1(*w.mode));
            }
            expectNear(got[i].lastPrice, w.last, "last");
            expectNear(got[i].highPrice, w.high, "high");
            expectNear(got[i].lowPrice, w.low, "low");
            expectNear(got[i].volume, w.volume, "volume");
            expectNear(got[i].quoteVolume, w.quote, "quoteVolume");
            expectNear(got[i].priceChangePercent, w.percent, "percent");
        }
    }
}

} // namespace
