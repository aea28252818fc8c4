#include "common/services/order_service.h"

#include <algorithm>
#include <cmath>

namespace morvi {

namespace {

QString text(const OrderRow& row, std::string_view key)
{
    const Json* v = row.if_contains(key);
    return v ? JsonRead::asStr(*v) : QString();
}

} // namespace

// --- Row lists ---

void OrderService::replaceByAccount(OrderRowList& list, const QString& accountKey, OrderRows rows)
{
    const QString key = accountKey.trimmed();
    if (key.isEmpty())
        return;
    std::vector<OrderRow> next;
    next.reserve(list.size() + rows.size());
    for (const OrderRow& r : list)
        if (text(r, "accountKey") != key)
            next.push_back(r);
    for (OrderRow& r : rows)
        next.push_back(std::move(r));
    list.assignAll(std::move(next));
}

OrderRows OrderService::decorateOrders(const OrderRows& rows, const QString& accountKey, const QString& accountLabel,
                                       const QString& platform) const
{
    OrderRows out;
    out.reserve(rows.size());
    for (const OrderRow& r : rows) {
        OrderRow c = r;
        c["platform"] = toStd(platform);
        c["accountKey"] = toStd(accountKey);
        c["account"] = toStd(accountLabel);
        c["accountName"] = toStd(accountLabel);
        out.push_back(std::move(c));
    }
    return out;
}

QString OrderService::resolveAccountLabel(const QString& accountKey) const
{
    return accountKey;
}

OrderRows OrderService::currentAccountOrders(const OrderRowList& list, const QString& accountKey) const
{
    OrderRows out;
    const QString key = accountKey.trimmed();
    for (const OrderRow& r : list)
        if (text(r, "accountKey") == key)
            out.push_back(r);
    return out;
}

bool OrderService::hasAccountItems(const OrderRowList& list, const QString& accountKey) const
{
    const QString key = accountKey.trimmed();
    return std::any_of(list.begin(), list.end(), [&](const OrderRow& r) { return text(r, "accountKey") == key; });
}

OrderRows OrderService::sortByTimeDesc(OrderRows rows)
{
    std::stable_sort(rows.begin(), rows.end(),
                     [](const OrderRow& a, const OrderRow& b) { return resolveTimeValue(a) > resolveTimeValue(b); });
    return rows;
}

OrderRows OrderService::filterHistoryOrders(const OrderRows& rows)
{
    OrderRows out;
    for (const OrderRow& r : rows)
        if (text(r, "status").trimmed().toUpper() != QLatin1String("NEW"))
            out.push_back(r);
    return out;
}

qint64 OrderService::resolveTimeValue(const OrderRow& row)
{
    for (std::string_view key : {"updateTime", "time"}) {
        if (const Json* v = row.if_contains(key))
            return parseTimeToInt(*v);
    }
    return 0;
}

qint64 OrderService::parseTimeToInt(const Json& value)
{
    return JsonRead::asInt(value, 0);
}

// --- Transient-empty guards ---

OrderRows OrderService::preserveSpotRowsDuringTransientEmpty(const QString&, OrderRows rows, const OrderRowList&)
{
    return rows;
}

bool OrderService::shouldPreserveBinanceSpotOptimisticOrderListRow(const OrderRow&, qint64) const
{
    return false;
}

bool OrderService::shouldPreserveBinanceSpotTriggerResubmitRow(const OrderRow&, qint64) const
{
    return false;
}

OrderRows OrderService::filterRecentClosedFuturesPositions(const QString&, OrderRows rows, const OrderRowList&)
{
    return rows;
}

OrderRows OrderService::preserveRecentOptimisticFuturesPositions(const QString&, OrderRows rows, const OrderRowList&)
{
    return rows;
}

OrderRows OrderService::preserveRecentFuturesPositionsDuringTransientEmpty(const QString&, OrderRows rows,
                                                                           const OrderRowList&)
{
    return rows;
}

bool OrderService::shouldSkipTransientEmptyFuturesPositionWrite(const QString&, const QString&, const OrderRows&,
                                                                qint64)
{
    return false;
}

bool OrderService::shouldSuppressRecentClosedFuturesPosition(const QString&, const OrderRow&)
{
    return false;
}

QString OrderService::resolveRecentFuturesPositionCloseKey(const QString&, const QString&, const QString&,
                                                           const QString&)
{
    return {};
}

QString OrderService::resolveRecentFuturesPositionSideKey(const QString&, const QString&)
{
    return {};
}

void OrderService::cleanupExpiredRecentFuturesPositionCloseMarks() {}

OrderRow OrderService::mergeFuturesPositionRowsPreferReal(const OrderRow& a, const OrderRow&)
{
    return a;
}

QString OrderService::resolveFuturesPositionSlotSideKey(const OrderRow&)
{
    return {};
}

bool OrderService::isSameFuturesPositionSlot(const OrderRow&, const OrderRow&)
{
    return false;
}

bool OrderService::isBybitOneWayPosition(const OrderRow&)
{
    return false;
}

// --- Open-order preservation ---

OrderRows OrderService::preserveRecentFuturesOpenOrderSystemRows(const QString&, OrderRows rows, const OrderRowList&)
{
    return rows;
}

bool OrderService::isRecentFuturesOpenOrderSystemRow(const OrderRow&, qint64) const
{
    return false;
}

bool OrderService::isSameFuturesOpenOrderSystemSlot(const OrderRow&, const OrderRow&) const
{
    return false;
}

OrderRows OrderService::preserveHtxFuturesOpenOrderTpSlDuringReplace(const QString&, OrderRows rows,
                                                                     const OrderRowList&)
{
    return rows;
}

OrderRows OrderService::preserveBitgetFuturesOpenOrderTpSlDuringReplace(const QString&, OrderRows rows,
                                                                        const OrderRowList&)
{
    return rows;
}

OrderRows OrderService::stripUnconfirmedBinancePendingTpSl(OrderRows rows, const QString&) const
{
    return rows;
}

OrderRows OrderService::deduplicateFuturesPositionRows(const OrderRows& rows)
{
    return rows;
}

void OrderService::mergeRecentWsOpenOrdersByAccount(OrderRowList& target, const QString& accountKey, OrderRows rows)
{
    replaceByAccount(target, accountKey, std::move(rows));
}

void OrderService::registerOptimisticSpotOpenOrderSubmit(const QString&, const OrderRow&) {}

// --- Position TP/SL sync ---

void OrderService::syncPositionsTpSl(const QString&, bool) {}

void OrderService::applyFuturesTpSlFromOpenOrders(OrderRows&, const OrderRows&) const {}

CapturedPositionTpSl OrderService::captureExistingPositionTpSlByKey(const OrderRows&) const
{
    return {};
}

void OrderService::restoreExistingPositionTpSlIfMissing(OrderRows&, const QString&, const CapturedPositionTpSl&) {}

void OrderService::applyRecentProtectedPositionTpSlIfNeeded(OrderRows&, const QString&) {}

qint64 OrderService::resolvePositionTpSlProtectWindowMs(const OrderRow&) const
{
    return kRestAfterSocketWindowMs;
}

void OrderService::setPositionTakeProfitPrice(OrderRow& row, double price)
{
    row["takeProfitPrice"] = price;
}

void OrderService::setPositionStopLossPrice(OrderRow& row, double price)
{
    row["stopLossPrice"] = price;
}

void OrderService::setPositionTpSlPrice(OrderRow& row, bool isTakeProfit, double price)
{
    if (isTakeProfit)
        setPositionTakeProfitPrice(row, price);
    else
        setPositionStopLossPrice(row, price);
}

double OrderService::resolvePositionTakeProfitPrice(const OrderRow& row)
{
    const Json* v = row.if_contains("takeProfitPrice");
    return v ? toDouble(*v) : 0;
}

double OrderService::resolvePositionStopLossPrice(const OrderRow& row)
{
    const Json* v = row.if_contains("stopLossPrice");
    return v ? toDouble(*v) : 0;
}

bool OrderService::isNearDouble(double a, double b)
{
    const double tolerance = std::max(std::max(std::abs(a), std::abs(b)) * 1e-6, 1e-8);
    return std::abs(a - b) <= tolerance;
}

bool OrderService::shouldAutoSeedBitgetPositionTpSl(const QString&, const QString&, const OrderRow&) const
{
    return false;
}

QString OrderService::resolveBitgetPositionProtectiveSideKey(bool, const QString&, const QString&)
{
    return {};
}

QString OrderService::debugPositionTpSlSummary(const OrderRows&)
{
    return {};
}

bool OrderService::shouldLogPositionTpSlSync(const QString&, const OrderRows&)
{
    return false;
}

// --- Pending Binance futures triggered TP/SL ---

bool PendingBinanceFuturesTriggeredTpSl::matchesMainOrder(const QString&, const QString&, const QString&,
                                                          const QString&) const
{
    return false;
}

void OrderService::registerPendingBinanceFuturesTriggeredTpSl(const QString&, const QString&, OrderSide,
                                                              const QString&, const QString&, const QString&,
                                                              std::optional<double>, std::optional<double>,
                                                              const QString&, const QString&, const QString&,
                                                              const QString&)
{
}

void OrderService::dropPendingBinanceFuturesTriggeredTpSl(const QString&, const QString&, const QString&) {}

void OrderService::wsHandleBinanceFuturesTriggeredTpSlAlgoUpdate(const QString&, JsonObject) {}

void OrderService::wsHandleBinanceFuturesPendingTpSlMainOrderUpdate(const QString&, JsonObject) {}

void OrderService::wsHandleBinanceFuturesTriggeredTpSlPositionDelta(const QString&, const OrderRow&,
                                                                    const std::optional<OrderRow>&)
{
}

void OrderService::reconcilePendingBinanceFuturesTriggeredTpSlFromSnapshot(const QString&, const OrderRows&,
                                                                           const OrderRows&)
{
}

void OrderService::startPendingBinanceFuturesTriggeredTpSlAttach(const OrderRow&,
                                                                 std::shared_ptr<PendingBinanceFuturesTriggeredTpSl>,
                                                                 const QString&)
{
}

QCoro::Task<bool> OrderService::submitPendingBinanceFuturesTriggeredTpSl(
    OrderRow, std::shared_ptr<PendingBinanceFuturesTriggeredTpSl>)
{
    co_return false;
}

void OrderService::cleanupExpiredPendingBinanceFuturesTriggeredTpSl(const QString&) {}

bool OrderService::matchesPendingBinanceTriggeredTpSlMainOrder(const OrderRow&,
                                                               const PendingBinanceFuturesTriggeredTpSl&) const
{
    return false;
}

std::vector<std::shared_ptr<PendingBinanceFuturesTriggeredTpSl>> OrderService::pendingBinanceTriggeredTpSl(
    const QString& accountKey) const
{
    return m_pendingBinanceTriggeredTpSlByAccount.value(accountKey);
}

// --- Row helpers shared with the trade-line modifications ---

double OrderService::resolveInlineTakeProfitPrice(const OrderRow&)
{
    return 0;
}

double OrderService::resolveInlineStopLossPrice(const OrderRow&)
{
    return 0;
}

void OrderService::applyTakeProfitPriceToOpenOrderRow(OrderRow&, double) {}

void OrderService::applyStopLossPriceToOpenOrderRow(OrderRow&, double) {}

bool OrderService::isBinanceTpProtectiveOrder(const OrderRow&)
{
    return false;
}

bool OrderService::isBinanceSlProtectiveOrder(const OrderRow&)
{
    return false;
}

QString OrderService::resolvePositionKeySide(const QString&, const QString&)
{
    return {};
}

double OrderService::resolveTradeLineOpenOrderPriceForModify(const OrderRow&)
{
    return 0;
}

double OrderService::resolveTradeLineOpenOrderTriggerPriceForModify(const OrderRow&)
{
    return 0;
}

bool OrderService::isBinanceSpotTriggerTradeLineRow(const OrderRow&)
{
    return false;
}

QString OrderService::formatBinanceSpotTriggerSlotNumber(double value)
{
    return value > 0 ? QString::number(value, 'f', 12) : QStringLiteral("0");
}

QSet<QString> OrderService::resolveBinanceSpotTriggerIdentityTokens(const OrderRow&)
{
    return {};
}

bool OrderService::hasDifferentBinanceSpotTriggerServerIdentity(const OrderRow&, const OrderRow&)
{
    return false;
}

bool OrderService::isSameBinanceSpotTriggerTradeLineSlot(const OrderRow&, const QSet<QString>&, const QString&)
{
    return false;
}

void OrderService::optimisticallyUpdateFuturesPositionTpSl(const QString&, const OrderRow&, std::optional<double>,
                                                           std::optional<double>)
{
}

void OrderService::optimisticallyUpdateFuturesOpenOrderTpSl(const QString&, const OrderRow&, std::optional<double>,
                                                            std::optional<double>)
{
}

// --- Cues of the list state ---

bool OrderService::shouldSkipWsAudioCue(const QString&, const OrderRowList&, const std::optional<OrderRow>&) const
{
    return true;
}

void OrderService::maybePlayFuturesPositionCloseCue(const QString&, const OrderRows&, const OrderRowList&) {}

QString OrderService::resolvePositionAudioKey(const OrderRow&)
{
    return {};
}

bool OrderService::isOrderStillOpen(const QString&, const OrderRow&) const
{
    return false;
}

} // namespace morvi
