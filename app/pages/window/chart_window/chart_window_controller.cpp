/*
 * Runs one standalone chart window: it loads candle history, merges the live stream into it and
 * keeps the stream subscription in step with the chosen interval. Live candles are buffered until
 * a history page is in, then merged. Each load has a generation number, so an answer that arrives
 * after a newer load has begun is dropped. Trade lines, price alerts and the chart controllers
 * belong to an inner ChartWindowModel, whose changes are relayed to the window. Work can resume
 * after the window has closed, so coroutines test a QPointer and m_isClosed after a wait before
 * they touch members.
 */
#include "pages/window/chart_window/chart_window_controller.h"

#include <cmath>

#include <QCoreApplication>
#include <QDebug>

#include "common/i18n/translation.h"
#include "common/models/app_chart_settings.h"
#include "common/services/account/api_account_service.h"
#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/services/config_service.h"
#include "common/services/market/stream_service.h"
#include "common/services/market/web_socket_stream_service.h"
#include "common/services/market_data/market_payloads.h"
#include "common/style/default_chart_style.h"
#include "common/trading/chart_window_model.h"
#include "common/utils/account_key_utils.h"
#include "common/utils/chart_interval_key.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "indicators/moving_average_renderer.h"
#include "pages/home/home_chart_data.h"

namespace morvi {

namespace {

QString trimmedUpper(const QString& s)
{
    return s.trimmed().toUpper();
}


// Releases a stream reference after its window is gone.
QCoro::Task<void> releaseKlineReference(QString interval, QString symbol)
{
    // A free function with its own copies of the interval and symbol, so it can finish after the
    // controller is destroyed. Nobody waits for the result, which is why a failed unsubscribe is
    // swallowed.
    auto* hub = tryFind<WebSocketStreamService>();
    if (!hub)
        co_return;
    try {
        co_await hub->unsubscribeKline(interval, symbol);
    } catch (...) {
    }
}

} // namespace

QString ChartWindowController::normalizeInterval(const QString& interval)
{
    // Text that ChartIntervalKey cannot normalize comes back empty and becomes 15m, so
    // currentInterval is not left blank by the constructor or by changeInterval.
    const QString normalized = ChartIntervalKey::normalize(interval);
    return normalized.isEmpty() ? QStringLiteral("15m") : normalized;
}

// The texts are cleaned once here and the model is built from the cleaned members, so both hold
// the same symbol and market. A blank market type becomes Spot, and a blank mode becomes no mode
// at all.
ChartWindowController::ChartWindowController(Args args, const QString& windowId, QObject* parent)
    : Controller(parent)
    , symbol(trimmedUpper(args.symbol))
    , prefix(trimmedUpper(args.prefix))
    , suffix(trimmedUpper(args.suffix))
    , marketType(args.type.trimmed().isEmpty() ? QStringLiteral("Spot") : args.type.trimmed())
    , mode(args.mode && !args.mode->trimmed().isEmpty() ? std::optional<QString>(args.mode->trimmed()) : std::nullopt)
    , currentInterval(normalizeInterval(args.interval))
    , m_linesNotifier(std::make_unique<RxNotifier>())
    , m_workers(std::make_unique<QObject>())
{
    ChartWindowModelArgs modelArgs;
    modelArgs.symbol = symbol;
    modelArgs.prefix = prefix;
    modelArgs.suffix = suffix;
    modelArgs.marketType = marketType;
    modelArgs.mode = mode;
    modelArgs.interval = currentInterval.value();
    if (!windowId.trimmed().isEmpty())
        modelArgs.windowId = windowId;
    // The model lives inside the controller: its dialogs open in the window's page while it has one.
    modelArgs.windowContext = [this]() -> QObject* { return context.data(); };
    m_model = std::make_unique<ChartWindowModel>(std::move(modelArgs));
    // This notifier does two jobs: it is the one signal for any line change, and it is the context
    // object of all the connections below. Destroying it in onClose therefore cuts them all at
    // once. The model must already exist here, since its notifiers are connected next.
    RxNotifier* lines = m_linesNotifier.get();
    auto relay = [lines] { emit lines->changed(); };
    QObject::connect(m_model->liveQuickBuyPrice().notifier(), &RxNotifier::changed, lines, relay);
    QObject::connect(m_model->liveQuickSellPrice().notifier(), &RxNotifier::changed, lines, relay);
    QObject::connect(m_model->tradeLines().notifier(), &RxNotifier::changed, lines, relay);
    QObject::connect(m_model->priceAlertLines().notifier(), &RxNotifier::changed, lines, relay);
    QObject::connect(m_model->focusedTradeLineKey().notifier(), &RxNotifier::changed, lines, relay);
    // Price alerts watch the model's last price; the trade-line switch is the model's (a shared setting).
    QObject::connect(lastPrice.notifier(), &RxNotifier::changed, lines,
                     [this] { m_model->setLastPrice(lastPrice.value()); });
    QObject::connect(m_model->showTradeLines().notifier(), &RxNotifier::changed, lines,
                     [this] { showTradeLines.set(m_model->showTradeLines().value()); });
    // The mounted scene is built over the window's candles.
    QObject::connect(klines.notifier(), &RxNotifier::changed, lines, [this] { m_model->klines().set(klines.value()); });
    // A given list is used even when it is empty, so a window can open without indicators. Only
    // when no list is given does the chart start with a moving average.
    if (args.initialIndicators) {
        indicators.assignAll(std::vector<qix::IndicatorRendererPtr>(args.initialIndicators->begin(),
                                                                    args.initialIndicators->end()));
    } else {
        indicators.add(std::make_shared<qix::MARenderer>());
    }
    // These are starting values; later changes to the chart settings arrive through
    // applyChartSettings. Without a config service the members keep their defaults and the chart
    // gets a plain style.
    if (auto* config = tryFind<ConfigService>()) {
        quickTradeAmount.set(config->resolveQuickTradeDefaultAmount(marketType));
        pointerMode.set(config->chartSettings().value().pointerMode);
        showTradeLines.set(config->chartSettings().value().showTradeLines);
        showOhlc.set(config->chartSettings().value().showOhlc);
        chartStyle.set(buildDefaultChartStyle());
    } else {
        chartStyle.set(qix::QixChartStyle());
    }
}

ChartWindowController::~ChartWindowController() = default;

double ChartWindowController::quickTradeFallbackPrice() const
{
    const double last = lastPrice.value();
    // The price can be NaN before the first candle or trade. With lastPrice NaN and a last close
    // of 101.5 the result is 101.5; with no candles either it is 0, which callers must read as "no
    // price".
    if (last > 0 && !std::isnan(last))
        return last;
    if (!klines.value().isEmpty())
        return klines.value().constLast().close;
    return 0;
}

double ChartWindowController::quickBuyPrice() const
{
    // A live price wins whenever one is present, even if it is 0: value_or tests only whether
    // there is a value. The fallback's checks do not apply to it.
    return liveQuickBuyPrice().value_or(quickTradeFallbackPrice());
}

double ChartWindowController::quickSellPrice() const
{
    return liveQuickSellPrice().value_or(quickTradeFallbackPrice());
}

// The chart, drawing and visual controllers belong to the model, so the pointers are good only as
// long as this controller lives.
qix::QixChartController* ChartWindowController::chartController() const
{
    return m_model->chartController();
}

qix::DrawingController* ChartWindowController::drawingController() const
{
    return m_model->drawingController();
}

qix::QixVisualController* ChartWindowController::visualController() const
{
    return m_model->visualController();
}

std::optional<double> ChartWindowController::liveQuickBuyPrice() const
{
    return m_model->liveQuickBuyPrice().value();
}

std::optional<double> ChartWindowController::liveQuickSellPrice() const
{
    return m_model->liveQuickSellPrice().value();
}

QList<qix::QixTradeLine> ChartWindowController::displayTradeLines() const
{
    return m_model->displayTradeLines();
}

QList<qix::QixPriceAlertLine> ChartWindowController::priceAlertLines() const
{
    return m_model->priceAlertLines().value();
}

void ChartWindowController::registerPriceAlert(QObject* context, const QString& priceText, double price)
{
    // Ignored after closing, because onClose has disposed the model by then.
    if (!m_isClosed)
        m_model->registerPriceAlert(context, priceText, price);
}

// Line edits are handed to the model, which owns the lines. When its line lists change, the window
// hears of it through m_linesNotifier, so nothing is signalled here.
void ChartWindowController::handleTradeLineTap(const qix::QixTradeLineTapDetails& details)
{
    m_model->handleTradeLineTap(details);
}

void ChartWindowController::updateTradeLine(const qix::QixTradeLineChangeDetails& details)
{
    m_model->updateTradeLine(details);
}

// The details are taken by value and moved on, since the caller's object may be gone by the time
// the model finishes.
QCoro::Task<void> ChartWindowController::commitTradeLine(qix::QixTradeLineChangeDetails details)
{
    co_await m_model->commitTradeLine(std::move(details));
}

QCoro::Task<void> ChartWindowController::removeTradeLine(qix::QixTradeLineRemoveDetails details)
{
    co_await m_model->removeTradeLine(std::move(details));
}

void ChartWindowController::updatePriceAlertLine(const qix::QixPriceAlertLineChangeDetails& details)
{
    m_model->updatePriceAlertLine(details);
}

void ChartWindowController::commitPriceAlertLine(const qix::QixPriceAlertLineChangeDetails& details)
{
    m_model->commitPriceAlertLine(details);
}

void ChartWindowController::removePriceAlertLine(const qix::QixPriceAlertLineRemoveDetails& details)
{
    m_model->removePriceAlertLine(details);
}

void ChartWindowController::onInit()
{
    // The bridge is given a pointer to this controller, so onClose must unregister it before the
    // controller goes away.
    if (auto* bridge = tryFind<HomePresentationBridgeService>())
        bridge->registerStandaloneChartContext(marketType, mode.value_or(QString()), this, symbol);
    // Connections to services use m_workers as their context. Services can outlive the window, and
    // resetting m_workers in onClose ends these connections together.
    if (auto* config = tryFind<ConfigService>())
        QObject::connect(config->chartSettings().notifier(), &RxNotifier::changed, m_workers.get(),
                         [this] { applyChartSettings(); });
    // After the stream was reset, a window still without candles asks for history at once; force
    // skips the waiting time but none of the other checks.
    if (auto* hub = tryFind<WebSocketStreamService>())
        QObject::connect(hub->streamResetVersion().notifier(), &RxNotifier::changed, m_workers.get(),
                         [this] { scheduleInitialHistoryRecovery(true); });
    // A tool the chart dropped by itself stops showing as active.
    m_toolListener = QObject::connect(chartController(), &qix::QixChartController::changed, m_workers.get(),
                                      [this] {
                                          // Only a tool that is still shown as active is cleared,
                                          // so ordinary changes of the chart controller do not set
                                          // activeToolId again and again.
                                          if (!chartController()->tool() && !activeToolId.value().isEmpty())
                                              activeToolId.set(QString());
                                      });
}

void ChartWindowController::onReady()
{
    // Runs in the background; with this as context, the callback is not called once the controller
    // is gone.
    QCoro::connect(initChart(), this, [] {});
}

QCoro::Task<void> ChartWindowController::initChart()
{
    QPointer<ChartWindowController> self(this);
    // The payload handler is connected before anything is requested, so a candle that arrives
    // during the load is buffered and not lost.
    bindKlinePayloadStream();
    // The history request goes out before the subscription; candles in between are buffered.
    QCoro::Task<void> load = refreshChartData();
    // A QCoro task starts running when it is called, so the history request is already on its way
    // while this waits for the subscription.
    co_await syncKlineSubscription();
    if (!self)
        co_return;
    co_await std::move(load);
}

void ChartWindowController::applyChartSettings()
{
    auto* config = tryFind<ConfigService>();
    if (!config || m_isClosed)
        return;
    const AppChartSettings& settings = config->chartSettings().value();
    // The style is replaced as a whole, so a grid or candle style changed only in this window
    // gives way to what buildDefaultChartStyle returns whenever the chart settings change.
    chartStyle.set(buildDefaultChartStyle());
    pointerMode.set(settings.pointerMode);
    showTradeLines.set(settings.showTradeLines);
    showOhlc.set(settings.showOhlc);
}

void ChartWindowController::bindKlinePayloadStream()
{
    auto* hub = tryFind<WebSocketStreamService>();
    if (!hub)
        return;
    // Kept ready because the hub's signal reaches every open window, and each payload is compared
    // with this form of the symbol.
    m_normalizedSymbol = GeneralUtils::normalizeSymbolPair(symbol);
    QObject::connect(hub, &WebSocketStreamService::klinePayload, m_workers.get(),
                     [this](const KlinePayload& payload) { handleKlinePayload(payload); });
}

// Lets through only candles of this symbol, interval and market, then takes one of two ways: merge
// at once when history is loaded, else buffer and try to get the history.
void ChartWindowController::handleKlinePayload(const KlinePayload& payload)
{
    if (m_isClosed)
        return;
    if (m_normalizedSymbol.isEmpty())
        m_normalizedSymbol = GeneralUtils::normalizeSymbolPair(symbol);
    if (GeneralUtils::normalizeSymbolPair(payload.symbol) != m_normalizedSymbol)
        return;
    // Compared through ChartIntervalKey because the same interval may be spelled differently in
    // the payload and in the window.
    if (!ChartIntervalKey::equals(payload.interval, currentInterval.value()))
        return;
    // The hub streams the active market mode: a spot candle never reaches a futures window.
    if (auto* config = tryFind<ConfigService>()) {
        // Blanks and case are ignored in this comparison. Without a config service the market is
        // not checked.
        if (trimmedUpper(config->marketMode().value()) != trimmedUpper(marketType))
            return;
    }
    if (m_historyLoaded) {
        applyRealtimeKline(payload.kline);
        return;
    }
    // Buffered first, so a reload that completes at once still merges it.
    bufferRealtimeKline(payload.kline);
    scheduleInitialHistoryRecovery();
}

void ChartWindowController::bufferRealtimeKline(const qix::KLineEntity& kline)
{
    // One entry per candle time: a later update replaces the earlier one. Updates for 1000, 1000
    // and 2000 leave two entries, and the one for 1000 is the second.
    m_pendingRealtimeKlines[kline.timestamp] = kline;
}

void ChartWindowController::flushPendingRealtimeKlines()
{
    // Does nothing until the history is marked as loaded, so the caller has to call
    // markKlineHistoryLoaded first.
    if (!m_historyLoaded || m_pendingRealtimeKlines.empty())
        return;
    // The buffer is emptied before the candles are applied, so none is applied twice and the loop
    // walks a list that nothing else can change.
    const auto pending = std::exchange(m_pendingRealtimeKlines, {});
    for (const auto& [ts, kline] : pending)
        applyRealtimeKline(kline);
}

// The hub's mergeKline decides whether the candle is appended, updates an existing one or is
// dropped. Everything after a dropped candle is skipped, so the price and the chart are not
// touched for it.
void ChartWindowController::applyRealtimeKline(const qix::KLineEntity& kline)
{
    bool added = false;
    bool changed = false;
    klines.update([&](qix::KLineList& list) {
        const auto result = WebSocketStreamService::mergeKline(list, kline);
        added = result == WebSocketStreamService::MergeResult::Appended;
        changed = result != WebSocketStreamService::MergeResult::Dropped;
        // Keeps the list from growing without end by cutting the oldest candles: a list two over
        // kMaxRealtimeKlines loses its first two.
        if (list.size() > kMaxRealtimeKlines)
            list.remove(0, list.size() - kMaxRealtimeKlines);
    });
    if (!changed)
        return;
    // A flush runs while refreshChartData is still marked as loading, so this is where the loading
    // state ends if buffered candles are merged.
    if (isLoading.value() && !klines.value().isEmpty())
        isLoading.set(false);
    // The price comes from the newest candle of the list, not from the one just merged: an update
    // to an older candle leaves it as it was. Setting it also passes it to the model for the price
    // alerts.
    const double last = klines.value().constLast().close;
    if (std::isnan(lastPrice.value()) || lastPrice.value() != last)
        lastPrice.set(last);
    chartController()->requestDataRefresh(true);
    const int length = int(klines.value().size());
    // The new length is passed on only for an added candle and only while the view is near the
    // end, so someone who has scrolled back is left where they are.
    if (added && chartController()->isNearEnd(length))
        chartController()->setInitialDataLength(length);
}

void ChartWindowController::scheduleInitialHistoryRecovery(bool force)
{
    // Recovery is only for a chart with nothing to show: it is skipped when history is loaded,
    // when there are candles, or while a load is running.
    if (m_isClosed || m_historyLoaded || !klines.value().isEmpty() || isLoading.value())
        return;
    const qint64 now = Clock::instance().epochMs();
    // Each buffered candle calls this, so attempts are spaced out: after one at time t, the next
    // unforced one is possible from t + kHistoryRecoveryMs. A stored time of 0 means there was no
    // attempt yet.
    if (!force && m_lastHistoryRecoveryAt > 0 && now - m_lastHistoryRecoveryAt < kHistoryRecoveryMs)
        return;
    m_lastHistoryRecoveryAt = now;
    // Passing true keeps the buffered candles; the default would throw away the very candle that
    // led to this call.
    QCoro::connect(refreshChartData(true), this, [] {});
}

qint64 ChartWindowController::beginKlineHistoryLoad(bool clearPendingRealtime)
{
    // Raising the number makes every load still under way stale. If load 4 is waiting when
    // changeInterval runs, that call takes 5 and its refresh takes 6, so the page of load 4 no
    // longer matches and is dropped.
    ++m_historyLoadGeneration;
    m_historyLoaded = false;
    if (clearPendingRealtime)
        m_pendingRealtimeKlines.clear();
    return m_historyLoadGeneration;
}

void ChartWindowController::markKlineHistoryLoaded(qint64 generation)
{
    // A stale load must not switch the live path on: candles would then be merged into a list that
    // the current load is about to replace.
    if (generation == m_historyLoadGeneration)
        m_historyLoaded = true;
}

// Without endTime this fetches the latest page, with it the page ending there. If rethrowOnError
// is false a failure gives an empty list, so the caller cannot tell it from a market without
// candles; loadMoreHistory passes true because it reports errors.
QCoro::Task<qix::KLineList> ChartWindowController::fetchKline(std::optional<qint64> endTime, bool rethrowOnError)
{
    auto* stream = tryFind<StreamService>();
    if (!stream) {
        if (rethrowOnError)
            throw std::runtime_error("market data service is not available");
        co_return {};
    }
    try {
        // Copied into the coroutine's own frame, so an interval change or a closed window during
        // the fetch does not alter the request.
        QString m = mode.value_or(QString());
        QString type = marketType;
        QString sym = symbol;
        QString iv = currentInterval.value();
        co_return co_await stream->fetchKlineWithRetry(sym, iv, kPageSize, m, type, endTime, rethrowOnError);
    } catch (...) {
        if (rethrowOnError)
            throw;
    }
    co_return {};
}

QCoro::Task<void> ChartWindowController::refreshChartData(bool preservePendingRealtime)
{
    if (m_isClosed)
        co_return;
    QPointer<ChartWindowController> self(this);
    // Taken before the first wait and compared after it. Buffered candles are cleared by default,
    // since after an interval change they belong to the old interval.
    const qint64 generation = beginKlineHistoryLoad(!preservePendingRealtime);
    isLoading.set(true);
    hasMoreHistory.set(true);
    qix::KLineList page;
    try {
        page = co_await fetchKline(std::nullopt, false);
    } catch (...) {
        // Only the newest load may end the loading state; an older one that fails would otherwise
        // hide the progress of its successor.
        if (self && !self->m_isClosed && generation == self->m_historyLoadGeneration)
            self->isLoading.set(false);
        throw;
    }
    // The order matters: self is tested first because m_isClosed and the generation are members
    // and cannot be read once the controller is destroyed.
    if (!self || m_isClosed || generation != m_historyLoadGeneration)
        co_return;
    klines.set(page);
    // After an empty page the history stays unmarked. Live candles go on being buffered, and each
    // one may start another recovery load.
    if (!page.isEmpty()) {
        lastPrice.set(page.constLast().close);
        chartController()->setInitialDataLength(int(page.size()));
        // Must come before the flush, which returns without doing anything while the history is
        // not marked as loaded. The flush in turn needs the new page in klines to merge into.
        markKlineHistoryLoaded(generation);
        flushPendingRealtimeKlines();
    }
    m_model->refreshMountedBlueprintVisualScene();
    // Started without an expected timestamp, so the rerun does not rebuild the scene afterwards;
    // that is kept for older pages.
    QCoro::connect(refreshMountedBlueprintChartVisualHistory(), this, [] {});
    isLoading.set(false);
}

QCoro::Task<void> ChartWindowController::refreshMountedBlueprintChartVisualHistory(
    std::optional<qint64> expectedFirstTimestamp)
{
    if (m_isClosed || klines.value().isEmpty())
        co_return;
    QPointer<ChartWindowController> self(this);
    try {
        const int count = co_await HomeChartData::rerunMountedChartOutputForHistory(klines.value(),
            currentInterval.value(), marketType, symbol);
        // The scene is rebuilt only if the oldest candle is still the one this run was started
        // for. If the run began with 60000 as the first timestamp and another page has since made
        // it 30000, this result is out of date and the run started for 30000 does the rebuild.
        if (count > 0 && expectedFirstTimestamp && self && !m_isClosed && !klines.value().isEmpty()
            && klines.value().constFirst().timestamp == *expectedFirstTimestamp)
            m_model->rebuildMountedBlueprintVisualSceneAfterHistoryRefresh(*expectedFirstTimestamp);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[chart-window][mounted-history][error]" << QString::fromUtf8(e.what());
    }
}

bool ChartWindowController::retainKlineSubscriptionForRunningBlueprint(const QString& interval) const
{
    // The hook may be unset, which means nobody keeps the stream. When it returns true, the caller
    // forgets the interval without unsubscribing, because the running blueprint still needs it.
    const auto& retain = HomeChartData::runtimeHooks().retainChartKlineSubscriptionIfRunning;
    return retain && retain(interval, marketType, symbol);
}

QCoro::Task<void> ChartWindowController::loadMoreHistory()
{
    // One page at a time, and none during a full load, which would replace the list the older
    // candles are put in front of.
    if (m_isClosed || isLoading.value() || isLoadingMore.value() || !hasMoreHistory.value() || klines.value().isEmpty())
        co_return;
    QPointer<ChartWindowController> self(this);
    isLoadingMore.set(true);
    const qint64 first = klines.value().constFirst().timestamp;
    // A first timestamp of 0 or less leaves no earlier time to ask for, so the history is taken as
    // complete.
    if (first <= 0) {
        hasMoreHistory.set(false);
        isLoadingMore.set(false);
        co_return;
    }
    const qint64 generation = m_historyLoadGeneration;
    QString failure;
    try {
        // Ends just before the oldest candle so that it is not fetched again: with 60000 as the
        // first timestamp the page ends at 59999. The filter below still drops anything from 60000
        // on, in case the service returns an overlap.
        const qix::KLineList page = co_await fetchKline(first - 1, true);
        if (!self || m_isClosed)
            co_return;
        if (generation != m_historyLoadGeneration) {
            // The interval changed meanwhile: these candles belong to the old one.
            isLoadingMore.set(false);
            co_return;
        }
        // An empty page means the beginning of the history was reached. Failures do not end up
        // here, since this fetch throws on error.
        if (page.isEmpty()) {
            hasMoreHistory.set(false);
            isLoadingMore.set(false);
            co_return;
        }
        qix::KLineList older;
        for (const qix::KLineEntity& k : page)
            if (k.timestamp < first)
                older.append(k);
        if (!older.isEmpty()) {
            klines.update([&](qix::KLineList& list) { list = older + list; });
            // The chart is told how many candles were put in front, since every index it held has
            // moved by that number.
            chartController()->handleLoadedMore(int(older.size()));
            m_model->refreshMountedBlueprintVisualScene();
            QCoro::connect(refreshMountedBlueprintChartVisualHistory(klines.value().constFirst().timestamp), this, [] {});
        }
        isLoadingMore.set(false);
        co_return;
    } catch (const std::exception& e) {
        // The text is only stored here, because C++ does not allow co_await inside a catch handler
        // and the alert below has to be awaited.
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!self || m_isClosed)
        co_return;
    qWarning().noquote() << "[chart-window][load-more-failed] symbol=" << symbol << "error=" << failure;
    const auto& showAlert = ChartWindowModel::hooks().showAlert;
    // With no page or no alert hook the failure is only logged. isLoadingMore stays true until the
    // alert returns, so scrolling meanwhile does not start another load and a second alert.
    if (context && showAlert) {
        try {
            co_await showAlert(context.data(), ChartAlertKind::error, lookUpText(QStringLiteral("operation_failed")),
                lookUpText(QStringLiteral("chart_load_more_failed")) + failure);
        } catch (...) {
            if (self && !self->m_isClosed)
                self->isLoadingMore.set(false);
            throw;
        }
        if (!self || m_isClosed)
            co_return;
    }
    isLoadingMore.set(false);
}

QCoro::Task<void> ChartWindowController::changeInterval(QString interval)
{
    if (m_isClosed)
        co_return;
    const QString next = normalizeInterval(interval);
    // Choosing the interval already shown, even in another spelling, causes no reload.
    if (ChartIntervalKey::equals(next, currentInterval.value()))
        co_return;
    QPointer<ChartWindowController> self(this);
    // Set before the load and the subscription start, since fetchKline, the payload filter and
    // syncKlineSubscription all read the interval from here.
    currentInterval.set(next);
    m_model->setInterval(next);
    // Candles of the new interval that arrive before its page are buffered, never merged into the old ones.
    beginKlineHistoryLoad();
    QCoro::Task<void> load = refreshChartData();
    // If a sync is already running this returns at once, and the running one picks up the new
    // interval in its next pass.
    co_await syncKlineSubscription();
    if (!self)
        co_return;
    co_await std::move(load);
}

QCoro::Task<void> ChartWindowController::syncKlineSubscription()
{
    // One run at a time: a change made while one runs is picked up by its next pass, so every
    // subscribe is matched by exactly one unsubscribe of the same interval.
    if (m_syncingSubscription)
        co_return;
    auto* hub = tryFind<WebSocketStreamService>();
    if (!hub)
        co_return;
    QPointer<ChartWindowController> self(this);
    m_syncingSubscription = true;
    // Together with held and next this lives in the coroutine frame, so the hub calls and the
    // final release work even when the controller has been destroyed.
    const QString sym = symbol;
    for (;;) {
        // Worked out anew in each pass. Going from 15m to 1h takes three: the first unsubscribes
        // 15m, the second subscribes 1h, the third finds them equal and stops. After closing,
        // nothing is wanted, so a held interval is given back.
        const std::optional<QString> wanted =
            m_isClosed ? std::nullopt : std::optional<QString>(currentInterval.value());
        if (m_heldInterval == wanted)
            break;
        if (m_heldInterval) {
            // Cleared before the wait, so the same reference cannot be given back a second time.
            QString held = *std::exchange(m_heldInterval, std::nullopt);
            if (retainKlineSubscriptionForRunningBlueprint(held))
                continue;
            try {
                co_await hub->unsubscribeKline(held, sym);
            } catch (...) {
            }
            // The flag is not reset on this way out because it was destroyed along with the
            // controller.
            if (!self)
                co_return;
            continue;
        }
        QString next = *wanted;
        // Errors are ignored: the hub counts the reference even when its send failed, so the interval is
        // held and given back like any other.
        try {
            co_await hub->subscribeKline(sym, next);
        } catch (...) {
        }
        if (!self) {
            // Closed and gone while subscribing: give the reference back.
            co_await releaseKlineReference(next, sym);
            co_return;
        }
        // Recorded only after the subscribe has finished. The loop then compares again, so an
        // interval changed or a window closed during the wait is noticed.
        m_heldInterval = next;
    }
    m_syncingSubscription = false;
}

void ChartWindowController::moveToLatestKline(double visibleRatio)
{
    if (m_isClosed)
        return;
    chartController()->resetToEnd(visibleRatio);
    m_model->refreshMountedBlueprintVisualScene();
}

void ChartWindowController::toggleGrid()
{
    // The style is changed in place and the candle list refreshed although no candle changed;
    // setKlineStyle does the same.
    chartStyle.update([](qix::QixChartStyle& s) { s.showGrid = !s.showGrid; });
    klines.refresh();
}

void ChartWindowController::toggleQuickTrade()
{
    showQuickTrade.set(!showQuickTrade.value());
}

void ChartWindowController::toggleTradeLines()
{
    // The model holds the switch. showTradeLines here is updated by the connection made in the
    // constructor.
    m_model->toggleTradeLines();
}

void ChartWindowController::setKlineStyle(qix::ChartStyle style)
{
    chartStyle.update([style](qix::QixChartStyle& s) { s.chartStyle = style; });
    klines.refresh();
}

void ChartWindowController::removeIndicatorFromWidget(const qix::IndicatorInstance& instance)
{
    const qix::IndicatorRenderer* target = instance.renderer.get();
    if (!target)
        return;
    // Removes by type as well as by pointer: with two moving-average renderers in the list,
    // removing one removes both. The dynamic type is read before the list changes, and null
    // entries are left alone.
    const std::type_index type(typeid(*target));
    indicators.update([&](std::vector<qix::IndicatorRendererPtr>& list) {
        std::erase_if(list, [&](const qix::IndicatorRendererPtr& r) {
            return r.get() == target || (r && std::type_index(typeid(*r)) == type);
        });
    });
}

void ChartWindowController::onClose()
{
    // Set first, so coroutines that resume later and a running subscription sync see that the
    // window is closed.
    m_isClosed = true;
    if (auto* bridge = tryFind<HomePresentationBridgeService>())
        bridge->unregisterStandaloneChartContext(this);
    QObject::disconnect(m_toolListener);
    // Ends the settings, stream and payload connections, so no new candle can reach the buffer
    // cleared next.
    m_workers.reset();
    m_pendingRealtimeKlines.clear();
    // The stream reference goes back without waiting; a running sync gives it back itself.
    if (m_heldInterval && !m_syncingSubscription) {
        // Taken out of the member before it is released, so the reference is given back once only.
        const QString held = *std::exchange(m_heldInterval, std::nullopt);
        // Uses qApp as context and not this, because the release is meant to go on after the
        // controller is gone.
        if (!retainKlineSubscriptionForRunningBlueprint(held))
            QCoro::connect(releaseKlineReference(held, symbol), qApp, [] {});
    }
    // Destroyed before the model is disposed, so changes the model signals while it shuts down no
    // longer reach this controller or the window.
    m_linesNotifier.reset();
    m_model->dispose();
}

} // namespace morvi
