#include "common/services/htx/htx_row_rules.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <QHash>

#include "common/services/order/trade_line_modify_rules.h"

namespace morvi {

namespace R = OrderRowRules;

// The identity tests and de-duplication of the exchange's rows, as the row rules declare them.
namespace OrderRowRules {

namespace {

QString htxSymbol(const Row& row)
{
    return upperTrimmed(row, "symbol");
}

} // namespace

bool isSameHtxOrderIdentity(const Row& a, const Row& b)
{
    if (!samePlatformSymbol(a, b, "HTX", htxSymbol))
        return false;
    return shareToken(resolveHtxOrderIdentityTokens(a), resolveHtxOrderIdentityTokens(b));
}

bool isSameHtxOrderByWeakSignature(const Row& a, const Row& b)
{
    if (!samePlatformSymbol(a, b, "HTX", htxSymbol))
        return false;
    for (auto k : {"orderId", "clientOrderId"}) {
        const QString x = trimmed(a, k);
        const QString y = trimmed(b, k);
        if (!x.isEmpty() && !y.isEmpty() && x != y)
            return false;
    }
    auto both = [](const Row& r) { return !trimmed(r, "orderId").isEmpty() && !trimmed(r, "clientOrderId").isEmpty(); };
    if (both(a) && both(b))
        return false;
    for (auto k : {"side", "type"})
        if (!sameOptionalText(a, b, k))
            return false;
    if (isAlgoOrPlan(a) != isAlgoOrPlan(b))
        return false;
    for (auto k : {"qty", "price", "stopPrice"})
        if (bothPositiveAndFar(num(a, k), num(b, k)))
            return false;
    return !timesFarApart(a, b, 3000);
}

namespace {

void pushOnce(std::vector<std::size_t>& list, std::size_t at)
{
    if (list.empty() || list.back() != at)
        list.push_back(at);
}

template <class Key>
void appendFound(const QHash<Key, std::vector<std::size_t>>& index, const Key& key, std::vector<std::size_t>& out)
{
    if (auto it = index.constFind(key); it != index.constEnd())
        out.insert(out.end(), it->begin(), it->end());
}

// Kept HTX rows of one kind (say, without a client id), also by price: rows whose prices are near
// (the signature's tolerance, 1e-6 relative) fall in the same or a neighbouring bucket of
// log(price); rows without a price, or one too small for the relative tolerance, stand apart.
class HtxPricedRows
{
public:
    void add(double price, std::size_t at)
    {
        pushOnce(m_all, at);
        if (price >= kMinPriced)
            pushOnce(m_priced[bucketOf(price)], at);
        else
            pushOnce(m_unpriced, at);
    }
    // Every row that may match one of this price (all of them when it has none).
    void gather(double price, std::vector<std::size_t>& out) const
    {
        if (!(price >= kMinPriced)) {
            out.insert(out.end(), m_all.begin(), m_all.end());
            return;
        }
        const qint64 bucket = bucketOf(price);
        for (qint64 b : {bucket - 1, bucket, bucket + 1})
            appendFound(m_priced, b, out);
        out.insert(out.end(), m_unpriced.begin(), m_unpriced.end());
    }

private:
    static constexpr double kMinPriced = 0.01;  // below it the 1e-8 absolute tolerance may be wider
    static qint64 bucketOf(double price) { return qint64(std::floor(std::log(price) / 2e-6)); }
    std::vector<std::size_t> m_all;
    std::vector<std::size_t> m_unpriced;
    QHash<qint64, std::vector<std::size_t>> m_priced;
};

// The kept HTX rows of one symbol by what the identity and the signature compare.
struct HtxSymbolRows
{
    QHash<QString, std::vector<std::size_t>> byToken, byOrderId, byClientId;
    HtxPricedRows noOrderId, noClientId, noIds, all;
};

} // namespace

// Two HTX rows are one order when they share an id token, else by the weak signature, which needs
// equal ids where both rows name one and near prices where both name one. So the kept rows a row
// can match are found through indexes of their tokens, ids and prices instead of every pair of one
// symbol; the first kept row that matches wins, identity before signature, as in a plain scan.
Rows deduplicateHtxOrders(Rows rows, const ClearProtection& cleared)
{
    if (rows.size() < 2 || std::none_of(rows.begin(), rows.end(), [](const Row& r) { return isPlatform(r, "HTX"); }))
        return rows;
    QHash<QString, HtxSymbolRows> bySymbol;
    Rows kept;
    kept.reserve(rows.size());
    // Indexes a kept row under what it holds now (a merge may add ids or change the price; stale
    // entries only add candidates, which are checked again).
    auto remember = [&](std::size_t at, HtxSymbolRows& s) {
        const Row& k = kept[at];
        for (const QString& t : resolveHtxOrderIdentityTokens(k))
            pushOnce(s.byToken[t], at);
        const QString oid = trimmed(k, "orderId");
        const QString cid = trimmed(k, "clientOrderId");
        const double price = num(k, "price");
        if (oid.isEmpty())
            s.noOrderId.add(price, at);
        else
            pushOnce(s.byOrderId[oid], at);
        if (cid.isEmpty())
            s.noClientId.add(price, at);
        else
            pushOnce(s.byClientId[cid], at);
        if (oid.isEmpty() && cid.isEmpty())
            s.noIds.add(price, at);
        s.all.add(price, at);
    };
    std::vector<std::size_t> candidates;
    auto firstMatch = [&](auto match) -> std::optional<std::size_t> {
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        for (std::size_t i : candidates)
            if (match(kept[i]))
                return i;
        return std::nullopt;
    };
    for (auto& row : rows) {
        const QString sym = isPlatform(row, "HTX") ? htxSymbol(row) : QString();
        if (sym.isEmpty()) {
            kept.push_back(std::move(row));
            continue;
        }
        HtxSymbolRows& s = bySymbol[sym];
        candidates.clear();
        for (const QString& t : resolveHtxOrderIdentityTokens(row))
            appendFound(s.byToken, t, candidates);
        std::optional<std::size_t> hit = firstMatch([&](const Row& k) { return isSameHtxOrderIdentity(k, row); });
        if (!hit) {
            // A kept row naming an id must name this row's; one naming none may match any.
            const QString oid = trimmed(row, "orderId");
            const QString cid = trimmed(row, "clientOrderId");
            const double price = num(row, "price");
            candidates.clear();
            if (oid.isEmpty() && cid.isEmpty()) {
                s.all.gather(price, candidates);
            } else if (cid.isEmpty()) {
                appendFound(s.byOrderId, oid, candidates);
                s.noOrderId.gather(price, candidates);
            } else if (oid.isEmpty()) {
                appendFound(s.byClientId, cid, candidates);
                s.noClientId.gather(price, candidates);
            } else {
                appendFound(s.byOrderId, oid, candidates);
                appendFound(s.byClientId, cid, candidates);
                s.noIds.gather(price, candidates);
            }
            hit = firstMatch([&](const Row& k) { return isSameHtxOrderByWeakSignature(k, row); });
        }
        if (hit) {
            kept[*hit] = mergeOrderRowsPreferRich(kept[*hit], row, cleared);
            remember(*hit, s);
        } else {
            kept.push_back(std::move(row));
            remember(kept.size() - 1, s);
        }
    }
    return kept;
}

} // namespace OrderRowRules

namespace htx {

namespace {

QString childKind(const JsonObject& row)
{
    return R::firstPresentText(row, {"tpsl_order_type", "tpslOrderType", "algoOrderType", "type"}).trimmed().toUpper();
}

} // namespace

bool isTpSlChildTakeProfit(const JsonObject& row)
{
    const QString kind = childKind(row);
    if (kind.contains(QLatin1String("TAKE_PROFIT")) || kind == QLatin1String("TP"))
        return true;
    return R::resolveInlineTakeProfitPrice(row) > 0 && !(R::resolveInlineStopLossPrice(row) > 0);
}

bool isTpSlChildStopLoss(const JsonObject& row)
{
    const QString kind = childKind(row);
    if (kind.contains(QLatin1String("STOP")) || kind == QLatin1String("SL"))
        return true;
    return R::resolveInlineStopLossPrice(row) > 0 && !(R::resolveInlineTakeProfitPrice(row) > 0);
}

bool isTpSlOrderRow(const JsonObject& row)
{
    if (R::isTrue(row, "isTpSl") || R::upperTrimmed(row, "algoSubType") == QLatin1String("TPSL"))
        return true;
    const bool tp = R::num(row, "takeProfitPrice") > 0;
    const bool sl = R::num(row, "stopLossPrice") > 0;
    return tp != sl && (R::isTrue(row, "reduceOnly") || R::isTrue(row, "isAlgo"));
}

} // namespace htx

std::span<const OrderRowExchange::IdentityTest> HtxRowRules::identityTests() const
{
    static constexpr IdentityTest tests[] = {R::isSameHtxOrderIdentity, R::isSameHtxOrderByWeakSignature};
    return tests;
}


// A cross and an isolated position of one contract and side are two.
QString HtxRowRules::positionSlotSuffix(const Row& row) const
{
    if (R::upperTrimmed(row, "marginType") != QLatin1String("ISOLATED"))
        return {};
    return QStringLiteral("|ISOLATED");
}

bool HtxRowRules::isLocallyHeldOpenOrder(const Row& row, std::int64_t now) const
{
    const Json* tp = R::get(row, "__localHtxPreserveTpUntil");
    const Json* sl = R::get(row, "__localHtxPreserveSlUntil");
    return (tp && R::parseTimeToInt(*tp) >= now) || (sl && R::parseTimeToInt(*sl) >= now);
}

bool HtxRowRules::cancelsSpotOrderByTrigger(const Row& row, const SpotCancelFacts& f) const
{
    const bool cond = R::isAlgoOrPlan(row) || f.labelHas({"conditional_keyword", "take_profit_label", "stop_loss_label"});
    return f.noMode && cond && !f.type.contains(QLatin1String("LIMIT")) && !f.limitText && !f.priced;
}

void HtxRowRules::addLimitModifyExtra(bool isFutures, const Row& row, JsonObject& out,
                                      const std::function<void()>& attachTpSl) const
{
    if (isFutures) {
        out["htxQuantityInContract"] = true;
        attachTpSl();
        return;
    }
    if (isHtxSpotTriggerMainOrder(row)) {
        const QString op = resolveHtxSpotTriggerOperator(row);
        if (!op.isEmpty())
            R::setText(out, "htxOperator", op);
    }
}
bool isHtxSpotTriggerMainOrder(const JsonObject& row)
{
    return R::platformOf(row) == QLatin1String("HTX") && R::trimmed(row, "productType").isEmpty()
        && R::trimmed(row, "mode").isEmpty() && TradeLineModifyRules::resolveSpotExplicitTriggerPrice(row) > 0;
}

QString resolveHtxSpotTriggerOperator(const JsonObject& row)
{
    const QString op = R::firstPresentText(row, {"operator", "htxOperator", "triggerOperator"}).trimmed().toLower();
    if (op == QLatin1String("gte") || op == QLatin1String("lte"))
        return op;
    const QString type = R::firstPresentText(row, {"triggerType", "trigger_type"}).trimmed().toLower();
    return type == QLatin1String("ge") ? QStringLiteral("gte") : type == QLatin1String("le") ? QStringLiteral("lte") : QString();
}

std::optional<OrderRowExchange::TpSlChildLegs> HtxRowRules::listedTpSlChild(const Row& row) const
{
    if (!R::isExplicitHtxTpSlChildOrder(row))
        return std::nullopt;
    return TpSlChildLegs{htx::isTpSlChildTakeProfit(row), htx::isTpSlChildStopLoss(row)};
}

} // namespace morvi
