#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/qix_trade_line.h"
#include "global/json.h"

namespace morvi {

// Which legs of the positions of one side tag already show a TP or SL line.
struct PositionProtection
{
    bool tp = false;
    bool sl = false;
};
using PositionProtectionMap = QHash<QString, PositionProtection>;

// Pure rules over the order and position rows of the five exchanges: the prices a trade line is drawn
// at, what kind of order a row is, side tags, contract modes, line and group keys, matching and scores.
class TradeLineRuleSupport final
{
public:
    TradeLineRuleSupport() = delete;
    using Row = JsonObject;

    // ---- values ----
    static double firstPositiveDouble(const Row& row, std::initializer_list<std::string_view> keys);
    static bool isNearPrice(double a, double b);
    static qint64 toInt(const Json* value);
    static bool isTrueLike(const Json* value);
    static QString platformOf(const Row& row);

    // ---- prices ----
    static double resolveEntryPrice(const Row& row);
    static double resolveOrderPrice(const Row& row);
    static double resolveTakeProfitPrice(const Row& row);
    static double resolveStopLossPrice(const Row& row);
    static double resolveSpotTpSlTriggerDisplayPrice(const Row& row);
    static double resolveSpotExplicitOrderPrice(const Row& row);
    // The price a spot open order shows: its own, 0 for a market order, else its average fill price.
    static double resolveSpotDisplayOrderPrice(const Row& row);
    // The trigger a re-placement keeps: the first positive of the trigger keys (never the first present).
    static double resolveExplicitTriggerPrice(const Row& row);

    // ---- keyword tests ----
    static bool hasPlanSemanticText(const QString& label);
    static bool hasTpSlSemanticText(const QString& label);
    static bool hasConditionalSemanticText(const QString& label);
    static bool hasLimitSemanticText(const QString& label);
    static bool hasMarketSemanticText(const QString& label);
    static bool hasStopLossSemanticText(const QString& label);
    static bool hasTakeProfitSemanticText(const QString& label);

    // ---- classes ----
    static QString longSideTagLabel();
    static QString shortSideTagLabel();
    // Whether a label carries the current language's long (short) tag, "多" or "LONG" ("空", "SHORT") in parentheses.
    static bool labelContainsLongSideTag(const QString& label);
    static bool labelContainsShortSideTag(const QString& label);
    static bool isLongSideTag(const QString& tag);
    static bool isShortSideTag(const QString& tag);
    static QString resolveSideTag(const Row& row);
    static bool isCloseLikeOrder(const Row& row);
    static QString resolveSpotOrderTypeText(const Row& row);
    static QString resolveSpotOrderTypeLabel(const Row& row);
    static bool isSpotMarketLikeOrder(const Row& row);
    static bool isSpotProtectiveMarketLeg(const Row& row);
    static bool isSpotPrimaryMarketOrder(const Row& row);
    static bool isSpotPlanLikeOrder(const Row& row);
    static bool isSpotImmediateMarketOrder(const Row& row);
    static bool isHtxInternalTpSlRow(const Row& row);
    static bool isOkxAttachedSpotProtectiveAlgoChild(const Row& row);
    static bool isOkxFuturesProtectiveTpSlOrder(const Row& row, std::optional<double> tp = std::nullopt,
                                                std::optional<double> sl = std::nullopt);
    static bool shouldSuppressProtectiveOrderLimitLine(const Row& row, double sl, double tp);
    // The row's half of shouldSuppressProtectiveOrderTpSlLine: whether a position's own TP/SL can hide it.
    static bool isSuppressibleProtectiveOrder(const Row& row);
    static bool shouldSuppressProtectiveOrderTpSlLine(bool takeProfit, const PositionProtectionMap& protection,
                                                      const Row& row, const QString& sideTag);
    static bool shouldDisableFuturesTriggerMainLineDrag(const Row& row);
    static QString resolveFuturesMode(const Row& row);
    static bool matchesFuturesMode(const Row& row, const QString& mode);

    // ---- TP/SL targets ----
    static bool shouldPreferOpenOrderForTpSlLine(const Row* row);
    static bool shouldClearSingleTpSlLine(bool isFutures, bool isOpenOrderTarget, bool isPositionTarget,
                                          const QString& platform);
    static bool shouldPromptOkxFuturesTriggerMainLineDrag(const Row& row);

    // ---- lines and keys ----
    static qix::QixTradeLine buildLine(const QString& groupKey, const QString& label, qix::QixTradeLineType type,
                                       double price, std::optional<bool> draggable = std::nullopt);
    static QString labelWithSide(const QString& base, const QString& sideTag);
    static QString priceKey(double price);  // 8 decimals
    static bool shouldUseSlotKeyForBinanceSpotTrigger(const Row& row);
    static QString normalizeConstraintGroupToken(const QString& text);
    static QString normalizeConstraintGroupKey(const QString& text);
    static QString resolveBinanceSpotTriggerLogicalConstraintGroupKey(const Row& row);
    static QString resolveTradeLineConstraintGroupKey(const Row& row);
    static QString resolvePositionTradeLineConstraintGroupKey(const Row& row);
    static QStringList resolveTradeLineConstraintGroupKeyAliases(const Row& row);
    static bool matchesConstraintGroupKeyForRow(const QString& groupKey, const Row& row);
    static qint64 resolveTradeLineRowTime(const Row& row);
    static bool matchesSymbol(const Row& row, const QString& symbol);

    // ---- matching ----
    static bool matchesAccount(const Row& row, const QString& accountKey);
    static bool labelContainsSideTag(const QString& label, const QString& tag);
    static bool matchesTradeLineSideTag(const Row& row, const qix::QixTradeLine& line);
    static double priceForLineKind(const Row& row, qix::QixTradeLineType kind);
    static bool matchesTradeLineByOrder(const Row& row, const qix::QixTradeLine& line);
    static int scoreOpenOrderMatch(const Row& row, qix::QixTradeLineType kind);
    // Index of the best row for the line: highest score, then the latest "time", then the first.
    static int pickBestOpenOrderTradeLineMatch(const QList<const Row*>& rows, const qix::QixTradeLine& line);
    static QString describeOpenOrderCandidate(const Row& row);
    static QString describeOpenOrderCandidates(const QList<const Row*>& rows);
};

} // namespace morvi
