/*
 * Maps the scene, lifecycle and container enums to text and lists the scene types. The functions
 * hold no changing state; each name function is a switch over its whole enum, so a new enumerator
 * needs a case in every switch on its type, and a new scene type also needs a place in
 * allSceneTypes.
 */
#include "windowing/models/app_window_scene_type.h"

namespace morvi {

const std::initializer_list<AppWindowSceneType>& allSceneTypes()
{
    using T = AppWindowSceneType;
    // The list is static, so its backing array lives as long as the program and the returned
    // reference stays valid. The compiler does not check it against the enum: a scene left out
    // here is simply not iterated.
    static const std::initializer_list<AppWindowSceneType> all = {
        T::main,  T::placeholder,    T::settings, T::depth,  T::createOrder, T::blueprintTradeMount,
        T::blueprintsOrderRecord, T::blueprintProjectParameter, T::chart, T::indicators,
        T::marketInsights, T::backtest, T::market, T::account, T::invitationRewards, T::debug,
    };
    return all;
}

QString sceneId(AppWindowSceneType type)
{
    // There is no default case, so compilers that warn about unhandled enumerators can point out a
    // missing one. These strings become id prefixes through AppWindowOpenRequest, for example
    // "create_order_" and a number.
    switch (type) {
    case AppWindowSceneType::main: return QStringLiteral("main");
    case AppWindowSceneType::placeholder: return QStringLiteral("placeholder");
    case AppWindowSceneType::settings: return QStringLiteral("settings");
    case AppWindowSceneType::depth: return QStringLiteral("depth");
    case AppWindowSceneType::createOrder: return QStringLiteral("create_order");
    case AppWindowSceneType::blueprintTradeMount: return QStringLiteral("blueprint_trade_mount");
    case AppWindowSceneType::blueprintsOrderRecord: return QStringLiteral("blueprints_order_record");
    case AppWindowSceneType::blueprintProjectParameter: return QStringLiteral("blueprint_project_parameter");
    case AppWindowSceneType::chart: return QStringLiteral("chart");
    case AppWindowSceneType::indicators: return QStringLiteral("indicators");
    case AppWindowSceneType::marketInsights: return QStringLiteral("market_insights");
    case AppWindowSceneType::backtest: return QStringLiteral("backtest");
    case AppWindowSceneType::market: return QStringLiteral("market");
    case AppWindowSceneType::account: return QStringLiteral("account");
    case AppWindowSceneType::invitationRewards: return QStringLiteral("invitation_rewards");
    case AppWindowSceneType::debug: return QStringLiteral("debug");
    }
    // Reached only for a value that matches no case, such as a bad cast; the caller then gets a
    // null QString.
    return {};
}

QString sceneDefaultTitle(AppWindowSceneType type)
{
    // These titles are fixed text and do not pass through lookUpText, so a language change does
    // not alter them. resolvedTitle falls back to them when the request's title is blank.
    switch (type) {
    case AppWindowSceneType::main: return QStringLiteral("主窗口");
    case AppWindowSceneType::placeholder: return QStringLiteral("空闲窗口");
    case AppWindowSceneType::settings: return QStringLiteral("设置窗口");
    case AppWindowSceneType::depth: return QStringLiteral("深度窗口");
    case AppWindowSceneType::createOrder: return QStringLiteral("创建订单窗口");
    case AppWindowSceneType::blueprintTradeMount: return QStringLiteral("蓝图挂载窗口");
    case AppWindowSceneType::blueprintsOrderRecord: return QStringLiteral("蓝图订单记录窗口");
    case AppWindowSceneType::blueprintProjectParameter: return QStringLiteral("蓝图参数窗口");
    case AppWindowSceneType::chart: return QStringLiteral("图表窗口");
    case AppWindowSceneType::indicators: return QStringLiteral("指标窗口");
    case AppWindowSceneType::marketInsights: return QStringLiteral("市场洞察窗口");
    case AppWindowSceneType::backtest: return QStringLiteral("回测窗口");
    case AppWindowSceneType::market: return QStringLiteral("市场窗口");
    case AppWindowSceneType::account: return QStringLiteral("账户窗口");
    case AppWindowSceneType::invitationRewards: return QStringLiteral("邀请奖励窗口");
    case AppWindowSceneType::debug: return QStringLiteral("调试窗口");
    }
    return {};
}

QString lifecycleStateName(AppWindowLifecycleState state)
{
    // Same pattern as sceneId: a value without a case yields a null string.
    switch (state) {
    case AppWindowLifecycleState::pending: return QStringLiteral("pending");
    case AppWindowLifecycleState::attached: return QStringLiteral("attached");
    case AppWindowLifecycleState::detached: return QStringLiteral("detached");
    case AppWindowLifecycleState::closed: return QStringLiteral("closed");
    }
    return {};
}

QString containerTypeName(AppWindowContainerType type)
{
    switch (type) {
    case AppWindowContainerType::regular: return QStringLiteral("regular");
    case AppWindowContainerType::dialog: return QStringLiteral("dialog");
    // The text has an underscore, unlike the enumerator, so it cannot be derived from the
    // enumerator's name.
    case AppWindowContainerType::modalDialog: return QStringLiteral("modal_dialog");
    }
    return {};
}

} // namespace morvi
