#include "common/services/order_service.h"

namespace morvi {

namespace {

QString text(const OrderRow& row, std::string_view key)
{
    const Json* v = row.if_contains(key);
    return v ? JsonRead::asStr(*v).trimmed() : QString();
}

} // namespace

// --- Identity ---

QString OrderService::resolveOrderKey(const OrderRow& row)
{
    for (std::string_view key : {"orderId", "clientOrderId"}) {
        const QString id = text(row, key);
        if (!id.isEmpty())
            return id;
    }
    return {};
}

bool OrderService::isSameBybitOrderIdentity(const OrderRow&, const OrderRow&)
{
    return false;
}

QSet<QString> OrderService::resolveBybitOrderIdentityTokens(const OrderRow&)
{
    return {};
}

bool OrderService::isSameBitgetOrderIdentity(const OrderRow&, const OrderRow&)
{
    return false;
}

bool OrderService::hasBitgetAmendIdentityAliasMatch(const OrderRow&, const OrderRow&)
{
    return false;
}

QSet<QString> OrderService::resolveBitgetAmendIdentityTokens(const OrderRow&)
{
    return {};
}

bool OrderService::isSameBitgetOptimisticAmendSlot(const OrderRow&, const OrderRow&)
{
    return false;
}

bool OrderService::isSameOkxOrderIdentity(const OrderRow&, const OrderRow&)
{
    return false;
}

bool OrderService::isSameHtxOrderIdentity(const OrderRow&, const OrderRow&)
{
    return false;
}

bool OrderService::isSameHtxOrderByWeakSignature(const OrderRow&, const OrderRow&)
{
    return false;
}

double OrderService::toDouble(const Json& value)
{
    return parseNumeric(value).value_or(0);
}

// --- Merging ---

OrderRow OrderService::mergeOrderRowsPreferRich(const OrderRow& existing, const OrderRow& incoming) const
{
    OrderRow out = existing;
    for (const auto& kv : incoming)
        out[kv.key()] = kv.value();
    return out;
}

OrderRows OrderService::deduplicateHtxOrders(const OrderRows& rows) const
{
    return rows;
}

OrderRows OrderService::deduplicateOkxOrders(const OrderRows& rows) const
{
    return rows;
}

OrderRows OrderService::deduplicateBitgetOrders(const OrderRows& rows) const
{
    return rows;
}

OrderRows OrderService::deduplicateBinanceSpotTriggerOpenOrders(const OrderRows& rows) const
{
    return rows;
}

bool OrderService::shouldPreferBinanceSpotTriggerOpenOrderDedupCandidate(const OrderRow&, const OrderRow&) const
{
    return false;
}

int OrderService::scoreBinanceSpotTriggerOpenOrderDedupWinner(const OrderRow&) const
{
    return 0;
}

// --- Spot trade enrichment ---

OrderRows OrderService::enrichSpotTradeRowsWithOrderMeta(const OrderRows&, const OrderRows& trades,
                                                         const OrderRows&) const
{
    return trades;
}

SpotOrderMetaLookup OrderService::buildSpotOrderMetaLookup(const OrderRows&, const OrderRows&) const
{
    return {};
}

QStringList OrderService::spotOrderLookupKeys(const OrderRow&)
{
    return {};
}

QString OrderService::normalizeSpotLookupSymbol(const Json& value)
{
    return JsonRead::asStr(value).trimmed().toUpper();
}

std::optional<OrderRow> OrderService::matchSpotOrderMeta(const SpotOrderMetaLookup&, const OrderRow&) const
{
    return std::nullopt;
}

QString OrderService::resolveSpotTypeLabelByType(const QString& type)
{
    return type;
}

bool OrderService::isBlankObject(const Json& value)
{
    return value.is_null() || (value.is_object() && value.get_object().empty());
}

// --- Suppression ---

bool OrderService::shouldSuppressRecentOpenOrder(const QString&, const OrderRow&, const OrderRowList&)
{
    return false;
}

bool OrderService::shouldSuppressRecentManualCanceledOpenOrder(const QString&, const OrderRow&, const OrderRowList&)
{
    return false;
}

void OrderService::clearRecentSuppressedOpenOrder(const QString&, const OrderRow&) {}

void OrderService::rememberRecentHtxOpenOrderTpSlChildSuppress(const QString&, bool, const OrderRow&,
                                                               const QString&, double)
{
}

bool OrderService::shouldSuppressRecentHtxOpenOrderTpSlChild(const QString&, const OrderRow&, const OrderRowList&)
{
    return false;
}

bool OrderService::isExplicitHtxTpSlChildOrder(const OrderRow&)
{
    return false;
}

bool OrderService::isHtxTpSlChildTakeProfit(const OrderRow&)
{
    return false;
}

bool OrderService::isHtxTpSlChildStopLoss(const OrderRow&)
{
    return false;
}

QString OrderService::resolveHtxOpenOrderTpSlChildSuppressKey(const QString&, bool, const QString&, const QString&)
{
    return {};
}

QSet<QString> OrderService::collectHtxOpenOrderIdentityTokens(const OrderRow&)
{
    return {};
}

QSet<QString> OrderService::collectHtxTpSlRelatedIdentityTokens(const OrderRow&)
{
    return {};
}

void OrderService::clearHtxOpenOrderTpSlChildSuppressKey(const QString&) {}

void OrderService::cleanupExpiredHtxOpenOrderTpSlChildSuppress(qint64) {}

// --- Upserting and removing one row ---

void OrderService::upsertOrderByAccount(OrderRowList& list, const QString& accountKey, const OrderRow& row)
{
    const QString key = accountKey.trimmed();
    if (key.isEmpty())
        return;
    OrderRows rows = currentAccountOrders(list, key);
    const QString orderKey = resolveOrderKey(row);
    bool matched = false;
    if (!orderKey.isEmpty()) {
        for (OrderRow& r : rows) {
            if (resolveOrderKey(r) == orderKey) {
                r = mergeOrderRowsPreferRich(r, row);
                matched = true;
                break;
            }
        }
    }
    if (!matched)
        rows.push_back(row);
    replaceByAccount(list, key, std::move(rows));
    emitRuntimeEvent(key, OrderServiceRuntimeEventKind::orderUpdate,
                     isSpotList(list) ? OrderMarketType::spot : OrderMarketType::futures, row, text(row, "platform"));
}

void OrderService::removeOrderByAccount(OrderRowList& list, const QString& accountKey, const OrderRow& row)
{
    const QString key = accountKey.trimmed();
    const QString orderKey = resolveOrderKey(row);
    if (key.isEmpty() || orderKey.isEmpty())
        return;
    OrderRows rows = currentAccountOrders(list, key);
    const auto before = rows.size();
    std::erase_if(rows, [&](const OrderRow& r) { return resolveOrderKey(r) == orderKey; });
    const bool removed = rows.size() != before;
    replaceByAccount(list, key, std::move(rows));
    if (removed)
        emitRuntimeEvent(key, OrderServiceRuntimeEventKind::orderRemoved,
                         isSpotList(list) ? OrderMarketType::spot : OrderMarketType::futures, row,
                         text(row, "platform"));
}

bool OrderService::shouldKeepPreservedSpotTriggerRowOnRemove(const QString&, const OrderRows&, const OrderRow&,
                                                             const OrderRowList&) const
{
    return false;
}

void OrderService::rememberRecentWsRemovedOpenOrder(const QString&, const OrderRow&) {}

void OrderService::rememberRecentLocalOpenOrderCancel(const QString&, const OrderRow&) {}

bool OrderService::consumeRecentLocalOpenOrderCancel(const QString&, const OrderRow&)
{
    return false;
}

void OrderService::rememberRecentCanceledTradeLineOverrides(const QString&, bool, const OrderRow&) {}

QString OrderService::resolveCanceledTradeLineOverrideKey(const QString&, const QString&, qix::QixTradeLineType,
                                                          const QString&, const QString&, const QString&)
{
    return {};
}

QString OrderService::normalizeTradeLineModeToken(const std::optional<QString>& mode)
{
    return mode ? mode->trimmed().toUpper() : QString();
}

QString OrderService::resolveTradeLineModeForCancel(const OrderRow&)
{
    return {};
}

QString OrderService::formatTradeLineDisplayLabel(const QString& label, const QString& sideTag)
{
    return sideTag.isEmpty() ? label : label + u'(' + sideTag + u')';
}

bool OrderService::usesTriggerAsPrimarySpotOpenOrderLineForCancel(const OrderRow&)
{
    return false;
}

bool OrderService::shouldSuppressPendingTradeLineOverride(const qix::QixTradeLine&, const QString&, const QString&,
                                                          const QString&)
{
    return false;
}

bool OrderService::shouldSuppressRecentCanceledTradeLineOverride(const QString&, const qix::QixTradeLine&,
                                                                 const QString&, const QString&, const QString&)
{
    return false;
}

// --- Open-order cues ---

void OrderService::maybePlayOpenOrderCue(const QString&, const OrderRow&, const OrderRowList&) {}

void OrderService::maybePlayOpenOrderCancelCue(const QString&, const OrderRow&, const OrderRowList&) {}

// --- TP/SL confirmation cues and amend protection ---

QStringList OrderService::resolveOpenOrderLifecycleKeys(const QString&, const OrderRow&) const
{
    return {};
}

QString OrderService::resolveOpenOrderAudioKey(const QString&, const OrderRow&) const
{
    return {};
}

OrderRow OrderService::applyRecentAmendedOpenOrderPriceIfNeeded(const QString&, const OrderRow& row,
                                                                const OrderRowList&)
{
    return row;
}

bool OrderService::hasRecentOrderTpSlClearProtection(bool, const OrderRow&)
{
    return false;
}

void OrderService::maybePlayPendingLimitAmendCueFromOpenOrders(const QString&, const OrderRows&, const OrderRowList&)
{
}

void OrderService::maybePlayPendingTpSlCueFromOpenOrders(const QString&, const OrderRows&, const OrderRowList&) {}

void OrderService::maybePlayPendingTpSlCueFromPositions(const QString&, const OrderRows&, const OrderRowList&) {}

QString OrderService::resolvePendingPositionTpSlCueKey(const QString&, bool, const OrderRow&) const
{
    return {};
}

void OrderService::rememberPendingPositionTpSlCue(const QString&, bool, const OrderRow&, double) {}

void OrderService::clearPendingPositionTpSlCue(const QString&, bool, const OrderRow&) {}

void OrderService::rememberPendingOrderTpSlCue(const QString&, bool, const OrderRow&, double) {}

void OrderService::clearPendingOrderTpSlCue(const QString&, bool, const OrderRow&) {}

bool OrderService::hasRecentPendingOpenOrderCue(const QString&, const OrderRow&)
{
    return false;
}

} // namespace morvi
