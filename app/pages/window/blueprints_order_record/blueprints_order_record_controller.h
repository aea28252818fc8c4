#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include <QCoro/QCoroTask>

#include "blueprint_app/models/blueprint_trade_mount.h"
#include "common/services/database/database_models.h"
#include "global/clock.h"
#include "global/controller.h"
#include "global/json.h"
#include "global/rx.h"

namespace morvi {

// One trade of a mount: an opening order and, once closed, the part of it a closing order took.
struct BluePrintsOrderTradeRecord
{
    QString symbol;
    QString direction;   // "BUY" long, "SELL" short, else another upper-case text
    QString runtimeMode; // "live" or "paper": the two never close each other
    qint64 openTimeMs = 0;
    qint64 closeTimeMs = 0;
    double openAmount = 0;
    double openPrice = 0;
    double closePrice = 0;
    double quantity = 0;
    // The price difference times the quantity; fees are not counted.
    double profit = 0;
    double profitRate = 0;
    QString status;
    bool listed = true;

    bool isClosed() const { return openTimeMs > 0 && openPrice > 0 && closeTimeMs > 0 && closePrice > 0; }
    // The part `closedQuantity` closed at `closePrice` with `profit`.
    BluePrintsOrderTradeRecord copyWithClose(qint64 closeTimeMs, const QString& status, double closePrice,
                                             double closedQuantity, double profit) const;
    // What stays open of the record: `quantity` of it, not listed.
    BluePrintsOrderTradeRecord copyWithOpenRemainder(double quantity) const;
    bool operator==(const BluePrintsOrderTradeRecord&) const = default;
};

struct BluePrintsOrderSummary
{
    double totalProfit = 0;
    double winRate = 0;
    int totalTrades = 0;
    int closedTrades = 0;
    int winningTrades = 0;
};

// What the pairing read of the rows of one reload, kept for the next reload of the same rows.
class BluePrintsOrderRowCache
{
public:
    BluePrintsOrderRowCache();
    ~BluePrintsOrderRowCache();
    // Reads rows the next pairing with this cache is to be given, ahead of it (as they come from the database).
    void readAhead(const std::vector<BlueprintLiveOrderRow>& rows);
    struct Data;
    std::unique_ptr<Data> d;
};

// The order-record window of one trade mount: its stored live orders, reloaded every 3 s and paired into trades.
class BluePrintsOrderRecordController final : public Controller
{
    Q_OBJECT
public:
    static constexpr qint64 kReloadMs = 3000;
    static constexpr int kRowLimit = 1000;

    explicit BluePrintsOrderRecordController(QString mountId);
    ~BluePrintsOrderRecordController() override;

    const QString& mountId() const { return m_mountId; }
    Rx<bool> loading{false};
    Rx<QString> errorText;
    const std::optional<BlueprintTradeMount>& mount() const { return m_mount; }
    // Newest first.
    RxList<BluePrintsOrderTradeRecord> records;

    // Never fails: a failure ends in errorText with no records. A call while one runs is dropped.
    QCoro::Task<void> reload(bool showLoading = true);

    // The records of one runtime mode ("live", "paper"); every record when the mode is empty.
    BluePrintsOrderSummary summary(const QString& runtimeMode = {}) const;
    QString displayTitle() const;

    // The rows of the table (newest update first) as the listed trades, newest first.
    // With a cache, rows the last call read again are not read twice.
    static std::vector<BluePrintsOrderTradeRecord> buildTradeRecords(const std::vector<BlueprintLiveOrderRow>& rows,
                                                                     BluePrintsOrderRowCache* cache = nullptr);
    // The same for rows as the table's JSON read gives them.
    static std::vector<BluePrintsOrderTradeRecord> buildTradeRecords(const std::vector<Json>& rows);
    static std::vector<BlueprintLiveOrderRow> orderRowsFromJson(const std::vector<Json>& rows);
    static BluePrintsOrderSummary summarize(const std::vector<BluePrintsOrderTradeRecord>& records,
                                            const QString& runtimeMode = {});
    // Duplicate rows of one exchange order merged into one.
    static std::vector<BlueprintLiveOrderRow> dedupeOrderRows(const std::vector<BlueprintLiveOrderRow>& rows);

protected:
    void onReady() override;
    void onClose() override;

private:
    std::optional<BlueprintTradeMount> resolveMount() const;

    QString m_mountId;
    std::optional<BlueprintTradeMount> m_mount;
    ScopedTimer m_reloadTimer;
    bool m_reloading = false;
    BluePrintsOrderRowCache m_rowCache;
};

} // namespace morvi
