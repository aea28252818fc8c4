#pragma once

#include <optional>

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace morvi {

// What the home presentation bridge reads of a chart window model; the chart
// window model implements it. Everything else passes through untouched.
class ChartWindowPresentationModel
{
public:
    virtual ~ChartWindowPresentationModel() = default;
    virtual QString symbol() const = 0;
    virtual QString marketType() const = 0;
    virtual QString mode() const = 0;
};

// Owned by the home page; valid while its chart board holds it.
using ChartWindowModelRef = ChartWindowPresentationModel*;

struct OpenChartWindowArgs
{
    QString symbol;
    QString prefix;
    QString suffix;
    QString interval = QStringLiteral("15m");
    QString mode;
    QString tag;
    QString type = QStringLiteral("Spot");
    QString extra;
};

// A pending trade-line change made in another window; line and query are the trading
// domain's values carried as they are.
struct TradeLinePendingOverride
{
    QString sourceWindowId;
    QVariant query;
    QVariant line;
    bool clear = false;
    QVariant previousLine;
};

} // namespace morvi
