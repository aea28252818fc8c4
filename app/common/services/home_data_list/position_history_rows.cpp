/*
 * Turns one position history record into the values, texts and colour its table cells show. A
 * record is first reduced to a fixed set of keys, and the cell functions then read a row by those
 * same keys. They keep no state, so they can be called in any order. Amount texts take their asset
 * from the row's coin fields first and fall back to its symbol.
 */
#include "common/services/home_data_list/position_history_rows.h"

#include <cmath>

#include <QStringList>

#include "common/i18n/translation.h"
#include "common/services/home_data_list/home_data_list_controller.h"
#include "common/services/order/order_row_rules.h"
#include "common/trading/futures_order_display_support.h"
#include "common/utils/general_utils.h"

namespace morvi::PositionHistoryRows {

namespace R = OrderRowRules;

namespace {

double num(const JsonObject& row, std::string_view key)
{
    return HomeDataListController::asNum(row, key);
}

// A JSON null counts as missing, so the fallback covers both cases. A found value keeps its JSON
// type.
Json valueOr(const JsonObject& row, std::string_view key, Json fallback)
{
    const Json* v = row.if_contains(key);
    return v && !v->is_null() ? *v : fallback;
}

} // namespace

JsonObject buildDisplayRow(const JsonObject& row)
{
    JsonObject d;
    for (std::string_view k : {"platform", "account", "symbol", "baseAsset", "marginCoin", "side", "orderId", "settleCoin"})
        d[k] = toStd(R::text(row, k));
    for (std::string_view k : {"price", "qty", "quoteQty", "realizedPnl", "unrealizedPnl", "commission", "margin",
                               "notional", "openAvgPrice", "closePrice", "leverage"})
        d[k] = num(row, k);
    for (std::string_view k : {"commissionAsset", "positionSide", "time", "statusLabel", "openTime", "closeTime"})
        d[k] = valueOr(row, k, Json(""));
    // Ratio keys are copied only when present; a default of 0 would make a missing ratio look like
    // a real 0% return.
    for (std::string_view k : {"pnlRatio", "profitRate", "pnlRate", "returnRate", "roe", "roeRate", "yieldRate"})
        if (const Json* v = row.if_contains(k))
            d[k] = *v;
    return d;
}

double resolvePnlRatio(const JsonObject& row)
{
    return FuturesOrderDisplaySupport::resolvePositionHistoryPnlRatio(row);
}

QString qtyAsset(const JsonObject& row)
{
    const QString base = R::trimmed(row, "baseAsset");
    if (!base.isEmpty())
        return base.toUpper();
    const QString symbol = R::trimmed(row, "symbol").toUpper();
    if (symbol.isEmpty())
        return {};
    // Dashed symbols carry the base in front: "BTC-USDT-SWAP" gives "BTC". A symbol of dashes
    // alone leaves no parts and gives an empty asset.
    if (symbol.contains(u'-')) {
        const QStringList parts = symbol.split(u'-', Qt::SkipEmptyParts);
        return parts.isEmpty() ? QString() : parts.first().trimmed();
    }
    // Cuts at the first slash, then at the first underscore; a symbol with neither, such as
    // "BTCUSDT", goes whole to the resolver, which separates base from quote.
    const QString head = symbol.section(u'/', 0, 0).section(u'_', 0, 0);
    return HomeDataListController::resolveSymbolPrefixSuffix(head).first.trimmed().toUpper();
}

QString qtyText(const JsonObject& row)
{
    const double q = std::abs(num(row, "qty"));
    // Written as a negated test so that NaN shows "--" as well as 0.
    if (!(q > 0))
        return QStringLiteral("--");
    const QString asset = qtyAsset(row);
    const QString text = GeneralUtils::formatDecimalText(Json(q), 6);
    return asset.isEmpty() ? text : text + u' ' + asset;
}

QString pnlAsset(const JsonObject& row)
{
    // Only USDT and USDC are accepted here. With any other margin coin, such as BTC, the settle
    // coin is tried next and then the symbol text.
    for (std::string_view k : {"marginCoin", "settleCoin"}) {
        const QString coin = R::trimmed(row, k).toUpper();
        if (coin == QLatin1String("USDT") || coin == QLatin1String("USDC"))
            return coin;
    }
    const QString symbol = R::text(row, "symbol").toUpper();
    if (symbol.contains(QLatin1String("USDC")))
        return QStringLiteral("USDC");
    if (symbol.contains(QLatin1String("USDT")))
        return QStringLiteral("USDT");
    return {};
}

double pnlOf(const JsonObject& row)
{
    return num(row, "unrealizedPnl");
}

QString pnlText(const JsonObject& row)
{
    const QString asset = pnlAsset(row);
    const QString text = GeneralUtils::formatDecimalText(Json(pnlOf(row)), 2);
    return asset.isEmpty() ? text : text + u' ' + asset;
}

QString priceText(const JsonObject& row, std::string_view key)
{
    const double v = num(row, key);
    if (!(v > 0))
        return QStringLiteral("--");
    return GeneralUtils::formatDecimalText(Json(v), std::nullopt, true, false, R::text(row, "symbol"));
}

// The ratio is already in percent and is not scaled here: 12.5 becomes "12.50%".
QString pnlRatioText(const JsonObject& row)
{
    return QString::number(resolvePnlRatio(row), 'f', 2) + u'%';
}

// Matches translated words as well as English fragments, because the status may arrive in either
// form. The groups are tested in order and the first hit wins, so a text that fits several takes
// the earliest colour. Blank or unmatched texts are grey.
QRgb statusColor(const QString& raw)
{
    const QString status = raw.trimmed();
    if (status.isEmpty())
        return 0xFF808080;
    const QString upper = status.toUpper();
    const auto hasWord = [&](std::initializer_list<const char*> keys) {
        for (const char* k : keys) {
            const QString word = lookUpText(QString::fromLatin1(k));
            // An empty translation must be skipped, since every string contains the empty string
            // and the group would always match.
            if (!word.isEmpty() && status.contains(word))
                return true;
        }
        return false;
    };
    const auto hasUpper = [&](std::initializer_list<const char*> words) {
        for (const char* w : words)
            if (upper.contains(QLatin1String(w)))
                return true;
        return false;
    };
    if (hasWord({"closed_keyword", "completed_keyword"}) || hasUpper({"CLOSED", "CLOSE"}))
        return 0xFF5ECC89;
    if (hasWord({"failed_keyword", "exception_keyword", "rejected_keyword", "canceled_label", "revoked_label"})
        || hasUpper({"FAIL", "REJECT", "CANCEL"}))
        return 0xFFED201D;
    if (hasWord({"not_closed_position_label", "processing_keyword", "in_progress_keyword", "position_keyword"})
        || hasUpper({"OPEN", "PENDING"}))
        return 0xFF32A5E4;
    return 0xFF808080;
}

} // namespace morvi::PositionHistoryRows
