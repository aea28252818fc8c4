/*
 * Passes raw fuzzer bytes to the market decoder and aborts the process when a decoded value breaks
 * a rule, which the fuzzer records as a crash. fuzzFrame is the entry: it runs decodeAll on the
 * bytes as text and as binary, and on request once more on a gzipped copy. decodeAll checks
 * klines, trades and tickers itself and leaves depth to checkDepth.
 */
#pragma once

// Shared body of the market frame decoder targets: every frame goes through both socket kinds in
// both market modes, depth payloads are applied to books, and what comes out must be sane.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>

#include <zlib.h>

#include "common/services/market_data/depth_book_model.h"
#include "common/services/market_data/market_message_decoder.h"

namespace morvi::fuzz {

// Aborts by hand because assert vanishes in builds with NDEBUG, and the checks would go with it.
inline void require(bool ok)
{
    if (!ok)
        std::abort();
}

inline bool finite(double v) { return std::isfinite(v); }

inline QByteArray gzipped(QByteArrayView in)
{
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own header.
    deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The bound is the worst case for this stream's settings, so it is taken after the init and
    // one deflate call with Z_FINISH is enough.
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

inline void checkDepth(const DepthPayload& p)
{
    for (const auto* side : {&p.bids, &p.asks})
        for (const DepthLevel& l : *side)
            require(finite(l.price) && finite(l.qty) && l.price >= 0 && l.qty >= 0);
    const DepthBookModel applied = DepthBookModel{p.symbol, 1, {}, {}}.applyDelta(p);
    // The comparison is strict, so two levels at the same price fail too. Starting at 1 lets empty
    // and one-level sides pass.
    for (size_t i = 1; i < applied.bids.size(); ++i)
        require(applied.bids[i - 1].price > applied.bids[i].price);
    for (size_t i = 1; i < applied.asks.size(); ++i)
        require(applied.asks[i - 1].price < applied.asks[i].price);
    require(applied.bids.size() <= DepthBookModel::kMaxLevelsPerSide);
    require(applied.asks.size() <= DepthBookModel::kMaxLevelsPerSide);
}

inline void decodeAll(MarketFrameDecoder& decoder, QByteArrayView raw, bool isText)
{
    for (const char* mode : {"Spot", "Futures"}) {
        const MarketDecodeContext ctx{QString::fromLatin1(mode)};
        const auto k = decoder.decodeKlineSocketFrame(raw, isText, ctx);
        for (const auto& c : k.klines)
            require(!c.symbol.isEmpty() && finite(c.kline.open) && finite(c.kline.high) && finite(c.kline.low) &&
                    finite(c.kline.close) && finite(c.kline.volume));
        for (const auto& t : k.trades)
            require(!t.symbol.isEmpty() && finite(t.price) && finite(t.quantity));
        if (k.depth)
            checkDepth(*k.depth);
        const auto m = decoder.decodeMarketSocketFrame(raw, isText, ctx);
        // Volume and last price may be absent, but a value that is present must be finite, and a
        // volume must not be negative.
        for (const auto& t : m.tickers)
            require(!t.symbol.isEmpty() && (!t.volume || (finite(*t.volume) && *t.volume >= 0)) &&
                    (!t.lastPrice || finite(*t.lastPrice)));
    }
}

inline void fuzzFrame(const uint8_t* data, size_t size, bool alsoGzip)
{
    static MarketFrameDecoder decoder;
    const QByteArrayView raw(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    decodeAll(decoder, raw, true);
    decodeAll(decoder, raw, false);
    if (alsoGzip) {
        // Random bytes are hardly ever valid gzip, so packing them here lets the input get past
        // the unpacking to the parser.
        const QByteArray zipped = gzipped(raw);
        decodeAll(decoder, zipped, false);
    }
    (void)decoder.mapBinanceTickerRows(raw);
}

} // namespace morvi::fuzz
