#pragma once

// Pure rules over account rows of the order service: reading values, times,
// order identity, merging, de-duplication, position slots, TP/SL keys and the
// identity texts of the service's short-lived memories. Nothing here reads
// service state; time is passed in as `now` (epoch ms).

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include "global/json.h"

namespace morvi::OrderRowRules {

using Row = JsonObject;
using Rows = std::vector<JsonObject>;
using Keys = std::initializer_list<std::string_view>;
using TokenSet = QSet<QString>;

// --- reading -----------------------------------------------------------------
const Json* get(const Row& row, std::string_view key);
bool isAlgoOrPlan(const Row& row);  // "isAlgo" or "isPlan" true
bool present(const Row& row, std::string_view key);  // there and not null
QString text(const Row& row, std::string_view key);  // absent or null: ""
QString trimmed(const Row& row, std::string_view key);
QString upperTrimmed(const Row& row, std::string_view key);
QString platformOf(const Row& row);  // trimmed, upper-cased "platform"
// platformOf(row) == upperName, without building texts.
bool isPlatform(const Row& row, std::string_view upperName);
// The text of "accountKey" equals `keyUtf8` exactly (no trimming).
bool accountKeyEquals(const Row& row, std::string_view keyUtf8);
bool isTrue(const Row& row, std::string_view key);  // only the truth value true
const Json* firstPresent(const Row& row, Keys keys);
QString firstPresentText(const Row& row, Keys keys);
QString firstNonEmptyTrimmed(const Row& row, Keys keys);
double toDouble(const Json& v);  // number, numeric text, else 0
double num(const Row& row, std::string_view key);
double firstPresentNum(const Row& row, Keys keys);
double firstPositive(const Row& row, Keys keys);  // 0 when none is > 0
QString normSymbol(const Row& row, Keys keys);  // first present key, normalised pair
QString symbolKey(const Row& row);  // "symbol", else "rawSymbol", normalised
bool isNearDouble(double a, double b);
void setDouble(Row& row, std::string_view key, double v);
void setText(Row& row, std::string_view key, const QString& v);
// The account's fields on a row of that account: platform, account key and label (twice).
void setAccountFields(Row& row, const QString& accountKey, const QString& label, const QString& platform);
QString accountKeyOf(const Row& row);  // text of "accountKey", untrimmed
Row copyRow(const Row& row);

// --- time --------------------------------------------------------------------
std::int64_t parseTimeToInt(const Json& v);
std::int64_t resolveTimeValue(const Row& row);
Rows sortByTimeDesc(Rows rows);
Rows filterHistoryOrders(const Rows& rows);

// --- order identity ----------------------------------------------------------
QString resolveOrderKey(const Row& row);
// The order key carries an id (or an OKX group key); id-less keys never match.
bool orderKeyHasIdentity(const Row& row);
// The order key of a row whose key carries an identity, else empty (never empty otherwise).
QString identifiedOrderKey(const Row& row);
bool sameOrderKey(const Row& a, const Row& b);
TokenSet tokensOf(const Row& row, Keys keys);
// Both above 0 and not near each other.
bool bothPositiveAndFar(double a, double b);
// The upper-cased, trimmed texts under key are equal, or one of them is empty.
bool sameOptionalText(const Row& a, const Row& b, std::string_view key);
// Both rows carry a time and they lie more than windowMs apart.
bool timesFarApart(const Row& a, const Row& b, std::int64_t windowMs);
// Both rows of the platform, on the same symbol as `symbolOf` reads it (none never matches).
template <class SymbolOf>
bool samePlatformSymbol(const Row& a, const Row& b, std::string_view platform, SymbolOf symbolOf)
{
    if (!isPlatform(a, platform) || !isPlatform(b, platform))
        return false;
    const QString sa = symbolOf(a);
    return !sa.isEmpty() && sa == symbolOf(b);
}
bool shareToken(const TokenSet& a, const TokenSet& b);
TokenSet resolveBybitOrderIdentityTokens(const Row& row);
TokenSet resolveBitgetAmendIdentityTokens(const Row& row);
TokenSet resolveOkxOrderIdentityTokens(const Row& row);
TokenSet resolveHtxOrderIdentityTokens(const Row& row);
// The identity tests of each exchange's rows, defined in that exchange's folder (its row rules).
bool isSameBybitOrderIdentity(const Row& a, const Row& b);
bool hasBitgetAmendIdentityAliasMatch(const Row& a, const Row& b);
bool isSameBitgetOrderIdentity(const Row& a, const Row& b);
bool isSameBitgetOptimisticAmendSlot(const Row& a, const Row& b);
bool isSameOkxOrderIdentity(const Row& a, const Row& b);
bool isSameHtxOrderIdentity(const Row& a, const Row& b);
bool isSameHtxOrderByWeakSignature(const Row& a, const Row& b);
// One client order id on one symbol and platform, without conflicting exchange ids: one order
// (a local row written before the exchange id was known and the exchange's row of it).
bool isSameClientOrder(const Row& a, const Row& b);
// Order key, then the platform's identity tests, as the upsert and removal use them.
bool isSameOrder(const Row& existing, const Row& incoming, bool withBitgetAmendSlot = true);

// Finds the row of one order among an account's rows without comparing every pair: by order key,
// by client order id, then the platform's identity tests within the same symbol.
class OrderRowIndex
{
public:
    explicit OrderRowIndex(const Rows& rows);
    // Index of the first row that is the same order as `incoming`, as the upsert decides it.
    std::optional<std::size_t> find(const Rows& rows, const Row& incoming) const;
    void add(const Row& row, std::size_t index);

private:
    QHash<QString, std::size_t> m_byKey;
    QHash<QString, std::size_t> m_byClient;
    QHash<QString, std::vector<std::size_t>> m_bySymbol;
};

// The same decision as OrderRowIndex::find for one incoming row, without building an index.
std::optional<std::size_t> findSameOrder(const Rows& rows, const Row& incoming);
// The identity tests the upsert tries after the order key and the client id, in order, for the
// upper-cased platform; none for the others (Binance among them).
using IdentityTest = bool (*)(const Row&, const Row&);
std::vector<IdentityTest> platformIdentityTests(const QString& upperPlatform);

QString resolveOrderGroupKey(const Row& row);
// The group a client id of ours names ("qv_otsl_<group>_<leg>", "<...OCO...>_<n>"); else "".
QString resolveGroupKeyFromClientId(const QString& id);
QString resolveSpotOrderGroupKey(const Row& row);
int resolveCancelPriority(const Row& row);

// --- attached TP/SL and order-row helpers -------------------------------------
double resolveInlineTakeProfitPrice(const Row& row);
double resolveInlineStopLossPrice(const Row& row);
void applyTakeProfitPriceToOpenOrderRow(Row& row, double price);
void applyStopLossPriceToOpenOrderRow(Row& row, double price);
QString resolvePositionKeySide(const QString& positionSide, const QString& side);
double resolveTradeLineOpenOrderPriceForModify(const Row& row);
double resolveTradeLineOpenOrderTriggerPriceForModify(const Row& row);
// A trigger order of a trade line that its exchange also tells apart by its slot (keysTriggerOrderBySlot).
bool isTriggerSlotRow(const Row& row);
QString formatBinanceSpotTriggerSlotNumber(double v);
QString resolveBinanceSpotTriggerSlotToken(const Row& row);
TokenSet resolveBinanceSpotTriggerIdentityTokens(const Row& row);
bool hasDifferentBinanceSpotTriggerServerIdentity(const Row& a, const Row& b);
bool isSameBinanceSpotTriggerTradeLineSlot(const Row& row, const TokenSet& tokens, const QString& symbol);

// --- merging and de-duplication -------------------------------------------------
// Answers whether the user cleared that leg of the row locally a moment ago.
using ClearProtection = std::function<bool(bool isTakeProfit, const Row& row)>;
Row mergeOrderRowsPreferRich(const Row& a, const Row& b, const ClearProtection& cleared = {});
// Removes the optimistic flags the incoming row does not carry itself.
void dropStaleLocalFlags(Row& merged, const Row& incoming);
// Keys that only say how far an order has come (status, filled amounts, update time): nothing a
// row is identified, filed or de-duplicated by reads them, apart from the time.
bool isOrderProgressKey(std::string_view key);
// The values merging `incoming` over `held` (and dropping the stale local flags) writes, when those
// are progress values other than the time and the merge changes nothing else: `held` with them
// written over is the merged row. None otherwise.
std::optional<Row> progressPatchOf(const Row& held, const Row& incoming);
// The de-duplication of one exchange's rows, defined in that exchange's folder (its row rules).
Rows deduplicateHtxOrders(Rows rows, const ClearProtection& cleared = {});
Rows deduplicateOkxOrders(Rows rows, const ClearProtection& cleared = {});
Rows deduplicateBitgetOrders(Rows rows, const ClearProtection& cleared = {});
Rows deduplicateBinanceSpotTriggerOpenOrders(const Rows& rows);
bool shouldPreferBinanceSpotTriggerOpenOrderDedupCandidate(const Row& winner, const Row& candidate);
std::int64_t scoreBinanceSpotTriggerOpenOrderDedupWinner(const Row& row);

// --- positions -------------------------------------------------------------------
double positionQty(const Row& row);  // |qty|
// "LONG" for a long or buy side, "SHORT" for a short or sell side, else "" (any case, blanks trimmed).
QString resolveLongShort(const QString& side);
QString resolveFuturesPositionSlotSideKey(const Row& row);
bool isSameFuturesPositionSlot(const Row& a, const Row& b);
Row mergeFuturesPositionRowsPreferReal(const Row& a, const Row& b);
Rows deduplicateFuturesPositionRows(const Rows& rows);
QString resolveRecentFuturesPositionSideKey(const QString& positionSide, const QString& side = {});
QString resolveRecentFuturesPositionCloseKey(const QString& accountKey, const QString& positionSide,
                                             const QString& side, const QString& symbol);
QString resolvePositionAudioKey(const Row& row);

// --- open-order preservation ---------------------------------------------------
bool isRecentFuturesOpenOrderSystemRow(const Row& row, std::int64_t now);
bool isSameFuturesOpenOrderSystemSlot(const Row& kept, const Row& incoming);
bool shouldPreserveBinanceSpotTriggerResubmitRow(const Row& row, std::int64_t now);
bool shouldPreserveBinanceSpotOptimisticOrderListRow(const Row& row, std::int64_t now);

// --- position TP/SL ----------------------------------------------------------------
double resolvePositionTakeProfitPrice(const Row& row);
double resolvePositionStopLossPrice(const Row& row);
void setPositionTakeProfitPrice(Row& row, double price);
void setPositionStopLossPrice(Row& row, double price);
void setPositionTpSlPrice(Row& row, bool isTakeProfit, double price);
void clearPositionTpSl(Row& row);
QString positionSideKey(const Row& row);  // "BUY" for a long, "SELL" for a short
void applyFuturesTpSlFromOpenOrders(Rows& positions, const Rows& openOrders);
std::int64_t resolvePositionTpSlProtectWindowMs(const Row& row);
QString resolveBitgetPositionProtectiveSideKey(bool isProtectiveOrder, const QString& positionSide,
                                               const QString& side);
// Position key -> {"takeProfitPrice", "stopLossPrice", "tpAlgoId", ...}.
using CapturedTpSl = std::vector<std::pair<QString, Row>>;
CapturedTpSl captureExistingPositionTpSlByKey(const Rows& rows);
const Row* findCaptured(const CapturedTpSl& captured, const QString& key);
QString debugPositionTpSlSummary(const Rows& rows);

// --- identity texts of the memories ------------------------------------------------
QString resolveOpenOrderAudioKey(const QString& accountKey, const Row& row);
QString resolvePendingOrderTpSlCueKey(const QString& accountKey, bool isTakeProfit, const Row& row);
QString resolvePendingPositionTpSlCueKey(const QString& accountKey, bool isTakeProfit, const Row& row);
QStringList resolveOpenOrderLifecycleKeys(const QString& accountKey, const Row& row);
QStringList resolveProtectedOrderTpSlKeys(const QString& accountKey, bool isTakeProfit, const Row& row);
bool usesTriggerAsPrimaryOpenOrderDisplayPrice(const Row& row);
// The trimmed, upper-cased "type", else "orderType".
QString typeOrOrderType(const Row& row);

// --- HTX TP/SL children -------------------------------------------------------------
bool isExplicitHtxTpSlChildOrder(const Row& row);
QString resolveHtxOpenOrderTpSlChildSuppressKey(const QString& accountKey, bool isTakeProfit,
                                                const QString& keySide, const QString& symbol);
TokenSet collectHtxOpenOrderIdentityTokens(const Row& row);
TokenSet collectHtxTpSlRelatedIdentityTokens(const Row& row);

// --- spot trade enrichment ----------------------------------------------------------
bool isBlankObject(const Json* v);
QString normalizeSpotLookupSymbol(const Json* v);
QStringList spotOrderLookupKeys(const Row& row);
using SpotOrderMetaLookup = std::vector<std::pair<QString, Row>>;
SpotOrderMetaLookup buildSpotOrderMetaLookup(const Rows& history, const Rows& openOrders);
const Row* matchSpotOrderMeta(const SpotOrderMetaLookup& lookup, const Row& trade);
QString resolveSpotTypeLabelByType(const QString& type);
Rows enrichSpotTradeRowsWithOrderMeta(const Rows& history, const Rows& trades, const Rows& openOrders);

// --- cancels ---------------------------------------------------------------------
// A cancel is confirmed only by "success" true (or its text "true" / "1").
bool isCancelReplyConfirmed(const Row& reply);
// A cancel reply without a verdict: the adapters mark it "__delivery" "unknown" or "outcomeUnknown" true.
bool isCancelReplyUnknown(const Row& reply);
// What the state of an order looked up after such a cancel says of it.
enum class CancelState
{
    cancelled,
    filled,
    triggered,
    live,
    // A state that says none of these.
    unclear,
};
CancelState cancelStateOf(const Row& order);
QString resolveFuturesCancelExchangeId(const Row& reply);
QString resolveSpotCancelExchangeId(const Row& reply);
bool shouldCancelBinanceSpotOrderList(bool disableGroupedCancel, const Row& row, const QString& platformUpper);
QString resolveBinanceSpotOrderListBaseGroupIdForCancel(const Row& row);
bool isOrderListIdText(const QString& id);
bool isListClientOrderIdText(const QString& id);
// Members of a group keyed by order key (else the fallback join), later ones replacing earlier ones.
void gatherByOrderKey(Rows& members, Row candidate, Keys fallbackKeys);
// Plain entry orders first, then the conditional (TP/SL) legs; equal ones keep their order.
Rows sortByCancelPriority(Rows members);

// --- cancelled trade-line overrides -------------------------------------------------
QString normalizeTradeLineModeToken(const QString& mode);
QString resolveTradeLineModeForCancel(const Row& row);
QString formatTradeLineDisplayLabel(const QString& label, const QString& sideTag);
bool usesTriggerAsPrimarySpotOpenOrderLineForCancel(const Row& row);
// "LONG", "SHORT" or "": the side a row's trade line is tagged with, whatever the language.
QString resolveSideTagValue(const Row& row);
// The current language's side tag of a side value ("LONG", "SHORT"), else "".
QString sideTagDisplayText(const QString& sideValue);
QString resolveCanceledTradeLineOverrideKey(const QString& accountKey, const QString& displayLabel,
                                            const QString& lineKind, const QString& marketType,
                                            const QString& mode, const QString& symbol);

} // namespace morvi::OrderRowRules
