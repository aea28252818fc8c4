#include "common/services/market_data/market_payloads.h"

#include <cmath>

namespace morvi {

std::optional<double> MarketVolumeNormalizer::validVolume(std::optional<double> v)
{
    if (!v || !std::isfinite(*v) || *v < 0)
        return std::nullopt;
    return v;
}

std::optional<double> MarketVolumeNormalizer::estimateQuoteVolume(std::optional<double> base,
                                                                  std::optional<double> price)
{
    base = validVolume(base);
    price = validVolume(price);
    if (!base || !price)
        return std::nullopt;
    return validVolume(*base * *price);
}

NormalizedMarketVolume MarketVolumeNormalizer::bybit(bool isInverse, std::optional<double> turnover24h,
                                                     std::optional<double> volume24h)
{
    if (isInverse)
        return {validVolume(turnover24h), validVolume(volume24h)};
    return {validVolume(volume24h), validVolume(turnover24h)};
}

NormalizedMarketVolume MarketVolumeNormalizer::okx(bool isDerivative, std::optional<double> last,
                                                   std::optional<double> vol24h, std::optional<double> volCcy24h,
                                                   std::optional<double> volCcyQuote24h)
{
    if (!isDerivative)
        return {validVolume(vol24h), validVolume(volCcy24h)};
    const auto base = validVolume(volCcy24h);
    auto quote = validVolume(volCcyQuote24h);
    if (!quote)
        quote = estimateQuoteVolume(base, last);
    return {base, quote};
}

NormalizedMarketVolume MarketVolumeNormalizer::htx(std::optional<double> amount, bool isSwap,
                                                   std::optional<double> lastPrice,
                                                   std::optional<double> tradeTurnover, std::optional<double> vol)
{
    const auto base = validVolume(amount);
    if (!isSwap)
        return {base, validVolume(vol)};
    auto quote = validVolume(tradeTurnover);
    if (!quote)
        quote = estimateQuoteVolume(base, lastPrice);
    return {base, quote};
}

} // namespace morvi
