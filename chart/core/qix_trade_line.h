/*
 * Plain value types for the price lines on a chart, the alert lines, and the details that describe
 * a change, removal, tap or crosshair action on them. The details hold copies of the lines, so
 * they stay usable after the source list changes. The layout struct is filled by
 * buildQixTradeLineLabelLayout.
 */
#pragma once

#include <optional>

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace qix {

class QixChartLocalizations;

enum class QixTradeLineType { entry, takeProfit, stopLoss, limitOrder };
enum class QixTradeLineStrokeStyle { solid, dashed, dotted };

// A horizontal price line of a position or order.
struct QixTradeLine
{
    double price = 0;
    QixTradeLineType kind = QixTradeLineType::entry;
    QString label;
    QString groupKey;
    QRgb color = 0xFF38BDF8;
    QixTradeLineStrokeStyle strokeStyle = QixTradeLineStrokeStyle::solid;
    bool draggable = false;
    bool visible = true;
    double opacity = 1;

    // An empty optional keeps the field, so copyWith(std::nullopt, false) hides a line and leaves
    // its price alone.
    QixTradeLine copyWith(std::optional<double> newPrice, std::optional<bool> newVisible = std::nullopt,
        std::optional<double> newOpacity = std::nullopt) const
    {
        QixTradeLine l = *this;
        if (newPrice)
            l.price = *newPrice;
        if (newVisible)
            l.visible = *newVisible;
        if (newOpacity)
            l.opacity = *newOpacity;
        return l;
    }
    // The painted label's prefix chosen by kind.
    QString displayLabelPrefixWith(const QixChartLocalizations& texts) const;

    // Prices and opacity are compared exactly, without tolerance, so the slightest move makes a
    // different line.
    bool operator==(const QixTradeLine&) const = default;
};

struct QixPriceAlertLine
{
    QString id;
    double price = 0;
    // Aggregate initialisation follows member order; a field added to the struct must be added
    // here too, or copies silently get its default. The id is kept, so a moved alert can still be
    // recognised.
    QixPriceAlertLine copyWith(double newPrice) const { return {id, newPrice}; }
    bool operator==(const QixPriceAlertLine&) const = default;
};

struct QixTradeLineChangeDetails
{
    int index = 0;
    QixTradeLine previousLine;
    QixTradeLine line;
};

struct QixTradeLineRemoveDetails
{
    int index = 0;
    QixTradeLine line;
};

struct QixTradeLineTapDetails
{
    QixTradeLine line;
};

struct QixPriceAlertLineChangeDetails
{
    QixPriceAlertLine line;
};

struct QixPriceAlertLineRemoveDetails
{
    QixPriceAlertLine line;
};

enum class QixCrosshairActionType { priceAlert, limitBuy, limitSell };

struct QixCrosshairActionDetails
{
    QixCrosshairActionType action = QixCrosshairActionType::priceAlert;
    double price = 0;
    int priceDecimals = 0;
    QString priceText;
    int index = 0;
    qint64 timestamp = 0;
    QPointF position;

    // Switches the action while price, text, index and position go on describing the same spot.
    QixCrosshairActionDetails copyWith(QixCrosshairActionType newAction) const
    {
        QixCrosshairActionDetails d = *this;
        d.action = newAction;
        return d;
    }
    bool operator==(const QixCrosshairActionDetails&) const = default;
};

struct QixTradeLineLabelLayout
{
    QRectF boxRect;
    // Stays a null rectangle when draggable is false, as removeRect does when removable is false.
    QRectF handleRect;
    QRectF textRect;
    QRectF removeRect;
    bool draggable = false;
    bool removable = false;
};

// Where a trade line's label box and its controls sit.
QixTradeLineLabelLayout buildQixTradeLineLabelLayout(const QRectF& mainRect, const QRectF& areaRect, bool removable,
    bool draggable, const QSizeF& textSize, double lineY);

} // namespace qix
