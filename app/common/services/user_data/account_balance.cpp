#include "common/services/user_data/account_balance.h"

#include <charconv>
#include <cmath>

namespace morvi::AccountBalance {

namespace {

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
    double d;
    if (v.is_double())
        d = v.get_double();
    else if (v.is_int64())
        d = static_cast<double>(v.get_int64());
    else if (v.is_uint64())
        d = static_cast<double>(v.get_uint64());
    else if (v.is_string()) {
        const QByteArray t = QString::fromUtf8(v.get_string().data(), static_cast<qsizetype>(v.get_string().size()))
                                 .trimmed()
                                 .toUtf8();
        std::string_view s(t.constData(), static_cast<size_t>(t.size()));
        if (!s.empty() && s.front() == '+')
            s.remove_prefix(1);
        const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
        if (s.empty() || ec != std::errc() || p != s.data() + s.size())
            return std::nullopt;
    } else {
        return std::nullopt;
    }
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
        double amount = 0;
        if (const Json* a = firstOf(*row, {"amount", "balance", "total"})) {
            const auto parsed = parseAmount(*a);
            if (!parsed) {
                out.error = QStringLiteral("balance amount of %1 is not a number").arg(asset);
                out.amounts.clear();
                return out;
            }
            amount = *parsed;
        }
        out.amounts[asset] += amount;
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
    if (a.size() != b.size())
        return false;
    for (const auto& [asset, amount] : b) {
        const auto it = a.find(asset);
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
