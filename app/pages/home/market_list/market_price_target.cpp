/*
 * Connects market price shortcuts to the widget that currently owns them, and opens chart, depth
 * and insight windows for a market row. The latest install takes over the shortcut handlers, and
 * withdraw clears them only for the owner still in place. Each window opener first tries a
 * replaceable callback on the shared instance, and otherwise checks its input and sends a request
 * to the window manager. launch runs such a task where nobody awaits it and reports its failure.
 */
#include "pages/home/market_list/market_price_target.h"

#include <stdexcept>

#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/shortcuts/shortcut_bridges.h"
#include "global/error_handlers.h"
#include "global/service_registry.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"
#include "windowing/widgets/app_window_scene_scope.h"

namespace morvi {

namespace {

QPointer<QObject>& ownerSlot()
{
    static QPointer<QObject> owner;
    return owner;
}
// Kept apart from the owner pointer because that pointer also turns null when the owner is
// destroyed, while its handlers are still set.
bool& installedSlot()
{
    static bool installed = false;
    return installed;
}

std::optional<QString> parentWindowOf(QWidget* context)
{
    if (!context)
        return std::nullopt;
    if (AppWindowSceneScope* scope = AppWindowSceneScope::maybeOf(context))
        return scope->entry().id();
    return std::nullopt;
}

// Parameters are taken by value because the coroutine can outlive the caller's variables.
// missingKey names the translated text of the error thrown when no window manager is registered.
QCoro::Task<void> openThroughManager(AppWindowSceneType type, QString missingKey, std::optional<QString> parent,
                                     AppWindowArguments arguments, QString singletonKey, QString title)
{
    auto* manager = tryFind<AppWindowManagerService>();
    if (!manager)
        throw std::logic_error(lookUpText(missingKey).toStdString());
    AppWindowOpenRequest request(type, title);
    request.arguments = std::move(arguments);
    request.singletonKey = std::move(singletonKey);
    request.parentWindowId = std::move(parent);
    co_await manager->openWindow(std::move(request));
}

} // namespace

void MarketPriceTarget::install(QObject* owner, Actions actions)
{
    QPointer<QObject> guard(owner);
    ShortcutBridgeHandlers handlers;
    for (auto& [id, action] : actions) {
        // An empty action gets no handler, so its shortcut id is simply absent from the map.
        if (!action)
            continue;
        // The handler can outlive the owner, so it checks the guard before each call and does
        // nothing once the owner is gone.
        handlers[id] = bridgeHandler([guard, action = std::move(action)] {
            if (guard)
                action();
        });
    }
    ownerSlot() = guard;
    installedSlot() = true;
    MarketPriceShortcutBridge::setHandlers(std::move(handlers));
}

// If A installs and then B does, a late withdraw from A finds B as the owner and leaves B's
// handlers in place.
void MarketPriceTarget::withdraw(const QObject* owner)
{
    // A destroyed owner reads back as null through its guard.
    if (!installedSlot() || (ownerSlot() && ownerSlot().data() != owner))
        return;
    ownerSlot() = nullptr;
    installedSlot() = false;
    MarketPriceShortcutBridge::setHandlers({});
}

// Null means either that nothing is installed or that the owner has been destroyed.
const QObject* MarketPriceTarget::currentOwner()
{
    return installedSlot() ? ownerSlot().data() : nullptr;
}

MarketRowWindowOpeners& MarketRowWindowOpeners::instance()
{
    static MarketRowWindowOpeners openers;
    return openers;
}

QString MarketRowWindowOpeners::defaultInterval()
{
    auto* config = tryFind<ConfigService>();
    // A missing service and a blank setting both lead to the 15m fallback.
    const QString interval = config ? config->defaultInterval().value().trimmed() : QString();
    return interval.isEmpty() ? QStringLiteral("15m") : interval;
}

QCoro::Task<void> MarketRowWindowOpeners::chart(QWidget* context, MarketChartOpenArgs args)
{
    // A callback set here replaces the whole path below, including the check for required fields.
    if (auto& open = instance().openChartWindow) {
        co_await open(context, std::move(args));
        co_return;
    }
    // The exception is stored in the task and surfaces where the caller awaits it, or in launch.
    if (args.symbol.trimmed().isEmpty() || args.prefix.trimmed().isEmpty() || args.suffix.trimmed().isEmpty()
        || args.type.trimmed().isEmpty())
        throw std::invalid_argument(lookUpText(QStringLiteral("chart_window_required_fields")).toStdString());
    AppWindowArguments arguments{
        {QStringLiteral("symbol"), args.symbol},     {QStringLiteral("prefix"), args.prefix},
        {QStringLiteral("suffix"), args.suffix},     {QStringLiteral("type"), args.type},
        {QStringLiteral("mode"), args.mode.trimmed().isEmpty() ? QVariant() : QVariant(args.mode.trimmed())},
        {QStringLiteral("interval"), args.interval},
    };
    // The interval is part of the key, so the same symbol at 15m and 1h has two keys. Passing all
    // six values in one arg call keeps a percent sign inside a value from being read as a
    // placeholder.
    const QString key = QStringLiteral("chart:%1|%2|%3|%4|%5|%6")
                            .arg(args.symbol, args.prefix, args.suffix, args.type, args.mode, args.interval);
    co_await openThroughManager(AppWindowSceneType::chart, QStringLiteral("chart_window_manager_not_registered"),
                                parentWindowOf(context), std::move(arguments), key, args.symbol);
}

QCoro::Task<void> MarketRowWindowOpeners::depth(QWidget* context, QString mode, QString symbol, QString type)
{
    if (auto& open = instance().showDepth) {
        co_await open(context, std::move(mode), std::move(symbol), std::move(type));
        co_return;
    }
    // Unlike the chart and the insights, incomplete input ends quietly here without an error.
    if (symbol.trimmed().isEmpty() || type.trimmed().isEmpty())
        co_return;
    AppWindowArguments arguments{
        {QStringLiteral("symbol"), symbol}, {QStringLiteral("mode"), mode}, {QStringLiteral("type"), type}};
    co_await openThroughManager(AppWindowSceneType::depth, QStringLiteral("depth_window_manager_not_registered"),
                                parentWindowOf(context), std::move(arguments),
                                QStringLiteral("depth:%1|%2|%3").arg(symbol, type, mode), symbol);
}

QCoro::Task<void> MarketRowWindowOpeners::marketInsights(QWidget* context, QString symbol, QString timeframe)
{
    if (auto& open = instance().openMarketInsights) {
        co_await open(context, std::move(symbol), std::move(timeframe));
        co_return;
    }
    if (symbol.trimmed().isEmpty())
        throw std::invalid_argument(lookUpText(QStringLiteral("market_insight_valid_symbol_required")).toStdString());
    AppWindowArguments arguments{{QStringLiteral("symbol"), symbol}, {QStringLiteral("timeframe"), timeframe}};
    // The key holds the symbol but not the timeframe, so requests for one symbol at different
    // timeframes share a key.
    co_await openThroughManager(AppWindowSceneType::marketInsights,
                                QStringLiteral("market_insight_window_manager_unavailable"), parentWindowOf(context),
                                std::move(arguments), QStringLiteral("market_insights:%1").arg(symbol), symbol);
}

void MarketRowWindowOpeners::launch(QCoro::Task<void> task)
{
    // The task is passed as a parameter so that it lives in the coroutine's own frame. A capture
    // would belong to the temporary lambda, which is gone after this statement while the coroutine
    // may still be suspended.
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        // Nobody awaits the outer task, so an exception not caught here would go unnoticed.
        try {
            co_await std::move(t);
        } catch (...) {
            reportUnhandledError(describeException(std::current_exception()), false);
        }
    }(std::move(task));
}

} // namespace morvi
