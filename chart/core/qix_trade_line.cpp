/*
 * Chooses a trade line's label prefix by kind and computes its label box, with handle, text and
 * remove control from left to right, kept within the chart's edges where it fits.
 */
#include "core/qix_trade_line.h"

#include <algorithm>
#include <cmath>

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
    // Each control takes 18 px: 12 for itself and 6 between it and the text.
    const double handle = draggable ? 18 : 0;
    const double remove = removable ? 18 : 0;
    // Text lower than 12 counts as 12, leaving the 12 px controls 3 px above and below.
    const double h = std::max(textSize.height(), 12.0) + 6;
    const double w = 20 + handle + textSize.width() + remove;
    const double lowestLeft = areaRect.left() + 4;
    // std::clamp needs ordered bounds; a box too wide for the area starts 4 px in and overruns on
    // the right.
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
    // With both controls and text 50 wide, w is 106: text spans 28 to 78, the remove control 84 to
    // 96.
    out.textRect = QRectF(QPointF(left + 10 + handle, top + (h - textSize.height()) / 2), textSize);
    if (removable) {
        const double textRight = out.textRect.right();
        out.removeRect = QRectF(QPointF(textRight + 6, controlTop), QPointF(textRight + 18, controlTop + 12));
    }
    return out;
}

} // namespace qix
