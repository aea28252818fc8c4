#pragma once

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "common/services/order/order_cancels.h"
#include "common/services/order/order_lists.h"
#include "common/services/order/order_outcomes.h"
#include "common/services/order/order_platform_adapter.h"
#include "common/services/order/order_refresh.h"
#include "common/services/order/order_row_list.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/order_submission.h"
#include "common/services/order/order_tpsl_rows.h"
#include "common/services/order/trade_line_changes.h"
#include "common/services/order/trade_line_exchange.h"
#include "common/services/order/trade_line_modify_rules.h"
#include "common/services/order/order_types.h"
#include "common/services/order/ws_order_event_guard.h"
#include "common/services/user_data/user_data_interfaces.h"
#include "core/qix_trade_line.h"
#include "global/controller.h"
#include "global/json.h"
#include "global/rx.h"

namespace morvi {

class TradePlatformService;
class FifoLimiter;
class AsyncCompleter;
class OrderPositions;
class OrderSocketIngest;

// Broadcast stream of runtime events: published synchronously, delivered on a later turn, in order.
class OrderRuntimeEventStream final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    void publish(OrderServiceRuntimeEvent event);
signals:
    void event(const morvi::OrderServiceRuntimeEvent& event);

private:
    void deliver();
    std::vector<OrderServiceRuntimeEvent> m_queue;
    bool m_scheduled = false;
};

// Places, closes and cancels orders for the stored accounts and keeps their rows in seven lists
// (REST snapshots through a refresh queue, user-socket events in between). Everything runs on the
// UI event loop; each list replacement is computed and assigned without yielding.
//
// A facade: submission (order/order_submission.h), the refresh queue (order/order_refresh.h), the lists' rows and their
// memories (order/order_lists.h), position commands (order/order_positions.h), user-socket ingestion
// (order/order_socket_ingest.h), unknown outcomes (order/order_outcomes.h), cancels
// (order/order_cancels.h), the trade-line rules (order/trade_line_changes.h) and each exchange's trade-line changes (<exchange>/<exchange>_trade_lines.h,
// behind order/trade_line_exchange.h) are parts of their own; order/README.md says which part owns what.
class OrderService final : public Controller, public UserDataOrderSink
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OrderService)

public:
    // Time windows (milliseconds).
    static constexpr qint64 kLocalCancelWindowMs = 5000;
    static constexpr qint64 kSocketConfirmedPositionWindowMs = 5000;
    static constexpr qint64 kRestAfterSocketWindowMs = 12000;
    static constexpr qint64 kRecentCloseWindowMs = 12000;
    static constexpr qint64 kOptimisticRowWindowMs = 20000;
    static constexpr qint64 kPendingCueWindowMs = 30000;
    static constexpr qint64 kAmendProtectWindowMs = 120000;
    static constexpr qint64 kAppliedCloseQtyWindowMs = 7200000;
    static constexpr int kRefreshConcurrency = 3;

    // Where the service reads stored account records and their credentials.
    struct AccountSource
    {
        // Every stored record in list order ("platform", "name", "status", "message", "isDefault", ...).
        std::function<QList<Json>()> records;
        // The logged-in record, or none.
        std::function<std::optional<Json>()> currentLoggedIn;
        // The record with "apiKey", "apiSecret" and "apiPassphrase" filled in; none when they cannot be loaded.
        std::function<QCoro::Task<std::optional<Json>>(Json record)> withCredentials;
    };

    OrderService();
    ~OrderService() override;

    static OrderService& to();

    void setAccountSource(AccountSource source) { m_accountSource = std::move(source); }
    const AccountSource& accountSource() const { return m_accountSource; }

    // Exchange calls of the position TP/SL commands, set by the exchanges that have them.
    struct PositionTpSlOps
    {
        // A translated refusal when the TP/SL are on the wrong side of the position.
        std::function<std::optional<QString>(const OrderRow& position, std::optional<double> tp,
                                             std::optional<double> sl)>
            checkDirection;
        std::function<QCoro::Task<JsonObject>(Json record, std::optional<QString> category, QString positionSide,
                                              TradePlatformService* exchange, std::optional<double> sl, QString symbol,
                                              std::optional<double> tp)>
            setTradingStop;
        // The exchange a trading-stop refusal without its own text names (empty: the account's platform).
        QString tradingStopPlatform;
        std::function<QCoro::Task<JsonObject>(Json record, std::optional<QString> algoId,
                                              std::optional<QString> clientAlgoId, TradePlatformService* exchange,
                                              std::optional<double> sl, QString symbol, std::optional<double> tp)>
            amendAlgo;
        std::function<QCoro::Task<JsonObject>(Json record, OrderRow row, std::optional<double> sl, QString symbol,
                                              std::optional<double> tp)>
            amendOpenOrder;
    };
    void setPositionTpSlOps(PositionTpSlOps ops) { m_positionTpSlOps = std::move(ops); }

    // Per refresh task key ("<account>|F" / "<account>|S"): the text of the last failed fetch; cleared
    // by a fetch that succeeds. A failed fetch keeps the rows it would have replaced.
    Rx<QHash<QString, QString>>& refreshFailures() { return m_refresh->refreshFailures(); }

    // --- The seven lists (every row carries its account key) ---
    // Read views; the mutable forms are for the parts that write rows and for seeding in tests.
    const OrderRowList& spotOpenOrders() const { return m_spotOpenOrders; }
    const OrderRowList& spotOrderHistory() const { return m_spotOrderHistory; }
    const OrderRowList& spotTradeHistory() const { return m_spotTradeHistory; }
    const OrderRowList& futuresPositions() const { return m_futuresPositions; }
    const OrderRowList& futuresOpenOrders() const { return m_futuresOpenOrders; }
    const OrderRowList& futuresOrderHistory() const { return m_futuresOrderHistory; }
    const OrderRowList& futuresPositionHistory() const { return m_futuresPositionHistory; }

    OrderRowList& mutableSpotOpenOrders() { return m_spotOpenOrders; }
    OrderRowList& mutableSpotOrderHistory() { return m_spotOrderHistory; }
    OrderRowList& mutableSpotTradeHistory() { return m_spotTradeHistory; }
    OrderRowList& mutableFuturesPositions() { return m_futuresPositions; }
    OrderRowList& mutableFuturesOpenOrders() { return m_futuresOpenOrders; }
    OrderRowList& mutableFuturesOrderHistory() { return m_futuresOrderHistory; }
    OrderRowList& mutableFuturesPositionHistory() { return m_futuresPositionHistory; }

    bool isSpotList(const OrderRowList& list) const
    {
        return &list == &m_spotOpenOrders || &list == &m_spotOrderHistory || &list == &m_spotTradeHistory;
    }

    // --- Adapter registry ---
    // Replaces an adapter registered earlier for the same platform and market.
    void registerAdapter(std::shared_ptr<OrderPlatformAdapter> adapter, OrderMarketType marketType);
    // Exactly the adapter of that platform and market; never another market's.
    OrderPlatformAdapter* adapterOf(const QString& platform, OrderMarketType marketType) const;
    static QString normalizePlatformKey(const QString& platform) { return platform.trimmed().toUpper(); }
    QCoro::Task<std::optional<QString>> warmupOrderWs(OrderAccount account, OrderMarketType marketType);
    QCoro::Task<void> preloadOrderContext(OrderAccount account, std::optional<double> leverage,
                                          OrderMarketType marketType, QString symbol);
    std::optional<QString> resolveCurrentLoginAccountKey() const;

    // --- Submission ---
    QCoro::Task<OrderResult> submitOrderByAccountKey(QString accountKey, OrderRequest request);
    QCoro::Task<OrderResult> submitOrder(OrderAccount account, OrderRequest request);
    // Looks a submitted order up at its exchange as the write's own look-up does; never writes.
    QCoro::Task<OrderLookupResult> lookupOrderByAccountKey(QString accountKey, OrderRequest request);
    // First stored record the key names.
    std::optional<Json> findAccount(const QString& accountKey) const;
    static OrderAccount toOrderAccount(const Json& record, const QString& accountKey);

    // --- Runtime events and strategy attribution ---
    OrderRuntimeEventStream* runtimeEventStream() const { return m_runtimeEventController.get(); }
    void emitRuntimeEvent(const QString& accountKey, OrderServiceRuntimeEventKind kind, OrderMarketType marketType,
                          const JsonObject& payload, const QString& platform);
    void emitRuntimeEvent(const QString& accountKey, OrderServiceRuntimeEventKind kind, OrderMarketType marketType,
                          JsonObject&& payload, const QString& platform);
    static JsonObject runtimePayloadFromDynamic(const Json& value);
    void rememberBlueprintOrderAttribution(const OrderRequest& request,
                                           const std::optional<OrderResult>& result = std::nullopt);

    // --- Futures position commands ---
    // side: "BUY" for a long position, "SELL" for a short.
    QCoro::Task<OrderResult> closeFuturesPositionByAccountKey(QString accountKey, bool closeAll,
                                                              std::optional<QString> mode,
                                                              std::optional<QString> positionSide,
                                                              bool quantityInContracts, double quantity, QString side,
                                                              QString symbol,
                                                              std::optional<QString> clientOrderId = std::nullopt,
                                                              JsonObject extra = JsonObject());
    void markRecentFuturesPositionClose(const QString& accountKey, const std::optional<QString>& positionSide,
                                        const std::optional<QString>& side, const QString& symbol);
    void clearRecentFuturesPositionClose(const QString& accountKey, const std::optional<QString>& positionSide,
                                         const QString& side, const QString& symbol);
    QCoro::Task<OrderResult> updateFuturesPositionTpSlByAccountKey(QString accountKey, OrderRow positionRow,
                                                                   QString positionSide,
                                                                   std::optional<double> stopLossPrice,
                                                                   QString symbol,
                                                                   std::optional<double> takeProfitPrice,
                                                                   std::optional<QString> category = std::nullopt);
    void registerPendingFuturesPositionTpSlProtection(const QString& accountKey, const OrderRow& positionRow,
                                                      std::optional<double> stopLossPrice,
                                                      std::optional<double> takeProfitPrice);
    // "SELL" closes "LONG", "BUY" closes "SHORT"; else empty.
    static QString resolveWsFuturesCloseTargetSideFromOrderSide(const QString& orderSide);

    // --- Optimistic futures position after an opening order ---
    // sentAtMs: when the order left; a position the exchange reported since then already holds its fill.
    bool upsertOptimisticFuturesPositionAfterOpeningOrderIfNeeded(const OrderAccount& account,
                                                                  const OrderRequest& request, qint64 sentAtMs = 0);
    void clearRecentFuturesPositionCloseAfterOpeningOrderIfNeeded(const OrderAccount& account,
                                                                  const OrderRequest& request);
    static bool hasPositiveFuturesPositionRows(const OrderRows& rows);
    static bool isSameFuturesPositionRow(const OrderRow& row, const QString& positionSide, const QString& side,
                                         const QString& symbol);
    static QString resolveComparablePositionSide(const QString& positionSide, const QString& side);
    static bool isOpeningFuturesOrder(const OrderRequest& request);
    static bool isTruthyOrderExtraFlag(const Json& value);
    // First number (or numeric text) above 0 and finite; 0 when none.
    static double firstPositiveOrderNumber(const std::vector<Json>& values);

    // --- Refresh queue ---
    // Completes after this request and every request merged with it have run; never fails.
    QCoro::Task<void> refreshOrdersForAccount(OrderAccount account, bool includeHistory, bool isFutures,
                                              OrderRefreshOptions options = OrderRefreshOptions());
    static QString resolveRefreshTaskKey(const OrderAccount& account, bool isFutures);

    // --- REST snapshot of one account ---
    using RowFetch = std::function<QCoro::Task<QList<Json>>()>;
    // A refresh fetch unanswered this long (on the one clock) fails with "refresh-timeout".
    static constexpr qint64 kRefreshFetchDeadlineMs = 60000;
    // An order write with an unknown outcome is looked up for this long, with back-off.
    static constexpr qint64 kOutcomeLookupWindowMs = 60'000;
    static constexpr qint64 kOutcomeLookupFirstDelayMs = 500;
    static constexpr qint64 kOutcomeLookupMaxDelayMs = 8'000;
    // Client order ids of writes whose outcome is still unknown.
    QStringList pendingOutcomeClientIds() const { return m_outcomes->pendingOutcomes().keys(); }
    // Where writes still unknown are kept across a quit (client id, account key and the request,
    // never a credential); empty keeps nothing. Setting it restores what the file holds: those are
    // shown as unknown and looked up with the account's next refresh, before its lists are trusted.
    void setPendingOutcomeStorePath(const QString& path);
    // Writes whose answer is still awaited (sent, not yet answered); a quit now leaves them unknown.
    int ordersAwaitingAnswer() const { return int(m_outcomes->awaitingAnswers().size()); }
    // Refreshes holding a slot of the global limiter now.
    int runningRefreshes() const;
    static QString resolveSpotOpenOrderSnapshotGuardKey(const QString& accountKey);

    // --- User socket ingestion (the exchange services' entry points) ---
    void ingestUserWsEvent(const QString& accountKey, const Json& raw, bool isFutures, const QString& platform);
    void wsReplaceByAccount(OrderRowList& list, const QString& accountKey, OrderRows rows);
    void wsUpsertOrderByAccount(OrderRowList& list, const QString& accountKey, const OrderRow& row);
    // The row handed over goes into the list or the runtime event without a copy.
    void wsUpsertOrderByAccount(OrderRowList& list, const QString& accountKey, OrderRow&& row);
    void wsRemoveOrderByAccount(OrderRowList& list, const QString& accountKey, const OrderRow& row);
    void wsMarkPositionUpdated(const QString& accountKey);
    // Checks the socket order events of every exchange before they touch a row.
    WsOrderEventGuard& wsOrderEvents() { return m_wsOrderEvents; }
    void wsSyncPositionsTpSl(const QString& accountKey, bool preserveExistingWhenMissing = false);
    OrderRows wsDecorateOrders(const OrderRows& rows, const QString& accountKey, const QString& accountLabel,
                               const QString& platform) const;
    QString wsResolveAccountLabel(const QString& accountKey) const;
    bool wsShouldPreserveRecentOptimisticFuturesPositionOnZero(const QString& accountKey, const OrderRow* held);
    bool wsApplyFuturesCloseOrderToPositions(const QString& accountKey, const OrderRow& order,
                                             const QString& platform);

    // --- UserDataOrderSink ---
    void ingestUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText, bool isFutures,
                           const QString& platform) override;
    void refreshOrdersForAccount(const UserOrderAccount& account, const OrderRefreshRequest& request) override;
    QCoro::Task<std::optional<QString>> warmupOrderWs(UserOrderAccount account, bool isFutures) override;
    QList<Json> spotOpenOrderRows() const override;

    // --- Live position valuation ---
    void updatePositionPrice(const QString& symbol, double price);
    std::optional<double> lastKlineClose(const QString& symbol) const;
    void applyPriceToPosition(OrderRow& row, double price) const;
    void applyEquityMarginRatio(OrderRow& row, const QString& accountKey) const;
    double resolveAccountBalance(const QString& accountKey) const;
    static std::optional<double> resolveBalanceAmount(const Json& balance,
                                                      const std::optional<QString>& preferredAsset = std::nullopt);
    static std::optional<double> parseNumeric(const Json& value);
    void ensurePositionKlineSubscribed(const QString& platform, const QString& symbol);

    void optimisticallyUpdateFuturesPositionTpSl(const QString& accountKey, const OrderRow& positionRow,
                                                 std::optional<double> stopLossPrice,
                                                 std::optional<double> takeProfitPrice);
    void optimisticallyUpdateFuturesOpenOrderTpSl(const QString& accountKey, const OrderRow& openOrderRow,
                                                  std::optional<double> stopLossPrice,
                                                  std::optional<double> takeProfitPrice);

    // ===== Trade-line modifications (order/trade_line_changes.cpp; the TP/SL rows and amend memories in
    // order/order_tpsl_rows.cpp) =====
    // A released TP or SL line (or a table edit of one leg): checks, then the exchange's operation.
    QCoro::Task<OrderResult> modifyTpSlPriceByAccountKeyImpl(QString accountKey, bool isFutures, bool isPosition,
                                                             bool isTakeProfit, OrderRow row, double newPrice);
    QCoro::Task<OrderResult> clearTpSlPriceByAccountKeyImpl(QString accountKey, bool isFutures, bool isPosition,
                                                            bool isTakeProfit, OrderRow row);
    // A released limit or trigger line: an amend where the exchange has one, else cancel and re-submit.
    QCoro::Task<OrderResult> modifyLimitOrderPriceByAccountKeyImpl(QString accountKey, bool isFutures, OrderRow row,
                                                                   double newPrice);
    // Optimistic TP/SL of one row in its list; a row that is not listed is never inserted.
    void optimisticallyUpdateSpotOpenOrderTpSl(const QString& accountKey, const OrderRow& openOrderRow,
                                               std::optional<double> stopLossPrice,
                                               std::optional<double> takeProfitPrice);
    void rememberRecentAmendedOpenOrderPrice(const QString& accountKey, const OrderRow& row, double price);
    void clearRecentAmendedOpenOrderPriceCue(const QString& accountKey, const OrderRow& row);

    void noteOrderMemoryIds(const OrderRow& row);

    // --- Trade-line exchanges (one per platform, in the exchange's folder) ---
    // Replaces the one registered earlier for the same platform.
    void registerTradeLineExchange(std::unique_ptr<TradeLineExchange> exchange);
    // The exchange registered for the upper-case platform key; none when no exchange is.
    TradeLineExchange* tradeLineExchange(const QString& platformKey) const;

    // ===== Cancels (order/order_cancels.cpp) =====
    QCoro::Task<OrderResult> cancelFuturesOrderByAccountKey(QString accountKey, OrderRow row);
    QCoro::Task<OrderResult> cancelSpotOrderByAccountKey(QString accountKey, OrderRow row);
    QCoro::Task<OrderResult> cancelSingleFuturesOrderByAccountKey(Json accountRecord, QString accountKey,
                                                                  OrderRow row, bool scheduleSnapshotRefresh = true);

    // --- What the parts share: the clock, account look-ups and the other parts ---
    void startRefreshAfterOrderAction(const OrderAccount& account, bool isFutures, bool allowEmptyPositions);

    QCoro::Task<std::optional<OrderAccount>> resolveOrderAccount(QString accountKey);
    // The stored record with its credentials filled in when they can be loaded.
    QCoro::Task<std::optional<Json>> resolveAccountRecordWithCredentials(QString accountKey);
    qint64 epochNowMs() const;
    OrderOutcomes& outcomes() { return *m_outcomes; }
    OrderCancels& cancels() { return *m_cancels; }
    OrderRefresh& refresh() { return *m_refresh; }
    OrderTpSlRows& tpSlRows() { return *m_tpSlRows; }
    OrderSubmission& submission() { return *m_submission; }
    TradeLineChanges& tradeLineChanges() { return *m_tradeLines; }
    OrderLists& lists() { return *m_lists; }
    const OrderLists& lists() const { return *m_lists; }
    OrderPositions& positions() { return *m_positions; }
    const PositionTpSlOps& positionTpSlOps() const { return m_positionTpSlOps; }

protected:
    void onInit() override;

private:

    OrderRowList m_spotOpenOrders;
    OrderRowList m_spotOrderHistory;
    OrderRowList m_spotTradeHistory;
    OrderRowList m_futuresPositions;
    OrderRowList m_futuresOpenOrders;
    OrderRowList m_futuresOrderHistory;
    OrderRowList m_futuresPositionHistory;

    AccountSource m_accountSource;
    PositionTpSlOps m_positionTpSlOps;
    // The parts: unknown outcomes of writes, cancels, the refresh queue, trade-line rules, submission,
    // optimistic TP/SL rows, the lists' rows, position commands, socket ingestion.
    std::unique_ptr<OrderOutcomes> m_outcomes;
    std::unique_ptr<OrderCancels> m_cancels;
    std::unique_ptr<OrderRefresh> m_refresh;
    std::unique_ptr<TradeLineChanges> m_tradeLines;
    std::unique_ptr<OrderSubmission> m_submission;
    std::unique_ptr<OrderTpSlRows> m_tpSlRows;
    std::unique_ptr<OrderLists> m_lists;
    std::unique_ptr<OrderPositions> m_positions;
    std::unique_ptr<OrderSocketIngest> m_socketIngest;

    // State (see the comments on each group of operations).
    std::unique_ptr<OrderRuntimeEventStream> m_runtimeEventController;
    QHash<QString, QString> m_blueprintMountIdByOrderKey;
    QHash<QString, double> m_lastPriceBySymbol;
    QSet<QString> m_positionKlineSubscriptions;
    WsOrderEventGuard m_wsOrderEvents;
    // Platform key -> market -> adapter.
    QHash<QString, std::map<OrderMarketType, std::shared_ptr<OrderPlatformAdapter>>> m_adapters;
};

} // namespace morvi

Q_DECLARE_METATYPE(morvi::OrderServiceRuntimeEvent)
