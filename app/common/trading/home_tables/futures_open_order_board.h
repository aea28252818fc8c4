#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include "common/trading/home_tables/futures_open_order_rules.h"
#include "common/trading/home_tables/home_row_values.h"

namespace morvi::home_tables {

// One assembled display list with the sub-tab of every row, shared by the table and the tab counts.
struct FuturesOpenOrderAssembly
{
    Rows rows;              // display order
    std::vector<int> tabs;  // sub-tab of rows[i]
    Rows rowsOfTab(int tab) const;  // the TP/SL sub-tab splits OKX rows into their legs
    int countOfTab(int tab) const;
    int total() const { return int(rows.size()); }
};

// Splits OKX rows that carry a TP or SL into one row per leg (TP first).
Rows splitOkxTpSlRowsForDisplay(const Rows& rows);
QString resolveOkxTpSlLegTypeLabel(const Row& row, bool takeProfit);

// State of the futures open-order tables of one controller: the remembered display order, the pending
// edits, the orders being cancelled, and the assembly of the account's rows into the display list.
class FuturesOpenOrderBoard final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FuturesOpenOrderBoard)

public:
    static constexpr qint64 kPendingLifetimeMs = 20000;

    explicit FuturesOpenOrderBoard(QObject* parent = nullptr);
    ~FuturesOpenOrderBoard() override;

    // The list filters (login account, keyword) in force for the next assemblies.
    void setListFilter(HomeListFilter filter);
    const HomeListFilter& listFilter() const { return m_filter; }

    // Filters, pending overlay, HTX attachment, time sort, Binance grouping and the stable display order.
    // The same rows (the same row objects), flag, filter and pending state give the last result again
    // without a second run, so the tab count reuses the table's run.
    std::shared_ptr<const FuturesOpenOrderAssembly> assemble(const Rows& rows, bool useListFilters = true);
    int runCount() const { return m_runs; }

    // ---- display order ----
    struct DisplayPlace
    {
        int position = 0;
        quint64 run = 0;
    };
    const std::unordered_map<std::string, DisplayPlace>& displayOrder() const { return m_displayOrder; }

    // ---- canceling set ----
    bool isCanceling(const Row& row) const;
    void setCanceling(const Row& row, bool on);
    void clearCancelingAliases(const Row& row);
    const QSet<QString>& cancelingKeys() const { return m_canceling; }

    // ---- pending edits ----
    struct PendingEdit
    {
        double price = 0;
        double qty = 0;
        double takeProfitPrice = 0;
        double stopLossPrice = 0;
        bool tpChanged = false;
        bool slChanged = false;
        bool allowSameIdentityApply = false;
    };
    void setPendingModify(const Row& row, const PendingEdit& edit);
    void updatePendingModifyIdentity(const Row& row, const Row& nextRow);
    void clearPendingModify(const Row& row);
    void clearPendingByRemovedEvent(const Row& removed);
    bool hasPending() const { return !m_pending.empty(); }
    std::optional<Row> pendingEntry(const QString& logicalKey) const;
    QStringList pendingKeys() const;
    Rows applyPendingRows(const Rows& rows, bool useListFilters) const;
    // Schedules one reconcile after the next frame with copies of these rows (none while one waits).
    void scheduleReconcile(const Rows& rows);
    void reconcile(const Rows& rows);
    void cleanupExpired();
    // After close no scheduled reconcile touches the entries.
    void close() { m_closed = true; }
    bool isClosed() const { return m_closed; }

    static bool isSamePendingSlot(const Row& live, const Row& entry);
    static bool isModifiedOrderApplied(const Row& live, const Row& entry);
    // A live row under new ids at the entry's price and quantity: the order placed again for it.
    static bool isReplacementOf(const Row& live, const Row& entry);
    static bool isLiveOrderStillOriginal(const Row& live, const Row& entry);
    static Json resolvePendingTpSlOrderPrice(const Json* currentExecutionPrice, double newTrigger);

signals:
    void cancelingChanged();
    void pendingChanged();
    // The tables should rebuild ("data_list").
    void rebuildRequested();

private:
    struct PendingSlot
    {
        QString key;
        RowRef entry;
        qint64 stampedAt = 0;
    };
    // What the assembly reads of one row object, read once while the object is in use.
    struct Facts;
    Facts& factsOf(const RowRef& row) const;
    void pruneFacts(const Rows& kept) const;
    int findPending(const QString& key) const;
    void removePendingAt(int index);
    bool isExpired(const PendingSlot& slot, qint64 now) const;
    void migrateDisplayAnchor(const Row& live, const Row& entry);
    // A row in the assembly: its facts (which hold the row), so stages move plain pointers.
    struct Item
    {
        Facts* facts;
        const RowRef& row() const;
    };
    using Items = std::vector<Item>;
    Items itemsOf(const Rows& rows) const;
    std::shared_ptr<const FuturesOpenOrderAssembly> replaceChangedRows(const Rows& rows,
                                                                       const OpenOrderKeywords& keywords,
                                                                       const QString& language);
    // Rows added or removed (a few, none grouped with another row, none touching a pending edit or an HTX
    // attachment) change the last list in place, as a whole run would.
    std::shared_ptr<const FuturesOpenOrderAssembly> insertOrRemoveRows(const Rows& rows,
                                                                       const OpenOrderKeywords& keywords,
                                                                       const QString& language);
    Items applyPendingItems(const Items& rows, bool useListFilters) const;
    // The TP/SL prices of HTX orders written into the orders they protect; `attached` takes the TP/SL rows
    // that found their order.
    Items attachHtxTpSl(const Items& rows, std::vector<const Facts*>* attached = nullptr) const;
    // `placeOf` (when given) receives, per item, the row whose time decides its place (a group's first member).
    Items groupBinance(const Items& rows, std::vector<Facts*>* placeOf = nullptr) const;
    RowRef buildGroupDisplay(const std::string& key, const std::vector<const Row*>& members) const;
    Items stabilize(const Items& rows);

    HomeListFilter m_filter;
    std::unordered_map<std::string, DisplayPlace> m_displayOrder;
    mutable std::unordered_map<const JsonObject*, std::unique_ptr<Facts>> m_facts;
    mutable quint64 m_factsRun = 0;
    struct GroupCache
    {
        std::vector<const JsonObject*> members;
        RowRef display;
        quint64 run = 0;
    };
    mutable std::unordered_map<std::string, GroupCache> m_groupCache;
    // The last list's items in time order (before the remembered places), with the row deciding each place.
    struct TimeSlot
    {
        Facts* place;
        Facts* item;
    };
    std::vector<TimeSlot> m_timeOrder;
    bool m_allRemembered = false;  // every item of the last list has a remembered place
    std::vector<DisplayPlace*> m_placeOfRow;  // the remembered place of each item of the last list
    mutable quint64 m_groupRun = 0;
    QSet<QString> m_canceling;
    std::vector<PendingSlot> m_pending;
    quint64 m_pendingRevision = 0;
    quint64 m_filterRevision = 0;
    bool m_reconcileScheduled = false;
    Rows m_reconciledRows;
    quint64 m_reconciledRevision = ~quint64(0);
    bool m_closed = false;
    int m_runs = 0;

    struct CacheKey
    {
        Rows rows;  // held, so no row object of the last input is freed and its address reused
        bool useListFilters = true;
        quint64 pendingRevision = 0;
        quint64 filterRevision = 0;
        QString language;
    };
    std::optional<CacheKey> m_cacheKey;
    qint64 m_cacheValidUntilMs = 0;
    std::shared_ptr<const FuturesOpenOrderAssembly> m_cache;
};

} // namespace morvi::home_tables
