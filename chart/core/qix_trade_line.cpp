#include "core/qix_trade_line.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "localization/qix_chart_localizations.h"

namespace qix {

QString QixTradeLine::displayLabelPrefixWith(const QixChartLocalizations& texts) const
{
    switch (kind) {
    case QixTradeLineType::entry:
        return texts.entryPricePrefix();
    case QixTradeLineType::takeProfit:
        return texts.takeProfitPrefix();
    case QixTradeLineType::stopLoss:
        return texts.stopLossPrefix();
    case QixTradeLineType::limitOrder:
        return texts.trigger();
    }
    return {};
}

QixTradeLineLabelLayout buildQixTradeLineLabelLayout(const QRectF& mainRect, const QRectF& areaRect, bool removable,
    bool draggable, const QSizeF& textSize, double lineY)
{
    const double handle = draggable ? 18 : 0;
    const double remove = removable ? 18 : 0;
    const double h = std::max(textSize.height(), 12.0) + 6;
    const double w = 20 + handle + textSize.width() + remove;
    const double lowestLeft = areaRect.left() + 4;
    const double highestLeft = std::max(lowestLeft, areaRect.right() - w - 4);
    const double left = std::clamp(areaRect.left() + 50, lowestLeft, highestLeft);
    const double top = std::clamp(lineY - h / 2, mainRect.top(), std::max(mainRect.top(), mainRect.bottom() - h));

    QixTradeLineLabelLayout out;
    out.draggable = draggable;
    out.removable = removable;
    out.boxRect = QRectF(QPointF(left, top), QPointF(left + w, top + h));
    const double controlTop = top + (h - 12) / 2;
    if (draggable)
        out.handleRect = QRectF(QPointF(left + 10, controlTop), QPointF(left + 22, controlTop + 12));
    out.textRect = QRectF(QPointF(left + 10 + handle, top + (h - textSize.height()) / 2), textSize);
    if (removable) {
        const double textRight = out.textRect.right();
        out.removeRect = QRectF(QPointF(textRight + 6, controlTop), QPointF(textRight + 18, controlTop + 12));
    }
    return out;
}

QixTradeLineLabelLayout placeQixTradeLineLabelClearOf(const QixTradeLineLabelLayout& layout, const QRectF& mainRect,
    const QRectF& areaRect, const QList<QRectF>& obstacles)
{
    const QRectF box = layout.boxRect;
    auto blocked = [&](const QRectF& r) {
        return std::any_of(obstacles.begin(), obstacles.end(),
            [&](const QRectF& o) { return !o.isEmpty() && o.intersects(r); });
    };
    if (box.isEmpty() || !blocked(box))
        return layout;
    const double minLeft = areaRect.left() + 4;
    const double maxLeft = areaRect.right() - box.width() - 4;
    const double minTop = mainRect.top();
    const double maxTop = mainRect.bottom() - box.height();
    QList<double> lefts{box.left()};
    QList<double> tops{box.top()};
    for (const QRectF& o : obstacles) {
        if (o.isEmpty())
            continue;
        lefts << o.right() + 6 << o.left() - box.width() - 6;
        tops << o.bottom() + 2 << o.top() - box.height() - 2;
    }
    std::optional<QPointF> best;
    double bestCost = 0;
    for (const double l : lefts) {
        if (l < minLeft - 1e-9 || l > maxLeft + 1e-9)
            continue;
        for (const double t : tops) {
            if (t < minTop - 1e-9 || t > maxTop + 1e-9)
                continue;
            const QRectF r(QPointF(l, t), box.size());
            if (blocked(r))
                continue;
            // A move along the line keeps the label on its price: it costs less than one off it.
            const double cost = std::fabs(l - box.left()) + 4 * std::fabs(t - box.top());
            if (!best || cost < bestCost) {
                best = QPointF(l, t);
                bestCost = cost;
            }
        }
    }
    if (!best)
        return layout;
    const QPointF d = *best - box.topLeft();
    QixTradeLineLabelLayout out = layout;
    out.boxRect.translate(d);
    out.textRect.translate(d);
    if (!out.handleRect.isNull())
        out.handleRect.translate(d);
    if (!out.removeRect.isNull())
        out.removeRect.translate(d);
    return out;
}

} // namespace qix
