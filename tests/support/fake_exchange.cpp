/*
 * Imitates the public websocket and REST interfaces of five exchanges for tests, in one server
 * object per venue. The FakeFrames functions turn plain candles, trades, books and tickers into
 * the JSON each venue sends, and build the topic names that subscriptions are matched on. A client
 * connects, its subscribe messages are parsed in onFrame() and stored as topics on its connection,
 * and the push methods then route a frame through deliver() and push(), where the connection's
 * faults can drop, damage, repeat, delay or reorder it. REST answers come from data stored by the
 * setRest methods. start() has to run before URLs are handed out or the listener is switched off
 * and on.
 */
#include "support/fake_exchange.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <zlib.h>

#include "global/json.h"

namespace morvi::test {

namespace {

// Fifteen significant digits keep a typed decimal as it was: 0.1 gives "0.1", where 17 digits
// would expose the binary rounding as 0.10000000000000001. The 'g' format drops trailing zeros and
// changes to an exponent for very small or large values, so 0.00001 becomes "1e-05".
QString num(double d)
{
    return QString::number(d, 'g', 15);
}

// Adds the quotes without escaping anything, so the text must hold no quote or backslash of its
// own. endpointsFile() uses it for keys and URLs.
QString q(const QString& s)
{
    return u'"' + s + u'"';
}

// Splits the interval into a count and a one-letter unit: "15m" gives 15 * 60'000 = 900'000. Case
// matters, since 'm' is minutes and 'M' is months, taken as 30 days. An empty interval gives 0,
// and an unknown unit gives one minute whatever the count.
qint64 intervalMs(const QString& interval)
{
    const QChar unit = interval.isEmpty() ? u'm' : interval.back();
    const qint64 n = interval.left(interval.size() - 1).toLongLong();
    switch (unit.unicode()) {
    case 'm': return n * 60'000;
    case 'h': return n * 3'600'000;
    case 'd': return n * 86'400'000;
    case 'w': return n * 7 * 86'400'000;
    case 'M': return n * 30 * 86'400'000LL;
    }
    return 60'000;
}

std::pair<QString, QString> splitPair(const QString& symbol)
{
    // The first suffix that fits wins, so FDUSD has to stand before USD: BTCFDUSD would otherwise
    // split into BTCFD and USD.
    for (const char* quote : {"USDT", "USDC", "FDUSD", "BTC", "ETH", "USD"}) {
        // The strict size check keeps the base from being empty: the symbol "BTC" alone comes back
        // whole, with an empty quote.
        if (symbol.endsWith(QLatin1String(quote)) && symbol.size() > int(strlen(quote)))
            return {symbol.left(symbol.size() - int(strlen(quote))), QString::fromLatin1(quote)};
    }
    return {symbol, QString()};
}

// Builds one side of a book in the order given, without sorting. Quoted levels carry strings, as
// in ["100.5","2"], bare ones carry numbers, as in [100.5,2]. The okx flag adds two fixed fields
// to each level and counts only together with quoted.
QString levels(const QList<QPair<double, double>>& side, bool quoted, bool okx = false)
{
    QStringList out;
    for (const auto& [p, qty] : side) {
        if (quoted)
            out << (okx ? QStringLiteral("[\"%1\",\"%2\",\"0\",\"1\"]") : QStringLiteral("[\"%1\",\"%2\"]"))
                           .arg(num(p), num(qty));
        else
            out << QStringLiteral("[%1,%2]").arg(num(p), num(qty));
    }
    return u'[' + out.join(u',') + u']';
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString bitgetInstType(bool futures)
{
    return futures ? QStringLiteral("usdt-futures") : QStringLiteral("spot");
}

} // namespace

namespace FakeFrames {

QString venueName(FakeVenue v)
{
    switch (v) {
    case FakeVenue::Binance: return QStringLiteral("Binance");
    case FakeVenue::ByBit: return QStringLiteral("ByBit");
    case FakeVenue::OKX: return QStringLiteral("OKX");
    case FakeVenue::Bitget: return QStringLiteral("Bitget");
    case FakeVenue::HTX: return QStringLiteral("HTX");
    }
    return {};
}

// Spells a joined symbol the venue's way. For "btcusdt", OKX gives BTC-USDT, or BTC-USDT-SWAP for
// futures, and HTX gives btcusdt for spot but BTC-USDT for futures. The remaining venues use
// BTCUSDT for both. Topics and payloads both go through here, so they agree on the spelling.
QString venueSymbol(FakeVenue v, const QString& symbol, bool futures)
{
    const auto [base, quote] = splitPair(symbol.toUpper());
    switch (v) {
    case FakeVenue::OKX: return base + u'-' + quote + (futures ? QStringLiteral("-SWAP") : QString());
    case FakeVenue::HTX: return futures ? base + u'-' + quote : symbol.toLower();
    default: return symbol.toUpper();
    }
}

QString venueInterval(FakeVenue v, const QString& interval)
{
    const QString n = interval.left(interval.size() - 1);
    const QChar unit = interval.isEmpty() ? u'm' : interval.back();
    switch (v) {
    case FakeVenue::Binance: return interval;
    // Minutes are a bare number and hours are converted to minutes, so "5m" is "5" and "4h" is
    // "240". One day is "D" without its count, while "3d" is "3D". Weeks and months lose their
    // count.
    case FakeVenue::ByBit:
        if (unit == u'm')
            return n;
        if (unit == u'h')
            return QString::number(n.toInt() * 60);
        if (unit == u'd')
            return n == u"1" ? QStringLiteral("D") : n + u'D';
        return unit == u'w' ? QStringLiteral("W") : QStringLiteral("M");
    case FakeVenue::OKX:
    case FakeVenue::Bitget:
        // Minutes and months pass unchanged because upper-casing "1m" would turn a minute into a
        // month. Other units are raised: "4h" becomes "4H".
        return unit == u'm' || unit == u'M' ? interval : n + unit.toUpper();
    case FakeVenue::HTX:
        if (unit == u'm')
            return n + QStringLiteral("min");
        // One hour is spelled in minutes here, "60min", while longer ones use the hour form, so
        // "4h" is "4hour".
        if (unit == u'h')
            return n == u"1" ? QStringLiteral("60min") : n + QStringLiteral("hour");
        if (unit == u'd')
            return n + QStringLiteral("day");
        return unit == u'w' ? QStringLiteral("1week") : QStringLiteral("1mon");
    }
    return interval;
}

// The result must equal, character for character, what onFrame() stores for a subscription,
// because deliver() looks it up exactly. For OKX and Bitget that means rebuilding the colon form
// from separate JSON fields, such as candle1H:BTC-USDT or kline:BTCUSDT:1H.
QString klineTopic(FakeVenue v, const QString& symbol, const QString& interval, bool futures)
{
    const QString s = venueSymbol(v, symbol, futures);
    const QString i = venueInterval(v, interval);
    switch (v) {
    // Only the symbol is lower-cased. The interval keeps its case, so that 1m and 1M stay
    // different streams.
    case FakeVenue::Binance: return s.toLower() + QStringLiteral("@kline_") + i;
    case FakeVenue::ByBit: return QStringLiteral("kline.") + i + u'.' + s;
    case FakeVenue::OKX: return QStringLiteral("candle") + i + u':' + s;
    case FakeVenue::Bitget: return QStringLiteral("kline:") + s + u':' + i;
    case FakeVenue::HTX: return QStringLiteral("market.") + s + QStringLiteral(".kline.") + i;
    }
    return {};
}

QString tradeTopic(FakeVenue v, const QString& symbol, bool futures)
{
    const QString s = venueSymbol(v, symbol, futures);
    switch (v) {
    case FakeVenue::Binance: return s.toLower() + QStringLiteral("@aggTrade");
    case FakeVenue::ByBit: return QStringLiteral("publicTrade.") + s;
    case FakeVenue::OKX: return QStringLiteral("trades:") + s;
    case FakeVenue::Bitget: return QStringLiteral("publicTrade:") + s;
    case FakeVenue::HTX: return QStringLiteral("market.") + s + QStringLiteral(".trade.detail");
    }
    return {};
}

// For some venues this is only the base name of the stream. pushDepth() widens the match, so a
// subscription to btcusdt@depth@100ms is still served from btcusdt@depth.
QString depthTopic(FakeVenue v, const QString& symbol, bool futures)
{
    const QString s = venueSymbol(v, symbol, futures);
    switch (v) {
    case FakeVenue::Binance: return s.toLower() + QStringLiteral("@depth");
    case FakeVenue::ByBit: return QStringLiteral("orderbook.50.") + s;
    case FakeVenue::OKX: return QStringLiteral("books:") + s;
    case FakeVenue::Bitget: return QStringLiteral("books:") + s;
    case FakeVenue::HTX: return QStringLiteral("market.") + s + QStringLiteral(".depth.step0");
    }
    return {};
}

QString tickerTopic(FakeVenue v, const QString& symbol, bool futures)
{
    const QString s = venueSymbol(v, symbol, futures);
    switch (v) {
    // Binance has one stream for the whole market, so the symbol plays no part and may be empty.
    // Futures use the full ticker, spot the mini ticker, and tickers() chooses its payload by the
    // same flag.
    case FakeVenue::Binance: return futures ? QStringLiteral("!ticker@arr") : QStringLiteral("!miniTicker@arr");
    case FakeVenue::ByBit: return QStringLiteral("tickers.") + s;
    case FakeVenue::OKX: return QStringLiteral("tickers:") + s;
    case FakeVenue::Bitget: return QStringLiteral("ticker:") + s;
    case FakeVenue::HTX: return QStringLiteral("market.") + s + QStringLiteral(".detail");
    }
    return {};
}

// Formats one candle as the venue's frame, before any gzip or combined-stream wrapping, which
// deliver() adds. The order of price fields differs between venues, so the arguments have to be
// checked against the template in each case.
QByteArray kline(FakeVenue v, const QString& symbol, const QString& interval, const FakeCandle& c, bool futures)
{
    const QString s = venueSymbol(v, symbol, futures);
    const QString i = venueInterval(v, interval);
    // The end is the last millisecond inside the bar: a 1m candle opened at 60'000 ends at
    // 119'999, right before the next one opens.
    const qint64 end = c.openTime + intervalMs(interval) - 1;
    const qint64 t = nowMs();
    QString out;
    switch (v) {
    case FakeVenue::Binance:
        // Single arg() calls fill the lowest marker left, and the call with several strings fills
        // the next ones in one pass. The order of the calls must therefore follow the marker
        // numbers. A marker used twice, like %2 here, is replaced in both places.
        out = QStringLiteral(R"({"e":"kline","E":%1,"s":"%2","k":{"t":%3,"T":%4,"s":"%2","i":"%5","o":"%6","c":"%7",)"
                             R"("h":"%8","l":"%9","v":"%10","n":1,"x":%11,"q":"0"}})")
                  .arg(t)
                  .arg(s)
                  .arg(c.openTime)
                  .arg(end)
                  .arg(i, num(c.open), num(c.close), num(c.high), num(c.low), num(c.volume),
                       c.closed ? QStringLiteral("true") : QStringLiteral("false"));
        break;
    case FakeVenue::ByBit:
        out = QStringLiteral(R"({"topic":"kline.%1.%2","data":[{"start":%3,"end":%4,"interval":"%1","open":"%5",)"
                             R"("close":"%6","high":"%7","low":"%8","volume":"%9","turnover":"0","confirm":%10,)"
                             R"("timestamp":%11}],"ts":%11,"type":"snapshot"})")
                  .arg(i, s)
                  .arg(c.openTime)
                  .arg(end)
                  .arg(num(c.open), num(c.close), num(c.high), num(c.low), num(c.volume),
                       c.closed ? QStringLiteral("true") : QStringLiteral("false"))
                  .arg(t);
        break;
    case FakeVenue::OKX:
        // OKX sends a candle as an array of strings in the order time, open, high, low, close, so
        // position alone gives the meaning. The closed flag is the last element, "1" or "0".
        out = QStringLiteral(R"({"arg":{"channel":"candle%1","instId":"%2"},"data":[["%3","%4","%5","%6","%7","%8","0","0","%9"]]})")
                  .arg(i, s)
                  .arg(c.openTime)
                  .arg(num(c.open), num(c.high), num(c.low), num(c.close), num(c.volume),
                       c.closed ? QStringLiteral("1") : QStringLiteral("0"));
        break;
    case FakeVenue::Bitget:
        // This frame has no field for the closed flag, so c.closed makes no difference to it. The
        // same holds for HTX below.
        out = QStringLiteral(R"({"action":"update","arg":{"instType":"%1","topic":"kline","symbol":"%2","interval":"%3"},)"
                             R"("data":[["%4","%5","%6","%7","%8","%9","0"]],"ts":%10})")
                  .arg(bitgetInstType(futures), s, i)
                  .arg(c.openTime)
                  .arg(num(c.open), num(c.high), num(c.low), num(c.close), num(c.volume))
                  .arg(t);
        break;
    case FakeVenue::HTX:
        out = QStringLiteral(R"({"ch":"market.%1.kline.%2","ts":%3,"tick":{"id":%4,"open":%5,"close":%6,"low":%7,)"
                             R"("high":%8,"amount":%9,"vol":0,"count":1}})")
                  .arg(s, i)
                  .arg(t)
                  .arg(c.openTime / 1000)
                  .arg(num(c.open), num(c.close), num(c.low), num(c.high), num(c.volume));
        break;
    }
    return out.toUtf8();
}

// Binance gets one frame for each trade, while the other venues collect the batch into the data
// array of a single frame. An empty batch therefore gives no frame for Binance and one frame with
// an empty array elsewhere.
QList<QByteArray> trades(FakeVenue v, const QString& symbol, const QList<FakeTrade>& batch, bool futures)
{
    const QString s = venueSymbol(v, symbol, futures);
    const qint64 t = nowMs();
    QStringList elements;
    QList<QByteArray> out;
    for (const FakeTrade& tr : batch) {
        const QString side = tr.sell ? QStringLiteral("sell") : QStringLiteral("buy");
        switch (v) {
        case FakeVenue::Binance:
            // The m field says whether the buyer was the maker, so it is true for a sell. The
            // trade id also serves as first and last id, which makes each aggregate cover exactly
            // one trade.
            out << QStringLiteral(R"({"e":"aggTrade","E":%1,"s":"%2","a":%3,"p":"%4","q":"%5","f":%3,"l":%3,"T":%6,"m":%7,"M":true})")
                       .arg(t)
                       .arg(s)
                       .arg(tr.id)
                       .arg(num(tr.price), num(tr.quantity))
                       .arg(tr.time)
                       .arg(tr.sell ? QStringLiteral("true") : QStringLiteral("false"))
                       .toUtf8();
            break;
        case FakeVenue::ByBit:
            elements << QStringLiteral(R"({"T":%1,"s":"%2","S":"%3","v":"%4","p":"%5","L":"PlusTick","i":"%6","BT":false})")
                            .arg(tr.time)
                            .arg(s, tr.sell ? QStringLiteral("Sell") : QStringLiteral("Buy"), num(tr.quantity),
                                 num(tr.price))
                            .arg(tr.id);
            break;
        case FakeVenue::OKX:
            elements << QStringLiteral(R"({"instId":"%1","tradeId":"%2","px":"%3","sz":"%4","side":"%5","ts":"%6","count":"1"})")
                            .arg(s)
                            .arg(tr.id)
                            .arg(num(tr.price), num(tr.quantity), side)
                            .arg(tr.time);
            break;
        case FakeVenue::Bitget:
            elements << QStringLiteral(R"({"T":"%1","i":"%2","p":"%3","v":"%4","S":"%5"})")
                            .arg(tr.time)
                            .arg(tr.id)
                            .arg(num(tr.price), num(tr.quantity), side);
            break;
        case FakeVenue::HTX:
            elements << QStringLiteral(R"({"id":%1,"ts":%2,"tradeId":%1,"amount":%3,"price":%4,"direction":"%5"})")
                            .arg(tr.id)
                            .arg(tr.time)
                            .arg(num(tr.quantity), num(tr.price), side);
            break;
        }
    }
    // For Binance, elements is still empty at this point and the array goes unused, since its
    // frames were already added inside the loop.
    const QString data = u'[' + elements.join(u',') + u']';
    switch (v) {
    case FakeVenue::Binance: break;
    case FakeVenue::ByBit:
        out << QStringLiteral(R"({"topic":"publicTrade.%1","type":"snapshot","ts":%2,"data":%3})").arg(s).arg(t).arg(data).toUtf8();
        break;
    case FakeVenue::OKX:
        out << QStringLiteral(R"({"arg":{"channel":"trades","instId":"%1"},"data":%2})").arg(s, data).toUtf8();
        break;
    case FakeVenue::Bitget:
        out << QStringLiteral(R"({"action":"update","arg":{"instType":"%1","topic":"publicTrade","symbol":"%2"},"data":%3,"ts":%4})")
                   .arg(bitgetInstType(futures), s, data)
                   .arg(t)
                   .toUtf8();
        break;
    case FakeVenue::HTX:
        // The time of sending doubles as the id of the tick. The ids of the individual trades are
        // inside the data elements.
        out << QStringLiteral(R"({"ch":"market.%1.trade.detail","ts":%2,"tick":{"id":%2,"ts":%2,"data":%3}})")
                   .arg(s)
                   .arg(t)
                   .arg(data)
                   .toUtf8();
        break;
    }
    return out;
}

// Formats one book update or snapshot. The update ids let a client check that nothing was missed:
// with firstUpdateId 101 and lastUpdateId 105, the previous id is sent as 100, which must be the
// last id of the update before. ByBit and HTX frames carry only lastUpdateId, and Binance and HTX
// frames do not show whether the update is a snapshot.
QByteArray depth(FakeVenue v, const QString& symbol, const FakeDepth& d, bool futures)
{
    const QString s = venueSymbol(v, symbol, futures);
    // A positive time is sent as given, which lets a test fix the timestamp. Zero or less means
    // the current time.
    const qint64 t = d.time > 0 ? d.time : nowMs();
    QString out;
    switch (v) {
    case FakeVenue::Binance:
        out = QStringLiteral(R"({"e":"depthUpdate","E":%1,"T":%1,"s":"%2","U":%3,"u":%4,"pu":%5,"b":%6,"a":%7})")
                  .arg(t)
                  .arg(s)
                  .arg(d.firstUpdateId)
                  .arg(d.lastUpdateId)
                  .arg(d.firstUpdateId - 1)
                  .arg(levels(d.bids, true), levels(d.asks, true));
        break;
    case FakeVenue::ByBit:
        out = QStringLiteral(R"({"topic":"orderbook.50.%1","type":"%2","ts":%3,"data":{"s":"%1","b":%4,"a":%5,"u":%6,"seq":%6},"cts":%3})")
                  .arg(s, d.snapshot ? QStringLiteral("snapshot") : QStringLiteral("delta"))
                  .arg(t)
                  .arg(levels(d.bids, true), levels(d.asks, true))
                  .arg(d.lastUpdateId);
        break;
    case FakeVenue::OKX:
        out = QStringLiteral(R"({"arg":{"channel":"books","instId":"%1"},"action":"%2","data":[{"asks":%3,"bids":%4,)"
                             R"("ts":"%5","checksum":0,"prevSeqId":%6,"seqId":%7}]})")
                  .arg(s, d.snapshot ? QStringLiteral("snapshot") : QStringLiteral("update"),
                       levels(d.asks, true, true), levels(d.bids, true, true))
                  .arg(t)
                  .arg(d.snapshot ? -1 : d.firstUpdateId - 1)
                  .arg(d.lastUpdateId);
        break;
    case FakeVenue::Bitget:
        out = QStringLiteral(R"({"action":"%1","arg":{"instType":"%2","topic":"books","symbol":"%3"},"data":[{"a":%4,"b":%5,)"
                             R"("checksum":0,"pseq":%6,"seq":%7,"ts":"%8"}],"ts":%8})")
                  .arg(d.snapshot ? QStringLiteral("snapshot") : QStringLiteral("update"), bitgetInstType(futures), s,
                       levels(d.asks, true), levels(d.bids, true))
                  .arg(d.firstUpdateId - 1)
                  .arg(d.lastUpdateId)
                  .arg(t);
        break;
    case FakeVenue::HTX:
        // HTX takes prices and quantities as JSON numbers, hence the unquoted form of levels().
        out = QStringLiteral(R"({"ch":"market.%1.depth.step0","ts":%2,"tick":{"bids":%3,"asks":%4,"version":%5,"ts":%2}})")
                  .arg(s)
                  .arg(t)
                  .arg(levels(d.bids, false), levels(d.asks, false))
                  .arg(d.lastUpdateId);
        break;
    }
    return out.toUtf8();
}

// Except for Binance, the result holds one frame for each ticker in list order, and pushTickers()
// relies on this to pair frames with symbols by index.
QList<QByteArray> tickers(FakeVenue v, const QList<FakeTicker>& list, bool futures)
{
    const qint64 t = nowMs();
    QList<QByteArray> out;
    QStringList binance;
    for (const FakeTicker& k : list) {
        const QString s = venueSymbol(v, k.symbol, futures);
        // The change is kept as a fraction: open 100 and last 105 give 0.05. Binance futures
        // multiply it by 100 and send 5, while ByBit and Bitget send 0.05. An open price of zero
        // or less gives 0 instead of a division by zero.
        const double frac = k.open > 0 ? (k.last - k.open) / k.open : 0;
        switch (v) {
        case FakeVenue::Binance:
            if (futures)
                binance << QStringLiteral(R"({"e":"24hrTicker","E":%1,"s":"%2","p":"%3","P":"%4","c":"%5","o":"%6","h":"%7","l":"%8","v":"%9","q":"%10"})")
                               .arg(t)
                               .arg(s, num(k.last - k.open), num(frac * 100), num(k.last), num(k.open), num(k.high),
                                    num(k.low), num(k.volume), num(k.quoteVolume));
            else
                binance << QStringLiteral(R"({"e":"24hrMiniTicker","E":%1,"s":"%2","c":"%3","o":"%4","h":"%5","l":"%6","v":"%7","q":"%8"})")
                               .arg(t)
                               .arg(s, num(k.last), num(k.open), num(k.high), num(k.low), num(k.volume),
                                    num(k.quoteVolume));
            break;
        case FakeVenue::ByBit:
            out << QStringLiteral(R"({"topic":"tickers.%1","type":"snapshot","data":{"symbol":"%1","lastPrice":"%2",)"
                                  R"("highPrice24h":"%3","lowPrice24h":"%4","prevPrice24h":"%5","volume24h":"%6",)"
                                  R"("turnover24h":"%7","price24hPcnt":"%8"},"cs":1,"ts":%9})")
                       .arg(s, num(k.last), num(k.high), num(k.low), num(k.open), num(k.volume), num(k.quoteVolume),
                            num(frac))
                       .arg(t)
                       .toUtf8();
            break;
        case FakeVenue::OKX:
            // The two volume fields change meaning with the market. A futures volume of 2.5 goes
            // out as 250 in vol24h and as 2.5 in volCcy24h. Spot sends the volume itself in the
            // first and the quote volume in the second.
            out << QStringLiteral(R"({"arg":{"channel":"tickers","instId":"%1"},"data":[{"instType":"%2","instId":"%1",)"
                                  R"("last":"%3","open24h":"%4","high24h":"%5","low24h":"%6","vol24h":"%7","volCcy24h":"%8","ts":"%9"}]})")
                       .arg(s, futures ? QStringLiteral("SWAP") : QStringLiteral("SPOT"), num(k.last), num(k.open),
                            num(k.high), num(k.low), futures ? num(k.volume * 100) : num(k.volume),
                            futures ? num(k.volume) : num(k.quoteVolume))
                       .arg(t)
                       .toUtf8();
            break;
        case FakeVenue::Bitget:
            out << QStringLiteral(R"({"action":"snapshot","arg":{"instType":"%1","topic":"ticker","symbol":"%2"},"data":[{"symbol":"%2",)"
                                  R"("lastPrice":"%3","openPrice24h":"%4","highPrice24h":"%5","lowPrice24h":"%6","volume24h":"%7",)"
                                  R"("turnover24h":"%8","change24h":"%9","ts":"%10"}],"ts":%10})")
                       .arg(bitgetInstType(futures), s, num(k.last), num(k.open), num(k.high), num(k.low),
                            num(k.volume), num(k.quoteVolume), num(frac))
                       .arg(t)
                       .toUtf8();
            break;
        case FakeVenue::HTX:
            // The last marker directly follows the count of 1. For spot it is replaced by nothing,
            // and for futures by a comma and the trade_turnover field, so the object stays valid
            // JSON in both cases.
            out << QStringLiteral(R"({"ch":"market.%1.detail","ts":%2,"tick":{"id":%2,"open":%3,"close":%4,"low":%5,)"
                                  R"("high":%6,"amount":%7,"vol":%8,"count":1%9}})")
                       .arg(s)
                       .arg(t)
                       .arg(num(k.open), num(k.last), num(k.low), num(k.high), num(k.volume), num(k.quoteVolume),
                            futures ? QStringLiteral(",\"trade_turnover\":") + num(k.quoteVolume) : QString())
                       .toUtf8();
            break;
        }
    }
    // Binance sends the tickers as one array in one frame. An empty list still yields the frame
    // [], so the result has an element 0 here in any case.
    if (v == FakeVenue::Binance)
        out << (u'[' + binance.join(u',') + u']').toUtf8();
    return out;
}

QByteArray gzip(const QByteArray& in)
{
    z_stream zs{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
    // own format.
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound() gives the worst-case size for this stream, so the single deflate() call with
    // Z_FINISH has room to finish without a loop. The buffer is cut to the bytes really written
    // afterwards.
    QByteArray out(int(deflateBound(&zs, uLong(in.size()))) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    zs.avail_in = uInt(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return out;
}

// Builds a valid JSON object that is tiny when compressed and inflates to the requested size, to
// test a client's limit on decompressed data. The padding is one repeated letter, which deflate
// shrinks extremely well.
QByteArray gzipBomb(qsizetype inflatedBytes)
{
    QByteArray text = "{\"ch\":\"market.btcusdt.kline.1min\",\"pad\":\"";
    // The opening text is 41 bytes and the closing text 2, so a request for 100 bytes is padded
    // with 57. A request too small for the frame itself gets no padding and yields the shortest
    // valid object.
    text.append(QByteArray(std::max<qsizetype>(inflatedBytes - text.size() - 2, 0), 'a'));
    text.append("\"}");
    return gzip(text);
}

} // namespace FakeFrames

FakeExchange::FakeExchange(FakeVenue venue, QObject* parent)
    : QObject(parent)
    , m_venue(venue)
{
}

FakeExchange::~FakeExchange()
{
    for (auto& [id, c] : m_connections) {
        // The handlers are detached first because abort() can emit disconnected at once, and that
        // handler erases the entry from m_connections while this loop is walking over it.
        QObject::disconnect(c.socket, nullptr, this, nullptr);
        c.socket->abort();
        c.socket->deleteLater();
    }
    if (m_ws)
        m_ws->close();
}

// Opens the websocket listener, then the HTTP one, and returns false at the first that fails, in
// which case no routes are added. The handlers read the stored data at the time of the request, so
// the setRest methods also work after start().
bool FakeExchange::start(const QHostAddress& address, quint16 wsPort, quint16 httpPort)
{
    m_address = address;
    m_ws = new QWebSocketServer(QStringLiteral("fake-exchange"), QWebSocketServer::NonSecureMode, this);
    connect(m_ws, &QWebSocketServer::newConnection, this, &FakeExchange::onNewConnection);
    if (!m_ws->listen(address, wsPort))
        return false;
    // The port is read back because a request for port 0 lets the system choose one. wsBase() and
    // setRefusing() need the real number.
    m_wsPort = m_ws->serverPort();
    if (!m_http.listen(address, httpPort))
        return false;
    auto klines = [this](const FakeHttpServer::Request& r) {
        // The key has the same form as in setRestKlineRows() and setRestCandles(), such as
        // BTCUSDT@1m. The symbol ignores case, the interval does not.
        const QString key = r.query.queryItemValue(QStringLiteral("symbol")).toUpper() + u'@'
            + r.query.queryItemValue(QStringLiteral("interval"));
        QStringList rows;
        // Raw rows take precedence over candles for the same key and are returned whole, without
        // looking at startTime, endTime or limit.
        if (const auto raw = m_restKlineRows.find(key); raw != m_restKlineRows.end()) {
            for (const QByteArray& row : raw->second)
                rows << QString::fromUtf8(row);
            return FakeHttpServer::Reply::json((u'[' + rows.join(u',') + u']').toUtf8());
        }
        // As the venue pages: the bars within startTime/endTime, at most `limit` of them, the first ones from a
        // start, else the newest.
        bool hasStart = false, hasEnd = false, hasLimit = false;
        // A missing or non-numeric parameter leaves its flag false, which turns that condition
        // off. Both time bounds are inclusive.
        const qint64 start = r.query.queryItemValue(QStringLiteral("startTime")).toLongLong(&hasStart);
        const qint64 end = r.query.queryItemValue(QStringLiteral("endTime")).toLongLong(&hasEnd);
        const qsizetype limit = r.query.queryItemValue(QStringLiteral("limit")).toLongLong(&hasLimit);
        QList<FakeCandle> picked;
        // A key without stored candles gives an empty list here and so the answer [].
        for (const FakeCandle& c : m_restCandles[key])
            if ((!hasStart || c.openTime >= start) && (!hasEnd || c.openTime <= end))
                picked.push_back(c);
        if (hasLimit && limit > 0 && picked.size() > limit)
            picked = hasStart ? picked.first(limit) : picked.last(limit);
        rows.reserve(picked.size());
        for (const FakeCandle& c : picked)
            rows << QStringLiteral(R"([%1,"%2","%3","%4","%5","%6",%7,"0",1,"0","0","0"])")
                        .arg(c.openTime)
                        .arg(num(c.open), num(c.high), num(c.low), num(c.close), num(c.volume))
                        .arg(c.openTime + 59'999);
        return FakeHttpServer::Reply::json((u'[' + rows.join(u',') + u']').toUtf8());
    };
    // Returns the whole stored list whatever the request asks for. The change is in percent, so an
    // open of 200 and a last price of 190 give -5.
    auto tickersRoute = [this](const FakeHttpServer::Request&) {
        QStringList rows;
        for (const FakeTicker& k : m_restTickers) {
            const double pct = k.open > 0 ? (k.last - k.open) / k.open * 100 : 0;
            rows << QStringLiteral(R"({"symbol":"%1","lastPrice":"%2","openPrice":"%3","highPrice":"%4","lowPrice":"%5",)"
                                   R"("volume":"%6","quoteVolume":"%7","priceChangePercent":"%8"})")
                        .arg(k.symbol, num(k.last), num(k.open), num(k.high), num(k.low), num(k.volume),
                             num(k.quoteVolume), num(pct));
        }
        return FakeHttpServer::Reply::json((u'[' + rows.join(u',') + u']').toUtf8());
    };
    auto depthRoute = [this](const FakeHttpServer::Request&) {
        // Until setRestDepth() is called, the answer is a well-formed empty book rather than an
        // error.
        if (!m_restDepth)
            return FakeHttpServer::Reply::json(R"({"lastUpdateId":1,"bids":[],"asks":[]})");
        auto side = [](const QList<QPair<double, double>>& levels) {
            QStringList out;
            out.reserve(levels.size());
            for (const auto& [price, qty] : levels)
                out << QStringLiteral(R"(["%1","%2"])").arg(num(price), num(qty));
            return u'[' + out.join(u',') + u']';
        };
        return FakeHttpServer::Reply::json(QStringLiteral(R"({"lastUpdateId":%1,"bids":%2,"asks":%3})")
                                               .arg(m_restDepth->lastUpdateId)
                                               .arg(side(m_restDepth->bids), side(m_restDepth->asks))
                                               .toUtf8());
    };
    // Only Binance gets REST routes. Spot and futures paths share the same handlers and therefore
    // the same stored data.
    if (m_venue == FakeVenue::Binance) {
        m_http.route(QStringLiteral("/api/v3/depth"), depthRoute);
        m_http.route(QStringLiteral("/fapi/v1/depth"), depthRoute);
        m_http.route(QStringLiteral("/api/v3/klines"), klines);
        m_http.route(QStringLiteral("/fapi/v1/klines"), klines);
        m_http.route(QStringLiteral("/api/v3/ticker/24hr"), tickersRoute);
        m_http.route(QStringLiteral("/fapi/v1/ticker/24hr"), tickersRoute);
    }
    return true;
}

QString FakeExchange::wsBase() const
{
    return QStringLiteral("ws://%1:%2").arg(m_address.toString()).arg(m_wsPort);
}

QString FakeExchange::httpBase() const
{
    return m_http.baseUrl();
}

// Maps endpoint keys to addresses on this fake. The websocket paths lead to the same listener,
// which accepts any of them and records which one was used. For Binance the path also decides the
// initial topics, so spot_ws starts with its stream while spot_kline_ws has to subscribe. The
// addresses contain the port, so start() must have succeeded before.
QList<QPair<QString, QString>> FakeExchange::endpointOverrides() const
{
    QList<QPair<QString, QString>> paths;
    switch (m_venue) {
    case FakeVenue::Binance:
        paths = {{"spot_ws", "/ws/!miniTicker@arr"},
                 {"spot_kline_ws", "/ws"},
                 {"spot_user_ws", "/ws-api/v3"},
                 {"futures_usdt_ws", "/market/stream?streams=!ticker@arr"},
                 {"futures_coin_ws", "/market/stream?streams=!ticker@arr"},
                 {"futures_kline_usdt_ws", "/market/ws"},
                 {"futures_kline_coin_ws", "/market/ws"}};
        break;
    case FakeVenue::ByBit:
        paths = {{"spot_ws", "/v5/public/spot"},          {"spot_kline_ws", "/v5/public/spot"},
                 {"spot_user_ws", "/v5/private"},         {"futures_usdt_ws", "/v5/public/linear"},
                 {"futures_coin_ws", "/v5/public/inverse"}, {"futures_kline_usdt_ws", "/v5/public/linear"},
                 {"futures_kline_coin_ws", "/v5/public/inverse"}, {"futures_user_ws", "/v5/private"}};
        break;
    case FakeVenue::OKX:
        paths = {{"spot_ws", "/ws/v5/public"},           {"spot_kline_ws", "/ws/v5/business"},
                 {"futures_usdt_ws", "/ws/v5/public"},   {"futures_coin_ws", "/ws/v5/public"},
                 {"futures_kline_usdt_ws", "/ws/v5/business"}, {"futures_kline_coin_ws", "/ws/v5/business"},
                 {"futures_user_ws", "/ws/v5/private"}};
        break;
    case FakeVenue::Bitget:
        for (const char* k : {"spot_ws", "spot_kline_ws", "futures_usdt_ws", "futures_coin_ws", "futures_kline_usdt_ws",
                              "futures_kline_coin_ws"})
            paths.append({QString::fromLatin1(k), QStringLiteral("/v3/ws/public")});
        break;
    case FakeVenue::HTX:
        paths = {{"spot_ws", "/ws"},
                 {"spot_kline_ws", "/ws"},
                 {"spot_order_ws", "/ws/trade"},
                 {"futures_usdt_ws", "/linear-swap-ws"},
                 {"futures_coin_ws", "/swap-ws"},
                 {"futures_kline_usdt_ws", "/linear-swap-ws"},
                 {"futures_kline_coin_ws", "/swap-ws"},
                 {"futures_user_ws", "/linear-swap-notification"},
                 {"futures_order_ws", "/linear-swap-trade"}};
        break;
    }
    QList<QPair<QString, QString>> out;
    for (const auto& [key, path] : paths)
        out.append({key, wsBase() + path});
    for (const char* k : {"spot_http", "futures_usdt_http", "futures_coin_http"})
        out.append({QString::fromLatin1(k), httpBase()});
    return out;
}

// Produces one JSON object with a member for each fake, keyed by its platform name and holding
// that fake's endpoint keys and URLs. The pointers must not be null, and the fakes must be started
// so that the URLs hold real ports.
QByteArray FakeExchange::endpointsFile(const QList<const FakeExchange*>& fakes)
{
    QStringList venues;
    for (const FakeExchange* f : fakes) {
        QStringList fields;
        for (const auto& [key, url] : f->endpointOverrides())
            fields << q(key) + u':' + q(url);
        venues << q(f->platformName()) + QStringLiteral(":{") + fields.join(u',') + u'}';
    }
    return (u'{' + venues.join(u',') + u'}').toUtf8();
}

// Turns new connections away or lets them in again, without touching the entries in m_connections,
// which dropConnections() handles. It uses m_ws directly, so start() must have run.
void FakeExchange::setRefusing(bool refusing)
{
    if (refusing) {
        m_ws->close();
        return;
    }
    if (!m_ws->isListening())
        m_ws->listen(m_address, m_wsPort);
}

void FakeExchange::dropConnections()
{
    // The loop runs over a copy because abort() leads to the disconnected handler, which removes
    // the entry from m_connections. The sockets themselves outlive the loop, since that handler
    // deletes them later.
    const auto ids = m_connections;
    for (const auto& [id, c] : ids)
        c.socket->abort();
}

// Replaces the faults of one open connection and ignores an unknown id, such as one already
// closed. closeAfterMs has no effect through this call, because it is read only when a connection
// is accepted.
void FakeExchange::setFaults(int connection, const Faults& f)
{
    auto it = m_connections.find(connection);
    if (it != m_connections.end())
        it->second.faults = f;
}

// Covers the open connections and becomes the default for later ones, replacing anything set for a
// single connection. To use closeAfterMs, call this before the client connects.
void FakeExchange::setAllFaults(const Faults& f)
{
    m_defaultFaults = f;
    for (auto& [id, c] : m_connections)
        c.faults = f;
}

std::set<QString> FakeExchange::activeTopics() const
{
    std::set<QString> out;
    for (const auto& [id, c] : m_connections)
        out.insert(c.topics.begin(), c.topics.end());
    return out;
}

// Resets the records of traffic and the pong count between phases of a test. Connections, their
// topics, their faults and m_acceptedPaths stay as they are.
void FakeExchange::clearLogs()
{
    m_subscriptions.clear();
    m_received.clear();
    m_http.clearRequests();
    m_pongs = 0;
}

void FakeExchange::onNewConnection()
{
    // Several clients may be waiting by the time the signal is handled, so the queue is emptied.
    while (QWebSocket* s = m_ws->nextPendingConnection()) {
        Connection c;
        c.id = m_nextId++;
        c.socket = s;
        c.faults = m_defaultFaults;
        const QUrl url = s->requestUrl();
        // The query is kept as part of the path because deliver() later looks for "streams=" in it
        // to recognise a combined connection.
        c.path = url.path() + (url.hasQuery() ? u'?' + url.query() : QString());
        m_acceptedPaths << c.path;
        // Binance raw and combined stream paths name their streams in the address.
        if (m_venue == FakeVenue::Binance) {
            const QUrlQuery query(url);
            if (query.hasQueryItem(QStringLiteral("streams"))) {
                for (const QString& t : query.queryItemValue(QStringLiteral("streams")).split(u'/', Qt::SkipEmptyParts))
                    c.topics.insert(t);
            } else if (url.path().startsWith(QLatin1String("/ws/")) && url.path().size() > 4) {
                // For /ws/!miniTicker@arr the topic is what follows the first four characters. The
                // size check leaves a bare /ws/ without a topic, and such a connection waits for
                // SUBSCRIBE messages.
                c.topics.insert(url.path().mid(4));
            }
        }
        const int id = c.id;
        // Copied, like the id, because c is moved into the map on the next line. A negative value
        // keeps the connection open, 0 closes it on the next turn of the event loop, and 50 closes
        // it after 50 ms.
        const int closeAfter = c.faults.closeAfterMs;
        m_connections[id] = std::move(c);
        // A storm: the connection opens and is closed again at once.
        if (closeAfter >= 0)
            QTimer::singleShot(closeAfter, s, [s] { s->close(); });
        // The handlers capture the id and look the entry up each time. A reference to the
        // connection would dangle once the disconnected handler has erased it.
        connect(s, &QWebSocket::textMessageReceived, this, [this, id](const QString& t) {
            auto it = m_connections.find(id);
            if (it != m_connections.end())
                onFrame(it->second, t.toUtf8(), true);
        });
        connect(s, &QWebSocket::binaryMessageReceived, this, [this, id](const QByteArray& b) {
            auto it = m_connections.find(id);
            if (it != m_connections.end())
                onFrame(it->second, b, false);
        });
        connect(s, &QWebSocket::disconnected, this, [this, id, s] {
            m_connections.erase(id);
            // Deletion is put off because this runs inside a signal of the very socket being
            // deleted.
            s->deleteLater();
        });
        // Emitted after the entry is stored and the handlers are connected, so a slot can already
        // call setFaults() with this id.
        emit connectionOpened(id);
    }
}

// Sends the frame as it is. Replies, pings and raw data come straight here and so skip the faults,
// which push() applies only to market data.
void FakeExchange::write(QWebSocket* s, const QByteArray& frame, bool isText)
{
    if (isText)
        s->sendTextMessage(QString::fromUtf8(frame));
    else
        s->sendBinaryMessage(frame);
}

// Handles one client message in four steps: record it, answer a heartbeat, turn a subscription
// into topics, then acknowledge and announce it. Messages it does not recognise are recorded but
// get no answer.
void FakeExchange::onFrame(Connection& c, const QByteArray& data, bool isText)
{
    m_received.append(Frame{c.id, data, isText});
    const QByteArray trimmed = data.trimmed();
    // Text pings of OKX and Bitget.
    if (isText && trimmed == "ping" && (m_venue == FakeVenue::OKX || m_venue == FakeVenue::Bitget)) {
        if (!c.faults.withholdPong)
            write(c.socket, "pong", true);
        return;
    }
    QByteArray text = data;
    if (!isText) {
        z_stream zs{};
        // Adding 32 to the window bits lets zlib detect a gzip or zlib header by itself.
        if (inflateInit2(&zs, 15 + 32) == Z_OK) {
            QByteArray out(64 * 1024, '\0');
            zs.next_in = reinterpret_cast<Bytef*>(text.data());
            zs.avail_in = uInt(text.size());
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = uInt(out.size());
            // The text is replaced only if the whole stream fits into the 64 KiB buffer. Otherwise
            // the original bytes go on to the parser, so a binary frame holding plain JSON is
            // still understood.
            if (inflate(&zs, Z_FINISH) == Z_STREAM_END) {
                out.resize(qsizetype(zs.total_out));
                text = out;
            }
            inflateEnd(&zs);
        }
    }
    const std::optional<Json> parsed = parseJson(text);
    if (!parsed || !parsed->is_object())
        return;
    const Json& msg = *parsed;
    SubscriptionEvent ev;
    ev.connection = c.id;
    ev.path = c.path;
    ev.raw = data;
    QByteArray reply;
    switch (m_venue) {
    case FakeVenue::Binance: {
        // The method is upper-cased before the comparison, so "subscribe" works as well as
        // "SUBSCRIBE".
        const QString method = JsonRead::str(msg, "method").toUpper();
        if (method != u"SUBSCRIBE" && method != u"UNSUBSCRIBE")
            return;
        ev.subscribe = method == u"SUBSCRIBE";
        for (const Json& p : JsonRead::array(msg, "params"))
            ev.topics << JsonRead::asStr(p);
        // The id is written back as JSON, so a string id keeps its quotes and a number stays a
        // number.
        reply = "{\"result\":null,\"id\":" + QByteArray::fromStdString(writeJson(JsonRead::field(msg, "id"))) + '}';
        break;
    }
    case FakeVenue::ByBit: {
        const QString op = JsonRead::str(msg, "op");
        const QByteArray reqId = QByteArray::fromStdString(writeJson(JsonRead::field(msg, "req_id")));
        if (op == u"ping") {
            if (!c.faults.withholdPong)
                write(c.socket, "{\"success\":true,\"ret_msg\":\"pong\",\"conn_id\":\"fake\",\"req_id\":" + reqId + ",\"op\":\"ping\"}", true);
            return;
        }
        if (op != u"subscribe" && op != u"unsubscribe")
            return;
        ev.subscribe = op == u"subscribe";
        for (const Json& a : JsonRead::array(msg, "args"))
            ev.topics << JsonRead::asStr(a);
        reply = "{\"success\":true,\"ret_msg\":\"\",\"conn_id\":\"fake\",\"req_id\":" + reqId + ",\"op\":\"" + op.toUtf8() + "\"}";
        break;
    }
    case FakeVenue::OKX:
    case FakeVenue::Bitget: {
        const QString op = JsonRead::str(msg, "op");
        if (op != u"subscribe" && op != u"unsubscribe")
            return;
        ev.subscribe = op == u"subscribe";
        QStringList replies;
        for (const Json& a : JsonRead::array(msg, "args")) {
            if (m_venue == FakeVenue::OKX) {
                // Joins the two fields into the form the topic functions use, for example books
                // and BTC-USDT into books:BTC-USDT.
                ev.topics << JsonRead::str(a, "channel") + u':' + JsonRead::str(a, "instId");
            } else {
                // Either naming is taken, with topic and symbol first and channel and instId as
                // the fallback. The interval is appended only when present, giving
                // kline:BTCUSDT:1H but books:BTCUSDT.
                const QString topic = JsonRead::str(a, "topic", JsonRead::str(a, "channel"));
                const QString symbol = JsonRead::str(a, "symbol", JsonRead::str(a, "instId"));
                const QString interval = JsonRead::str(a, "interval");
                ev.topics << topic + u':' + symbol + (interval.isEmpty() ? QString() : u':' + interval);
            }
            // The client's argument is echoed in an acknowledgement of its own. Both values go
            // into one arg() call, so a percent marker inside the client's JSON is not taken for a
            // placeholder.
            replies << QStringLiteral("{\"event\":\"%1\",\"arg\":%2}").arg(op, QString::fromStdString(writeJson(a)));
        }
        // These go out directly and reply stays empty, so the shared write further down is skipped
        // for these two venues.
        for (const QString& r : replies)
            write(c.socket, r.toUtf8(), true);
        break;
    }
    case FakeVenue::HTX: {
        // A pong answers sendServerPing(). It is only counted, and its number is not compared with
        // the one sent.
        if (!JsonRead::field(msg, "pong").is_null()) {
            ++m_pongs;
            return;
        }
        const QString sub = JsonRead::str(msg, "sub");
        const QString unsub = JsonRead::str(msg, "unsub");
        if (sub.isEmpty() && unsub.isEmpty())
            return;
        // If a message has both fields, sub wins and unsub is ignored.
        ev.subscribe = !sub.isEmpty();
        ev.topics << (sub.isEmpty() ? unsub : sub);
        reply = FakeFrames::gzip(QStringLiteral("{\"id\":%1,\"status\":\"ok\",\"%2\":\"%3\",\"ts\":%4}")
                                     .arg(QString::fromStdString(writeJson(JsonRead::field(msg, "id"))),
                                          ev.subscribe ? QStringLiteral("subbed") : QStringLiteral("unsubbed"),
                                          ev.topics.first())
                                     .arg(nowMs())
                                     .toUtf8());
        break;
    }
    }
    // Topics are kept as a set, so subscribing twice still delivers once, and unsubscribing from
    // an unknown topic changes nothing.
    for (const QString& t : ev.topics) {
        if (ev.subscribe)
            c.topics.insert(t);
        else
            c.topics.erase(t);
    }
    m_subscriptions.append(ev);
    if (!reply.isEmpty())
        write(c.socket, reply, this->isText());
    // The signal comes last, after the acknowledgement is written, so data pushed from a slot
    // follows it as on a real exchange. Nothing after this point reads c, which would be invalid
    // if a slot dropped the connection.
    if (ev.subscribe)
        for (const QString& t : ev.topics)
            emit subscribed(t);
}

// Applies the connection's faults in a fixed order: silent discards the frame, malformed replaces
// it or else truncated halves it, and then reordering, copies and delay decide how it is sent. The
// frame arrives in its final form, so for HTX truncation cuts the compressed bytes.
void FakeExchange::push(Connection& c, QByteArray frame, bool text)
{
    if (c.faults.silent)
        return;
    if (c.faults.malformed) {
        frame = "{\"e\":\"kline\",\"k\":{oops";
        // The broken JSON is plain text, so it goes out as a text frame even where the venue
        // normally sends compressed binary.
        text = true;
    } else if (c.faults.truncated) {
        frame = frame.left(frame.size() / 2);
    }
    const int copies = c.faults.duplicate ? 2 : 1;
    const int delayMs = c.faults.delayMs;
    // The socket may be deleted before a delayed send fires. The guarded pointer is then null and
    // the send is dropped.
    QPointer<QWebSocket> s = c.socket;
    auto send = [this, s, copies, delayMs](const QByteArray& f, bool t) {
        for (int i = 0; i < copies; ++i) {
            if (delayMs > 0)
                QTimer::singleShot(delayMs, this, [this, s, f, t] {
                    if (s)
                        write(s, f, t);
                });
            else if (s)
                write(s, f, t);
        }
    };
    // Swaps frames in pairs: pushes 1, 2, 3, 4 arrive as 2, 1, 4, 3. An odd last frame stays held
    // until another one is pushed.
    if (c.faults.outOfOrder) {
        if (!c.heldFrame) {
            c.heldFrame = frame;
            c.heldIsText = text;
            return;
        }
        // Emptying the slot while reading it makes the next frame start a new pair. The held frame
        // is sent with its own text flag, since malformed may have changed the flag for one of the
        // two.
        const QByteArray held = *std::exchange(c.heldFrame, std::nullopt);
        send(frame, text);
        send(held, c.heldIsText);
        return;
    }
    send(frame, text);
}

// Sends the frame to the connections that hold exactly this topic. Without such a connection
// nothing is sent and no error is raised, so a test should wait for the subscribed signal before
// pushing.
void FakeExchange::deliver(const QString& topic, const QByteArray& frame)
{
    for (auto& [id, c] : m_connections) {
        if (!c.topics.count(topic))
            continue;
        const bool combined = c.path.contains(QLatin1String("streams="));
        QByteArray out = frame;
        // Combined Binance connections expect the stream name around the payload. It is added for
        // each connection separately, as raw and combined ones can hold the same topic.
        if (combined)
            out = "{\"stream\":\"" + topic.toUtf8() + "\",\"data\":" + frame + '}';
        // Compression comes after any wrapping and before the faults.
        if (m_venue == FakeVenue::HTX)
            out = FakeFrames::gzip(out);
        push(c, out, isText());
    }
}

void FakeExchange::pushKline(const QString& symbol, const QString& interval, const FakeCandle& c, bool futures)
{
    deliver(FakeFrames::klineTopic(m_venue, symbol, interval, futures),
            FakeFrames::kline(m_venue, symbol, interval, c, futures));
}

// A Binance batch of three trades arrives as three messages, while the other venues get one
// message with three elements.
void FakeExchange::pushTrades(const QString& symbol, const QList<FakeTrade>& batch, bool futures)
{
    for (const QByteArray& f : FakeFrames::trades(m_venue, symbol, batch, futures))
        deliver(FakeFrames::tradeTopic(m_venue, symbol, futures), f);
}

void FakeExchange::pushDepth(const QString& symbol, const FakeDepth& d, bool futures)
{
    // Depth streams are subscribed with a speed or level suffix at some exchanges: match by prefix.
    const QString topic = FakeFrames::depthTopic(m_venue, symbol, futures);
    const QByteArray frame = FakeFrames::depth(m_venue, symbol, d, futures);
    std::set<QString> matching;
    for (const QString& t : activeTopics()) {
        if (t == topic || (m_venue == FakeVenue::Binance && t.startsWith(topic))
            || (m_venue == FakeVenue::ByBit && t.startsWith(QLatin1String("orderbook."))
                && t.endsWith(u'.' + FakeFrames::venueSymbol(m_venue, symbol, futures)))
            || ((m_venue == FakeVenue::OKX || m_venue == FakeVenue::Bitget) && t.startsWith(QLatin1String("books"))
                && t.section(u':', 1, 1) == FakeFrames::venueSymbol(m_venue, symbol, futures)))
            matching.insert(t);
    }
    // The frame is sent once for each matching topic, so a connection with two depth streams of
    // the same symbol receives it twice.
    for (const QString& t : matching)
        deliver(t, frame);
}

void FakeExchange::pushTickers(const QList<FakeTicker>& list, bool futures)
{
    const QList<QByteArray> frames = FakeFrames::tickers(m_venue, list, futures);
    if (m_venue == FakeVenue::Binance) {
        // The symbol can be empty because the Binance ticker topic does not depend on it, and the
        // whole list travels in element 0.
        deliver(FakeFrames::tickerTopic(m_venue, QString(), futures), frames.value(0));
        return;
    }
    for (int i = 0; i < frames.size() && i < list.size(); ++i)
        deliver(FakeFrames::tickerTopic(m_venue, list[i].symbol, futures), frames[i]);
}

// Sends the compressed heartbeat that HTX clients must answer with a pong, to every open
// connection whatever its topics. onFrame() counts the answers in m_pongs, and only when the venue
// is HTX.
void FakeExchange::sendServerPing(qint64 ts)
{
    const QByteArray frame = FakeFrames::gzip("{\"ping\":" + QByteArray::number(ts) + '}');
    for (auto& [id, c] : m_connections)
        write(c.socket, frame, false);
}

// Reaches each open connection without regard to topics or faults, and without adding compression
// or a stream wrapper, so the bytes must already be in the form the client should see.
void FakeExchange::sendRaw(const QByteArray& data, bool text)
{
    for (auto& [id, c] : m_connections)
        write(c.socket, data, text);
}

void FakeExchange::sendGzipBomb(qsizetype inflatedBytes)
{
    sendRaw(FakeFrames::gzipBomb(inflatedBytes), false);
}

// Each row must be a complete JSON value, because the rows are joined with commas and not checked.
// Once set, they hide the candles of the same key, and an empty list does so too, with the answer
// [].
void FakeExchange::setRestKlineRows(const QString& symbol, const QString& interval, const QList<QByteArray>& rows)
{
    m_restKlineRows[symbol.toUpper() + u'@' + interval] = rows;
}

// Only lastUpdateId, bids and asks reach the REST answer. A test that pushes updates afterwards
// should continue from this lastUpdateId, so that the client can join the two.
void FakeExchange::setRestDepth(const FakeDepth& book)
{
    m_restDepth = book;
}

// Replaces the candles of this key. They must be in ascending order of time, since the route takes
// its pages from the front or the back of the list.
void FakeExchange::setRestCandles(const QString& symbol, const QString& interval, const QList<FakeCandle>& candles)
{
    m_restCandles[symbol.toUpper() + u'@' + interval] = candles;
}

// Symbols are returned exactly as given here, without the venue spelling that pushed tickers go
// through.
void FakeExchange::setRestTickers(const QList<FakeTicker>& list)
{
    m_restTickers = list;
}

} // namespace morvi::test
