/*
 * Turns loosely shaped balance, account and position JSON into the rows, texts, colours and icon
 * paths the footer shows. Balance payloads go through collectRows, which merges them into one row
 * per asset; the resolve functions then sort or pick from those rows, and futuresBalanceText
 * formats the pick. Values of an unexpected type are skipped or count as zero rather than raising
 * an error. The functions share no state, so they can be called in any order.
 */
#include "pages/main/footer_summary.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "common/utils/app_time_zone_utils.h"
#include "common/utils/general_utils.h"
#include "common/utils/number_format_utils.h"
#include "global/clock.h"

namespace morvi {

namespace {

// Keys are tried in the order given. Null, boolean and nested values fall through to the next key,
// but an empty string is taken as the answer and ends the search.
QString firstText(const Json& row, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const Json* v = JsonRead::find(row, key);
        if (!v || v->is_null())
            continue;
        if (v->is_string())
            return fromJsonString(v->get_string());
        if (v->is_number())
            return QString::fromStdString(writeJson(*v));
    }
    return {};
}

Json firstValue(const Json& row, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const Json* v = JsonRead::find(row, key);
        if (v && !v->is_null())
            return *v;
    }
    return Json();
}

bool isStable(const QString& asset)
{
    return asset == QLatin1String("USDT") || asset == QLatin1String("USDC");
}

} // namespace

// Only finite numbers come out. Text that does not parse, NaN, infinity and other JSON types all
// give 0, so one bad field cannot spoil a sum or the sorting.
double FooterSummary::toDouble(const Json& value)
{
    if (value.is_number()) {
        const double v = value.to_number<double>();
        return std::isfinite(v) ? v : 0.0;
    }
    if (value.is_string()) {
        const std::optional<double> v = numberFromText(view(value.get_string()));
        return v && std::isfinite(*v) ? *v : 0.0;
    }
    return 0.0;
}

std::vector<BalanceRow> FooterSummary::collectRows(const Json& payload, bool keepStableAtZero)
{
    std::vector<Json> maps;
    if (payload.is_array()) {
        for (const Json& item : payload.get_array())
            if (item.is_object())
                maps.push_back(item);
    } else if (payload.is_object()) {
        maps.push_back(payload);
    } else if (payload.is_number() || payload.is_string()) {
        // A bare number or numeric text is one balance without an asset name. Zero or less gives
        // no row, whatever keepStableAtZero says.
        const double amount = toDouble(payload);
        if (amount > 0)
            return {BalanceRow{QString(), amount}};
        return {};
    }
    // Rows of no balance are left out before summing, except the stable assets when they are kept.
    std::map<QString, double> sums;
    std::vector<QString> order;
    for (const Json& row : maps) {
        const QString asset = firstText(row, {"asset", "symbol", "currency"}).trimmed().toUpper();
        const double amount = toDouble(firstValue(row, {"amount", "balance", "total"}));
        // The test is made per row, not on the sum, so a negative row of an ordinary asset is
        // dropped and does not reduce its total. For a kept stable asset a negative amount does
        // enter the sum.
        if (amount <= 0 && !(keepStableAtZero && isStable(asset)))
            continue;
        // The map sorts by name, so order remembers which asset came first in the payload. The
        // check must come before the addition, which creates the entry. For example btc 1.5, ETH 3
        // and BTC 0.5 give BTC 2 and then ETH 3.
        if (!sums.count(asset))
            order.push_back(asset);
        sums[asset] += amount;
    }
    std::vector<BalanceRow> rows;
    for (const QString& asset : order)
        rows.push_back(BalanceRow{asset, sums[asset]});
    return rows;
}

std::vector<BalanceRow> FooterSummary::resolveAllBalances(const Json& payload)
{
    std::vector<BalanceRow> rows = collectRows(payload, false);
    // Largest amount first, with equal amounts ordered by name. Assets are unique after
    // collectRows, so the result does not depend on the payload's order.
    std::stable_sort(rows.begin(), rows.end(), [](const BalanceRow& a, const BalanceRow& b) {
        if (a.amount != b.amount)
            return a.amount > b.amount;
        return a.asset < b.asset;
    });
    return rows;
}

std::vector<BalanceRow> FooterSummary::resolvePreferredBalances(const Json& payload)
{
    const std::vector<BalanceRow> rows = collectRows(payload, true);
    if (rows.empty())
        return {};
    std::vector<BalanceRow> preferred;
    // USDT comes before USDC whatever the payload's order, and either is included even at zero,
    // since the rows were collected with the stable assets kept.
    for (const char* asset : {"USDT", "USDC"}) {
        auto it = std::find_if(rows.begin(), rows.end(),
                               [asset](const BalanceRow& r) { return r.asset == QLatin1String(asset); });
        if (it != rows.end())
            preferred.push_back(*it);
    }
    // With neither stable asset present, the payload's first asset stands in, not the largest: BTC
    // 2 followed by ETH 5 gives BTC. The early return above ensures that front() has a row.
    if (preferred.empty())
        preferred.push_back(rows.front());
    return preferred;
}

std::optional<Json> FooterSummary::resolveCurrentAccount(const std::optional<Json>& current,
                                                         const std::vector<Json>& accounts)
{
    // A current account wins without being looked for in the list. Otherwise the first account
    // flagged as default is taken, where the flag may be true or the number 1; the text "true"
    // does not count.
    if (current && current->is_object())
        return current;
    for (const Json& account : accounts) {
        if (!account.is_object())
            continue;
        const Json* v = JsonRead::find(account, "isDefault");
        if (!v)
            continue;
        if ((v->is_bool() && v->get_bool()) || (v->is_number() && v->to_number<double>() == 1.0))
            return account;
    }
    return std::nullopt;
}

bool FooterSummary::isFuturesMode(const QString& marketMode)
{
    return marketMode.trimmed().toUpper() == QLatin1String("FUTURES");
}

LatencyLevel FooterSummary::latencyLevel(std::optional<qint64> latencyMs)
{
    // No measurement is distinct from 0 ms: it gets the grey icon and dashes, while 0 gets the
    // best level.
    if (!latencyMs)
        return {QStringLiteral("assets/svg/signal_0.svg"), QStringLiteral("--"), 0xFF808080};
    const qint64 ms = *latencyMs;
    const QString text = QString::number(ms) + QStringLiteral("ms");
    // Each bound belongs to the slower level: 499 gives signal_4, 500 gives signal_3 and 3000
    // gives signal_1. The two fastest levels share a colour and differ only in the icon.
    if (ms < 500)
        return {QStringLiteral("assets/svg/signal_4.svg"), text, 0xFF5ECC89};
    if (ms < 1000)
        return {QStringLiteral("assets/svg/signal_3.svg"), text, 0xFF5ECC89};
    if (ms < 3000)
        return {QStringLiteral("assets/svg/signal_2.svg"), text, 0xFFFF5714};
    return {QStringLiteral("assets/svg/signal_1.svg"), text, 0xFFED201D};
}

FuturesFigures FooterSummary::sumFuturesPositions(const std::vector<Json>& rows)
{
    FuturesFigures f;
    for (const Json& row : rows) {
        if (!row.is_object())
            continue;
        f.unrealizedPnl += toDouble(firstValue(row, {"unrealizedPnl"}));
        // The size is summed without sign, so opposite positions add up instead of cancelling:
        // notionals of 100 and -40 give 140. Profit and margin keep their signs.
        f.positionSize += std::abs(toDouble(firstValue(row, {"notional"})));
        f.margin += toDouble(firstValue(row, {"margin"}));
    }
    return f;
}

QString FooterSummary::formatAmount(double value)
{
    return GeneralUtils::formatDecimalText(value, 4);
}

QString FooterSummary::futuresBalanceText(const Json& payload)
{
    QStringList parts;
    for (const BalanceRow& row : resolvePreferredBalances(payload)) {
        QString text = formatAmount(row.amount);
        const QString asset = row.asset.trimmed();
        if (!asset.isEmpty())
            text += u' ' + asset;
        parts << text;
    }
    return parts.isEmpty() ? QStringLiteral("0.0000") : parts.join(QStringLiteral(" / "));
}

// Rows enter in the order given, so the same balances in another order give a different key. The
// language tag makes the key change with the language even when the amounts do not.
QString FooterSummary::spotContentKey(const std::vector<BalanceRow>& rows, const QString& languageTag)
{
    QStringList parts{QStringLiteral("spot")};
    for (const BalanceRow& row : rows)
        parts << row.asset + u':' + NumberFormatUtils::formatPlain(row.amount);
    parts << languageTag;
    return parts.join(u'|');
}

// The leading word keeps this key apart from a spot key. The balance enters as finished text, the
// three figures as plain numbers.
QString FooterSummary::futuresContentKey(const QString& balanceText, const FuturesFigures& figures,
                                         const QString& languageTag)
{
    return QStringList{QStringLiteral("futures"), balanceText, NumberFormatUtils::formatPlain(figures.unrealizedPnl),
                       NumberFormatUtils::formatPlain(figures.positionSize), NumberFormatUtils::formatPlain(figures.margin),
                       languageTag}
        .join(u'|');
}

// Exactly zero is white, neither gain nor loss.
QRgb FooterSummary::pnlColor(double pnl)
{
    if (pnl > 0)
        return 0xFF5ECC89;
    if (pnl < 0)
        return 0xFFED201D;
    return 0xFFFFFFFF;
}

QString FooterSummary::resolveTimeZoneLabel(const QString& timeZoneId)
{
    // The one label the footer shows, without building the whole list before the first frame.
    return AppTimeZoneUtils::timeZoneLabel(timeZoneId, Clock::instance().epochMs());
}

} // namespace morvi
