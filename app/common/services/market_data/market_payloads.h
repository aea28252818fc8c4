#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include "core/kline_entity.h"

namespace morvi {

// Contract family of an instrument: null or "" for spot (or unknown),
// "USDT", "USDC" or "COIN" for USDT-, USDC- and coin-margined contracts.
using ContractMode = std::optional<QString>;

// One candle update as a kline parser gives it (the hub buffers these).
struct ParsedKlinePayload
{
    QString symbol;
    QString interval;  // "1m" … "1M"
    qix::KLineEntity kline;
    bool isClosed = false;  // the exchange marked the candle final
};

// One element of the hub's kline stream.
struct KlinePayload
{
    QString symbol;
    QString interval;
    qix::KLineEntity kline;

    KlinePayload() = default;
    KlinePayload(QString s, QString i, qix::KLineEntity k)
        : symbol(std::move(s)), interval(std::move(i)), kline(k)
    {
    }
    explicit KlinePayload(const ParsedKlinePayload& p)
        : symbol(p.symbol), interval(p.interval), kline(p.kline)
    {
    }
};

// One public trade.
struct AggTradePayload
{
    QString symbol;
    ContractMode mode;
    double price = 0;
    double quantity = 0;
    std::int64_t tradeTime = 0;  // epoch ms
    bool isBuyerMaker = false;   // the taker sold
    std::optional<std::int64_t> tradeId;
};

struct DepthLevel
{
    double price = 0;
    double qty = 0;  // 0 removes the level
};

// One order-book message: changed levels in the order the exchange sent them,
// or the whole book when `isSnapshot`.
struct DepthPayload
{
    QString symbol;
    ContractMode mode;
    std::int64_t updateId = 0;
    std::vector<DepthLevel> bids;
    std::vector<DepthLevel> asks;
    // The exchange marked the message as a whole book: it replaces the book instead of merging.
    bool isSnapshot = false;
    // Sequence numbers for gap checks where the exchange sends them: the message's own (when it is not
    // `updateId`, as OKX "seqId"), the first one it covers (Binance "U") and the one before it
    // (Binance futures "pu", OKX "prevSeqId").
    std::optional<std::int64_t> sequence;
    std::optional<std::int64_t> firstSequence;
    std::optional<std::int64_t> prevSequence;

    std::int64_t orderKey() const { return sequence.value_or(updateId); }
};

// One 24-hour ticker; a null field means this message gave no value for it.
struct SymbolTickerPayload
{
    QString symbol;
    ContractMode mode;
    std::optional<double> priceChangePercent;
    std::optional<double> highPrice;
    std::optional<double> lowPrice;
    std::optional<double> volume;       // base currency
    std::optional<double> quoteVolume;  // quote currency
    std::optional<double> lastPrice;
};

struct NormalizedMarketVolume
{
    std::optional<double> volume;       // base currency
    std::optional<double> quoteVolume;  // quote currency
};

// Turns each exchange's 24-hour volume fields into base and quote volumes.
class MarketVolumeNormalizer final
{
public:
    MarketVolumeNormalizer() = delete;

    static NormalizedMarketVolume bybit(bool isInverse, std::optional<double> turnover24h,
                                        std::optional<double> volume24h);
    static NormalizedMarketVolume okx(bool isDerivative, std::optional<double> last, std::optional<double> vol24h,
                                      std::optional<double> volCcy24h, std::optional<double> volCcyQuote24h);
    static NormalizedMarketVolume htx(std::optional<double> amount, bool isSwap, std::optional<double> lastPrice,
                                      std::optional<double> tradeTurnover, std::optional<double> vol);

    // Not null, finite and not negative: returned unchanged; otherwise null.
    static std::optional<double> validVolume(std::optional<double> v);
    static std::optional<double> estimateQuoteVolume(std::optional<double> base, std::optional<double> price);
};

} // namespace morvi
