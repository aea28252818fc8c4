/*
 * Checks, builds and sends the take-profit and stop-loss of an open Bybit position. The local
 * check compares the wanted prices with the position's own price and direction and returns a text
 * for the user when one lies on the wrong side. Sending is a separate step that does not run this
 * check, so a caller who wants it must call it first. The request always covers the whole
 * position, and a refusal in the exchange's known wording is turned into a translated message. No
 * state is kept between calls.
 */
#include "common/services/bybit/bybit_position_tpsl.h"

#include <cmath>

#include <QDebug>
#include <QRegularExpression>

#include "common/i18n/translation.h"
#include "common/services/bybit/bybit_futures_orders.h"
#include "common/services/bybit/bybit_service.h"
#include "common/services/market/web_socket_stream_service.h"
#include "common/utils/general_utils.h"
#include "global/service_registry.h"

namespace morvi::BybitPositionTpSl {

namespace {

// An absolute margin in price units: a TP or SL within 1e-8 of the base price counts as being on
// the wrong side.
constexpr double kTolerance = 1e-8;

using bybit::jsonText;

// Zero, negative and NaN prices all fail p > 0 and are sent as "0", so no such number reaches the
// request as text.
QString priceText(double p)
{
    return p > 0 ? bybit::plainDecimal(p) : QStringLiteral("0");
}

// Turns the bare digits of an exchange message into a price: "4325010000000" is at least 1e8 and
// is divided to 43250.1. Text that is no positive number gives 0.
double scaledPrice(const QString& digits)
{
    bool ok = false;
    const double v = digits.trimmed().toDouble(&ok);
    if (!ok || !(v > 0))
        return 0;
    return v >= 1e8 ? v / 1e8 : v;
}

// A TP/SL on the wrong side of the price its trigger reads (the last price).
QString directionText(bool longSide, bool takeProfit, double base, bool above)
{
    return lookUpTextWithParams(
        QStringLiteral("position_tpsl_direction_invalid"),
        {{QStringLiteral("platform"), QStringLiteral("Bybit")},
         {QStringLiteral("side"), lookUpText(longSide ? QStringLiteral("long_position_label") : QStringLiteral("short_position_label"))},
         {QStringLiteral("kind"), lookUpText(takeProfit ? QStringLiteral("take_profit_label") : QStringLiteral("stop_loss_label"))},
         {QStringLiteral("priceName"), lookUpText(QStringLiteral("latest_price"))},
         {QStringLiteral("price"), GeneralUtils::formatDecimalText(base)},
         {QStringLiteral("relation"), lookUpText(above ? QStringLiteral("above_label") : QStringLiteral("below_label"))}});
}

} // namespace

// Picks the position slot of the request: 1 and 2 are the long and short sides of a hedge-mode
// account, 0 is one-way mode. Any text other than the four known words, a blank one included,
// gives 0.
int positionIdx(const QString& positionSide)
{
    const QString s = positionSide.trimmed().toUpper();
    if (s == QLatin1String("LONG") || s == QLatin1String("BUY"))
        return 1;
    if (s == QLatin1String("SHORT") || s == QLatin1String("SELL"))
        return 2;
    return 0;
}

// An explicit LONG or SHORT in positionSide wins; otherwise the side decides, Buy as long and Sell
// as short. The result is empty when neither field tells, and validate then skips its check.
QString positionDirection(const JsonObject& position)
{
    const Json row(position);
    const QString ps = JsonRead::str(row, "positionSide").trimmed().toUpper();
    if (ps == QLatin1String("LONG") || ps == QLatin1String("SHORT"))
        return ps;
    const QString side = JsonRead::str(row, "side").trimmed().toUpper();
    if (side == QLatin1String("BUY"))
        return QStringLiteral("LONG");
    if (side == QLatin1String("SELL"))
        return QStringLiteral("SHORT");
    return {};
}

// Returns the first price in the key order that is finite and above 0, so the entry prices serve
// only when no current price is usable. With markPrice 0 and lastPrice 101 the result is 101; with
// none usable it is 0.
double basePrice(const JsonObject& position)
{
    for (auto key : {"markPrice", "lastPrice", "currentPrice", "openAvgPrice", "entryPrice"})
        if (const auto* v = position.if_contains(key))
            if (const double d = JsonRead::asNumOpt(*v).value_or(0); d > 0 && std::isfinite(d))
                return d;
    return 0;
}

// Returns the text to show for a price on the wrong side, or none. None is not a proof that the
// prices fit: it is also the answer when neither price is positive, or when the base price or the
// direction is unknown. The take-profit is checked first, so only its text is returned when both
// are wrong.
std::optional<QString> validate(const JsonObject& position, std::optional<double> tp, std::optional<double> sl)
{
    const double t = tp.value_or(0);
    const double s = sl.value_or(0);
    if (!(t > 0) && !(s > 0))
        return std::nullopt;
    double base = basePrice(position);
    // The row has no usable price, so the last kline close of the symbol stands in. Without a
    // stream service, a symbol or a close, the base stays 0.
    if (!(base > 0)) {
        const QString symbol = GeneralUtils::normalizeSymbolPair(JsonRead::str(Json(position), "symbol"));
        if (auto* hub = tryFind<WebSocketStreamService>(); hub && !symbol.isEmpty())
            base = hub->getLastKlineClose(symbol).value_or(0);
    }
    const QString direction = positionDirection(position);
    if (!(base > 0) || direction.isEmpty())
        return std::nullopt;
    const bool longSide = direction == QLatin1String("LONG");
    // A long takes profit above the base and a short below it. With a base of 100, a long TP of
    // 100 or 99 is refused with "above" and 101 passes; a short needs less than 100.
    if (t > 0 && (longSide ? !(t > base + kTolerance) : !(t < base - kTolerance)))
        return directionText(longSide, true, base, longSide);
    // The stop-loss is the mirror image: below the base for a long, above it for a short, hence
    // the negated relation in the text. With a base of 100, a short SL of 99 is refused with
    // "above".
    if (s > 0 && (longSide ? !(s < base - kTolerance) : !(s > base + kTolerance)))
        return directionText(longSide, false, base, !longSide);
    return std::nullopt;
}

// Reads the refusal of a price on the wrong side and rebuilds it as a translated text. An empty
// result means the wording was not recognised, and setTradingStop then shows the exchange's own
// text.
QString translateTradingStopError(const QString& message)
{
    static const QRegularExpression re(
        QStringLiteral("^(TakeProfit|StopLoss):(\\d+)\\s+set\\s+for\\s+(Buy|Sell)\\s+position\\s+should\\s+(greater|lower)"
                       "\\s+than\\s+base_price:(\\d+)\\?\\?(LastPrice|MarkPrice)$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(message.trimmed());
    if (!m.hasMatch())
        return {};
    const bool takeProfit = m.captured(1).compare(QLatin1String("TakeProfit"), Qt::CaseInsensitive) == 0;
    const bool longSide = m.captured(3).compare(QLatin1String("Buy"), Qt::CaseInsensitive) == 0;
    const bool above = m.captured(4).compare(QLatin1String("greater"), Qt::CaseInsensitive) == 0;
    const bool mark = m.captured(6).compare(QLatin1String("MarkPrice"), Qt::CaseInsensitive) == 0;
    return lookUpTextWithParams(
        QStringLiteral("invalid_tpsl_price_message"),
        {{QStringLiteral("platform"), QStringLiteral("Bybit")},
         {QStringLiteral("side"), lookUpText(longSide ? QStringLiteral("long_position_label") : QStringLiteral("short_position_label"))},
         {QStringLiteral("kind"), lookUpText(takeProfit ? QStringLiteral("take_profit_label") : QStringLiteral("stop_loss_label"))},
         {QStringLiteral("orderPrice"), GeneralUtils::formatDecimalText(scaledPrice(m.captured(2)))},
         {QStringLiteral("basePrice"), GeneralUtils::formatDecimalText(scaledPrice(m.captured(5)))},
         {QStringLiteral("triggerPriceType"), lookUpText(mark ? QStringLiteral("mark_price") : QStringLiteral("latest"))},
         {QStringLiteral("relation"), lookUpText(above ? QStringLiteral("above_label") : QStringLiteral("below_label"))}});
}

// An absent price leaves its fields out of the body, whereas a price of 0 is sent as "0"; callers
// must keep the two apart. The category is matched by substring, with inverse and coin tested
// first, and a blank one gives "linear".
JsonObject tradingStopBody(const QString& category, const QString& symbol, const QString& positionSide,
                           std::optional<double> tp, std::optional<double> sl)
{
    const QString c = category.toLower();
    JsonObject body;
    body["category"] = c.contains(QLatin1String("inverse")) || c.contains(QLatin1String("coin")) ? "inverse"
                       : c.contains(QLatin1String("spot"))                                       ? "spot"
                       : c.contains(QLatin1String("option"))                                     ? "option"
                                                                                                 : "linear";
    body["symbol"] = jsonText(symbol.trimmed().toUpper());
    body["tpslMode"] = "Full";
    // The slot comes from the caller's positionSide, not from the position row, so a one-way
    // position needs a text that is neither LONG, SHORT, BUY nor SELL.
    body["positionIdx"] = positionIdx(positionSide);
    if (tp) {
        body["takeProfit"] = jsonText(priceText(*tp));
        body["tpTriggerBy"] = "LastPrice";
    }
    if (sl) {
        body["stopLoss"] = jsonText(priceText(*sl));
        body["slTriggerBy"] = "LastPrice";
    }
    return body;
}

QString shownPlatform()
{
    return QStringLiteral("Bybit");
}

// Posts the trading-stop request and returns an object with "success" and, on failure, "message".
// The arguments are taken by value because the coroutine outlives the call that starts it; the
// exchange pointer must stay valid until it ends.
QCoro::Task<JsonObject> setTradingStop(Json record, std::optional<QString> category, QString positionSide,
                                       TradePlatformService* exchange, std::optional<double> sl, QString symbol,
                                       std::optional<double> tp)
{
    // The cast also gives null for a null pointer, so a missing service and one of another
    // platform end in the same message.
    auto* service = dynamic_cast<BybitService*>(exchange);
    if (!service) {
        const QString text = lookUpTextWithParams(QStringLiteral("platform_service_type_mismatch"),
                                                  {{QStringLiteral("platform"), shownPlatform()}});
        JsonObject out;
        out["success"] = false;
        out["message"] = jsonText(text);
        co_return out;
    }
    symbol = symbol.trimmed().toUpper();
    // With nothing to set, the object comes back empty, without even a "success" key; callers must
    // not take that key for granted.
    if (symbol.isEmpty() || (!tp && !sl))
        co_return JsonObject();
    const QString apiKey = JsonRead::str(record, "apiKey").trimmed();
    const QString apiSecret = JsonRead::str(record, "apiSecret").trimmed();
    const BybitReply r = co_await service->signedPost(apiKey, apiSecret,
                                                      tradingStopBody(category.value_or(QString()), symbol, positionSide, tp, sl),
                                                      QStringLiteral("/v5/position/trading-stop"));
    JsonObject out;
    // Without status 200 and a body there is no exchange verdict to read, so a general request
    // error is returned. Past this point the body can be dereferenced.
    if (r.status != 200 || !r.body) {
        out["success"] = false;
        out["message"] = jsonText(lookUpText(QStringLiteral("http_request_failed")));
        co_return out;
    }
    if (r.ok()) {
        // The exchange's result fields form the answer, and success is written after them so that
        // it cannot be overwritten.
        out = r.result();
        out["success"] = true;
        co_return out;
    }
    const QString exchangeText = bybit::exchangeMessage(*r.body);
    QString shown = translateTradingStopError(exchangeText);
    // The text falls back in steps: the translated refusal, then the exchange's own words, then a
    // general failure message when the reply carries no text.
    if (shown.isEmpty())
        shown = !exchangeText.isEmpty() ? exchangeText
                                        : lookUpTextWithParams(QStringLiteral("platform_modify_take_profit_stop_loss_failed"),
                                                               {{QStringLiteral("platform"), shownPlatform()}});
    out["success"] = false;
    out["message"] = jsonText(shown);
    // A reply without a code is given as -1, so the key is present in each refusal.
    out["retCode"] = r.code().value_or(-1);
    co_return out;
}

} // namespace morvi::BybitPositionTpSl
