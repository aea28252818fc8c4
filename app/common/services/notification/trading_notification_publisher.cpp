/*
 * Builds in-app notifications for trading events and hands them to AppNotificationService as
 * either an open-position or a close-position message. Each publishing method makes one line of
 * text with joinParts, a JSON metadata object and a title key, lets positionArgs pack them, and
 * returns the record the service gives back. Exchange rows are first reduced to four texts by
 * readOrderRow, while typed requests are read directly. Where the caller passes metadata, it is
 * merged last and so wins over the keys set here. Nothing is stored between calls.
 */
#include "common/services/notification/trading_notification_publisher.h"

#include <cmath>

#include "common/i18n/translation.h"
#include "common/services/notification/app_notification_service.h"
#include "common/utils/number_format_utils.h"

namespace morvi {

namespace {

QString marketLabel(SubmittedOrderFields::MarketType type)
{
    return lookUpText(type == SubmittedOrderFields::MarketType::futures ? QStringLiteral("extension_futures")
                                                                        : QStringLiteral("extension_spot"));
}

QString sideLabel(SubmittedOrderFields::Side side)
{
    return lookUpText(side == SubmittedOrderFields::Side::sell ? QStringLiteral("sell") : QStringLiteral("buy"));
}

QString quantityUnitName(SubmittedOrderFields::QuantityUnit unit)
{
    return unit == SubmittedOrderFields::QuantityUnit::quote ? QStringLiteral("quote") : QStringLiteral("base");
}

// Gives an empty text for NaN, an infinity, zero or a negative quantity, so joinParts drops the
// part instead of showing a meaningless number. A quantity of 0.5 in base units reads "0.5 base".
QString quantityLabel(const SubmittedOrderFields& request)
{
    const double quantity = request.quantity;
    if (!std::isfinite(quantity) || !(quantity > 0))
        return {};
    return TradingNotificationPublisher::formatNumber(quantity) + u' ' + quantityUnitName(request.quantityUnit);
}

// A number kept as a JSON number; a value JSON cannot hold becomes null.
Json jsonNumber(double value)
{
    return std::isfinite(value) ? Json(value) : Json(nullptr);
}

// A source of blanks only counts as missing and is replaced by the translated fallback. Any other
// source is returned as it came, blanks at its ends included.
QString sourceOr(const QString& source, const char* fallbackKey)
{
    return source.trimmed().isEmpty() ? lookUpText(QString::fromLatin1(fallbackKey)) : source;
}

// The first present value among the keys, as trimmed text.
QString firstText(const Json& row, std::initializer_list<const char*> keys)
{
    if (!row.is_object())
        return {};
    // The first key that holds something other than null decides, even when its text turns out
    // empty. With "symbol" as "" and "rawSymbol" as "BTCUSDT" the result is empty, because the
    // later key is not tried.
    for (const char* key : keys) {
        const Json* v = JsonRead::find(row, key);
        if (!v || v->is_null())
            continue;
        return JsonRead::asStr(*v).trimmed();
    }
    return {};
}

// Filled by position in readOrderRow, so the order of these fields must stay in step with the
// order of the initialisers there.
struct OrderRowFields
{
    QString symbol;
    QString platform;
    QString side;
    QString quantity;
};

// Futures rows carry a position side or a contract product; spot rows neither.
bool isFuturesRow(const Json& row)
{
    // An empty string or a false under one of these keys counts as absent, so a spot row that
    // merely carries the key with a blank value is not taken for a futures row.
    for (const char* key : {"positionSide", "productType", "contractCode", "contract_code", "isPerpetual"}) {
        const Json* v = JsonRead::find(row, key);
        if (v && !v->is_null() && !(v->is_string() && v->get_string().empty()) && !(v->is_bool() && !v->get_bool()))
            return true;
    }
    return false;
}

// "baseQty" replaces the quantity only when the row is a futures row and the value reads as a
// finite number above zero. Otherwise the text found under the quantity keys stays.
OrderRowFields readOrderRow(const Json& row)
{
    OrderRowFields f{firstText(row, {"symbol", "rawSymbol", "instId"}), firstText(row, {"platform"}),
                     firstText(row, {"side"}), firstText(row, {"qty", "quantity", "size", "amount"})};
    // A Binance futures REST row's "qty" is the order's value in the quote asset: its base amount,
    // where the row carries one, is the order's quantity.
    if (isFuturesRow(row))
        if (const Json* b = JsonRead::find(row, "baseQty"); b && !b->is_null())
            if (const std::optional<double> base = JsonRead::asNumOpt(*b); base && std::isfinite(*base) && *base > 0)
                f.quantity = JsonRead::asStr(*b).trimmed();
    return f;
}

// Existing keys are overwritten. Callers therefore fill in their own defaults first and merge the
// passed metadata after them. Anything that is not an object is ignored.
void mergeInto(JsonObject& target, const Json& extra)
{
    if (!extra.is_object())
        return;
    for (const auto& kv : extra.get_object())
        target[kv.key()] = kv.value();
}

// Body and summary are the same text. Title and text keys come from one titleKey, so the shown
// title and the stored key cannot drift apart. The symbol is trimmed and upper-cased here, which
// spares the callers doing it.
AppNotificationPositionArgs positionArgs(const QString& accountKey, const QString& text, Json metadata,
                                         const QString& source, const QString& symbol, const QString& titleKey)
{
    AppNotificationPositionArgs args;
    args.accountKey = accountKey;
    args.body = text;
    args.summary = text;
    args.metadata = std::move(metadata);
    attachNotificationTextKeys(args.textKeys, titleKey);
    args.source = source;
    args.symbol = symbol.trimmed().toUpper();
    args.title = lookUpText(titleKey);
    return args;
}

} // namespace

// Dropping empty parts lets callers pass optional ones without checking them, and no doubled
// separator appears: "OKX", "" and " BTC " give "OKX · BTC".
QString TradingNotificationPublisher::joinParts(const QStringList& parts)
{
    QStringList kept;
    for (const QString& part : parts) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            kept.append(trimmed);
    }
    return kept.join(QStringLiteral(" \u00B7 "));
}

QString TradingNotificationPublisher::formatNumber(double value)
{
    return NumberFormatUtils::formatAtDecimals(value, std::nullopt);
}

AppNotificationRecord TradingNotificationPublisher::notifyOrderSubmitted(const QString& accountKey,
                                                                          const Json& metadata,
                                                                          const SubmittedOrderFields& request,
                                                                          const QString& source)
{
    // Only a real JSON true counts as closing everything. A text "true" or the number 1 leaves the
    // order to be judged by reduceOnly alone.
    const Json& closeAllField = JsonRead::field(request.extras, "closeAll");
    const bool closeAll = closeAllField.is_bool() && closeAllField.get_bool();
    // This one flag picks the metadata types, the title and the service call below, so these agree
    // for an order: reduce-only or close-all is a close, the rest an open.
    const bool isClose = request.reduceOnly || closeAll;
    const QString text = joinParts({request.platform, marketLabel(request.marketType), request.symbol,
                                    sideLabel(request.side), quantityLabel(request)});

    JsonObject meta;
    meta["type"] = isClose ? "manual_close_order" : "manual_open_order";
    meta["notificationType"] = isClose ? "closePosition" : "openPosition";
    meta["platform"] = toStd(request.platform);
    meta["marketType"] = request.marketType == SubmittedOrderFields::MarketType::futures ? "futures" : "spot";
    meta["side"] = request.side == SubmittedOrderFields::Side::sell ? "sell" : "buy";
    meta["orderType"] = toStd(request.orderType);
    meta["quantity"] = jsonNumber(request.quantity);
    meta["quantityUnit"] = toStd(quantityUnitName(request.quantityUnit));
    meta["reduceOnly"] = request.reduceOnly;
    if (!request.mode.trimmed().isEmpty())
        meta["mode"] = toStd(request.mode);
    if (!request.clientOrderId.trimmed().isEmpty())
        meta["clientOrderId"] = toStd(request.clientOrderId);
    // Merged after the defaults, so the caller may replace any of them, the type included. Which
    // service method runs is still decided by isClose and not by the merged metadata.
    mergeInto(meta, metadata);

    const QString titleKey = isClose ? QStringLiteral("operation_success") : QStringLiteral("submit_success");
    auto args = positionArgs(accountKey, text, std::move(meta), sourceOr(source, "order"), request.symbol,
                                   titleKey);
    auto& service = AppNotificationService::to();
    return isClose ? service.notifyClosePosition(std::move(args)) : service.notifyOpenPosition(std::move(args));
}

// The row feeds only the text and the symbol. The metadata holds fixed keys and copies nothing
// from the row.
AppNotificationRecord TradingNotificationPublisher::notifyOpenOrderSubmitted(const QString& accountKey, const Json& row,
                                                                              const QString& source)
{
    const OrderRowFields fields = readOrderRow(row);
    const QString text = joinParts({fields.platform, fields.symbol, fields.side, fields.quantity});
    JsonObject meta;
    meta["type"] = "open_order_submitted";
    meta["notificationType"] = "openPosition";
    meta["entry"] = "open_order_state_add";
    auto args = positionArgs(accountKey, text, std::move(meta), sourceOr(source, "order"), fields.symbol,
                                   QStringLiteral("submit_success"));
    return AppNotificationService::to().notifyOpenPosition(std::move(args));
}

AppNotificationRecord TradingNotificationPublisher::notifyPositionClosed(const PositionClosedFields& fields)
{
    // The text prefers the position side and falls back to the order side when it is blank, while
    // the metadata below keeps both as given.
    const QString sideText = fields.positionSide.trimmed().isEmpty() ? fields.side : fields.positionSide;
    // Zero, a negative value or NaN gives no quantity part in the text. The metadata still gets
    // the raw number through jsonNumber, with NaN turned into null.
    const QString quantityText = fields.quantity > 0 ? formatNumber(fields.quantity) : QString();
    const QString text = joinParts({fields.platform, lookUpText(QStringLiteral("extension_futures")), fields.symbol,
                                    sideText, quantityText});
    JsonObject meta;
    meta["type"] = "position_close";
    meta["notificationType"] = "closePosition";
    meta["platform"] = toStd(fields.platform);
    meta["marketType"] = "futures";
    meta["side"] = toStd(fields.side);
    meta["positionSide"] = toStd(fields.positionSide);
    meta["quantity"] = jsonNumber(fields.quantity);
    meta["closeAll"] = fields.closeAll;
    mergeInto(meta, fields.metadata);
    auto args = positionArgs(fields.accountKey, text, std::move(meta), sourceOr(fields.source, "close_order_label"),
                                   fields.symbol, QStringLiteral("operation_success"));
    return AppNotificationService::to().notifyClosePosition(std::move(args));
}

// A cancelled order is delivered as a close-position notification. Only the metadata type and the
// title key tell it apart from a real close, and the caller's metadata can override the former.
AppNotificationRecord TradingNotificationPublisher::notifyOpenOrderCanceled(const QString& accountKey,
                                                                             const Json& metadata, const Json& row,
                                                                             const QString& source)
{
    const OrderRowFields fields = readOrderRow(row);
    const QString text = joinParts({fields.platform, fields.symbol, fields.side, fields.quantity});
    JsonObject meta;
    meta["type"] = "open_order_canceled";
    meta["notificationType"] = "closePosition";
    mergeInto(meta, metadata);
    auto args = positionArgs(accountKey, text, std::move(meta), sourceOr(source, "cancel_order"), fields.symbol,
                                   QStringLiteral("cancel_order"));
    return AppNotificationService::to().notifyClosePosition(std::move(args));
}

} // namespace morvi
