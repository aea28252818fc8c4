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

// A number, or a text that is a whole decimal number ("5E-8", " 12.5 "); anything else is none.
std::optional<double> parseAmount(const Json& v);

struct Rows
{
    AmountMap amounts;
    QString error;  // non-empty: a row carried an amount that is not a number
    bool ok() const { return error.isEmpty(); }
};

// Rows of a snapshot or update ("asset"/"symbol"/"currency", "amount"/"balance"/"total"); a single map
// counts as a list of one, rows without an asset are skipped, duplicate assets are added together.
// A row whose amount is present but not a number makes the whole reading an error.
Rows readRows(const Json& value);
AmountMap amountMap(const Json& balanceList);
JsonArray toList(const AmountMap& amounts);
bool equals(const AmountMap& a, const AmountMap& b);

// A partial update: the given assets are set, the others kept.
AmountMap merged(const AmountMap& current, const AmountMap& update);

} // namespace AccountBalance

} // namespace morvi
