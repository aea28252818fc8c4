/*
 * Reads fields from JSON order rows and gives trade lines the identity that the rest of the code
 * matches on. Row getters try several key spellings in a fixed order, and isSameOrder compares two
 * rows through such getters. Line keys combine kind with group or label, while focus keys join
 * lines of one group whatever their kind. Building lines and resolving their targets is passed on
 * to two shared objects that read from the same gateway instance.
 */
#include "common/trading/trade_line_types.h"

#include "common/trading/trade_line_builder.h"
#include "common/utils/general_utils.h"

#include <cmath>
#include <set>

#include <QLocale>

namespace morvi {

// Returns the first value that is not blank, in the order of the keys. Booleans, nulls, arrays and
// objects count as blank, so the next key is tried: with price "" and orderPx 1.5, orderPriceText
// gives "1.5". A numeric 0 becomes "0", which is not blank and ends the search.
QString TradeLineEntity::text(const QStringList& keys) const
{
    if (!m_row.is_object())
        return {};
    const auto& obj = m_row.as_object();
    for (const QString& key : keys) {
        const auto it = obj.find(key.toStdString());
        if (it == obj.end())
            continue;
        // Numbers become text without rounding; doubles use the shortest form that reads back to
        // the same value, so 0.1 gives "0.1".
        QString v;
        if (it->value().is_string())
            v = QString::fromStdString(std::string(it->value().as_string()));
        else if (it->value().is_int64())
            v = QString::number(it->value().as_int64());
        else if (it->value().is_uint64())
            v = QString::number(it->value().as_uint64());
        else if (it->value().is_double())
            v = QString::number(it->value().as_double(), 'g', QLocale::FloatingPointShortest);
        if (!v.trimmed().isEmpty())
            return v.trimmed();
    }
    return {};
}

// Both rows in isSameOrder pass through this normalization, so they are compared by pair and not
// by raw spelling.
QString TradeLineEntity::symbol() const
{
    return GeneralUtils::normalizeSymbolPair(text({QStringLiteral("rawSymbol"), QStringLiteral("symbol")}));
}

QString TradeLineEntity::orderPriceText() const
{
    return text({QStringLiteral("price"), QStringLiteral("orderPrice"), QStringLiteral("orderPx"), QStringLiteral("ordPx"),
                 QStringLiteral("px")});
}

QString TradeLineEntity::takeProfitPriceText() const
{
    return text({QStringLiteral("takeProfitPrice"), QStringLiteral("tpOrdPx"), QStringLiteral("tpTriggerPx")});
}

// The trigger key comes before the order key, the reverse of takeProfitPriceText: slTriggerPx 90
// with slOrdPx 89 gives 90.
QString TradeLineEntity::stopLossPriceText() const
{
    return text({QStringLiteral("stopLossPrice"), QStringLiteral("slTriggerPx"), QStringLiteral("slOrdPx")});
}

// Account and symbol must both be present and equal; after that one shared identifier is enough.
// Empty identifiers do not match each other, so two rows without any are different orders.
bool TradeLineEntity::isSameOrder(const TradeLineEntity& other) const
{
    if (accountKey().isEmpty() || accountKey() != other.accountKey())
        return false;
    if (symbol().isEmpty() || symbol() != other.symbol())
        return false;
    const auto matches = [](const QString& a, const QString& b) { return !a.isEmpty() && a == b; };
    if (matches(groupKey(), other.groupKey()))
        return true;
    return matches(orderId(), other.orderId()) || matches(clientOrderId(), other.clientOrderId())
        || matches(algoId(), other.algoId()) || matches(clientAlgoId(), other.clientAlgoId());
}

// These names become part of line keys and of focus keys for lines without a group, so two kinds
// must not share a name.
QString TradeLineFacade::kindName(qix::QixTradeLineType kind)
{
    switch (kind) {
    case qix::QixTradeLineType::entry:
        return QStringLiteral("entry");
    case qix::QixTradeLineType::takeProfit:
        return QStringLiteral("takeProfit");
    case qix::QixTradeLineType::stopLoss:
        return QStringLiteral("stopLoss");
    case qix::QixTradeLineType::limitOrder:
        return QStringLiteral("limitOrder");
    }
    return {};
}

// The price is left out, so a line keeps its key while it is dragged. A take-profit line with
// group " abc " gives "QixTradeLineType.takeProfit|abc"; without a group the label takes that
// place, and changing the label changes the key.
QString TradeLineFacade::lineKey(const qix::QixTradeLine& line)
{
    const QString group = line.groupKey.trimmed();
    const QString ident = group.isEmpty() ? line.label.trimmed() : group;
    return QStringLiteral("QixTradeLineType.") + kindName(line.kind) + u'|' + ident;
}

bool TradeLineFacade::hasLineKey(const qix::QixTradeLine& line, const QString& key)
{
    // lineKey(line) == key, without building the line's key.
    static const QString prefix = QStringLiteral("QixTradeLineType.");
    const QStringView group = QStringView(line.groupKey).trimmed();
    const QStringView ident = group.isEmpty() ? QStringView(line.label).trimmed() : group;
    const QString kind = kindName(line.kind);
    const qsizetype head = prefix.size() + kind.size();
    // The length test must come first, as it keeps at() and sliced() in range. For takeProfit the
    // prefix has 17 characters and the kind 10, so the bar is at 27 and the identity starts at 28.
    return key.size() == head + 1 + ident.size() && key.startsWith(prefix)
        && QStringView(key).sliced(prefix.size(), kind.size()) == kind && key.at(head) == u'|'
        && QStringView(key).sliced(head + 1) == ident;
}

// Lines with the same group share one key, so an order and its take-profit and stop-loss lines can
// be focused together. Without a group the price is part of the key, so moving such a line changes
// it.
QString TradeLineFacade::resolveFocusGroupKey(const qix::QixTradeLine& line)
{
    const QString group = line.groupKey.trimmed();
    if (!group.isEmpty())
        return group;
    return kindName(line.kind) + u'|' + line.label.trimmed() + u'|' + QString::number(line.price, 'f', 8);
}

bool TradeLineFacade::equalsLines(const QList<qix::QixTradeLine>& a, const QList<qix::QixTradeLine>& b)
{
    if (&a == &b)
        return true;
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const auto& x = a[i];
        const auto& y = b[i];
        // Prices are compared exactly. Opacity is left out, so lists that differ only in focus
        // dimming count as equal.
        if (x.price != y.price || x.kind != y.kind || x.label != y.label || x.groupKey != y.groupKey
            || x.color != y.color || x.strokeStyle != y.strokeStyle || x.draggable != y.draggable
            || x.visible != y.visible)
            return false;
    }
    return true;
}

QList<qix::QixTradeLine> TradeLineFacade::applyFocusOpacity(const QList<qix::QixTradeLine>& lines,
                                                            const std::optional<QString>& focusKey)
{
    if (lines.isEmpty())
        return lines;
    const QString key = focusKey.value_or(QString()).trimmed();
    QList<QString> groups;
    groups.reserve(lines.size());
    // The focus dims only when the key names a group and another group stands beside it.
    bool keyFound = false;
    bool otherFound = false;
    for (const auto& l : lines) {
        groups.append(resolveFocusGroupKey(l));
        (groups.last() == key ? keyFound : otherFound) = true;
    }
    const bool inForce = !key.isEmpty() && keyFound && otherFound;
    QList<qix::QixTradeLine> out = lines;
    for (qsizetype i = 0; i < out.size(); ++i) {
        // With groups A, A, B and key A the targets are 1.0, 1.0 and 0.4. With a key that matches
        // nothing all targets are 1.0, which also undoes earlier dimming.
        const double target = !inForce || groups[i] == key ? 1.0 : 0.4;
        // The NaN test is needed because comparisons with NaN are false and would leave such an
        // opacity in place. Lines already at their target are not copied again.
        if (std::isnan(out[i].opacity) || std::abs(out[i].opacity - target) >= 1e-9)
            out[i] = out[i].copyWith(std::nullopt, std::nullopt, target);
    }
    return out;
}

// ---- facade ----

namespace {

const BuildTradeLinesUseCase& buildUseCase()
{
    // Created on the first call and kept for the rest of the program; C++ makes this
    // initialization happen once even with several threads.
    static const BuildTradeLinesUseCase useCase(OrderServiceTradingSnapshotGateway::instance());
    return useCase;
}

const TradeLineTargetResolver& targetResolver()
{
    // Uses the same gateway instance as buildUseCase, so a line is resolved against the source it
    // was built from.
    static const TradeLineTargetResolver resolver(OrderServiceTradingSnapshotGateway::instance());
    return resolver;
}

} // namespace

QList<qix::QixTradeLine> TradeLineFacade::buildLines(const TradeLineQuery& query)
{
    return buildUseCase().execute(query);
}

std::optional<TradeLineEntity> TradeLineFacade::resolveOpenOrder(const qix::QixTradeLine& line,
                                                                 const TradeLineQuery& query)
{
    return targetResolver().resolveOpenOrder(line, query);
}

std::optional<TradeLineResolvedTarget> TradeLineFacade::resolveTpSlTarget(const qix::QixTradeLine& line,
                                                                         const TradeLineQuery& query)
{
    return targetResolver().resolveTpSlTarget(line, query);
}

} // namespace morvi
