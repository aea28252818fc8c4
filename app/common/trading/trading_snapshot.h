#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QList>
#include <QString>
#include <QStringList>

#include "common/services/order/order_types.h"
#include "common/trading/trade_line_types.h"
#include "global/json.h"

namespace morvi {

// Read-only view over a private copy of one order-service row.
class UnifiedTradeRecord
{
public:
    const JsonObject& raw() const { return *m_raw; }
    // The shared read-only copy itself: it stays the same object until its row changes.
    const std::shared_ptr<const JsonObject>& shared() const { return m_raw; }
    QString accountKey() const;
    QString symbol() const;
    QString platform() const;
    QString groupKey() const;
    QString positionSide() const;
    QString debugDescribeIdentity() const;

protected:
    explicit UnifiedTradeRecord(const JsonObject& row)
        : m_raw(std::make_shared<const JsonObject>(row))
    {
    }
    // Views may share one read-only copy of a row.
    explicit UnifiedTradeRecord(std::shared_ptr<const JsonObject> row)
        : m_raw(std::move(row))
    {
    }
    QString readString(std::initializer_list<std::string_view> keys) const;

private:
    std::shared_ptr<const JsonObject> m_raw;
};

class UnifiedOrder final : public UnifiedTradeRecord
{
public:
    static UnifiedOrder fromRaw(OrderMarketType marketType, const JsonObject& row) { return {marketType, row}; }
    static UnifiedOrder fromShared(OrderMarketType marketType, std::shared_ptr<const JsonObject> row)
    {
        return UnifiedOrder(marketType, std::move(row));
    }
    OrderMarketType marketType() const { return m_marketType; }
    QString orderId() const;
    QString clientOrderId() const;
    QString debugDescribeIdentity() const;

private:
    UnifiedOrder(OrderMarketType marketType, const JsonObject& row)
        : UnifiedTradeRecord(row)
        , m_marketType(marketType)
    {
    }
    UnifiedOrder(OrderMarketType marketType, std::shared_ptr<const JsonObject> row)
        : UnifiedTradeRecord(std::move(row))
        , m_marketType(marketType)
    {
    }
    OrderMarketType m_marketType;
};

class UnifiedPosition final : public UnifiedTradeRecord
{
public:
    static UnifiedPosition fromRaw(const JsonObject& row) { return UnifiedPosition(row); }
    static UnifiedPosition fromShared(std::shared_ptr<const JsonObject> row) { return UnifiedPosition(std::move(row)); }
    QString debugDescribeIdentity() const;

private:
    explicit UnifiedPosition(const JsonObject& row)
        : UnifiedTradeRecord(row)
    {
    }
    explicit UnifiedPosition(std::shared_ptr<const JsonObject> row)
        : UnifiedTradeRecord(std::move(row))
    {
    }
};

// One account's (or every account's) open orders and positions, copied when built.
struct TradingSnapshot
{
    std::vector<UnifiedOrder> spotOpenOrders;
    std::vector<UnifiedOrder> futuresOpenOrders;
    std::vector<UnifiedPosition> futuresPositions;

    static TradingSnapshot empty() { return {}; }
};

struct TradingSnapshotComparison
{
    std::optional<QString> scope;
    TradingSnapshot snapshot;
    int spotRaw = 0;
    int futuresOrderRaw = 0;
    int futuresPositionRaw = 0;
    int invalidSpot = 0;
    int invalidFuturesOrder = 0;
    int invalidFuturesPosition = 0;
    QStringList issues;

    bool hasCountMismatch() const;
    bool isClean() const;
    QString toDebugString() const;
};

class TradingSnapshotGateway
{
public:
    virtual ~TradingSnapshotGateway() = default;
    virtual std::vector<UnifiedOrder> spotOpenOrders() const = 0;
    virtual std::vector<UnifiedOrder> futuresOpenOrders() const = 0;
    virtual std::vector<UnifiedPosition> futuresPositions() const = 0;
    virtual TradingSnapshot buildSnapshot(const QString& accountKey) const = 0;
    // The account's rows of one symbol only (normalised, as matchesSymbol compares): what one chart reads.
    virtual TradingSnapshot buildSymbolSnapshot(const QString& accountKey, const QString& symbol) const
    {
        Q_UNUSED(symbol);
        return buildSnapshot(accountKey);
    }
    // Changes whenever a row of that account and symbol may have changed; none when not tracked (then
    // nothing built from the rows may be kept).
    virtual std::optional<quint64> symbolSliceVersion(const QString& accountKey, const QString& symbol) const
    {
        Q_UNUSED(accountKey);
        Q_UNUSED(symbol);
        return std::nullopt;
    }
    virtual TradingSnapshot buildCurrentAccountSnapshot() const = 0;
    virtual std::optional<QString> resolveCurrentAccountKey() const = 0;
    virtual TradingSnapshotComparison compareSnapshot(const std::optional<QString>& accountKey) const = 0;
    TradingSnapshotComparison compareCurrentAccountSnapshot() const { return compareSnapshot(resolveCurrentAccountKey()); }

    // The current account, else the only account holding rows for the chart; none for several.
    std::optional<QString> resolveTradeLineAccountKey(const TradeLineQuery& query) const;
    QStringList collectTradeLineAccountKeys(const TradeLineQuery& query) const;
};

// Reads OrderService from the registry on every call.
class OrderServiceTradingSnapshotGateway final : public TradingSnapshotGateway
{
public:
    static OrderServiceTradingSnapshotGateway& instance();
    std::vector<UnifiedOrder> spotOpenOrders() const override;
    std::vector<UnifiedOrder> futuresOpenOrders() const override;
    std::vector<UnifiedPosition> futuresPositions() const override;
    TradingSnapshot buildSnapshot(const QString& accountKey) const override;
    TradingSnapshot buildSymbolSnapshot(const QString& accountKey, const QString& symbol) const override;
    std::optional<quint64> symbolSliceVersion(const QString& accountKey, const QString& symbol) const override;
    TradingSnapshot buildCurrentAccountSnapshot() const override;
    // The same rows by a full scan (the reference the indexed path is held to).
    TradingSnapshot buildSymbolSnapshotByScan(const QString& accountKey, const QString& symbol) const;
    std::optional<QString> resolveCurrentAccountKey() const override;
    TradingSnapshotComparison compareSnapshot(const std::optional<QString>& accountKey) const override;
};

class TradeLineOrderGateway
{
public:
    virtual ~TradeLineOrderGateway() = default;
    virtual bool shouldSuppressPendingOverride(const qix::QixTradeLine& line, const QString& mode,
                                               const QString& symbol, const QString& marketType) = 0;
};

class OrderServiceTradeLineOrderGateway final : public TradeLineOrderGateway
{
public:
    static OrderServiceTradeLineOrderGateway& instance();
    bool shouldSuppressPendingOverride(const qix::QixTradeLine& line, const QString& mode, const QString& symbol,
                                       const QString& marketType) override;
};

} // namespace morvi
