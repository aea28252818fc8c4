/*
 * Decides when two order rows of this exchange stand for one order, and folds such rows together.
 * The identity test needs the same platform, the same symbol and a shared id token. The amend slot
 * test also accepts rows whose ids differ, provided one of them is a local optimistic amend and
 * their visible fields agree. The deduplication runs the slot test over a list, bucketed by
 * symbol, and the BitgetRowRules overrides hand both tests to code working through
 * OrderRowExchange. The other overrides recognise trigger orders and add the trade side to a
 * futures limit change.
 */
#include "common/services/bitget/bitget_row_rules.h"

#include <algorithm>
#include <vector>

#include <QHash>

namespace morvi {

namespace R = OrderRowRules;

// The identity tests and de-duplication of the exchange's rows, as the row rules declare them.
namespace OrderRowRules {

bool hasBitgetAmendIdentityAliasMatch(const Row& a, const Row& b)
{
    // A row that names no id has no identity to compare, so the answer is no before the second row
    // is looked at.
    const TokenSet ta = resolveBitgetAmendIdentityTokens(a);
    if (ta.isEmpty())
        return false;
    return shareToken(ta, resolveBitgetAmendIdentityTokens(b));
}

bool isSameBitgetOrderIdentity(const Row& a, const Row& b)
{
    // Ids count within one platform and symbol only, so a token that happens to occur under two
    // symbols joins nothing.
    if (!samePlatformSymbol(a, b, "BITGET", [](const Row& r) { return normSymbol(r, {"symbol", "rawSymbol", "instId"}); }))
        return false;
    return hasBitgetAmendIdentityAliasMatch(a, b);
}

bool isSameBitgetOptimisticAmendSlot(const Row& a, const Row& b)
{
    // Two plain exchange rows are not compared by looks; at least one side must be a local amend.
    if (!isTrue(a, "__localOptimisticAmend") && !isTrue(b, "__localOptimisticAmend"))
        return false;
    if (!samePlatformSymbol(a, b, "BITGET", symbolKey))
        return false;
    // A shared id settles it at once, so an amended price or quantity cannot split a row from its
    // own order.
    if (shareToken(resolveBitgetAmendIdentityTokens(a), resolveBitgetAmendIdentityTokens(b)))
        return true;
    for (auto k : {"side", "positionSide", "tradeSide", "type"})
        if (!sameOptionalText(a, b, k))
            return false;
    if (isAlgoOrPlan(a) != isAlgoOrPlan(b))
        return false;
    // Either flag marks a closing order; a row with reduceOnly and one with closePosition
    // therefore agree here.
    const bool closeA = isTrue(a, "reduceOnly") || isTrue(a, "closePosition");
    const bool closeB = isTrue(b, "reduceOnly") || isTrue(b, "closePosition");
    if (closeA != closeB)
        return false;
    if (bothPositiveAndFar(firstPresentNum(a, {"price", "orderPrice", "orderPx", "ordPx", "px"}),
                           firstPresentNum(b, {"price", "orderPrice", "orderPx", "ordPx", "px"})))
        return false;
    if (bothPositiveAndFar(firstPresentNum(a, {"baseQty", "qty"}), firstPresentNum(b, {"baseQty", "qty"})))
        return false;
    if (bothPositiveAndFar(firstPresentNum(a, {"triggerPrice", "stopPrice"}),
                           firstPresentNum(b, {"triggerPrice", "stopPrice"})))
        return false;
    if (bothPositiveAndFar(resolveInlineTakeProfitPrice(a), resolveInlineTakeProfitPrice(b)))
        return false;
    if (bothPositiveAndFar(resolveInlineStopLossPrice(a), resolveInlineStopLossPrice(b)))
        return false;
    // Last gate: rows alike in all of the above still count as two orders when their times lie too
    // far apart.
    return !timesFarApart(a, b, 60000);
}

namespace {

// Rows are only compared within one symbol bucket, so a pass stays linear in the rows.
template <class Match, class Bucket>
Rows dedupPass(Rows rows, const char* platform, Match match, Bucket bucket, const ClearProtection& cleared,
               bool dropAmend)
{
    if (rows.size() < 2)
        return rows;
    if (platform && std::none_of(rows.begin(), rows.end(), [&](const Row& r) { return isPlatform(r, platform); }))
        return rows;
    Rows kept;
    kept.reserve(rows.size());
    // Holds positions in kept, not pointers. They stay right because kept grows at its end and a
    // merge overwrites in place.
    QHash<QString, std::vector<std::size_t>> bySymbol;
    for (auto& row : rows) {
        if (platform && !isPlatform(row, platform)) {
            kept.push_back(std::move(row));
            continue;
        }
        const QString sym = bucket(row);
        // A row without a symbol gets no bucket and is kept unmerged. The pointer is used within
        // this turn only, as a later insertion may move the hash's values.
        std::vector<std::size_t>* candidates = sym.isEmpty() ? nullptr : &bySymbol[sym];
        Row* hit = nullptr;
        if (candidates) {
            // The second pass starts after the first found nothing among the candidates, so a
            // matcher can rank a strict test before a loose one.
            for (int pass = 0; pass < 2 && !hit; ++pass)
                for (std::size_t i : *candidates)
                    if (match(kept[i], row, pass)) {
                        hit = &kept[i];
                        break;
                    }
        }
        if (hit) {
            // Built apart first, because *hit is both an input of the merge and its destination.
            Row merged = mergeOrderRowsPreferRich(*hit, row, cleared);
            // A row that is no local amend ends the optimistic state, even where the merge took
            // the flag over from the kept row.
            if (dropAmend && !isTrue(row, "__localOptimisticAmend"))
                eraseKey(merged, "__localOptimisticAmend");
            *hit = std::move(merged);
        } else {
            // Taken before the push: with three rows kept, the new one lands at index 3.
            if (candidates)
                candidates->push_back(kept.size());
            kept.push_back(std::move(row));
        }
    }
    return kept;
}

} // namespace

Rows deduplicateBitgetOrders(Rows rows, const ClearProtection& cleared)
{
    return dedupPass(
        std::move(rows), "BITGET",
        [](const Row& k, const Row& r, int pass) { return pass == 0 && isSameBitgetOptimisticAmendSlot(k, r); },
        symbolKey, cleared, true);
}

} // namespace OrderRowRules

bool BitgetRowRules::keysOrdersByOwnIdField(std::string_view field) const
{
    return field == "planId" || field == "clientOid";
}

std::span<const OrderRowExchange::IdentityTest> BitgetRowRules::identityTests() const
{
    // Static, because the returned span refers to the array after the call has ended.
    static constexpr IdentityTest tests[] = {R::isSameBitgetOrderIdentity};
    return tests;
}

std::optional<OrderRowExchange::IdentityTest> BitgetRowRules::amendSlotTest() const
{
    return R::isSameBitgetOptimisticAmendSlot;
}


bool BitgetRowRules::showsTriggerAsOpenOrderPrice(const Row& row) const
{
    const QString label = R::text(row, "typeLabel");
    return R::isAlgoOrPlan(row) || !R::text(row, "planType").isEmpty() || label.contains(QStringLiteral("止盈止损")) ||
           label.contains(QStringLiteral("计划"));
}

bool BitgetRowRules::cancelsSpotOrderByTrigger(const Row& row, const SpotCancelFacts& f) const
{
    const bool plan = R::isAlgoOrPlan(row) || !f.planType.isEmpty() ||
                      f.labelHas({"take_profit_label", "stop_loss_label", "plan_keyword"});
    return plan && (f.type == QLatin1String("MARKET") || f.type == QLatin1String("LIMIT"));
}

void BitgetRowRules::addLimitModifyExtra(bool isFutures, const Row& row, JsonObject& out,
                                         const std::function<void()>& attachTpSl) const
{
    // Runs before the market test, so spot changes get it too.
    attachTpSl();
    if (!isFutures)
        return;
    const QString side = R::trimmed(row, "tradeSide").toLower();
    // "Close" is sent as "close"; an empty or different value leaves the field out.
    if (side == QLatin1String("open") || side == QLatin1String("close"))
        R::setText(out, "tradeSide", side);
}

OrderRowExchange::IdentityTest BitgetRowRules::stillOpenTest() const
{
    return R::isSameBitgetOrderIdentity;
}

} // namespace morvi
