#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include <boost/json/value.hpp>

#include "common/services/market_data/market_payloads.h"
#include "global/clock.h"

namespace morvi {

struct DepthLevelModel
{
    double price = 0;
    double qty = 0;

    static DepthLevelModel fromLevel(const DepthLevel& l) { return {l.price, l.qty}; }
    // A [price, qty, …] list or a {"price"/"p", "qty"/"q"} map. A price no chart can place, or a
    // quantity that is not finite or is negative, leaves the level out. nullopt with `error` set for anything else.
    static std::optional<DepthLevelModel> fromAny(const boost::json::value& v, QString* error);
    boost::json::object toJson() const;
    bool operator==(const DepthLevelModel&) const = default;
};

// The order book of one symbol: bids best (highest) first, asks best (lowest) first once sorted.
struct DepthBookModel
{
    static constexpr int kMaxLevelsPerSide = 300;

    QString symbol;
    std::optional<std::int64_t> lastUpdateId;
    std::vector<DepthLevelModel> bids;
    std::vector<DepthLevelModel> asks;

    // Reads a REST depth answer; the update id under `updateIdKey` ("u" at Bybit, "ts" elsewhere).
    static std::optional<DepthBookModel> fromJson(const boost::json::value& v, const QString& fallbackSymbol,
                                                  std::string_view updateIdKey, QString* error);
    static std::optional<DepthBookModel> fromBinanceJson(const boost::json::value& v, const QString& symbol,
                                                         QString* error);
    boost::json::object toJson(bool includeUpdateId = true) const;
    DepthBookModel normalizedSorted() const;
    // Sorted, at most `maxLevels` best levels per side; what is cut is logged.
    DepthBookModel bestLevels(int maxLevels) const;
    // Merges an update into a copy: levels keyed by exact price, a quantity of 0 removes, the 300 best
    // of each side kept. A payload of another symbol (letter case aside) leaves the book unchanged.
    DepthBookModel applyDelta(const DepthPayload& payload) const;
};

// A Binance REST depth body (JSON text) as a book.
std::optional<DepthBookModel> depthBookFromBinanceResponse(const QByteArray& body, const QString& symbol,
                                                           QString* error);

// Folds a newer order-book message into an older one of the same symbol so that a buffer holding one
// message per symbol loses no level.
DepthPayload mergeDepthPayloads(const DepthPayload& older, const DepthPayload& newer);

} // namespace morvi
