#pragma once

#include <initializer_list>

#include <QString>

namespace morvi {

// What a window shows.
enum class AppWindowSceneType
{
    main,
    placeholder,
    settings,
    depth,
    createOrder,
    blueprintTradeMount,
    blueprintsOrderRecord,
    blueprintProjectParameter,
    chart,
    indicators,
    marketInsights,
    backtest,
    market,
    account,
    invitationRewards,
    debug,
};

// The kind of native window.
enum class AppWindowContainerType
{
    regular,
    dialog,
    modalDialog,
};

enum class AppWindowLifecycleState
{
    pending,
    attached,
    detached,
    closed,
};

// Every scene type, in declaration order.
const std::initializer_list<AppWindowSceneType>& allSceneTypes();
// Used in window ids and diagnostics.
QString sceneId(AppWindowSceneType type);
// Used when a request's title is blank.
QString sceneDefaultTitle(AppWindowSceneType type);
QString lifecycleStateName(AppWindowLifecycleState state);
// "regular", "dialog" or "modal_dialog".
QString containerTypeName(AppWindowContainerType type);

} // namespace morvi
