/*
 * Reads balance rows of differing shapes into a map from upper-case asset to amount, and combines
 * such maps. readRows() takes full lists and adds duplicates up, while updateRows() takes socket
 * updates and lets the last row win. The results pass through keepPreferred() or merged() to join
 * them with the earlier balance, equals() tells whether anything changed, and toList() turns the
 * map back into JSON rows. The functions keep no balance state between calls.
 */
#include "common/services/user_data/account_balance.h"

#include <cmath>

#include <QRegularExpression>

namespace morvi::AccountBalance {

namespace {

// A null value counts as absent: for {"amount": null, "balance": 5} the search goes on to
// "balance".
const Json* firstOf(const JsonObject& o, std::initializer_list<std::string_view> keys)
{
    for (std::string_view k : keys)
        if (const Json* v = o.if_contains(k); v && !v->is_null())
            return v;
    return nullptr;
}

} // namespace

std::optional<double> parseAmount(const Json& v)
{
    if (v.is_null())
        return std::nullopt;
    double d;
    if (v.is_double())
        d = v.get_double();
    else if (v.is_int64())
        d = static_cast<double>(v.get_int64());
    else if (v.is_uint64())
        d = static_cast<double>(v.get_uint64());
    else {
        const QString text = JsonRead::asStr(v).trimmed();
        if (text.isEmpty())
            return std::nullopt;
        // The first signed decimal run; an exponent right after it belongs to it ("5E-8").
        static const QRegularExpression run(QStringLiteral(R"([+-]?\d*\.?\d+(?:[eE][+-]?\d+)?)"));
        // The match may start anywhere in the text: "USDT -3.5e2" gives -350 and ".5" gives 0.5.
        const QRegularExpressionMatch m = run.match(text);
        if (!m.hasMatch())
            return std::nullopt;
        QString found = m.captured(0);
        if (found.startsWith(QLatin1Char('+')))
            found.remove(0, 1);
        bool ok = false;
        d = found.toDouble(&ok);
        if (!ok)
            return std::nullopt;
    }
    // An infinity or NaN would spoil each sum and comparison it enters, so it counts as
    // unreadable.
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

Rows readRows(const Json& value)
{
    Rows out;
    JsonArray single;
    const JsonArray* list = value.if_array();
    if (!list && value.is_object()) {
        // The lone object is wrapped in a list, so that one loop serves both shapes.
        single.push_back(value);
        list = &single;
    }
    if (!list)
        return out;
    for (const Json& item : *list) {
        const JsonObject* row = item.if_object();
        if (!row)
            continue;
        const Json* assetValue = firstOf(*row, {"asset", "symbol", "currency"});
        const QString asset = assetValue ? JsonRead::asStr(*assetValue).trimmed().toUpper() : QString();
        if (asset.isEmpty())
            continue;
        const Json* a = firstOf(*row, {"amount", "balance", "total"});
        // A new entry starts at 0, so USDT rows of 1.5 and 2 add up to 3.5; an unreadable amount
        // still creates the asset.
        out.amounts[asset] += a ? parseAmount(*a).value_or(0) : 0;
    }
    return out;
}

AmountMap updateRows(const Json& value)
{
    AmountMap out;
    const JsonArray* list = value.if_array();
    if (!list)
        return out;
    for (const Json& item : *list) {
        const JsonObject* row = item.if_object();
        if (!row)
            continue;
        const Json* assetValue = row->if_contains("asset");
        const QString asset = assetValue && !assetValue->is_null() ? JsonRead::asStr(*assetValue).trimmed().toUpper()
                                                                   : QString();
        if (asset.isEmpty())
            continue;
        const Json* a = firstOf(*row, {"amount", "balance"});
        // Assigned, not added: USDT rows of 1.5 and then 2 leave 2.
        out[asset] = a ? parseAmount(*a).value_or(0) : 0;
    }
    return out;
}

AmountMap keepPreferred(const AmountMap& previous, const AmountMap& snapshot)
{
    AmountMap out = snapshot;
    for (const char* preferred : {"USDT", "USDC"}) {
        const QString asset = QString::fromLatin1(preferred);
        // Only an absent asset is carried over; a snapshot that states USDT as 0 keeps the 0.
        if (out.count(asset))
            continue;
        if (const auto it = previous.find(asset); it != previous.end())
            out[asset] = it->second;
    }
    return out;
}

AmountMap amountMap(const Json& balanceList)
{
    return readRows(balanceList).amounts;
}

JsonArray toList(const AmountMap& amounts)
{
    JsonArray list;
    for (const auto& [asset, amount] : amounts) {
        JsonObject row;
        row["asset"] = asset.toStdString();
        row["amount"] = amount;
        list.push_back(std::move(row));
    }
    return list;
}

bool equals(const AmountMap& a, const AmountMap& b)
{
    // With equal sizes, finding each asset of b in a is enough to prove that both hold the same
    // assets.
    if (a.size() != b.size())
        return false;
    for (const auto& [asset, amount] : b) {
        const auto it = a.find(asset);
        // The tolerance is absolute, so rounding noise up to 1e-12 does not count as a change.
        if (it == a.end() || std::abs(it->second - amount) > 1e-12)
            return false;
    }
    return true;
}

AmountMap merged(const AmountMap& current, const AmountMap& update)
{
    AmountMap out = current;
    for (const auto& [asset, amount] : update)
        out[asset] = amount;
    return out;
}

} // namespace morvi::AccountBalance
