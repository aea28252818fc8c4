#pragma once

#include <functional>
#include <map>

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

namespace morvi {

// The row a market view (home list or quote board) hands the "market_price" commands to.
// Actions run only while their view exists; a view that goes withdraws its actions when they
// are still the installed ones, so a command never reaches a destroyed view.
class MarketPriceTarget final
{
public:
    MarketPriceTarget() = delete;

    using Actions = std::map<QString, std::function<void()>>;
    static void install(QObject* owner, Actions actions);
    static void withdraw(const QObject* owner);
    static const QObject* currentOwner();
};

struct MarketChartOpenArgs
{
    QString symbol;
    QString prefix;
    QString suffix;
    QString type;
    QString mode;
    QString interval;
};

// Where a market row opens its windows; each path can be replaced by the window it opens.
struct MarketRowWindowOpeners
{
    std::function<QCoro::Task<void>(QWidget* context, MarketChartOpenArgs args)> openChartWindow;
    std::function<QCoro::Task<void>(QWidget* context, QString mode, QString symbol, QString type)> showDepth;
    std::function<QCoro::Task<void>(QWidget* context, QString symbol, QString timeframe)> openMarketInsights;

    // The installed paths; unset ones open the window through the window manager.
    static MarketRowWindowOpeners& instance();
    static QCoro::Task<void> chart(QWidget* context, MarketChartOpenArgs args);
    static QCoro::Task<void> depth(QWidget* context, QString mode, QString symbol, QString type);
    static QCoro::Task<void> marketInsights(QWidget* context, QString symbol, QString timeframe);
    // The configured default interval, trimmed; "15m" when empty.
    static QString defaultInterval();
    // Starts an opener without waiting; its failure is logged as unhandled.
    static void launch(QCoro::Task<void> task);
};

} // namespace morvi
