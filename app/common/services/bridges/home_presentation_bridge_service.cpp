/*
 * Forwards calls from the rest of the app to whatever chart board and data list are registered at
 * the moment. A presentation is a bundle of callbacks held in an optional; the forwarding methods
 * check the bundle and then the callback, and answer empty or false, or do nothing, when either is
 * missing. Contexts of standalone chart windows are kept apart, in a list keyed by owner pointer,
 * and need no registered presentation. The futures symbol list draws on both sources.
 */
#include "common/services/bridges/home_presentation_bridge_service.h"

#include <algorithm>

#include "global/service_registry.h"

namespace morvi {

namespace {
// Makes market types, modes and symbols comparable, so " futures " and "FUTURES" match; empty text
// stays empty.
QString norm(const QString& s)
{
    return s.trimmed().toUpper();
}
} // namespace

HomePresentationBridgeService::HomePresentationBridgeService(QObject* parent)
    : Controller(parent)
{
}

HomePresentationBridgeService& HomePresentationBridgeService::to()
{
    return find<HomePresentationBridgeService>();
}

void HomePresentationBridgeService::registerChartPresentation(HomeChartPresentation presentation)
{
    // A second registration replaces the first bundle whole; callbacks are not merged.
    m_chart = std::move(presentation);
}

void HomePresentationBridgeService::unregisterChartPresentation()
{
    // Clears whichever bundle is held, without asking who set it, so an old page has to unregister
    // before a new one registers or the new callbacks are lost.
    m_chart.reset();
}

void HomePresentationBridgeService::registerDataListPresentation(HomeDataListPresentation presentation)
{
    m_dataList = std::move(presentation);
}

void HomePresentationBridgeService::unregisterDataListPresentation()
{
    m_dataList.reset();
}

void HomePresentationBridgeService::registerStandaloneChartContext(const QString& marketType, const QString& mode,
                                                                   const void* owner, const QString& symbol)
{
    // Normalised on entry, in the struct's field order (symbol, market type, mode), which differs
    // from the parameter order; all three are strings, so a swap would still compile.
    StandaloneChartContext ctx{norm(symbol), norm(marketType), norm(mode)};
    // One entry per owner: a repeated call overwrites the context in place and keeps its position,
    // which affects the symbol order in futuresUsdtChartSymbolsSnapshot.
    for (auto& [o, c] : m_standalone)
        if (o == owner) {
            c = ctx;
            return;
        }
    m_standalone.emplace_back(owner, ctx);
}

void HomePresentationBridgeService::unregisterStandaloneChartContext(const void* owner)
{
    // The pointer is only compared, never dereferenced; an unknown owner changes nothing. An owner
    // that skips this call leaves its symbol in the futures list.
    std::erase_if(m_standalone, [&](const auto& p) { return p.first == owner; });
}

std::vector<ChartWindowModelRef> HomePresentationBridgeService::chartWindowsSnapshot() const
{
    if (!m_chart || !m_chart->chartWindowsSnapshot)
        return {};
    return m_chart->chartWindowsSnapshot();
}

QString HomePresentationBridgeService::activeChartWindowKey() const
{
    if (!m_chart || !m_chart->activeChartWindowKey)
        return {};
    return m_chart->activeChartWindowKey();
}

QString HomePresentationBridgeService::chartWindowKey(ChartWindowModelRef model) const
{
    if (!m_chart || !m_chart->chartWindowKey)
        return {};
    return m_chart->chartWindowKey(model);
}

bool HomePresentationBridgeService::isChartWindowActive(ChartWindowModelRef model) const
{
    if (!m_chart || !m_chart->isChartWindowActive)
        return false;
    return m_chart->isChartWindowActive(model);
}

bool HomePresentationBridgeService::changeChartIntervalByKey(const QString& interval, const QString& key) const
{
    const QString i = interval.trimmed();
    const QString k = key.trimmed();
    // The interval callback takes a model, so the key is resolved by asking chartWindowKey about
    // the open windows; all three callbacks have to be set. Blank input is refused before any
    // callback runs.
    if (i.isEmpty() || k.isEmpty() || !m_chart || !m_chart->chartWindowsSnapshot || !m_chart->chartWindowKey
        || !m_chart->changeChartIntervalByKey)
        return false;
    for (ChartWindowModelRef model : m_chart->chartWindowsSnapshot()) {
        if (m_chart->chartWindowKey(model) == k) {
            m_chart->changeChartIntervalByKey(model, i);
            return true;
        }
    }
    return false;
}

QCoro::Task<void> HomePresentationBridgeService::refreshChartData(ChartWindowModelRef model, bool showLoading,
                                                                  bool preserveDataOnEmpty) const
{
    if (!m_chart || !m_chart->refreshChartData)
        co_return;
    // The callable is copied into the coroutine frame. The page can unregister while the refresh
    // is suspended, which resets m_chart, and a lambda coroutine still reads its captures from the
    // callable afterwards.
    auto slot = m_chart->refreshChartData;
    co_await slot(model, showLoading, preserveDataOnEmpty);
}

void HomePresentationBridgeService::openChartWindow(const QString& mode, const QString& prefix, const QString& suffix,
                                                    const QString& symbol, const QString& tag,
                                                    const QString& type) const
{
    if (!m_chart || !m_chart->openChartWindow)
        return;
    OpenChartWindowArgs args;
    args.symbol = symbol;
    args.prefix = prefix;
    args.suffix = suffix;
    args.mode = mode;
    args.tag = tag;
    args.type = type;
    m_chart->openChartWindow(args);
}

void HomePresentationBridgeService::resetChartsForMode() const
{
    if (m_chart && m_chart->resetChartsForMode)
        m_chart->resetChartsForMode();
}

void HomePresentationBridgeService::requestArrangeWindows() const
{
    if (m_chart && m_chart->requestArrangeWindows)
        m_chart->requestArrangeWindows();
}

void HomePresentationBridgeService::requestColumnArrangeWindows() const
{
    if (m_chart && m_chart->requestColumnArrangeWindows)
        m_chart->requestColumnArrangeWindows();
}

void HomePresentationBridgeService::syncChartTradeLinePendingOverride(const QVariant& line, const QVariant& query,
                                                                      const QString& sourceWindowId, bool clear,
                                                                      const QVariant& previousLine) const
{
    if (!m_chart || !m_chart->syncChartTradeLinePendingOverride)
        return;
    // Positional initialisation in the order window id, query, line, clear, previous line. Line
    // and query are both QVariant and come in the other order as parameters, so a swap here
    // compiles silently.
    m_chart->syncChartTradeLinePendingOverride({sourceWindowId, query, line, clear, previousLine});
}

void HomePresentationBridgeService::syncPendingSpotOpenOrderTradeLineOverrides(const QVariant& row,
                                                                               std::optional<double> tp,
                                                                               std::optional<double> sl) const
{
    if (m_chart && m_chart->syncPendingSpotOpenOrderTradeLineOverrides)
        m_chart->syncPendingSpotOpenOrderTradeLineOverrides(row, tp, sl);
}

void HomePresentationBridgeService::resetDataListForMarketMode(const QString& mode) const
{
    if (m_dataList && m_dataList->resetDataListForMarketMode)
        m_dataList->resetDataListForMarketMode(mode);
}

void HomePresentationBridgeService::setPendingSpotOpenOrderTpSl(const QVariant& row, std::optional<double> tp,
                                                                std::optional<double> sl) const
{
    if (m_dataList && m_dataList->setPendingSpotOpenOrderTpSl)
        m_dataList->setPendingSpotOpenOrderTpSl(row, tp, sl);
}

void HomePresentationBridgeService::clearPendingSpotOpenOrderTpSl(const QVariant& row, bool clearTp,
                                                                  bool clearSl) const
{
    if (m_dataList && m_dataList->clearPendingSpotOpenOrderTpSl)
        m_dataList->clearPendingSpotOpenOrderTpSl(row, clearTp, clearSl);
}

QStringList HomePresentationBridgeService::futuresUsdtChartSymbolsSnapshot() const
{
    QStringList out;
    // Accepts a chart only for market type FUTURES with mode USDT or no mode. For example
    // ("btcusdt", "futures", "") adds BTCUSDT, while mode "COIN" adds nothing; a symbol already in
    // the list keeps its first place.
    auto consider = [&](const QString& symbol, const QString& marketType, const QString& mode) {
        if (norm(marketType) != QLatin1String("FUTURES"))
            return;
        const QString m = norm(mode);
        if (!m.isEmpty() && m != QLatin1String("USDT"))
            return;
        const QString s = norm(symbol);
        if (!s.isEmpty() && !out.contains(s))
            out << s;
    };
    const std::vector<ChartWindowModelRef> home = chartWindowsSnapshot();
    const QString activeKey = activeChartWindowKey().trimmed();
    // The active home chart goes first, then the standalone charts, then the other home charts.
    // With BTCUSDT active, ETHUSDT standalone and home windows SOLUSDT and BTCUSDT, all USDT
    // futures, the result is BTCUSDT, ETHUSDT, SOLUSDT.
    if (!activeKey.isEmpty() && m_chart && m_chart->chartWindowKey) {
        for (ChartWindowModelRef model : home)
            if (model && m_chart->chartWindowKey(model) == activeKey) {
                consider(model->symbol(), model->marketType(), model->mode());
                break;
            }
    }
    for (const auto& [owner, ctx] : m_standalone)
        consider(ctx.symbol, ctx.marketType, ctx.mode);
    for (ChartWindowModelRef model : home)
        if (model)
            consider(model->symbol(), model->marketType(), model->mode());
    return out;
}

} // namespace morvi
