#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "common/services/log_service.h"
#include "common/services/order/order_types.h"
#include "common/trading/home_tables/account_rows_source.h"
#include "common/trading/home_tables/futures_open_order_board.h"
#include "common/trading/home_tables/spot_open_order_rules.h"
#include "global/clock.h"
#include "global/controller.h"
#include "global/json.h"
#include "global/rx.h"

namespace morvi {

class TradingSnapshotGateway;
struct TradingSnapshot;

// Where the tables read the stored accounts; by default the order service's account source.
struct HomeDataListAccountSource
{
    std::function<std::optional<Json>()> currentLoggedIn;
    std::function<QList<Json>()> accounts;
    // The record with its credentials filled in; none when they cannot be loaded.
    std::function<QCoro::Task<std::optional<Json>>(Json record)> withCredentials;
    // One futures refresh of the account (histories and futures lists); by default the order service's.
    std::function<QCoro::Task<void>(OrderAccount account)> refreshFutures;
};

// What the runtime log view tells the controller about its scroll position (newest entry at the top).
struct HomeDataListLogScroll
{
    // Distance from the top; none while no view is attached.
    std::function<std::optional<double>()> offset;
    std::function<void()> jumpToLatest;
};

// The state behind the home block of tables: tabs, keyword, login-account scoping, counts, the
// periodic futures refresh, the runtime log, the closing record and pending position TP/SL values.
class HomeDataListController final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HomeDataListController)

public:
    static constexpr qint64 kFuturesRefreshPeriodMs = 10000;
    static constexpr qint64 kPendingTpSlConfirmedMinAgeMs = 4000;
    static constexpr qint64 kPendingTpSlGoneAgeMs = 1500;
    static constexpr qint64 kPendingTpSlExpiryMs = 15000;
    static constexpr double kNearLatestPx = 24;

    explicit HomeDataListController(QObject* parent = nullptr);
    ~HomeDataListController() override;

    void setAccountSource(HomeDataListAccountSource source) { m_accounts = std::move(source); }
    void setSnapshotGateway(const TradingSnapshotGateway* gateway) { m_gateway = gateway; }
    void setLogScroll(HomeDataListLogScroll scroll) { m_logScroll = std::move(scroll); }

    // --- Tabs ---
    const QStringList futuresTabs{QStringLiteral("current_position_tab"), QStringLiteral("current_entrust_tab"),
                                  QStringLiteral("history_entrust_tab"), QStringLiteral("history_position_tab"),
                                  QStringLiteral("log_tab")};
    const QStringList spotTabs{QStringLiteral("current_entrust_tab"), QStringLiteral("history_entrust_tab"),
                               QStringLiteral("history_trade_tab"), QStringLiteral("asset_tab"),
                               QStringLiteral("log_tab")};
    const QStringList futuresOrderTypeTabs{QStringLiteral("market_limit_tab"), QStringLiteral("take_profit_stop_loss"),
                                           QStringLiteral("conditional_entrust_tab")};

    Rx<int> currentMainTab{0};
    Rx<QString> searchKeyword;
    Rx<int> futuresOrderHistoryTypeTab{0};
    Rx<int> futuresOpenOrderTypeTab{0};
    Rx<bool> futuresRefreshLoading{false};
    Rx<double> activeTabLeft{0};
    Rx<double> activeTabWidth{0};
    RxList<RuntimeLogEntry> runtimeLogEntries;  // newest first
    Rx<QSet<QString>> futuresClosingKeys;
    Rx<QSet<QString>> futuresPartialClosingKeys;
    Rx<QHash<QString, double>> pendingFuturesTp;
    Rx<QHash<QString, double>> pendingFuturesSl;

    bool futuresRefreshInFlight() const { return m_refreshInFlight; }
    bool futuresRefreshQueued() const { return m_refreshQueued; }
    int futuresRefreshPasses() const { return m_refreshPasses; }
    bool runtimeLogHasUnseenUpdates() const { return m_logUnseen; }
    bool runtimeLogLoaded() const { return m_logLoaded; }
    bool runtimeLogScrollScheduled() const { return m_logScrollScheduled; }

    QString marketMode() const;
    bool isFuturesMode() const { return marketMode() == QLatin1String("Futures"); }
    const QStringList& currentTabs() const { return isFuturesMode() ? futuresTabs : spotTabs; }
    bool isRuntimeLogTabActive() const { return currentMainTab.value() + 1 == currentTabs().size(); }
    void switchMainTab(int index);
    void resetListFiltersForTab() { searchKeyword.set(QString()); }
    void resetForMarketMode(const QString& mode);
    // Stores a measured active tab when it moved by 0.5 or more.
    void storeActiveTabRect(double left, double width);
    QStringList buildTabsWithCount();

    // Counting of the spot open-order tab by the spot table's rules (rows, list filters applied).
    std::function<int(const std::vector<JsonObject>& rows, bool applyListFilters)> spotOpenOrderCounter;
    // Pending spot open-order TP/SL edits of the spot table, reached from the chart through the bridge.
    std::function<void(const JsonObject& row, std::optional<double> tp, std::optional<double> sl)> setPendingSpotOpenOrderTpSl;
    std::function<void(const JsonObject& row, bool clearTp, bool clearSl)> clearPendingSpotOpenOrderTpSl;

    // The open-order tables' state: display order, pending edits, canceling sets.
    home_tables::FuturesOpenOrderBoard futuresOpenOrderBoard;
    home_tables::SpotOpenOrderBoard spotOpenOrderBoard;
    // The list filters of the moment (login account, keyword, stored accounts).
    home_tables::HomeListFilter listFilter() const;
    std::optional<JsonObject> currentLoginAccount() const;

    // --- Rows of the login account ---
    std::vector<JsonObject> applyFilters(const std::vector<JsonObject>& rows) const;
    int countWithFilters(const std::vector<JsonObject>& rows) const { return int(applyFilters(rows).size()); }
    std::optional<QString> resolveCurrentLoginAccountKey() const;
    std::vector<JsonObject> filterRowsByCurrentLoginAccount(const std::vector<JsonObject>& rows) const;
    QString resolveRowAccountKey(const JsonObject& row) const;
    static QString resolveAccountDisplayName(const Json& account);
    // Base and quote of a symbol: the catalogue's, else the market list's known quote assets.
    static std::pair<QString, QString> resolveSymbolPrefixSuffix(const QString& symbol);
    TradingSnapshot buildCurrentTradingSnapshot() const;
    std::vector<JsonObject> buildCurrentFuturesPositionRows() const;
    std::vector<JsonObject> buildCurrentFuturesOpenOrderRows() const;
    // The same as shared row objects that keep their identity until the order service changes them, so
    // the table and the tab count share one assembly run and one socket event costs one copy.
    home_tables::Rows currentFuturesOpenOrderRowRefs();
    std::vector<JsonObject> buildCurrentSpotOpenOrderRows() const;
    std::vector<JsonObject> buildCurrentFuturesPositionHistoryRows() const;
    std::vector<JsonObject> buildCurrentFuturesOrderHistoryRows() const;
    std::vector<JsonObject> buildCurrentSpotOrderHistoryRows() const;
    std::vector<JsonObject> buildCurrentSpotTradeRows() const;

    static double asNum(const Json& value);
    static double asNum(const JsonObject& row, std::string_view key);
    // The trimmed text as a number in the tables' own form (home_tables::parseInputDouble); 0 when it is not one.
    static double parseInputDouble(const QString& text);
    // The same, telling an unreadable text (none) from a readable one.
    static std::optional<double> parseInputNumber(const QString& text);

    // --- Futures refresh ---
    void scheduleRefreshFuturesForCurrentAccount(bool showLoading);
    QCoro::Task<void> refreshFuturesForCurrentAccount(bool showLoading);

    // --- Positions ---
    std::vector<JsonObject> applyFuturesPositionFilters(const std::vector<JsonObject>& rows) const;
    static qint64 resolvePositionOrderTime(const JsonObject& row);
    JsonObject buildPositionDisplayRow(const JsonObject& row) const;
    // The display row of the position with this close key as it is now; none when it is gone.
    std::optional<JsonObject> findCurrentPositionByCloseKey(const QString& closeKey) const;
    static QString buildFuturesCloseKey(const JsonObject& row);
    void setFuturesPositionClosing(const JsonObject& row, bool closing, bool partial = false);
    bool isFuturesPositionClosing(const JsonObject& row) const;
    bool isFuturesPositionAllClosing(const JsonObject& row) const;
    bool isFuturesPositionPartialClosing(const JsonObject& row) const;

    // --- Pending position TP/SL ---
    void setPendingFuturesTpSl(const JsonObject& row, std::optional<double> tp, std::optional<double> sl);
    void clearPendingFuturesTpSl(const JsonObject& row, bool clearTp = true, bool clearSl = true);
    double resolveDisplayTpForFuturesPosition(const JsonObject& row, double fallback) const;
    double resolveDisplaySlForFuturesPosition(const JsonObject& row, double fallback) const;
    void scheduleReconcilePendingFuturesTpSl(const std::vector<JsonObject>& rows);
    void reconcilePendingFuturesTpSl(const std::vector<JsonObject>& rows);
    bool futuresTpSlReconcileScheduled() const { return m_reconcileScheduled; }

    // --- Runtime log ---
    void refreshRuntimeLogVisibleEntries();
    void scheduleRuntimeLogScrollToLatest();
    bool isRuntimeLogNearLatest() const;
    void handleRuntimeLogScroll();

    void handleOrderServiceRuntimeEvent(const OrderServiceRuntimeEvent& event);

signals:
    // A futures open order left the order service's list (its payload row).
    void futuresOpenOrderRemoved(const morvi::JsonObject& row);

protected:
    void onReady() override;
    void onClose() override;

private:
    QCoro::Task<void> runSingleFuturesSnapshotRefresh();
    void startFuturesSnapshotTimer();
    void handleRuntimeLogSourceChanged();
    void cleanupExpiredPendingTpSl();
    bool isPendingFresh(const QHash<QString, qint64>& stamps, const QString& key) const;
    const TradingSnapshotGateway& gateway() const;
    qint64 now() const { return Clock::instance().epochMs(); }

    HomeDataListAccountSource m_accounts;
    const TradingSnapshotGateway* m_gateway = nullptr;
    HomeDataListLogScroll m_logScroll;
    bool m_refreshInFlight = false;
    bool m_refreshQueued = false;
    int m_refreshPasses = 0;
    ScopedTimer m_timer;
    bool m_logUnseen = false;
    bool m_logLoaded = false;
    bool m_logScrollScheduled = false;
    bool m_reconcileScheduled = false;
    QHash<QString, qint64> m_pendingTpAt;
    QHash<QString, qint64> m_pendingSlAt;
    QList<QMetaObject::Connection> m_connections;
    std::unique_ptr<home_tables::AccountRowsSource> m_futuresOrderRows;
};

} // namespace morvi
