#pragma once

#include <optional>
#include <vector>

#include <QColor>
#include <QString>

#include "global/json.h"

namespace morvi {

struct BalanceRow
{
    QString asset;
    double amount = 0;
    bool operator==(const BalanceRow&) const = default;
};

struct FuturesFigures
{
    double unrealizedPnl = 0;
    double positionSize = 0;
    double margin = 0;
};

struct LatencyLevel
{
    QString icon;
    QString text;
    QRgb color = 0;
};

// What the footer computes from the services; plain functions so they are tested headless.
class FooterSummary final
{
public:
    FooterSummary() = delete;

    // A number as it is, else its trimmed text parsed; anything else 0.
    static double toDouble(const Json& value);

    // Balance rows of a payload (list of maps, one map, a number or null): assets trimmed and
    // upper-cased, one row per asset (summed), amounts above 0 only, largest first then by asset.
    static std::vector<BalanceRow> resolveAllBalances(const Json& payload);
    // The USDT and USDC rows (kept even at 0) in that order where present, else the first row.
    static std::vector<BalanceRow> resolvePreferredBalances(const Json& payload);

    // The current logged-in account, else the first account whose "isDefault" is 1 or true.
    static std::optional<Json> resolveCurrentAccount(const std::optional<Json>& current,
                                                     const std::vector<Json>& accounts);

    static bool isFuturesMode(const QString& marketMode);
    static LatencyLevel latencyLevel(std::optional<qint64> latencyMs);
    static FuturesFigures sumFuturesPositions(const std::vector<Json>& rows);
    // The preferred rows as "amount asset" joined with " / "; "0.0000" without any.
    static QString futuresBalanceText(const Json& payload);
    static QString formatAmount(double value);

    static QString spotContentKey(const std::vector<BalanceRow>& rows, const QString& languageTag);
    static QString futuresContentKey(const QString& balanceText, const FuturesFigures& figures,
                                     const QString& languageTag);
    // Green above 0, red below 0, white at 0.
    static QRgb pnlColor(double pnl);

    // The label of the supported zone with this id, else the id itself.
    static QString resolveTimeZoneLabel(const QString& timeZoneId);

private:
    static std::vector<BalanceRow> collectRows(const Json& payload, bool keepStableAtZero);
};

} // namespace morvi
