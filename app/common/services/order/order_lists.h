#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "common/services/order/order_list_suppressions.h"
#include "common/services/order/order_list_tpsl.h"
#include "common/services/order/order_row_list.h"
#include "common/services/order/order_types.h"
#include "core/qix_trade_line.h"
#include "global/json.h"

namespace morvi {

class OrderService;

// A Binance futures TP/SL group waiting for its main order to fill.
struct PendingBinanceFuturesTriggeredTpSl
{
    QString accountKey;
    QString symbol;
    OrderSide entrySide = OrderSide::buy;
    QString groupId;
    QString mainOrderId;
    QString mainClientOrderId;
    QString mainAlgoId;
    QString mainClientAlgoId;
    double tp = 0;
    double sl = 0;
    QString triggerPriceType;
    QString mode;
    double initialPositionQty = 0;
    qint64 createdAtMs = 0;
    bool attaching = false;
    bool fillConfirmed = false;
    bool tpAttached = false;
    bool slAttached = false;
    // A leg whose write went out without a verdict: never sent again, its look-up settles it.
    bool tpUnknown = false;
    bool slUnknown = false;
    int attachAttempt = 0;

    bool matchesMainOrder(const QString& orderId, const QString& clientOrderId, const QString& algoId = {},
                          const QString& clientAlgoId = {}) const;
};

// Order look-up of spot trades: lookup key -> order row.
using SpotOrderMetaLookup = QHash<QString, OrderRow>;

// The seven lists' rows as the service writes them: a snapshot replacement with its guards (transient
// empties, recent closes and removals, local rows kept, de-duplication), one row's upsert and removal,
// the merge of a REST snapshot with recent socket rows, the positions' TP/SL taken from open orders,
// the Binance futures TP/SL waiting for their main order, and the memories and cues all of those read.
// Rules on rows alone live in OrderRowRules (order_row_rules.h) and are called from there, not wrapped here.
// Two parts it owns hold their own memories: OrderListSuppressions (what keeps an order that left out of
// the lists) and OrderListTpSl (the positions' TP/SL, its cues and protection); it forwards to them.
class OrderLists final
{
public:
    explicit OrderLists(OrderService& service) : m_suppressions(service), m_tpsl(service, *this), svc(service) {}

    // How long a futures TP/SL waits for its trigger order to fill.
    static constexpr qint64 kPendingTriggeredTpSlWindowMs = 86400000;

    // --- Row lists ---
    // Replaces the account's rows of one list in one assignment; an empty key changes nothing.
    void replaceByAccount(OrderRowList& list, const QString& accountKey, OrderRows rows);
    OrderRows decorateOrders(const OrderRows& rows, const QString& accountKey, const QString& accountLabel,
                             const QString& platform) const;
    QString resolveAccountLabel(const QString& accountKey) const;
    OrderRows currentAccountOrders(const OrderRowList& list, const QString& accountKey) const;
    bool hasAccountItems(const OrderRowList& list, const QString& accountKey) const;

    // Transient-empty guards.
    OrderRows preserveSpotRowsDuringTransientEmpty(const QString& accountKey, OrderRows rows,
                                                   const OrderRowList& target);
    OrderRows filterRecentClosedFuturesPositions(const QString& accountKey, OrderRows rows,
                                                 const OrderRowList& target);
    OrderRows preserveRecentOptimisticFuturesPositions(const QString& accountKey, OrderRows rows,
                                                       const OrderRowList& target);
    OrderRows preserveRecentFuturesPositionsDuringTransientEmpty(const QString& accountKey, OrderRows rows,
                                                                 const OrderRowList& target);
    bool shouldSkipTransientEmptyFuturesPositionWrite(const QString& accountKey, const QString& source,
                                                      const OrderRows& rows, qint64 nowMs);
    bool shouldSuppressRecentClosedFuturesPosition(const QString& accountKey, const OrderRow& row);
    void cleanupExpiredRecentFuturesPositionCloseMarks();

    // Open-order preservation during replacement.
    OrderRows preserveRecentFuturesOpenOrderSystemRows(const QString& accountKey, OrderRows rows,
                                                       const OrderRowList& target);
    OrderRows preserveHtxFuturesOpenOrderTpSlDuringReplace(const QString& accountKey, OrderRows rows,
                                                           const OrderRowList& target);
    OrderRows preserveBitgetFuturesOpenOrderTpSlDuringReplace(const QString& accountKey, OrderRows rows,
                                                              const OrderRowList& target);
    OrderRows stripUnconfirmedBinancePendingTpSl(OrderRows rows, const QString& accountKey) const;
    void mergeRecentWsOpenOrdersByAccount(OrderRowList& target, const QString& accountKey, OrderRows rows);
    // Whether merging `incoming` over `held` (preferring the richer values) gives `held` unchanged.
    static bool mergeChangesNothing(const OrderRow& held, const OrderRow& incoming);
    static bool namesSymbolAndOrderId(const OrderRow& incoming);
    // Called by spot adapters after submitting, with the open-order row they built.
    void registerOptimisticSpotOpenOrderSubmit(const QString& accountKey, const OrderRow& row);

    // Position TP/SL sync from open orders.
    void syncPositionsTpSl(const QString& accountKey, bool preserveExistingWhenMissing = false)
    {
        m_tpsl.syncPositionsTpSl(accountKey, preserveExistingWhenMissing);
    }
    CapturedPositionTpSl captureExistingPositionTpSlByKey(const OrderRows& rows) const
    {
        return m_tpsl.captureExistingPositionTpSlByKey(rows);
    }
    void restoreExistingPositionTpSlIfMissing(OrderRows& rows, const QString& accountKey,
                                              const CapturedPositionTpSl& captured)
    {
        m_tpsl.restoreExistingPositionTpSlIfMissing(rows, accountKey, captured);
    }

    // Pending Binance futures triggered TP/SL.
    void registerPendingBinanceFuturesTriggeredTpSl(const QString& accountKey, const QString& symbol,
                                                    OrderSide entrySide, const QString& groupId,
                                                    const QString& mainClientOrderId, const QString& mode,
                                                    std::optional<double> tp, std::optional<double> sl,
                                                    const QString& triggerPriceType, const QString& mainOrderId = {},
                                                    const QString& mainAlgoId = {},
                                                    const QString& mainClientAlgoId = {});
    void dropPendingBinanceFuturesTriggeredTpSl(const QString& accountKey, const QString& groupId,
                                                const QString& mainClientAlgoId);
    void wsHandleBinanceFuturesTriggeredTpSlAlgoUpdate(const QString& accountKey, JsonObject algoUpdate);
    void wsHandleBinanceFuturesPendingTpSlMainOrderUpdate(const QString& accountKey, JsonObject orderUpdate);
    void wsHandleBinanceFuturesTriggeredTpSlPositionDelta(const QString& accountKey, const OrderRow& newRow,
                                                          const std::optional<OrderRow>& previousRow);
    void reconcilePendingBinanceFuturesTriggeredTpSlFromSnapshot(const QString& accountKey,
                                                                 const OrderRows& openOrders,
                                                                 const OrderRows& positions);
    void startPendingBinanceFuturesTriggeredTpSlAttach(const OrderRow& position,
                                                       std::shared_ptr<PendingBinanceFuturesTriggeredTpSl> entry,
                                                       const QString& source);
    QCoro::Task<bool> submitPendingBinanceFuturesTriggeredTpSl(OrderRow position,
                                                               std::shared_ptr<PendingBinanceFuturesTriggeredTpSl> entry);
    void cleanupExpiredPendingBinanceFuturesTriggeredTpSl(const QString& accountKey);
    bool matchesPendingBinanceTriggeredTpSlMainOrder(const OrderRow& row,
                                                     const PendingBinanceFuturesTriggeredTpSl& entry) const;
    // Entries of one account in registration order (the trade-line TP/SL paths change tp/sl in place).
    std::vector<std::shared_ptr<PendingBinanceFuturesTriggeredTpSl>> pendingBinanceTriggeredTpSl(
        const QString& accountKey) const;

    // Sound cues of the list state.
    bool shouldSkipWsAudioCue(const QString& accountKey, const OrderRowList& list,
                              const OrderRow* item = nullptr) const;
    void maybePlayFuturesPositionCloseCue(const QString& accountKey, const OrderRows& newRows,
                                          const OrderRowList& list);
    bool isOrderStillOpen(const QString& accountKey, const OrderRow& row) const;


    // --- Order state ---
    // Merging and de-duplication.
    OrderRow mergeOrderRowsPreferRich(const OrderRow& existing, const OrderRow& incoming) const;
    OrderRows deduplicateHtxOrders(const OrderRows& rows) const;
    OrderRows deduplicateOkxOrders(const OrderRows& rows) const;
    OrderRows deduplicateBitgetOrders(const OrderRows& rows) const;
    // The HTX, OKX and Bitget passes of the futures open orders, in that order.
    OrderRows deduplicateFuturesOpenOrders(OrderRows rows);

    // Spot trade enrichment.
    SpotOrderMetaLookup buildSpotOrderMetaLookup(const OrderRows& orderHistory, const OrderRows& openOrders) const;
    std::optional<OrderRow> matchSpotOrderMeta(const SpotOrderMetaLookup& lookup, const OrderRow& trade) const;

    // Suppression.
    bool shouldSuppressRecentOpenOrder(const QString& accountKey, const OrderRow& row, const OrderRowList& target)
    {
        return m_suppressions.shouldSuppressRecentOpenOrder(accountKey, row, target);
    }
    void clearRecentSuppressedOpenOrder(const QString& accountKey, const OrderRow& row)
    {
        m_suppressions.clearRecentSuppressedOpenOrder(accountKey, row);
    }
    void rememberRecentHtxOpenOrderTpSlChildSuppress(const QString& accountKey, bool isTakeProfit,
                                                     const OrderRow& row, const QString& symbol, double newPrice)
    {
        m_suppressions.rememberRecentHtxOpenOrderTpSlChildSuppress(accountKey, isTakeProfit, row, symbol, newPrice);
    }
    bool shouldSuppressRecentHtxOpenOrderTpSlChild(const QString& accountKey, const OrderRow& row,
                                                   const OrderRowList& target)
    {
        return m_suppressions.shouldSuppressRecentHtxOpenOrderTpSlChild(accountKey, row, target);
    }

    // Upserting and removing one row.
    void upsertOrderByAccount(OrderRowList& list, const QString& accountKey, const OrderRow& row);
    void upsertOrderByAccount(OrderRowList& list, const QString& accountKey, OrderRow&& row);
    // `owned` is `row` when the caller handed it over (it may be moved from), else null.
    void upsertOrderRow(OrderRowList& list, const QString& accountKey, const OrderRow& row, OrderRow* owned);
    static std::optional<OrderRowList::RowId> findSameTrade(const OrderRowList& list, const QString& accountKey,
                                                            const OrderRow& incoming);
    void removeOrderByAccount(OrderRowList& list, const QString& accountKey, const OrderRow& row);
    bool shouldKeepPreservedSpotTriggerRowOnRemove(const QString& accountKey, const OrderRow& row,
                                                   const OrderRowList& list) const;
    // Whether writing `next` (over the row `replaced`, when given) or dropping rows can change the
    // account's rows in place: every replacement stage would leave the other rows as they are.
    bool canChangeRowsInPlace(const OrderRowList& list, const QString& accountKey, const OrderRow& next,
                              const std::vector<OrderRowList::RowId>& replaced);
    void rememberRecentWsRemovedOpenOrder(const QString& accountKey, const OrderRow& row)
    {
        m_suppressions.rememberRecentWsRemovedOpenOrder(accountKey, row);
    }
    void rememberRecentLocalOpenOrderCancel(const QString& accountKey, const OrderRow& row)
    {
        m_suppressions.rememberRecentLocalOpenOrderCancel(accountKey, row);
    }
    bool consumeRecentLocalOpenOrderCancel(const QString& accountKey, const OrderRow& row)
    {
        return m_suppressions.consumeRecentLocalOpenOrderCancel(accountKey, row);
    }
    void rememberRecentCanceledTradeLineOverrides(const QString& accountKey, bool isFutures, const OrderRow& row)
    {
        m_suppressions.rememberRecentCanceledTradeLineOverrides(accountKey, isFutures, row);
    }
    static QString resolveCanceledTradeLineOverrideKey(const QString& accountKey, const QString& label,
                                                       qix::QixTradeLineType lineKind, const QString& marketType,
                                                       const QString& mode, const QString& symbol)
    {
        return OrderListSuppressions::resolveCanceledTradeLineOverrideKey(accountKey, label, lineKind, marketType, mode,
                                                                  symbol);
    }
    // marketType: "SPOT" or "FUTURES" (any case).
    bool shouldSuppressPendingTradeLineOverride(const qix::QixTradeLine& line, const QString& mode,
                                                const QString& symbol, const QString& marketType)
    {
        return m_suppressions.shouldSuppressPendingTradeLineOverride(line, mode, symbol, marketType);
    }
    bool shouldSuppressRecentCanceledTradeLineOverride(const QString& accountKey, const qix::QixTradeLine& line,
                                                       const QString& mode, const QString& symbol,
                                                       const QString& marketType)
    {
        return m_suppressions.shouldSuppressRecentCanceledTradeLineOverride(accountKey, line, mode, symbol, marketType);
    }

    // Open-order cues.
    void maybePlayOpenOrderCue(const QString& accountKey, const OrderRow& row, const OrderRowList& list);
    void maybePlayOpenOrderCancelCue(const QString& accountKey, const OrderRow& row, const OrderRowList& list);

    // TP/SL confirmation cues and amend protection.
    OrderRow applyRecentAmendedOpenOrderPriceIfNeeded(const QString& accountKey, const OrderRow& row,
                                                      const OrderRowList& target);
    bool hasRecentOrderTpSlClearProtection(bool isTakeProfit, const OrderRow& row)
    {
        return m_tpsl.hasRecentOrderTpSlClearProtection(isTakeProfit, row);
    }
    void maybePlayPendingLimitAmendCueFromOpenOrders(const QString& accountKey, const OrderRows& rows,
                                                     const OrderRowList& target);
    void rememberPendingPositionTpSlCue(const QString& accountKey, bool isTakeProfit, const OrderRow& positionRow,
                                        double price)
    {
        m_tpsl.rememberPendingPositionTpSlCue(accountKey, isTakeProfit, positionRow, price);
    }
    void clearPendingPositionTpSlCue(const QString& accountKey, bool isTakeProfit, const OrderRow& positionRow)
    {
        m_tpsl.clearPendingPositionTpSlCue(accountKey, isTakeProfit, positionRow);
    }
    void rememberPendingOrderTpSlCue(const QString& accountKey, bool isTakeProfit, const OrderRow& orderRow,
                                     double price)
    {
        m_tpsl.rememberPendingOrderTpSlCue(accountKey, isTakeProfit, orderRow, price);
    }
    void clearPendingOrderTpSlCue(const QString& accountKey, bool isTakeProfit, const OrderRow& orderRow)
    {
        m_tpsl.clearPendingOrderTpSlCue(accountKey, isTakeProfit, orderRow);
    }
    bool hasRecentPendingOpenOrderCue(const QString& accountKey, const OrderRow& row);
    // Whether any of the rows has a young amend or TP/SL cue (the open-order players act only then).
    bool anyRecentPendingOpenOrderCue(const QString& accountKey, const OrderRows& rows);

    // The short-lived memories the other parts change.
    bool hasRecentOpenOrderRemovals() const { return m_suppressions.hasRecentOpenOrderRemovals(); }
    // An amended price under its memory key, with its pending cue.
    void rememberAmendedOpenOrderPrice(const QString& key, double price, qint64 nowMs);
    void forgetAmendedOpenOrderPrice(const QString& key);
    // Whether an amended price or a protected TP/SL price is held for any order.
    bool holdsOrderPriceMemories() const
    {
        return !m_recentAmendedOpenOrderPrice.isEmpty() || m_tpsl.holdsOrderTpSlProtection();
    }
    // Drops a position's pending TP/SL cue and its protection.
    void forgetPositionTpSlCue(const QString& cueKey)
    {
        m_tpsl.forgetPositionTpSlCue(cueKey);
    }

    // When each account's rows were last written by the socket or a local change (epoch ms; 0: never).
    void markOrderWrite(const QString& accountKey, qint64 atMs) { m_lastWsOrderWriteAtMs[accountKey] = atMs; }
    qint64 lastOrderWriteAtMs(const QString& accountKey) const { return m_lastWsOrderWriteAtMs.value(accountKey, 0); }
    void markPositionWrite(const QString& accountKey, qint64 atMs) { m_lastWsPositionWriteAtMs[accountKey] = atMs; }
    qint64 lastPositionWriteAtMs(const QString& accountKey) const
    {
        return m_lastWsPositionWriteAtMs.value(accountKey, 0);
    }
    // A position write of the exchange's own (not of the local estimate after a submit).
    void markExchangePositionWrite(const QString& accountKey, qint64 atMs)
    {
        m_lastExchangePositionWriteAtMs[accountKey] = atMs;
    }
    qint64 lastExchangePositionWriteAtMs(const QString& accountKey) const
    {
        return m_lastExchangePositionWriteAtMs.value(accountKey, 0);
    }
    // The last position write that held an open position.
    void markNonEmptyPositions(const QString& accountKey, qint64 atMs) { m_recentOptimisticPositionAtMs[accountKey] = atMs; }
    qint64 lastNonEmptyPositionsAtMs(const QString& accountKey) const
    {
        return m_recentOptimisticPositionAtMs.value(accountKey, 0);
    }
    // Set while the local estimate of a position is written.
    void setWritingOptimisticPosition(bool writing) { m_writingOptimisticPosition = writing; }
    bool writingOptimisticPosition() const { return m_writingOptimisticPosition; }
    // Positions closed from here a moment ago, by their close key.
    void markRecentPositionClose(const QString& closeKey, qint64 atMs) { m_recentFuturesPositionCloseMarks[closeKey] = atMs; }
    void forgetRecentPositionClose(const QString& closeKey) { m_recentFuturesPositionCloseMarks.remove(closeKey); }
    bool holdsRecentPositionCloses() const { return !m_recentFuturesPositionCloseMarks.isEmpty(); }

private:
    friend class OrderRowsTestAccess;
    // Short-lived memories of the lists: amended prices with their pending cues, the Binance TP/SL
    // waiting for their main order, the writes and the recent closes of positions.
    QHash<QString, double> m_recentAmendedOpenOrderPrice;
    QHash<QString, qint64> m_recentAmendedOpenOrderPriceAtMs;
    QHash<QString, qint64> m_pendingOpenOrderCueAtMs;
    QHash<QString, std::vector<std::shared_ptr<PendingBinanceFuturesTriggeredTpSl>>>
        m_pendingBinanceTriggeredTpSlByAccount;
    QHash<QString, qint64> m_lastWsOrderWriteAtMs;
    QHash<QString, qint64> m_lastWsPositionWriteAtMs;
    QHash<QString, qint64> m_lastExchangePositionWriteAtMs;
    QHash<QString, qint64> m_recentOptimisticPositionAtMs;
    bool m_writingOptimisticPosition = false;
    QHash<QString, qint64> m_recentFuturesPositionCloseMarks;

    OrderListSuppressions m_suppressions;
    OrderListTpSl m_tpsl;
    OrderService& svc;
};

} // namespace morvi
