#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QMetaType>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/models/app_chart_settings.h"
#include "common/shortcuts/command_service.h"
#include "core/indicator_renderer.h"
#include "global/rx.h"

namespace morvi {

enum class QixCrosshairActionType
{
    priceAlert,
    limitBuy,
    limitSell,
};

struct CrosshairActionDetails
{
    QixCrosshairActionType action = QixCrosshairActionType::priceAlert;
    double price = 0;
    int pricePrecision = 0;
    QString priceText;
};

// The part of a window entry the handlers read: its id and scene type ("chart", "depth", ...).
struct CommandWindowEntry
{
    QString id;
    QString sceneType;
};

// The chart a command acts on, built per command. Every operation is optional: an absent one does nothing.
struct ChartShortcutTarget
{
    QString symbol;
    QString marketType;
    QString mode;
    QString prefix;
    QString suffix;
    QString interval;
    QString windowKey;       // home board charts
    QString sourceWindowId;  // chart windows
    std::optional<double> lastPrice;
    // Chart windows: the quick-trade panel's buy price and the close of the last candle.
    std::optional<double> quickTradeBuyPrice;
    std::optional<double> lastCandleClose;

    std::function<void(ChartPointerMode)> setPointerMode;
    std::function<QString()> activeToolName;
    std::function<void(const QString&)> setActiveToolName;
    // Chart controller and drawing controller.
    std::function<void()> selectMeasureTool;
    std::function<void()> clearTool;
    std::function<void()> clearDrawings;
    std::function<void(double)> zoomIn;
    std::function<void(double)> zoomOut;
    // The chart's indicator list (what the indicators window shows) and its toggle: adds the option's
    // indicator, or removes every indicator of its renderer type when one is present.
    RxList<qix::IndicatorRendererPtr>* indicators = nullptr;
    QPointer<QObject> indicatorsAlive;
    std::function<void(const QString& optionId)> toggleIndicatorOption;

    std::function<QCoro::Task<void>()> refreshData;
    std::function<void()> moveToLatest;
    std::function<void()> toggleQuickTrade;
    std::function<void()> toggleGrid;
    std::function<void()> toggleTradeLines;

    // Crosshair action details from the chart's controller, style and last price.
    std::function<std::optional<CrosshairActionDetails>(QixCrosshairActionType)> resolveActionDetails;
    std::function<void(double price, const QString& priceText)> registerPriceAlert;
    // Saves the chart behind the target's repaint key as an image.
    std::function<QCoro::Task<void>(const CommandContext&)> saveImage;
};

// The home chart board as the presentation bridge sees it.
struct HomeChartBoard
{
    std::vector<ChartShortcutTarget> windows;  // windowKey is the bridge's key of each chart
    QString activeKey;
    std::function<void()> requestArrangeWindows;
    std::function<void()> requestColumnArrangeWindows;
};

struct CreateOrderRequest
{
    QString mode;
    QString prefix;
    QString suffix;
    QString symbol;
    QString marketType;
    double referencePrice = 0;
    std::optional<double> livePrice;
    QString initialSide;  // "BUY" / "SELL" for price actions
    QString initialType;  // "LIMIT" for price actions
    std::optional<double> initialPrice;
    std::optional<int> initialPricePrecision;
    QString initialPriceText;
};

struct TradeMountRequest
{
    QString symbol;
    QString marketType;
    QString sourceChartWindowKey;
    QString sourceChartInterval;
    QString sourceWindowId;
};

using IndicatorToggle = std::function<QCoro::Task<void>(QString optionId)>;

// What the chart and order handlers reach in the rest of the program. Every member may be left
// empty: the handler then does nothing (look-ups give none, permission is refused).
struct ChartCommandEnvironment
{
    // The "windowEntry" argument; defaults to reading a CommandWindowEntry or a map with "id" and "sceneType".
    std::function<std::optional<CommandWindowEntry>(const CommandContext&)> windowEntryFrom;
    // The chart window controller registered under "chart_window_<id>", as a target.
    std::function<std::optional<ChartShortcutTarget>(const CommandWindowEntry&)> chartWindowTarget;
    // None when the home presentation bridge is not registered.
    std::function<std::optional<HomeChartBoard>()> homeChartBoard;

    std::function<QCoro::Task<void>(CommandContext, CreateOrderRequest)> showCreateOrder;
    std::function<void(const CommandContext&, const QString& mode, const QString& symbol, const QString& marketType)>
        showDepth;
    std::function<QCoro::Task<void>(CommandContext, QString symbol, QString interval)> openMarketInsights;
    std::function<void(const CommandContext&, const TradeMountRequest&)> showTradeMountDialog;
    std::function<QCoro::Task<void>(CommandContext, ChartShortcutTarget, IndicatorToggle)> showIndicatorsWindow;
    // The indicator feature's permission check.
    std::function<QCoro::Task<bool>(CommandContext)> ensureIndicatorPermission;
    std::function<bool()> autoTradingEnabled;
    std::function<void(bool)> updateAutoTradingEnabled;
    std::function<QCoro::Task<void>(QString title, int initialTabIndex)> openSettingsWindow;
};

// The handlers of the 25 chart commands and "order.create".
class ChartCommandHandlers
{
public:
    static void setEnvironment(ChartCommandEnvironment environment);
    static const ChartCommandEnvironment& environment();

    // Command ids with a handler here, in table order.
    static const QStringList& commandIds();
    // The handler of one of those ids (a handler that does nothing for any other).
    static CommandHandler handlerFor(const QString& commandId);

    // The chart of the home board a command in the main window acts on.
    static std::optional<ChartShortcutTarget> activeHomeChartWindow(const HomeChartBoard& board);
    // Reference price of an order opened from a chart window.
    static double quickTradeReferencePrice(const ChartShortcutTarget& target);

    static constexpr double kZoomInFactor = 1.1;
    static constexpr double kZoomOutFactor = 1 / 1.1;
    static constexpr int kChartSettingsTabIndex = 1;
};

} // namespace morvi

Q_DECLARE_METATYPE(morvi::CommandWindowEntry)
