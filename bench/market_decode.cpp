// Decode plus dispatch of market frames per exchange and kind, and order-book updates.
#include <benchmark/benchmark.h>

#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include <QByteArray>
#include <QString>

#include <zlib.h>

#include "common/services/market_data/depth_book_model.h"
#include "common/services/market_data/market_message_decoder.h"

using namespace morvi;

namespace {

// Times the decoding of exchange WebSocket frames and the upkeep of what they feed. Literal or
// generated JSON frames go through a MarketFrameDecoder: candle, trade and depth frames by way of
// runKlineSocket, the ticker array by way of the market socket call, whose rows are then merged
// into a map. The depth delta benchmark decodes its frames beforehand and times only their
// application to a book. This one futures context is shared by all the decode calls.
const MarketDecodeContext kFutures{QStringLiteral("Futures")};

QByteArray gzip(const QByteArray& in)
{
    z_stream zs{};
    // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of its own zlib
    // wrapper.
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case compressed size for this stream's settings, so it has to
    // come after deflateInit2. With that much room a single deflate call with Z_FINISH can write
    // the whole stream, and no output loop is needed.
    QByteArray out(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(in.size()))), '\0');
    // zlib's next_in is not const by default, hence the cast; deflate only reads from it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    // Cuts the worst-case buffer down to the bytes really written.
    out.resize(static_cast<qsizetype>(zs.total_out));
    deflateEnd(&zs);
    return out;
}

struct Frame
{
    const char* name;
    QByteArray bytes;
    // Passed on to the decoder to tell a text frame from a binary one; both HTX entries are
    // binary, one gzipped and one plain.
    bool isText;
};

const QByteArray kBinanceKline =
    R"({"stream":"btcusdt@kline_1m","data":{"e":"kline","E":1700000001000,"s":"BTCUSDT","k":{"t":1699999980000,"T":1700000039999,"s":"BTCUSDT","i":"1m","f":100,"L":200,"o":"37000.10","c":"37010.20","h":"37020.00","l":"36990.50","v":"12.345","n":100,"x":false,"q":"456789.12","V":"6.1","Q":"225000.1","B":"0"}}})";
const QByteArray kBybitKline =
    R"({"topic":"kline.1.BTCUSDT","data":[{"start":1699999980000,"end":1700000039999,"interval":"1","open":"37000.1","close":"37010.2","high":"37020","low":"36990.5","volume":"12.345","turnover":"456789.12","confirm":false,"timestamp":1700000001000}],"ts":1700000001000,"type":"snapshot"})";
const QByteArray kOkxKline =
    R"({"arg":{"channel":"candle1m","instId":"BTC-USDT-SWAP"},"data":[["1699999980000","37000.1","37020","36990.5","37010.2","12.345","456789.12","456789.12","0"]]})";
const QByteArray kBitgetKline =
    R"({"action":"update","arg":{"instType":"USDT-FUTURES","channel":"candle1m","instId":"BTCUSDT"},"data":[["1699999980000","37000.1","37020","36990.5","37010.2","12.345","456789.12","456789.12"]],"ts":1700000001000})";
const QByteArray kBitgetV3Kline =
    R"({"action":"update","arg":{"instType":"usdt-futures","topic":"kline","symbol":"BTCUSDT","interval":"1m"},"data":[["1699999980000","37000.1","37020","36990.5","37010.2","12.345","456789.12"]],"ts":1700000001000})";
const QByteArray kBitgetV3Trade =
    R"({"action":"update","arg":{"instType":"usdt-futures","topic":"publicTrade","symbol":"BTCUSDT"},"data":[{"T":"1700000001000","i":"130639474","p":"37010.2","v":"0.12","S":"sell"}],"ts":1700000001000})";
const QByteArray kHtxKline =
    R"({"ch":"market.BTC-USDT.kline.1min","ts":1700000001000,"tick":{"id":1699999980,"mrid":1,"open":37000.1,"close":37010.2,"low":36990.5,"high":37020,"amount":12.345,"vol":1234,"trade_turnover":456789.12,"count":100}})";

const QByteArray kBinanceTrade =
    R"({"stream":"btcusdt@aggTrade","data":{"e":"aggTrade","E":1700000001000,"s":"BTCUSDT","a":123456789,"p":"37010.20","q":"0.015","f":1,"l":2,"T":1700000001000,"m":true}})";
const QByteArray kBybitTrade =
    R"({"topic":"publicTrade.BTCUSDT","type":"snapshot","ts":1700000001000,"data":[{"T":1700000001000,"s":"BTCUSDT","S":"Buy","v":"0.001","p":"37010.5","L":"PlusTick","i":"20f43950-d8dd-5b31-9112-a178eb6023af","BT":false}]})";
const QByteArray kBitgetTrade =
    R"({"action":"update","arg":{"instType":"USDT-FUTURES","channel":"trade","instId":"BTCUSDT"},"data":[{"ts":"1700000001000","price":"37010.2","size":"0.12","side":"sell","tradeId":"130639474"}],"ts":1700000001000})";
const QByteArray kOkxTrade =
    R"({"arg":{"channel":"trades","instId":"BTC-USDT-SWAP"},"data":[{"instId":"BTC-USDT-SWAP","tradeId":"130639474","px":"37010.2","sz":"0.12","side":"sell","ts":"1700000001000","count":"1"}]})";

// One frame holding n trades, to show the cost per trade apart from the cost per frame. Times and
// prices rise with the index: trade 0 is at 37000.5, trade 1 is 1 ms later at 37001.5. The trade
// id is the same in all of them.
QByteArray bybitTradeBurst(int n)
{
    QByteArray f = R"({"topic":"publicTrade.BTCUSDT","type":"snapshot","ts":1700000001000,"data":[)";
    for (int i = 0; i < n; ++i) {
        if (i)
            f += ',';
        f += QByteArray(R"({"T":)") + QByteArray::number(1700000001000LL + i) +
             R"(,"s":"BTCUSDT","S":"Buy","v":"0.001","p":")" + QByteArray::number(37000 + i) +
             R"(.5","L":"PlusTick","i":"20f43950-d8dd-5b31-9112-a178eb6023af","BT":false})";
    }
    return f + "]}";
}

// One array of n tickers that differ only in symbol, SYM0USDT, SYM1USDT and so on, so a map keyed
// by symbol ends up with n rows.
QByteArray binanceTickerArray(int n)
{
    QByteArray f = "[";
    for (int i = 0; i < n; ++i) {
        if (i)
            f += ',';
        f += QByteArray(R"({"e":"24hrTicker","E":1700000001000,"s":"SYM)") + QByteArray::number(i) +
             R"(USDT","p":"12.5","P":"1.25","w":"1000.1","c":"1012.5","Q":"0.5","o":"1000","h":"1020","l":"990","v":"12345.6","q":"12345678.9","O":1699913601000,"C":1700000001000,"F":1,"L":1000,"n":1000})";
    }
    return f + "]";
}

// A Binance depth update with n levels a side, covering update ids first to last. "pu", the
// previous update's last id, is written as first - 1, so frames follow on from each other when
// each starts one past the last id of the one before.
QByteArray depthDelta(int n, qint64 first, qint64 last, int offset)
{
    QByteArray f = QByteArray(R"({"stream":"btcusdt@depth@100ms","data":{"e":"depthUpdate","E":1700000001000,"T":1700000001000,"s":"BTCUSDT","U":)") +
                   QByteArray::number(first) + R"(,"u":)" + QByteArray::number(last) + R"(,"pu":)" +
                   QByteArray::number(first - 1) + R"(,"b":[)";
    for (int i = 0; i < n; ++i) {
        if (i)
            f += ',';
        // The offset moves the levels and the remainder keeps them within 499 steps of 0.1 below
        // 37000.0: i = 0 with offset 13 gives 36998.7. Quantities cycle through 0.5, 2.5 and 1.5
        // in an order set by i * 7 % 3; the ".5" keeps them above zero, which in this feed would
        // mean removing the level.
        f += "[\"" + QByteArray::number(37000.0 - (i + offset) % 500 * 0.1, 'f', 1) + "\",\"" +
             QByteArray::number((i * 7) % 3) + ".5\"]";
    }
    f += R"(],"a":[)";
    for (int i = 0; i < n; ++i) {
        if (i)
            f += ',';
        // Asks mirror the bids upward from 37000.1, so the two sides never cross. Quantities are
        // 0.25, 2.25, 1.25 and then repeat, again never zero.
        f += "[\"" + QByteArray::number(37000.1 + (i + offset) % 500 * 0.1, 'f', 1) + "\",\"" +
             QByteArray::number((i * 5) % 3) + ".25\"]";
    }
    return f + "]}}";
}

void runKlineSocket(benchmark::State& state, const QByteArray& bytes, bool isText)
{
    // One decoder serves all iterations, so its construction is not part of the time per frame.
    MarketFrameDecoder decoder;
    size_t payloads = 0;
    for (auto _ : state) {
        auto m = decoder.decodeKlineSocketFrame(bytes, isText, kFutures);
        // Candles and trades count one each and a depth update counts one as a whole; the sum only
        // has to show that something was decoded.
        payloads += m.klines.size() + m.trades.size() + (m.depth ? 1 : 0);
        benchmark::DoNotOptimize(m);
    }
    // A frame the decoder ignores would look very fast; reporting an error keeps such a time from
    // passing as a result.
    if (payloads == 0)
        state.SkipWithError("frame gave no payload");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    // This is the size as received, so for the gzipped HTX frame the rate is in compressed bytes
    // and can't be compared directly with HTXPlain.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}

// One benchmark per frame, named after its exchange (BM_KlineFrame/Bybit), so a filter picks exchanges.
const bool kFrameBenchmarks = [] {
    // Static because the registered lambdas keep references to these entries and run later, from
    // main. The frame constants must stay above this initializer: within one source file, globals
    // are initialized in the order they are defined.
    static const Frame klines[] = {
        {"Binance", kBinanceKline, true}, {"Bybit", kBybitKline, true}, {"OKX", kOkxKline, true},
        {"Bitget", kBitgetKline, true},   {"HTX", gzip(kHtxKline), false}, {"BitgetV3", kBitgetV3Kline, true},
        // The same HTX frame as plain binary JSON: the HTX cost without the inflate.
        {"HTXPlain", kHtxKline, false},
    };
    static const Frame trades[] = {
        {"Binance", kBinanceTrade, true}, {"OKX", kOkxTrade, true},   {"BybitBurst50", bybitTradeBurst(50), true},
        {"BitgetV3", kBitgetV3Trade, true}, {"Bybit", kBybitTrade, true}, {"Bitget", kBitgetTrade, true},
    };
    // Spans let arrays of different lengths, seven candle frames and six trade frames, go through
    // one loop.
    for (const auto& [kind, frames] : {std::pair{"BM_KlineFrame/", std::span<const Frame>(klines)},
                                       std::pair{"BM_TradeFrame/", std::span<const Frame>(trades)}})
        for (const Frame& f : frames)
            benchmark::RegisterBenchmark((std::string(kind) + f.name).c_str(),
                                         [&f](benchmark::State& state) { runKlineSocket(state, f.bytes, f.isText); });
    // The value itself is not used; initializing the variable is what gets the benchmarks
    // registered before main starts.
    return true;
}();

// A 2,000-symbol all-ticker array decoded and merged into a row map; one notification per array.
void BM_TickerArray(benchmark::State& state)
{
    const QByteArray frame = binanceTickerArray(static_cast<int>(state.range(0)));
    MarketFrameDecoder decoder;
    std::unordered_map<QString, SymbolTickerPayload> rows;
    int notifications = 0;
    for (auto _ : state) {
        auto m = decoder.decodeMarketSocketFrame(frame, true, kFutures);
        // The first iteration inserts the rows and later ones overwrite them, so a long run mostly
        // measures updates to a full map.
        for (auto& t : m.tickers)
            rows.insert_or_assign(t.symbol, std::move(t));
        ++notifications;
        benchmark::DoNotOptimize(rows);
    }
    // Shows in the report how many distinct symbols were decoded, 2,000 for the registered
    // argument.
    state.counters["rows"] = static_cast<double>(rows.size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frame.size());
}
BENCHMARK(BM_TickerArray)->Arg(2000)->Unit(benchmark::kMillisecond);

// Applying decoded depth deltas of 20 levels per side to a book of `range` levels per side (the depth window
// keeps its 300 best a side).
void BM_DepthDelta(benchmark::State& state)
{
    const int bookLevels = static_cast<int>(state.range(0));
    DepthBookModel book;
    book.symbol = QStringLiteral("BTCUSDT");
    // Matches the first delta, which covers ids 2 to 11 and names 1 as the id before it.
    book.lastUpdateId = 1;
    // Both sides are filled best price first: bids go down from 37000.0 and asks up from 37000.1,
    // in steps of 0.1.
    for (int i = 0; i < bookLevels; ++i) {
        book.bids.push_back({37000.0 - i * 0.1, 1});
        book.asks.push_back({37000.1 + i * 0.1, 1});
    }
    std::vector<QByteArray> frames;
    // Each delta spans ten ids and starts where the last one ended: k = 0 covers 2 to 11, k = 1
    // covers 12 to 21. Moving the offset by 13 each time makes successive deltas touch different
    // prices.
    for (int k = 0; k < 64; ++k)
        frames.push_back(depthDelta(20, 2 + k * 10, 11 + k * 10, k * 13));
    MarketFrameDecoder decoder;
    std::vector<DepthPayload> payloads;
    // Decoding happens here, outside the timed loop, so the loop measures only the book.
    for (const auto& f : frames)
        payloads.push_back(*decoder.parseDepthPayload(f, true, kFutures));
    size_t i = 0;
    for (auto _ : state) {
        // The result replaces the book, so each delta is applied to the state left by the one
        // before.
        book = book.applyDelta(payloads[i++ % payloads.size()]);
        benchmark::DoNotOptimize(book);
    }
    // 20 bids plus 20 asks per delta.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 40);  // levels
}
BENCHMARK(BM_DepthDelta)->Arg(100)->Arg(1000);

// The decoding that BM_DepthDelta leaves out, for a frame of the same 20 levels a side.
void BM_DepthFrameDecode(benchmark::State& state)
{
    const QByteArray frame = depthDelta(20, 2, 11, 0);
    runKlineSocket(state, frame, true);
}
BENCHMARK(BM_DepthFrameDecode);

} // namespace

BENCHMARK_MAIN();
