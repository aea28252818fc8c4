#pragma once

#include <functional>
#include <map>
#include <memory>

#include <QString>

#include <QCoro/QCoroTask>

namespace morvi {

// A page's operation behind a bridge command.
using ShortcutBridgeHandler = std::function<QCoro::Task<void>()>;
using ShortcutBridgeHandlers = std::map<QString, ShortcutBridgeHandler>;

// Wraps a synchronous operation as a bridge handler.
ShortcutBridgeHandler bridgeHandler(std::function<void()> run);

namespace detail {
// The handler map of one bridge: replaced as a whole, never edited in place.
class ShortcutBridgeState
{
public:
    void setHandlers(ShortcutBridgeHandlers handlers);
    bool canExecute(const QString& commandId) const;
    QCoro::Task<void> execute(QString commandId) const;

private:
    std::shared_ptr<const ShortcutBridgeHandlers> m_handlers = std::make_shared<const ShortcutBridgeHandlers>();
};
} // namespace detail

// Lets a page that owns the real operations plug them into commands registered at start-up.
template <class Tag>
class ShortcutBridge
{
public:
    // Replaces the handlers of the previous target and tells the command service.
    static void setHandlers(ShortcutBridgeHandlers handlers) { state().setHandlers(std::move(handlers)); }
    static bool canExecute(const QString& commandId) { return state().canExecute(commandId); }
    static QCoro::Task<void> execute(QString commandId) { return state().execute(std::move(commandId)); }

private:
    static detail::ShortcutBridgeState& state()
    {
        static detail::ShortcutBridgeState s;
        return s;
    }
};

class MarketPriceShortcutBridge final : public ShortcutBridge<MarketPriceShortcutBridge>
{
};
class ResourceManagementShortcutBridge final : public ShortcutBridge<ResourceManagementShortcutBridge>
{
};
class FuturesPositionShortcutBridge final : public ShortcutBridge<FuturesPositionShortcutBridge>
{
};
class BlueprintToolbarShortcutBridge final : public ShortcutBridge<BlueprintToolbarShortcutBridge>
{
};
class MyBlueprintShortcutBridge final : public ShortcutBridge<MyBlueprintShortcutBridge>
{
};

} // namespace morvi
