#pragma once

#include <map>
#include <optional>

#include <QList>
#include <QString>

#include "global/json.h"

namespace morvi {

// Balance rows of an account record: {"asset": upper-case text, "amount": double}, one per asset,
// sorted by asset.
namespace AccountBalance {

using AmountMap = std::map<QString, double>;

// A number, or the first signed decimal run of a text ("12.5 USDT" -> 12.5, "1,234.5" -> 1); none when
// there is no such run.
std::optional<double> parseAmount(const Json& v);

struct Rows
{
    AmountMap amounts;
};

// Rows of a snapshot or update ("asset"/"symbol"/"currency", "amount"/"balance"/"total"); a single map
// counts as a list of one, rows without an asset are skipped, duplicate assets are added together.
// An amount that cannot be read counts as 0.
Rows readRows(const Json& value);
// Rows of a socket update: "asset", "amount"/"balance"; a later row of the same asset replaces an earlier.
AmountMap updateRows(const Json& value);
// A snapshot that lacks USDT or USDC keeps the previous amount of it.
AmountMap keepPreferred(const AmountMap& previous, const AmountMap& snapshot);
AmountMap amountMap(const Json& balanceList);
JsonArray toList(const AmountMap& amounts);
bool equals(const AmountMap& a, const AmountMap& b);

// A partial update: the given assets are set, the others kept.
AmountMap merged(const AmountMap& current, const AmountMap& update);

} // namespace AccountBalance

} // namespace morvi
