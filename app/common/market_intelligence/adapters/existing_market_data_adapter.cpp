/*
 * Turns raw candles, trades, order-book levels and derivative points into one
 * MarketInsightRequest. Each candle, trade and level has to pass the price and quantity checks
 * before it is copied, and a trade must also match the requested symbol once both are normalized.
 * Candles and trades are then sorted by time, while derivative points go through unchecked and
 * unsorted.
 */
#include "common/market_intelligence/adapters/existing_market_data_adapter.h"

#include <algorithm>
#include <cmath>

namespace morvi {

namespace {

// Infinity passes the comparison with zero, hence the separate finiteness test.
bool sound(double price)
{
    return std::isfinite(price) && price > 0;
}

bool soundQuantity(double q)
{
    return std::isfinite(q) && q >= 0;
}

} // namespace

QString ExistingMarketDataAdapter::normalizeSymbol(const QString& symbol)
{
    QString s = symbol.trimmed().toUpper();
    // Has to run before the dashes go: "btc-usdt-swap" becomes "BTC-USDT", then "BTCUSDT". With
    // the dashes stripped first, "SWAP" would stay in the key.
    s.remove(QStringLiteral("-SWAP"));
    s.remove(u'-');
    s.remove(u'/');
    s.remove(u'_');
    return s;
}

MarketInsightRequest ExistingMarketDataAdapter::buildRequest(const QList<qix::KLineEntity>& candles,
                                                             const std::optional<DepthPayload>& depth,
                                                             const std::vector<MarketInsightDerivativePoint>& derivatives,
                                                             MarketInsightMarketMode marketMode, const QString& symbol,
                                                             const QString& timeframe,
                                                             const std::vector<AggTradePayload>& trades)
{
    MarketInsightRequest r;
    r.symbol = normalizeSymbol(symbol);
    r.timeframe = timeframe;
    r.marketMode = marketMode;
    r.candles.reserve(std::size_t(candles.size()));
    for (const qix::KLineEntity& k : candles)
        if (sound(k.open) && sound(k.high) && sound(k.low) && sound(k.close) && k.high >= k.low && soundQuantity(k.volume))
            r.candles.push_back({k.open, k.high, k.low, k.close, k.volume, k.timestamp});
    // Stable, so candles with equal timestamps keep the order they arrived in.
    std::stable_sort(r.candles.begin(), r.candles.end(), [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
    r.trades.reserve(trades.size());
    // The trades nearly always carry one spelling of the symbol: its key is worked out once per spelling.
    std::optional<QString> lastSpelling;
    // Not read before it is set, as the empty lastSpelling forces a comparison on the first trade.
    bool lastMatches = false;
    for (const AggTradePayload& t : trades) {
        if (!lastSpelling || t.symbol != *lastSpelling) {
            lastSpelling = t.symbol;
            lastMatches = normalizeSymbol(t.symbol) == r.symbol;
        }
        if (lastMatches && sound(t.price) && soundQuantity(t.quantity))
            r.trades.push_back({t.price, t.quantity, t.tradeTime, t.isBuyerMaker});
    }
    std::stable_sort(r.trades.begin(), r.trades.end(), [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
    // Without a depth payload both sides of the book stay empty.
    if (depth) {
        for (const DepthLevel& l : depth->bids)
            if (sound(l.price) && soundQuantity(l.qty))
                r.bids.push_back({l.price, l.qty});
        for (const DepthLevel& l : depth->asks)
            if (sound(l.price) && soundQuantity(l.qty))
                r.asks.push_back({l.price, l.qty});
    }
    r.derivatives = derivatives;
    return r;
}

} // namespace morvi
