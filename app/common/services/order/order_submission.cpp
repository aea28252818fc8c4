/*
 * Carries a new order from the caller's request to an exchange adapter and turns the answer into
 * one result. A request is checked, given a client id, checked against the symbol's catalogue row
 * and converted to base quantity before anything is sent. The client id is the key for outcome
 * tracking: a second submission with the same id waits for or looks up the first instead of
 * writing again. Results carry a delivery state, which separates orders that were never sent from
 * those whose fate is unknown. After a successful placement, positions and lists are brought up to
 * date, and trouble there does not change the result.
 */
#include "common/services/order/order_submission.h"
#include "common/services/order_service.h"

#include <cmath>
#include <exception>
#include <limits>

#include <QDebug>
#include <QRegularExpression>

#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/services/order/order_positions.h"
#include "common/services/order/order_row_exchange.h"
#include "common/services/order/order_row_rules.h"
#include "common/trading/futures_quantity_validation.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "common/models/trade_platform.h"

namespace morvi {

namespace R = OrderRowRules;

namespace {

// Accepts 1 to 64 characters starting with a letter or digit; separators such as "-", "_", "/",
// "." and ":" may follow. The expression is compiled once and shared.
const QRegularExpression& symbolPattern()
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_\\-/.:]{0,63}$"));
    return re;
}

// Accepts 1 to 36 characters, so an empty id given by the caller is refused rather than replaced
// by a generated one.
const QRegularExpression& clientOrderIdPattern()
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_.:/\\-]{1,36}$"));
    return re;
}

// An absent price is fine, since not every order type has one. A price that is present must be
// finite and above zero.
bool isBadPrice(const std::optional<double>& p)
{
    return p && !(std::isfinite(*p) && *p > 0);
}

// Display form of a validation number: 8 decimals without trailing zeros; "--" when absent.
QString formatValidationNumber(std::optional<double> v)
{
    if (!v || !std::isfinite(*v))
        return QStringLiteral("--");
    QString t = QString::number(*v, 'f', 8);
    if (t.contains(u'.')) {
        // Zeros are stripped only behind a decimal point, so 5.00000000 becomes "5." and then "5",
        // while 100 keeps its zeros.
        while (t.endsWith(u'0'))
            t.chop(1);
        if (t.endsWith(u'.'))
            t.chop(1);
    }
    // A tiny negative such as -0.000000001 prints as "-0.00000000" and is stripped to "-0", which
    // would read oddly in a message.
    if (t.isEmpty() || t == QLatin1String("-0"))
        return QStringLiteral("0");
    return t;
}

// Blank values are skipped, so an empty catalogue field lets the next key, and finally the
// caller's fallback, take over.
QString firstNonBlankUpper(const JsonObject& row, std::initializer_list<std::string_view> keys)
{
    for (std::string_view k : keys) {
        const QString t = R::text(row, k).trimmed();
        if (!t.isEmpty())
            return t.toUpper();
    }
    return {};
}

struct GuessedAssets
{
    QString base;
    QString quote;
};

// Splits a symbol by its ending: BTCUSDT gives base BTC and quote USDT. An unknown ending leaves
// both empty, and a symbol that is nothing but the suffix gets a quote without a base.
GuessedAssets guessAssetsFromSymbol(const QString& symbol)
{
    const QString s = GeneralUtils::normalizeSymbolPair(symbol).toUpper();
    GuessedAssets g;
    for (const char* suffix : {"USDT", "USDC", "USD"}) {
        if (s.endsWith(QLatin1String(suffix))) {
            if (g.quote.isEmpty())
                g.quote = QLatin1String(suffix);
            if (g.base.isEmpty() && s.size() > qsizetype(qstrlen(suffix)))
                g.base = s.left(s.size() - qsizetype(qstrlen(suffix)));
        }
    }
    return g;
}

// For refusals made before the adapter is called. Marking them notSent tells the caller that no
// order can exist at the exchange, so nothing has to be looked up.
OrderResult refused(const QString& message, const QString& platform, const char* code)
{
    return OrderResult::fail(message, platform, QString::fromLatin1(code)).withDelivery(OrderDelivery::notSent);
}

} // namespace

QString OrderSubmission::newClientOrderId() const
{
    // Digits only: every exchange accepts it (HTX futures wants an integer), unique per millisecond and draw.
    const qint64 ms = Clock::instance().epochMs();
    // The draw is padded to five digits, so 42 becomes 00042. With a 13-digit millisecond time the
    // id has 18 digits, which fits a signed 64-bit integer and the 36-character limit above.
    const quint32 draw = Clock::instance().randomU32() % 100000u;
    return QString::number(ms) + QStringLiteral("%1").arg(draw, 5, 10, QLatin1Char('0'));
}

// Parameters are taken by value because a coroutine may outlive the caller's variables; references
// could dangle after the first suspension.
QCoro::Task<OrderResult> OrderSubmission::submitOrderByAccountKey(QString accountKey,
                                                                  std::optional<OrderAccount> account,
                                                                  OrderRequest request)
{
    if (!account) {
        co_return refused(lookUpText(QStringLiteral("account_not_found")) + QStringLiteral(": ") + accountKey,
                          request.platform, OrderReason::accountNotFound);
    }
    co_return co_await submitOrder(std::move(*account), std::move(request));
}

// Returns a refusal, or nullopt when the request may go on. It also rewrites the request: the
// account's platform replaces a differing one, and symbol and client id are trimmed. Later steps
// rely on those values, so this has to run first.
std::optional<OrderResult> OrderSubmission::checkOrderInput(const OrderAccount& account, OrderRequest& request) const
{
    const QString accountPlatform = account.platform.trimmed();
    const QString requested = request.platform.trimmed();
    // The account decides the exchange.
    if (!accountPlatform.isEmpty() && accountPlatform != requested) {
        // A difference in letter case alone is corrected silently; a different exchange name is
        // logged as well.
        if (accountPlatform.toUpper() != requested.toUpper()) {
            qDebug().noquote() << "[OrderService][platform-normalized] requestPlatform=" + requested
                                      + " accountPlatform=" + accountPlatform;
        }
        request.platform = accountPlatform;
    }
    const QString platform = request.platform;
    request.symbol = request.symbol.trimmed();
    if (!symbolPattern().match(request.symbol).hasMatch())
        return refused(lookUpText(QStringLiteral("order_symbol_invalid")), platform, OrderReason::invalidOrderInput);
    // Infinity is greater than zero, so the finite test is needed beside the comparison.
    if (!std::isfinite(request.quantity) || !(request.quantity > 0)) {
        return refused(lookUpText(QStringLiteral("quantity_normalize_failed_check_price_and_unit")), platform,
                       OrderReason::quantityNormalizeFailed);
    }
    if (isBadPrice(request.price) || isBadPrice(request.triggerPrice) || isBadPrice(request.referencePrice))
        return refused(lookUpText(QStringLiteral("order_price_invalid")), platform, OrderReason::invalidOrderInput);
    // A missing id is accepted here; submitOrder generates one afterwards.
    if (request.clientOrderId) {
        const QString id = request.clientOrderId->trimmed();
        if (!clientOrderIdPattern().match(id).hasMatch()) {
            return refused(lookUpText(QStringLiteral("order_client_id_invalid")), platform,
                           OrderReason::invalidOrderInput);
        }
        request.clientOrderId = id;
    }
    // Tested last, so a malformed order is reported as such even when the credentials are missing
    // too.
    if (account.apiKey.isEmpty() || account.apiSecret.isEmpty()) {
        return refused(lookUpText(QStringLiteral("current_logged_in_account_missing_valid_api_credentials")), platform,
                       OrderReason::accountCredentialsMissing);
    }
    return std::nullopt;
}

// A row supplied with the request wins over the catalogue. Otherwise the catalogue is asked once
// per candidate mode, from the most specific hint to none, and the first non-empty object is
// taken. Nullopt means that nothing is known about the symbol.
std::optional<JsonObject> OrderSubmission::resolveFuturesSymbolMeta(const OrderRequest& request) const
{
    if (const Json* meta = request.extra.if_contains("symbolMeta"); meta && meta->is_object())
        return meta->get_object();
    ConfigService* config = tryFind<ConfigService>();
    const QString platform = request.platform.trimmed();
    if (!config || platform.isEmpty())
        return std::nullopt;
    QStringList modes;
    // Keeps the spelling given and adds its upper-case form behind it: "usdt" yields "usdt" and
    // "USDT". Blanks and repeats are dropped to avoid pointless look-ups.
    auto add = [&modes](const QString& value) {
        const QString t = value.trimmed();
        if (t.isEmpty())
            return;
        if (!modes.contains(t))
            modes << t;
        if (t.toUpper() != t && !modes.contains(t.toUpper()))
            modes << t.toUpper();
    };
    add(request.mode.value_or(QString()));
    add(R::text(request.extra, "mode"));
    add(R::text(request.extra, "productType"));
    add(R::text(request.extra, "marginCoin"));
    const QString normalized = GeneralUtils::normalizeSymbolPair(request.symbol).toUpper();
    for (const char* suffix : {"USDT", "USDC", "USD"})
        if (normalized.endsWith(QLatin1String(suffix)))
            add(QLatin1String(suffix));
    // Appended directly because add would discard a blank. As the last candidate it asks for the
    // symbol without naming a mode.
    modes << QString();
    for (const QString& mode : modes) {
        const Json row = config->findSymbolCatalogItem(true, platform, request.symbol, mode);
        if (row.is_object() && !row.get_object().empty())
            return row.get_object();
    }
    return std::nullopt;
}

// Checks a futures quantity against the symbol's contract rules. Nullopt covers both a passed
// check and one that could not or need not be made: spot, reduce-only, an explicit skip, or no
// catalogue row. The exchange then has the final say.
std::optional<OrderResult> OrderSubmission::validateFuturesRequest(const OrderRequest& request) const
{
    if (!request.isFutures() || request.isReduceOnly())
        return std::nullopt;
    // The flag must be a real boolean true; a string or number in its place does not switch the
    // check off.
    if (const Json* skip = request.extra.if_contains("skipFuturesQuantityValidation");
        skip && skip->is_bool() && skip->get_bool())
        return std::nullopt;
    const std::optional<JsonObject> meta = resolveFuturesSymbolMeta(request);
    if (!meta || meta->empty())
        return std::nullopt;
    const GuessedAssets guessed = guessAssetsFromSymbol(request.symbol);
    // Names from the catalogue row come first, and the guess from the symbol only fills gaps. For
    // the quote, the settlement fields in the row's extra object are tried before the guess.
    QString base = firstNonBlankUpper(*meta, {"base_asset", "baseAsset", "base", "prefix"});
    if (base.isEmpty())
        base = guessed.base;
    QString quote = firstNonBlankUpper(*meta, {"quote_asset", "quoteAsset", "quote", "suffix"});
    if (quote.isEmpty()) {
        if (const Json* extra = meta->if_contains("extra"); extra && extra->is_object())
            quote = firstNonBlankUpper(extra->get_object(), {"settleCcy", "marginCoin"});
    }
    if (quote.isEmpty())
        quote = guessed.quote;
    // Takes the first price present in the order reference, limit, trigger. Zero stands for no
    // price known.
    const double price = request.referencePrice.value_or(request.price.value_or(request.triggerPrice.value_or(0)));
    const FuturesQuantityValidationResult check = validateFuturesOrderQuantity(
        request.type, request.platform, base, request.quantityUnit, quote, Json(*meta), request.quantity, price);
    if (check.passes())
        return std::nullopt;
    QString message;
    // The switch reads errorKind directly, so it depends on a failed check carrying one.
    switch (*check.errorKind) {
    case FuturesQuantityValidationErrorKind::quantityPrecisionInvalid:
        message = lookUpText(QStringLiteral("quantity_precision_invalid_adjust_quantity"));
        break;
    case FuturesQuantityValidationErrorKind::quantityBelowMinBase:
        message = lookUpTextWithParams(QStringLiteral("quantity_below_min_order"),
                                       {{QStringLiteral("value"), formatValidationNumber(check.minBaseQuantity)},
                                        {QStringLiteral("prefix"), base}});
        break;
    case FuturesQuantityValidationErrorKind::contractSizeUnavailable:
        message = lookUpText(QStringLiteral("contract_face_value_fetch_failed"));
        break;
    case FuturesQuantityValidationErrorKind::cannotFormValidContracts:
        message = lookUpText(QStringLiteral("order_quantity_too_small_cannot_form_valid_contracts"));
        break;
    case FuturesQuantityValidationErrorKind::lessThanOneContractApprox:
        message = lookUpTextWithParams(QStringLiteral("order_quantity_too_small_approx_less_than_one_contract"),
                                       {{QStringLiteral("raw"), formatValidationNumber(check.approxContracts)}});
        break;
    case FuturesQuantityValidationErrorKind::okxMinContract:
        // If the validator names no asset, the base found above is shown beside the minimum
        // amount.
        message = lookUpTextWithParams(QStringLiteral("okx_futures_min_contract_quantity_hint"),
                                       {{QStringLiteral("minContract"), formatValidationNumber(check.minContracts)},
                                        {QStringLiteral("minBase"), formatValidationNumber(check.minContractsBase)},
                                        {QStringLiteral("asset"), check.asset.trimmed().isEmpty() ? base : check.asset}});
        break;
    }
    // The values behind the refusal travel with the result, including the price used, so the
    // failure can be traced without repeating the check. Flags missing from the request appear as
    // null.
    JsonObject raw;
    raw["platform"] = toStd(request.platform);
    raw["symbol"] = toStd(request.symbol);
    raw["quantity"] = request.quantity;
    raw["quantityUnit"] = toStd(orderEnumName(request.quantityUnit));
    raw["referencePrice"] = price;
    raw["validationKind"] = toStd(futuresQuantityValidationErrorKindName(*check.errorKind));
    raw["source"] = request.extra.contains("source") ? request.extra.at("source") : Json();
    raw["skipFuturesQuantityValidation"] = request.extra.contains("skipFuturesQuantityValidation")
        ? request.extra.at("skipFuturesQuantityValidation")
        : Json();
    return OrderResult::fail(message, request.platform, QString::fromLatin1(OrderReason::futuresQuantityValidation),
                             Json(std::move(raw)))
        .withDelivery(OrderDelivery::notSent);
}

// Converts a quantity that is not in base units by dividing by a price: 100 at a price of 50000
// becomes 0.002. It has no way to return a refusal, so an impossible conversion comes back as a
// NaN quantity, and the caller must test for that.
OrderRequest OrderSubmission::normalizeQuantityUnit(OrderRequest request) const
{
    const QString p = OrderService::normalizePlatformKey(request.platform);
    const QString mode = request.mode.value_or(QString()).trimmed().toUpper();
    const OrderRowExchange* rules = orderRowExchange(p);
    // Some exchanges take the quote amount itself for coin-margined futures. Such a request keeps
    // its quantity and unit, and the extra flag records that skipping the conversion was intended.
    if (rules && rules->sendsCoinFuturesQuoteQuantity() && request.isFutures() && mode.contains(QLatin1String("COIN"))
        && request.quantityUnit == OrderQuantityUnit::quote) {
        JsonObject extra = request.extra;
        extra["skipQuoteQuantityNormalization"] = true;
        return request.copyWith({.extra = std::move(extra)});
    }
    if (request.quantityUnit == OrderQuantityUnit::base || !(request.quantity > 0))
        return request;
    std::optional<double> used = isLimitKind(request.type) ? (request.price ? request.price : request.referencePrice)
                                                           : request.referencePrice;
    const double price = used.value_or(0);
    if (!(price > 0)) {
        qDebug().noquote() << "[OrderService] quote 数量换算失败：缺少 referencePrice/price";
        // NaN fails the finite test in submitOrder, so the order is refused there instead of being
        // sent with an unconverted quantity.
        return request.copyWith({.quantity = std::numeric_limits<double>::quiet_NaN()});
    }
    const double baseQty = request.quantity / price;
    qDebug().noquote() << "[OrderService][quantity-normalize][quote-to-base] platform=" + p + " marketType="
                              + orderEnumName(request.marketType) + " symbol=" + request.symbol + " type="
                              + orderEnumName(request.type) + " quoteQty=" + QString::number(request.quantity)
                              + " referencePrice="
                              + (request.referencePrice ? QString::number(*request.referencePrice) : QString())
                              + " limitPrice=" + (request.price ? QString::number(*request.price) : QString())
                              + " usedPrice=" + QString::number(price) + " baseQty=" + QString::number(baseQty);
    // Keeps the entered quantity and the price used, since the converted request no longer shows
    // either.
    JsonObject extra = request.extra;
    extra["normalizedFromQuote"] = true;
    extra["normalizedReferencePrice"] = price;
    extra["normalizedOriginalQuantity"] = request.quantity;
    return request.copyWith({.quantity = baseQty, .quantityUnit = OrderQuantityUnit::base, .extra = std::move(extra)});
}

// An exchange without row rules does not skip, so the normal refresh is its default.
bool OrderSubmission::skipsImmediateRefresh(const QString& platformKey, OrderMarketType market)
{
    const OrderRowExchange* rules = orderRowExchange(platformKey);
    return rules && rules->skipsRefreshAfterSubmit(market == OrderMarketType::futures);
}

// Runs the whole submission. The order of steps matters: nothing before the adapter call reaches
// the exchange to place an order, the client id is registered before the call, and an unclear
// outcome is recorded before waiting submissions are released. Once the order counts as placed, no
// later failure may turn the result into an error.
QCoro::Task<OrderResult> OrderSubmission::submitOrder(OrderAccount account, OrderRequest request)
{
    if (std::optional<OrderResult> bad = checkOrderInput(account, request))
        co_return *bad;
    // Done before anything is tracked, because the outcome tables are keyed by this id. A caller
    // that wants a repeated submission to be recognised has to supply the same id itself.
    if (!request.clientOrderId)
        request.clientOrderId = newClientOrderId();

    // Futures preparation: attach the symbol's catalogue row.
    if (request.isFutures()) {
        // A row already supplied is left alone. When none is found the request goes on without it,
        // and the quantity check below then passes for lack of rules.
        const Json* given = request.extra.if_contains("symbolMeta");
        if (!given || !given->is_object()) {
            if (std::optional<JsonObject> meta = resolveFuturesSymbolMeta(request); meta && !meta->empty()) {
                JsonObject extra = request.extra;
                extra["symbolMeta"] = std::move(*meta);
                request = request.copyWith({.extra = std::move(extra)});
            }
        }
    }
    // Runs before the conversion, so the quantity is judged in the unit in which it was entered.
    if (std::optional<OrderResult> refusal = validateFuturesRequest(request))
        co_return *refusal;
    request = normalizeQuantityUnit(std::move(request));
    // Repeats the earlier test because the conversion may have produced NaN, or a zero or infinite
    // value from an extreme price.
    if (!std::isfinite(request.quantity) || !(request.quantity > 0)) {
        co_return refused(lookUpText(QStringLiteral("quantity_normalize_failed_check_price_and_unit")),
                          request.platform, OrderReason::quantityNormalizeFailed);
    }
    OrderPlatformAdapter* adapter = svc.adapterOf(request.platform, request.marketType);
    if (!adapter) {
        const QString key = request.isFutures() ? QStringLiteral("platform_futures_adapter_unavailable")
                                                : QStringLiteral("platform_spot_adapter_unavailable");
        co_return refused(lookUpTextWithParams(key, {{QStringLiteral("platform"), TradePlatform::displayName(request.platform)}}),
                          request.platform, OrderReason::adapterMissing);
    }
    // Noted before sending and again once a result exists, so the attribution is already in place
    // while the answer is outstanding.
    svc.rememberBlueprintOrderAttribution(request);

    const QString clientId = *request.clientOrderId;
    OrderOutcomes& outcomes = svc.outcomes();
    // A write of this client id is still out: nothing is sent again; its answer is this one's too.
    if (outcomes.awaitingAnswers().contains(clientId)) {
        const std::optional<OrderResult> answer = co_await outcomes.waitForAnswerOf(clientId);
        // The other submission's answer is shared only if it is definite and nothing is pending
        // for the id. Otherwise control falls through to the look-up below.
        if (answer && answer->delivery != OrderDelivery::unknown && !outcomes.pendingOutcomes().contains(clientId)) {
            svc.rememberBlueprintOrderAttribution(request, *answer);
            co_return *answer;
        }
    }
    // A write whose outcome is still unknown is never sent again: its look-up answers instead.
    if (outcomes.pendingOutcomes().contains(clientId) || outcomes.awaitingAnswers().contains(clientId)) {
        OrderResult already = co_await outcomes.answerPendingOutcome(adapter, account, request);
        svc.rememberBlueprintOrderAttribution(request, already);
        co_return already;
    }

    // Look-ups that list orders by time (no client id at the exchange) search from here.
    const qint64 writeStartedAt = Clock::instance().epochMs();
    // A copy carries the start time for look-ups. The request handed to the adapter stays free of
    // this internal field.
    OrderRequest probe = request;
    probe.extra["outcomeSinceMs"] = writeStartedAt;
    // Registered before the adapter call suspends, so that a second submission of this id arriving
    // meanwhile finds it and waits. No suspension lies between the last check above and this line.
    outcomes.beginAwaitingAnswer(clientId, OrderOutcomes::PendingOutcome{account.accountKey.trimmed(), account, probe, 0, true});
    std::optional<OrderResult> answer;
    QString thrown;
    try {
        answer = co_await adapter->submitOrder(account, request);
    } catch (const std::exception& e) {
        // Exception text may quote the request, so the account's secrets are removed before it is
        // logged or returned. Empty text gets a placeholder so that the failure still has a
        // message.
        thrown = redactOrderSecrets(QString::fromUtf8(e.what()), account);
        if (thrown.isEmpty())
            thrown = QStringLiteral("exception");
    }
    if (!answer) {
        // The adapter may have written before it threw: no verdict, so its outcome is unknown.
        qDebug().noquote() << "[OrderService] 下单异常: " + thrown + u'\n';
        answer = OrderResult::fail(thrown, request.platform, QString::fromLatin1(OrderReason::orderException))
                     .withDelivery(OrderDelivery::unknown);
    }
    OrderResult result = *answer;
    // Kept as its own flag because result may be replaced by the look-up. The steps further down
    // need to know that the order was in doubt, even if it has been found by then.
    const bool unknown = !result.success && result.delivery == OrderDelivery::unknown;
    // Pending before the waiting submissions of this client id go on, so none of them sends it.
    if (unknown)
        outcomes.notePendingOutcome(account, probe, false);
    // Waiters receive the adapter's original answer, not the look-up's. If it is unknown, they
    // find the pending entry made just above.
    outcomes.endAwaitingAnswer(clientId, answer);

    // Found by its look-up: the exchange's events and rows may already carry it.
    if (unknown) {
        try {
            result = co_await outcomes.resolveUnknownOutcome(adapter, account, probe, result);
        } catch (const std::exception&) {
            // A look-up that throws settles nothing, so the outcome is noted as pending again and
            // the caller is told it is unknown rather than failed.
            outcomes.notePendingOutcome(account, probe, false);
            result = outcomes.outcomeUnknownResult(request, result.raw);
        }
    }
    svc.rememberBlueprintOrderAttribution(request, result);

    // Replaces the exchange's wording only for a definite futures refusal that reads like a bad
    // quantity. Code, raw data and delivery state stay as they were, since just the message of a
    // copy changes.
    if (!result.success && !unknown && request.isFutures()
        && looksLikeFuturesQuantityInvalidMessage(result.message.value_or(QString()))) {
        OrderResult mapped = result;
        mapped.message = lookUpText(QStringLiteral("quantity_precision_invalid_adjust_quantity"));
        co_return mapped;
    }
    if (!result.success)
        co_return result;
    // Placed: whatever the local steps after it meet, the caller is told it was placed.
    try {
        // The recent-close record is dealt with before the optimistic row is written, so an old
        // close is not left standing against a position that is being opened again.
        svc.positions().clearRecentFuturesPositionCloseAfterOpeningOrderIfNeeded(account, request);
        // An order found late is not added on top of what the exchange already reported: the lists
        // are read from the exchange instead.
        const bool wroteOptimistic =
            !unknown && svc.positions().upsertOptimisticFuturesPositionAfterOpeningOrderIfNeeded(account, request,
                                                                                                 writeStartedAt);
        const QString key = OrderService::normalizePlatformKey(request.platform);
        // An order found late refreshes from the exchange, as no optimistic row was written for
        // it. Otherwise the exchange's rules may skip the refresh, and the remaining case tells it
        // whether an optimistic row is already in place.
        if (unknown) {
            svc.refresh().refreshAfterOrderAction(account, request.isFutures(), false);
        } else if (skipsImmediateRefresh(key, request.marketType)) {
            qDebug().noquote() << "[OrderService][submit][skip-immediate-refresh] platform=" + key
                                      + " marketType=" + orderEnumName(request.marketType) + " symbol="
                                      + request.symbol + " type=" + orderEnumName(request.type);
        } else {
            svc.refresh().refreshAfterOrderAction(account, request.isFutures(), !wroteOptimistic);
        }
    } catch (const std::exception& e) {
        // Logged and dropped on purpose: the order exists at the exchange, and reporting an error
        // here could lead the caller to place it a second time.
        qDebug().noquote() << "[OrderService] 下单异常: " + redactOrderSecrets(QString::fromUtf8(e.what()), account)
                                  + u'\n';
    }
    co_return result;
}

} // namespace morvi
