#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <boost/json/value.hpp>

#include "common/services/market_data/market_payloads.h"

namespace morvi {

// What the parsers read besides the frame.
struct MarketDecodeContext
{
    QString marketMode;  // ConfigService.marketMode: "Futures" or "Spot"
};

enum class FrameDropReason
{
    Malformed,   // not JSON, or not valid UTF-8
    Oversized,   // larger than kMaxFrameBytes, or inflating beyond kMaxInflatedBytes
    BadGzip,     // binary frame that is neither gzip nor plain JSON
};

// Frames that could not be decoded, per reason, since start (each drop is logged with its count).
class MarketDecodeStats final
{
public:
    MarketDecodeStats() = delete;
    static quint64 dropped(FrameDropReason reason);
    static void count(FrameDropReason reason, qsizetype size);

private:
    static std::atomic<quint64> s_counts[3];
};

// Decodes raw socket frames into the unified payloads. Every exchange's parser is tried in a fixed
// order per kind; none fails on a frame of another exchange or kind. Text frames are JSON; binary
// frames are gzip (HTX) or plain UTF-8 JSON. Frames that do not decode are dropped and counted in
// MarketDecodeStats. One decoder per thread; it keeps its buffers between frames.
class MarketFrameDecoder final
{
public:
    static constexpr qsizetype kMaxFrameBytes = 16 * 1024 * 1024;
    static constexpr qsizetype kMaxInflatedBytes = 16 * 1024 * 1024;

    MarketFrameDecoder();
    ~MarketFrameDecoder();
    MarketFrameDecoder(const MarketFrameDecoder&) = delete;
    MarketFrameDecoder& operator=(const MarketFrameDecoder&) = delete;

    // The frame as a JSON value (pings, acknowledgements, account events).
    std::optional<boost::json::value> decodeJson(QByteArrayView raw, bool isText);

    // Kline socket: candles, else trades, else depth. Market socket: tickers, else trades.
    struct KlineSocketMessage
    {
        std::vector<ParsedKlinePayload> klines;
        std::vector<AggTradePayload> trades;
        std::optional<DepthPayload> depth;
        bool decoded = false;  // false: the frame did not decode at all
    };
    struct MarketSocketMessage
    {
        std::vector<SymbolTickerPayload> tickers;
        std::vector<AggTradePayload> trades;
        bool decoded = false;
    };
    KlineSocketMessage decodeKlineSocketFrame(QByteArrayView raw, bool isText, const MarketDecodeContext& ctx);
    MarketSocketMessage decodeMarketSocketFrame(QByteArrayView raw, bool isText, const MarketDecodeContext& ctx);

    // Every candle of the frame, oldest first as sent; Bybit, OKX, Bitget, HTX, then Binance.
    std::vector<ParsedKlinePayload> parseKlinePayloads(QByteArrayView raw, bool isText, const MarketDecodeContext& ctx);
    // Every trade of the frame, by trade time; Bybit, Bitget, OKX, HTX, then Binance.
    std::vector<AggTradePayload> parseAggTradePayloads(QByteArrayView raw, bool isText, const MarketDecodeContext& ctx);
    // Bybit, OKX, Bitget, HTX, then Binance.
    std::optional<DepthPayload> parseDepthPayload(QByteArrayView raw, bool isText, const MarketDecodeContext& ctx);
    // OKX, Bybit, Bitget, HTX, then Binance ticker events.
    std::vector<SymbolTickerPayload> parseTickerPayloads(QByteArrayView raw, bool isText, const MarketDecodeContext& ctx);

    // A Binance REST ticker answer (one row or a list of rows).
    std::vector<SymbolTickerPayload> mapBinanceTickerRows(QByteArrayView json);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Shared reading rules of the parsers.
namespace MarketMessageParsers {

// Exchange interval names in the program's notation; null for a name without a table entry.
std::optional<QString> bybitInterval(std::string_view name);
std::optional<QString> bitgetInterval(std::string_view name);
std::optional<QString> htxInterval(std::string_view name);
std::optional<QString> okxInterval(std::string_view channel);  // the channel, "candle1H"

QString okxContractMode(const QString& upperInstId, const std::optional<QString>& instType);
QString htxContractMode(const QString& channelSymbol);
QString htxChannelSymbol(std::string_view channel);
QString htxDepthChannelSymbol(std::string_view channel);

} // namespace MarketMessageParsers

} // namespace morvi
