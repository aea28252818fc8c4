#pragma once

// Pure rules of the spot order tables: grouping of order lists and TP/SL legs, the tab count, the
// display row, cancel and TP/SL keys, and what the TP/SL editing needs of a row.

#include <optional>

#include <QColor>
#include <QObject>
#include <QHash>
#include <QSet>
#include <QString>

#include "common/services/order/order_types.h"
#include "common/trading/home_tables/home_row_values.h"

namespace morvi::home_tables {

// ---- grouping and count ----
std::string resolveSpotOrderTypeValue(const Row& row);
std::string resolveSpotGroupClientOrderId(const Row& row);
std::string resolveSpotTpSlGroupKey(const std::string& clientOrderId);
std::string resolveSpotUiGroupKey(const Row& row);
std::string buildSpotOpenOrderMergeKey(const Row& row);
bool isSpotTpOrder(const Row& row);
bool isSpotSlOrder(const Row& row);
// Merged rows first, then rows of no group; the input itself when no row has a group.
Rows mergeSpotOpenOrdersForUi(const Rows& rows);
Row buildMergedSpotTpSlOpenOrder(const std::string& groupKey, const std::vector<const Row*>& members);
std::string resolveSpotTpSlGroupKeyForCount(const Row& row);
int countSpotOpenOrdersForDisplay(const Rows& rows);

// ---- display row ----
QString normalizeSpotSide(const Row& row);
double resolveSpotDisplayOrderPrice(const Row& row);
double resolveSpotExplicitTriggerPrice(const Row& row);
std::int64_t resolveSpotOrderTime(const Row& row);
QString resolveSpotTypeLabel(const Row& row);  // translated
Row buildSpotOpenOrderRow(const Row& raw);

// Display texts and colours of a display row.
QString buildSpotQtyText(const Row& row, bool executed);
QString buildSpotOrderValueText(const Row& row);
QString formatSpotOrderTime(const Json* value);
QString resolveSpotStatusText(const Row& row);
QColor resolveSpotStatusColor(const Row& row);
double resolveSpotDisplayOrderQuantity(const Row& row);
QString resolveSpotDisplayOrderQuantityAsset(const Row& row);

// ---- cancel ----
QString buildSpotCancelKey(const Row& row);

// ---- TP/SL editing ----
bool canModifySpotTpSl(const Row& row);
QString resolveSpotTpSlUnsupportedMessage(const Row& row);
QString buildSpotOpenOrderTpSlKey(const Row& row, const std::vector<JsonObject>& storedAccounts);
// Quantity less executed; 0 for a filled order (nothing is left to re-place).
double resolveSpotOpenOrderRemainingQty(const Row& row);
// What is left of the order: 0 when its executed quantity reaches its quantity (nothing to place again).
double resolveSpotOpenOrderUnfilledQty(const Row& row);
OrderTypeKind resolveSpotOpenOrderTypeKindForModify(const Row& row);

// Pending spot TP/SL values and the orders being cancelled.
class SpotOpenOrderBoard final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SpotOpenOrderBoard)

public:
    static constexpr qint64 kConfirmedAfterMs = 4000;
    static constexpr qint64 kGoneAfterMs = 1500;
    static constexpr qint64 kLifetimeMs = 15000;

    explicit SpotOpenOrderBoard(QObject* parent = nullptr);

    void setStoredAccounts(std::vector<JsonObject> accounts) { m_accounts = std::move(accounts); }
    const std::vector<JsonObject>& storedAccounts() const { return m_accounts; }
    QString keyOf(const Row& row) const { return buildSpotOpenOrderTpSlKey(row, m_accounts); }

    void setPendingTpSl(const Row& row, std::optional<double> tp, std::optional<double> sl);
    void clearPendingTpSl(const Row& row, bool clearTp = true, bool clearSl = true);
    // The pending value under the row's key (expired ones are not read), else the fallback.
    double displayTp(const Row& row, double fallback) const;
    double displaySl(const Row& row, double fallback) const;
    std::optional<double> pendingTp(const Row& row) const;
    std::optional<double> pendingSl(const Row& row) const;
    bool hasPending() const { return !m_tp.isEmpty() || !m_sl.isEmpty(); }
    void scheduleReconcile(const Rows& rows);
    void reconcile(const Rows& rows);
    void cleanupExpired();
    void close() { m_closed = true; }

    bool isCanceling(const Row& row) const { return m_canceling.contains(buildSpotCancelKey(row)); }
    void setCanceling(const Row& row, bool on);

signals:
    void pendingChanged();
    void cancelingChanged();

private:
    struct Pending
    {
        double value = 0;
        qint64 stampedAt = 0;
    };
    std::optional<double> readPending(const QHash<QString, Pending>& map, const Row& row) const;

    std::vector<JsonObject> m_accounts;
    QHash<QString, Pending> m_tp;
    QHash<QString, Pending> m_sl;
    QSet<QString> m_canceling;
    bool m_reconcileScheduled = false;
    bool m_closed = false;
};

} // namespace morvi::home_tables
