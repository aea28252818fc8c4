/*
 * Tells when two OKX rows are the same order, merges such duplicates, and answers the row rules'
 * questions on take-profit legs and spot trigger orders. deduplicateOkxOrders looks rows up in an
 * index of identity tokens and group keys, and isSameOkxOrderIdentity has the final say on each
 * candidate. The index must therefore hold a key for every way in which that test can match.
 */
#include "common/services/okx/okx_row_rules.h"

#include <algorithm>
#include <vector>

#include <QHash>

#include "common/services/order/trade_line_modify_rules.h"

namespace morvi {

namespace R = OrderRowRules;

// The identity tests and de-duplication of the exchange's rows, as the row rules declare them.
namespace OrderRowRules {

bool isSameOkxOrderIdentity(const Row& a, const Row& b)
{
    if (!samePlatformSymbol(a, b, "OKX", symbolKey))
        return false;
    auto isAlgoRow = [](const Row& r) {
        return isTrue(r, "isAlgo") || isTrue(r, "isPlan") || !trimmed(r, "algoId").isEmpty() ||
               !firstPresentText(r, {"clientAlgoId", "algoClOrdId"}).trimmed().isEmpty();
    };
    const QString ga = resolveOrderGroupKey(a);
    const QString gb = resolveOrderGroupKey(b);
    // A shared group counts only when at least one row is an algo order; two ordinary orders of
    // one group stay separate unless they share a token.
    if (!ga.isEmpty() && ga == gb && (isAlgoRow(a) || isAlgoRow(b)))
        return true;
    return shareToken(resolveOkxOrderIdentityTokens(a), resolveOkxOrderIdentityTokens(b));
}

// Two OKX rows can only be one order when they share an identity token or a group key: rows are found
// through an index of those, so an account with thousands of orders on one symbol is not compared pair
// by pair. The first kept row that matches wins, as in a plain scan.
Rows deduplicateOkxOrders(Rows rows, const ClearProtection& cleared)
{
    if (rows.size() < 2 || std::none_of(rows.begin(), rows.end(), [](const Row& r) { return isPlatform(r, "OKX"); }))
        return rows;
    Rows kept;
    kept.reserve(rows.size());
    QHash<QString, std::vector<std::size_t>> index;
    // The two separator characters keep tokens and groups apart, so token "5" and group "5" of one
    // symbol do not meet under one key.
    auto keysOf = [](const Row& r, const QString& sym) {
        QStringList keys;
        for (const QString& t : resolveOkxOrderIdentityTokens(r))
            keys.push_back(sym + u'\x1f' + t);
        if (const QString group = resolveOrderGroupKey(r); !group.isEmpty())
            keys.push_back(sym + u'\x1e' + group);
        return keys;
    };
    auto remember = [&](std::size_t at, const QString& sym) {
        for (const QString& key : keysOf(kept[at], sym)) {
            auto& list = index[key];
            if (list.empty() || list.back() != at)
                list.push_back(at);
        }
    };
    std::vector<std::size_t> candidates;
    for (auto& row : rows) {
        const QString sym = isPlatform(row, "OKX") ? symbolKey(row) : QString();
        if (sym.isEmpty()) {
            kept.push_back(std::move(row));
            continue;
        }
        candidates.clear();
        for (const QString& key : keysOf(row, sym))
            if (auto it = index.constFind(key); it != index.constEnd())
                candidates.insert(candidates.end(), it->begin(), it->end());
        // Positions sorted upwards make find_if return the earliest kept row; a position listed
        // twice is merely tested twice.
        std::sort(candidates.begin(), candidates.end());
        const auto hit = std::find_if(candidates.begin(), candidates.end(),
                                      [&](std::size_t i) { return isSameOkxOrderIdentity(kept[i], row); });
        if (hit != candidates.end()) {
            kept[*hit] = mergeOrderRowsPreferRich(kept[*hit], row, cleared);
            // The merged row may have gained ids from the new one, so its keys are indexed again;
            // without this a later row that knows only the new id would be kept as a duplicate.
            remember(*hit, sym);
        } else {
            kept.push_back(std::move(row));
            remember(kept.size() - 1, sym);
        }
    }
    return kept;
}

} // namespace OrderRowRules

bool OkxRowRules::isLimitTakeProfitAttach(const Row& entry) const
{
    const QString kind = R::trimmed(entry, "tpOrdKind").toLower();
    if (kind == QLatin1String("limit"))
        return true;
    if (kind == QLatin1String("condition"))
        return false;
    // Without a kind the prices decide: tpOrdPx 100 with no tpTriggerPx is a limit leg, and a
    // trigger price above 0 makes it a conditional one.
    return R::num(entry, "tpOrdPx") > 0 && !(R::num(entry, "tpTriggerPx") > 0);
}

std::span<const OrderRowExchange::IdentityTest> OkxRowRules::identityTests() const
{
    // Static, because the returned span only points at the array.
    static constexpr IdentityTest tests[] = {R::isSameOkxOrderIdentity};
    return tests;
}


bool OkxRowRules::hasLimitTakeProfitLeg(const Row& row) const
{
    const QString kind = R::trimmed(row, "tpOrdKind").toLower();
    return kind == QLatin1String("limit") ||
           (kind != QLatin1String("condition") && R::num(row, "tpOrdPx") > 0 && !(R::num(row, "tpTriggerPx") > 0));
}

bool OkxRowRules::cancelsSpotOrderByTrigger(const Row&, const SpotCancelFacts& f) const
{
    const bool plan = f.planType.contains(QLatin1String("trigger")) || f.planType.contains(QLatin1String("conditional")) ||
                      f.planType.contains(QLatin1String("oco")) || f.planType.contains(QLatin1String("move_order_stop"));
    // Each condition has to hold: no mode, a trigger-like plan and no sign of a limit or a price.
    // The searches are case-sensitive, so planType is expected in lower case and type in capitals.
    return f.noMode && plan && !f.type.contains(QLatin1String("LIMIT")) && !f.limitText && !f.priced;
}
bool isOkxSpotTriggerMainOrder(const JsonObject& row)
{
    if (R::platformOf(row) != QLatin1String("OKX"))
        return false;
    // A spot row is recognised by having neither productType nor mode.
    if (!R::trimmed(row, "productType").isEmpty() || !R::trimmed(row, "mode").isEmpty())
        return false;
    const QString plan = R::trimmed(row, "planType").toLower();
    const bool algo = plan.contains(QLatin1String("trigger")) || plan.contains(QLatin1String("conditional"))
        || plan.contains(QLatin1String("oco")) || plan.contains(QLatin1String("move_order_stop"));
    return algo && TradeLineModifyRules::resolveSpotExplicitTriggerPrice(row) > 0;
}

} // namespace morvi
