/*
 * Feeds literal JSON frames from five exchanges to parseKlinePayloads and compares the candles
 * that come out, field by field. The single-exchange tests hold tables of cases and hand each one
 * to a helper that builds a fresh decoder, so their cases cannot influence each other. A further
 * test does the opposite and sends frames of mixed topics through one decoder, where a symbol,
 * interval or time grid kept from an earlier frame would show. The last two tests leave frames
 * aside and check the interval tables, first code by code and then as a round trip from chart
 * interval to exchange code and back.
 */
#include <gtest/gtest.h>

#include "common/services/exchange_kit/interval_table.h"
#include "common/services/market_data/candle_rule.h"
#include "common/services/market_data/market_message_decoder.h"

using namespace morvi;

namespace {

// The kline calls share this one context, even for swap and futures frames, so symbol and interval
// have to come out of the frame itself.
const MarketDecodeContext kSpot{QStringLiteral("Spot")};

// One frame and the candles it must give, in the order the decoder returns them. A frame that is
// refused and a frame of another kind look the same here: both expect an empty list.
struct KlineCase
{
    const char* name;
    const char* frame;
    // Expected candles: symbol, interval, open time, o, h, l, c, v, closed. Empty: no candle.
    std::vector<std::tuple<const char*, const char*, qint64, double, double, double, double, double, bool>> want;
};

// Runs one case on its own decoder. The size check is an ASSERT because the loop indexes want by
// the position in got; on a mismatch it leaves this helper only, so the caller goes on with its
// next case.
void check(const KlineCase& c)
{
    SCOPED_TRACE(c.name);
    MarketFrameDecoder d;
    const auto got = d.parseKlinePayloads(QByteArray(c.frame), true, kSpot);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const auto& [sym, iv, t, o, h, l, cl, v, closed] = c.want[i];
        EXPECT_EQ(got[i].symbol, QString::fromLatin1(sym));
        EXPECT_EQ(got[i].interval, QString::fromLatin1(iv));
        // The entity takes the open time last, while the expected tuple has it before the prices.
        // Prices are compared exactly, which holds because both sides are read from decimal text
        // and no arithmetic follows.
        EXPECT_EQ(got[i].kline, (qix::KLineEntity{o, h, l, cl, v, t}));
        EXPECT_EQ(got[i].isClosed, closed);
    }
}

TEST(KlineDecode, Binance)
{
    // Fields differ in how much they matter. Without "v" the volume is 0 and without "x" the
    // candle counts as open, as the wrapped frame shows, but without "t" there is no candle at
    // all. The open time may be a number or a quoted number.
    const KlineCase cases[] = {
        {"stream event, closed",
         R"({"e":"kline","E":1,"s":"ETHUSDT","k":{"t":1699999800000,"i":"5m","o":"10","h":"12","l":"9","c":"11","v":"3","x":true}})",
         {{"ETHUSDT", "5m", 1699999800000, 10, 12, 9, 11, 3, true}}},
        {"combined-stream wrapper",
         R"({"stream":"ethusdt@kline_5m","data":{"e":"kline","s":"ETHUSDT","k":{"t":"1699999800000","i":"5m","o":1,"h":2,"l":0.5,"c":1.5}}})",
         {{"ETHUSDT", "5m", 1699999800000, 1, 2, 0.5, 1.5, 0, false}}},
        {"missing open time", R"({"e":"kline","s":"ETHUSDT","k":{"i":"5m","o":"1","h":"2","l":"1","c":"1"}})", {}},
        {"missing close is dropped, not zero-filled",
         R"({"e":"kline","s":"ETHUSDT","k":{"t":1,"i":"5m","o":"1","h":"2","l":"1"}})", {}},
        {"non-numeric high", R"({"e":"kline","s":"ETHUSDT","k":{"t":1,"i":"5m","o":"1","h":"x","l":"1","c":"1"}})",
         {}},
        {"symbol not a text", R"({"e":"kline","s":5,"k":{"t":1,"i":"5m","o":"1","h":"2","l":"1","c":"1"}})", {}},
        {"other event", R"({"e":"aggTrade","s":"ETHUSDT","p":"1","q":"1","T":1})", {}},
        {"not a map", R"([1,2,3])", {}},
    };
    for (const auto& c : cases)
        check(c);
}

TEST(KlineDecode, Bybit)
{
    // The topic carries interval and symbol: "kline.60.BTCUSDT" gives "1h" and BTCUSDT, and a
    // lower-case symbol is raised to upper case. Rows are judged one by one, so in the batch where
    // the candle at 60000 has no low, the one at 120000 still comes through. Frames list close
    // before high and low, whereas the expected values run open, high, low, close. A missing
    // "confirm" means not closed.
    const KlineCase cases[] = {
        {"batch gives every candle",
         R"({"topic":"kline.60.BTCUSDT","type":"snapshot","ts":1,"data":[
            {"start":1699999200000,"end":1700002799999,"interval":"60","open":"1","close":"2","high":"3","low":"0.5","volume":"10","turnover":"20","confirm":true,"timestamp":1},
            {"start":1700002800000,"end":1700007199999,"interval":"60","open":"2","close":"2.5","high":"2.6","low":"1.9","volume":"1","turnover":"2","confirm":false,"timestamp":2}]})",
         {{"BTCUSDT", "1h", 1699999200000, 1, 3, 0.5, 2, 10, true},
          {"BTCUSDT", "1h", 1700002800000, 2, 2.6, 1.9, 2.5, 1, false}}},
        {"symbol from the topic, single map",
         R"({"topic":"kline.D.ethusdt","data":{"start":86400000,"open":"1","close":"1","high":"1","low":"1"}})",
         {{"ETHUSDT", "1d", 86400000, 1, 1, 1, 1, 0, false}}},
        {"a candle without low is left out, the rest kept",
         R"({"topic":"kline.1.BTCUSDT","data":[{"start":60000,"open":"1","close":"1","high":"1"},{"start":120000,"open":"1","close":"1","high":"1","low":"1"}]})",
         {{"BTCUSDT", "1m", 120000, 1, 1, 1, 1, 0, false}}},
        {"eight hours has a table entry",
         R"({"topic":"kline.480.BTCUSDT","data":[{"start":28800000,"open":"1","close":"1","high":"1","low":"1"}]})",
         {{"BTCUSDT", "8h", 28800000, 1, 1, 1, 1, 0, false}}},
        {"unlisted interval is refused",
         R"({"topic":"kline.7.BTCUSDT","data":[{"start":1,"open":"1","close":"1","high":"1","low":"1"}]})", {}},
        {"start 0", R"({"topic":"kline.1.BTCUSDT","data":[{"start":0,"open":"1","close":"1","high":"1","low":"1"}]})",
         {}},
        {"too few topic parts", R"({"topic":"kline.1","data":[{"start":1,"open":"1","close":"1","high":"1","low":"1"}]})",
         {}},
    };
    for (const auto& c : cases)
        check(c);
}

TEST(KlineDecode, Okx)
{
    // Rows are positional: time, open, high, low, close, volume. The ninth entry tells whether the
    // candle is closed, so a row with eight entries is reported as open. The instrument name loses
    // its dashes and the swap suffix, turning BTC-USDT-SWAP into BTCUSDT. Letter case in the
    // channel must survive, since candle1m and candle1M are different intervals.
    const KlineCase cases[] = {
        {"candle1H, 9 entries, confirmed",
         R"({"arg":{"channel":"candle1H","instId":"BTC-USDT-SWAP"},"data":[["1699999200000","1","3","0.5","2","10","5","20","1"]]})",
         {{"BTCUSDT", "1h", 1699999200000, 1, 3, 0.5, 2, 10, true}}},
        {"8 entries is not closed; every row kept",
         R"({"arg":{"channel":"candle1m","instId":"ETH-USDT"},"data":[["60000","1","1","1","1","1","1","1"],["120000","2","2","2","2","2","2","2"]]})",
         {{"ETHUSDT", "1m", 60000, 1, 1, 1, 1, 1, false}, {"ETHUSDT", "1m", 120000, 2, 2, 2, 2, 2, false}}},
        {"month stays upper-case",
         R"({"arg":{"channel":"candle1M","instId":"ETH-USDT"},"data":[["60000","1","1","1","1","1"]]})",
         {{"ETHUSDT", "1M", 60000, 1, 1, 1, 1, 1, false}}},
        {"non-numeric close rejects the row",
         R"({"arg":{"channel":"candle1m","instId":"ETH-USDT"},"data":[["60000","1","1","1","x","1"]]})", {}},
        {"unknown bar is refused",
         R"({"arg":{"channel":"candle1Dutc","instId":"ETH-USDT"},"data":[["60000","1","1","1","1","1"]]})", {}},
        {"arg with instType is Bitget's: candle without interval match gives nothing",
         R"({"arg":{"instType":"SPOT","channel":"candle7x","instId":"ETHUSDT"},"data":[["60000","1","1","1","1","1"]]})",
         {}},
    };
    for (const auto& c : cases)
        check(c);
}

TEST(KlineDecode, Bitget)
{
    // An "arg" with "instType" is what separates these frames from the OKX ones, which otherwise
    // look alike. The interval comes from the channel name (candle1H) or, for the kline topic,
    // from a separate "interval" field, without which the frame is refused. Rows may be lists or
    // maps. No row here is expected as closed.
    const KlineCase cases[] = {
        {"candle channel, list rows",
         R"({"action":"update","arg":{"instType":"USDT-FUTURES","channel":"candle1H","instId":"BTCUSDT"},"data":[["1699999200000","1","3","0.5","2","10","20","20"]],"ts":1})",
         {{"BTCUSDT", "1h", 1699999200000, 1, 3, 0.5, 2, 10, false}}},
        {"kline topic with interval, map rows",
         R"({"arg":{"instType":"sp","topic":"kline","symbol":"ethusdt","interval":"15m"},"data":[{"ts":"900000","o":"1","h":"2","l":"0.5","c":"1.5","v":"4"}]})",
         {{"ETHUSDT", "15m", 900000, 1, 2, 0.5, 1.5, 4, false}}},
        {"kline topic without interval is refused",
         R"({"arg":{"instType":"sp","topic":"kline","symbol":"ETHUSDT"},"data":[["60000","1","1","1","1","1"]]})", {}},
        {"candle8H has a table entry",
         R"({"arg":{"instType":"SPOT","channel":"candle8H","instId":"BTCUSDT"},"data":[["28800000","1","1","1","1","1"]]})",
         {{"BTCUSDT", "8h", 28800000, 1, 1, 1, 1, 1, false}}},
        {"candle1m is a minute, candle1M a month",
         R"({"arg":{"instType":"SPOT","channel":"candle1M","instId":"BTCUSDT"},"data":[["1","1","1","1","1","1"]]})",
         {{"BTCUSDT", "1M", 1, 1, 1, 1, 1, 1, false}}},
        {"short row left out",
         R"({"arg":{"instType":"SPOT","channel":"candle1m","instId":"BTCUSDT"},"data":[["1","1","1","1","1"]]})", {}},
    };
    for (const auto& c : cases)
        check(c);
}

TEST(KlineDecode, Htx)
{
    // The id is the open time in seconds or milliseconds, and the decoder must tell which:
    // 1699999980 becomes 1699999980000, while 1700000000000 stays as it is. Volume is taken from
    // "amount" when present (10, not the 20 in "vol") and from "vol" otherwise (7 in the swap
    // frame).
    const KlineCase cases[] = {
        {"spot channel, seconds id",
         R"({"ch":"market.btcusdt.kline.1min","ts":1,"tick":{"id":1699999980,"open":1,"close":2,"low":0.5,"high":3,"amount":10,"vol":20,"count":3}})",
         {{"BTCUSDT", "1m", 1699999980000, 1, 3, 0.5, 2, 10, false}}},
        {"swap channel, ms id, month",
         R"({"ch":"market.BTC-USDT.kline.1mon","tick":{"id":1700000000000,"open":1,"close":2,"low":0.5,"high":3,"vol":7}})",
         {{"BTCUSDT", "1M", 1700000000000, 1, 3, 0.5, 2, 7, false}}},
        {"8hour has a table entry",
         R"({"ch":"market.btcusdt.kline.8hour","tick":{"id":1699977600,"open":1,"close":1,"low":1,"high":1}})",
         {{"BTCUSDT", "8h", 1699977600000, 1, 1, 1, 1, 0, false}}},
        {"unlisted period", R"({"ch":"market.btcusdt.kline.1year","tick":{"id":1,"open":1,"close":1,"low":1,"high":1}})",
         {}},
        {"tick not a map", R"({"ch":"market.btcusdt.kline.1min","tick":[1]})", {}},
        {"missing open", R"({"ch":"market.btcusdt.kline.1min","tick":{"id":1700000000,"close":1,"low":1,"high":1}})",
         {}},
    };
    for (const auto& c : cases)
        check(c);
}

// One decoder across frames of several topics: each frame's candles get its own symbol and interval and
// are checked on its own grid (Bitget days open at 16:00 UTC, Bybit days at midnight).
TEST(KlineDecode, OneDecoderAcrossTopics)
{
    // Order matters, as each frame follows one with another symbol, interval or exchange. The
    // hourly candle at 60000 is dropped because 60000 is no multiple of 3600000, though the same
    // time was fine for the one-minute topic. 1699920000000 is a midnight: good for a Bybit day
    // and for a Bitget hour, dropped for a Bitget day, which opens 16 hours later at
    // 1699977600000.
    const struct
    {
        const char* frame;
        const char* symbol;    // nullptr: the candle is dropped and counted
        const char* interval;
    } cases[] = {
        {R"({"topic":"kline.1.BTCUSDT","data":[{"start":60000,"open":"1","close":"1","high":"1","low":"1"}]})", "BTCUSDT",
         "1m"},
        {R"({"topic":"kline.60.ETHUSDT","data":[{"start":3600000,"open":"1","close":"1","high":"1","low":"1"}]})",
         "ETHUSDT", "1h"},
        {R"({"topic":"kline.60.ETHUSDT","data":[{"start":60000,"open":"1","close":"1","high":"1","low":"1"}]})", nullptr,
         nullptr},
        {R"({"topic":"kline.1.BTCUSDT","data":[{"start":120000,"open":"1","close":"1","high":"1","low":"1"}]})",
         "BTCUSDT", "1m"},
        {R"({"topic":"kline.D.BTCUSDT","data":[{"start":1699920000000,"open":"1","close":"1","high":"1","low":"1"}]})",
         "BTCUSDT", "1d"},
        {R"({"arg":{"instType":"SPOT","channel":"candle1D","instId":"BTCUSDT"},"data":[["1699977600000","1","1","1","1","1"]]})",
         "BTCUSDT", "1d"},
        {R"({"arg":{"instType":"SPOT","channel":"candle1D","instId":"BTCUSDT"},"data":[["1699920000000","1","1","1","1","1"]]})",
         nullptr, nullptr},
        {R"({"arg":{"instType":"SPOT","channel":"candle1H","instId":"ETHUSDT"},"data":[["1699920000000","1","1","1","1","1"]]})",
         "ETHUSDT", "1h"},
        {R"({"arg":{"instType":"sp","topic":"kline","symbol":"BTCUSDT","interval":"1D"},"data":[["1699977600000","1","1","1","1","1"]]})",
         "BTCUSDT", "1d"},
    };
    MarketFrameDecoder d;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        // The drop count is not tied to this decoder and may already have been raised, so only the
        // difference across one call means anything.
        const quint64 before = MarketDropLog::total("socket");
        const auto got = d.parseKlinePayloads(QByteArray(c.frame), true, kSpot);
        ASSERT_EQ(got.size(), c.symbol ? 1u : 0u);
        // A kept candle must leave the count alone and a dropped one must raise it by exactly one.
        EXPECT_EQ(MarketDropLog::total("socket"), before + (c.symbol ? 0 : 1));
        if (c.symbol) {
            EXPECT_EQ(got[0].symbol, QString::fromLatin1(c.symbol));
            EXPECT_EQ(got[0].interval, QString::fromLatin1(c.interval));
        }
    }
    // Many more topics than a socket carries, then the first one again.
    for (int i = 0; i <= 100; ++i) {
        // Runs 101 frames over the symbols S0 to S99, so i = 100 repeats the topic of i = 0. Odd
        // numbers ask for 5 minutes and even ones for 15. The start of 2700000 is 45 minutes, a
        // multiple of both, so the grid check passes either way.
        const QByteArray frame = QByteArray(R"({"topic":"kline.)") + (i % 2 ? "5" : "15") + ".S" + QByteArray::number(i % 100) +
                                 R"(","data":[{"start":2700000,"open":"1","close":"1","high":"1","low":"1"}]})";
        const auto got = d.parseKlinePayloads(frame, true, kSpot);
        ASSERT_EQ(got.size(), 1u) << frame.constData();
        EXPECT_EQ(got[0].symbol, QStringLiteral("S%1").arg(i % 100));
        EXPECT_EQ(got[0].interval, QString::fromLatin1(i % 2 ? "5m" : "15m"));
    }
}

TEST(KlineDecode, IntervalTablesCoverEveryProgramInterval)
{
    using namespace MarketMessageParsers;
    // The code lists below run parallel to this one by index, and the loop takes its length from
    // here. An interval added to this list needs an entry at the same position in each of the
    // others.
    const char* program[] = {"1m", "3m", "5m", "15m", "30m", "1h", "2h", "4h",
                             "6h", "8h", "12h", "1d", "3d", "1w", "1M"};
    const char* bybit[] = {"1", "3", "5", "15", "30", "60", "120", "240", "360", "480", "720", "D", "3D", "W", "M"};
    const char* bitget[] = {"1m", "3m", "5m", "15m", "30m", "1H", "2H", "4H", "6H", "8H", "12H", "1D", "3D", "1W", "1M"};
    // One hour is written in minutes (60min), but longer periods up to 12 hours use the hour form.
    const char* htx[] = {"1min",  "3min",   "5min", "15min", "30min", "60min", "2hour", "4hour",
                         "6hour", "8hour", "12hour", "1day", "3day",  "1week", "1mon"};
    // okxInterval takes the whole channel name including "candle", while bitgetInterval gets only
    // the part after it.
    const char* okx[] = {"candle1m", "candle3m", "candle5m", "candle15m", "candle30m", "candle1H", "candle2H", "candle4H",
                         "candle6H", "candle8H", "candle12H", "candle1D", "candle3D", "candle1W", "candle1M"};
    for (size_t i = 0; i < std::size(program); ++i) {
        const QString want = QString::fromLatin1(program[i]);
        EXPECT_EQ(bybitInterval(bybit[i]), want) << bybit[i];
        EXPECT_EQ(bitgetInterval(bitget[i]), want) << bitget[i];
        EXPECT_EQ(htxInterval(htx[i]), want) << htx[i];
        EXPECT_EQ(okxInterval(okx[i]), want) << okx[i];
    }
    // Codes match per exchange: "1m" is the program's own name and a Bitget code, but Bybit writes
    // it as "1".
    EXPECT_FALSE(bybitInterval("1m"));
    EXPECT_FALSE(bitgetInterval("1x"));
    EXPECT_FALSE(htxInterval(""));
}

} // namespace

// What the chart asks an exchange for is what it reads back from that exchange's frames.
TEST(KlineDecode, RequestedIntervalCodesReadBackAsTheirInterval)
{
    using namespace exchange_kit;
    const std::pair<const char*, const IntervalTable*> tables[] = {
        {"bybit", &bybitIntervals()}, {"okx", &okxIntervals()}, {"bitget", &bitgetIntervals()}, {"htx", &htxIntervals()}};
    for (const auto& [name, table] : tables) {
        for (std::string_view interval : kChartIntervals) {
            // A string_view need not end in a null character, so its length is passed along.
            const QString chart = QString::fromLatin1(interval.data(), qsizetype(interval.size()));
            const auto code = table->codeOf(chart);
            if (interval == "8h") {
                // The tests above decode 8h candles from these exchanges, yet asking for a request
                // code must give nothing. The continue also keeps the empty result from being
                // dereferenced below.
                EXPECT_FALSE(code) << name;  // read in frames, never requested
                continue;
            }
            ASSERT_TRUE(code) << name << ' ' << interval;
            // If a code read back as another interval, the chart would request one candle width
            // and receive candles labelled with a different one.
            EXPECT_EQ(table->intervalOf(code->toStdString()), chart) << name << ' ' << code->toStdString();
        }
        EXPECT_FALSE(table->codeOf(u"2d")) << name;
    }
}
