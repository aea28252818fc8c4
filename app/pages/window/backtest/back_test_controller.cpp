/*
 * Runs a blueprint backtest for one window and plays it back: chosen parameters go to the editor
 * through a port, and the runtime state that comes back is captured as frames, one per bar index.
 * A cursor into those frames decides which summary, orders, logs, candles and visual scene are
 * shown. Timer ticks and the port's notifications both capture frames and ask for a throttled
 * chart frame, which refreshes candles, viewport, scene and revision counters in that order. Call
 * onInit before use and onClose before destruction; work resumed after a suspension checks that
 * the controller still exists and is open.
 */
#include "pages/window/backtest/back_test_controller.h"

#include <algorithm>
#include <QDebug>
#include <QElapsedTimer>
#include <cmath>

#include "blueprint_app/editor/blueprint_controller.h"
#include "blueprint_app/execution/backtest_runtime_figures.h"
#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/style/default_chart_style.h"
#include "common/widgets/app_alert_dialog.h"
#include "core/qix_chart_controller.h"
#include "drawing/drawing_controller.h"
#include "global/service_registry.h"
#include "pages/window/chart_window/detached_task.h"
#include "visuals/qix_visual_controller.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"

namespace morvi {

using BacktestRuntimeFigures::field;
using BacktestRuntimeFigures::toDouble;
using BacktestRuntimeFigures::toInt;

namespace {

// Stands in when no editor is registered: nothing runs, nothing is stored.
class DetachedBacktestPort final : public BacktestEditorPort
{
public:
    Rx<bool>& backtestRunning() override { return m_running; }
    Rx<bool>& backtestPaused() override { return m_paused; }
    Rx<bool>& debugReplayRunning() override { return m_debug; }
    Rx<int>& runtimeStateRevision() override { return m_revision; }
    Rx<BlueprintBacktestSummary>& summary() override { return m_summary; }
    RxList<BlueprintOrderRecord>& orderRecords() override { return m_orders; }
    RxList<BlueprintLogRecord>& logRecords() override { return m_logs; }
    // Handing back an empty state makes frame capture stop early and the chart stay without a
    // series. It is a member because callers receive a reference.
    const JsonObject& runtimeState(const QString&) override { return m_empty; }
    // startBacktest ends at its "not found" message because of this answer, so runBacktestReplay
    // below is not reached from there; its nullopt would otherwise read as a successful run.
    bool hasBlueprint(const QString&) override { return false; }
    void openBlueprintTab(const QString&) override {}
    void resetBacktestSession() override {}
    void applyExecutionSettings(const QString&, const BacktestExecutionParams&) override {}
    double feePercent(const QString&) override { return 0.02; }
    BlueprintTradeMountOrderDirectionMode orderDirectionMode(const QString&) override
    {
        return BlueprintTradeMountOrderDirectionMode::normal;
    }
    QStringList executionIntervals() override { return {}; }
    QCoro::Task<std::optional<QString>> runBacktestReplay(QString, qint64, qint64, QString) override { co_return std::nullopt; }
    QCoro::Task<void> stopToolbarExecution() override { co_return; }
    void pauseReplay() override {}
    void resumeReplay() override {}

private:
    Rx<bool> m_running{false};
    Rx<bool> m_paused{false};
    Rx<bool> m_debug{false};
    Rx<int> m_revision{0};
    Rx<BlueprintBacktestSummary> m_summary;
    RxList<BlueprintOrderRecord> m_orders;
    RxList<BlueprintLogRecord> m_logs;
    JsonObject m_empty;
};

// A static object, because callers keep a reference to the result after the call has returned.
const JsonObject& emptyObject()
{
    static const JsonObject e;
    return e;
}

// A missing scene, or one that is not an object, comes back as an empty object, which
// syncVisualScene takes as the signal to clear the visuals.
const JsonObject& sceneOf(const JsonObject& state)
{
    const Json& v = field(state, "chart.visual.scene");
    return v.is_object() ? v.get_object() : emptyObject();
}

// The old hash is shifted into the new one, so the order of the values matters: mixing a then b
// generally differs from mixing b then a.
quint64 mixHash(quint64 h, quint64 v) { return h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2)); }



// publishPlaybackUiSignals compares this value to learn whether the order rows changed while their
// number stayed the same, for instance when a row gains a closing price. A field that is not mixed
// in here does not raise orderRecordsRevision by itself.
quint64 orderSignature(const std::vector<BlueprintOrderRecord>& records)
{
    quint64 h = records.size();
    for (const BlueprintOrderRecord& r : records) {
        h = mixHash(h, quint64(r.timeMs));
        h = mixHash(h, qHash(r.symbol));
        h = mixHash(h, qHash(r.side));
        h = mixHash(h, std::hash<double>{}(r.qty));
        h = mixHash(h, std::hash<double>{}(r.openPrice));
        h = mixHash(h, std::hash<double>{}(r.closePrice));
        h = mixHash(h, quint64(r.closeTimeMs));
        h = mixHash(h, std::hash<double>{}(r.realizedPnl));
        h = mixHash(h, std::hash<double>{}(r.fee));
        h = mixHash(h, qHash(r.status));
    }
    return h;
}

// Builds bar i from parallel columns, of which open, high and low may be null. With open 100,
// close 105 and no high or low, the candle gets high 105 and low 100; with no open either, it is
// flat at 105. The caller must keep i below Series::n, since nothing is checked here. Volume stays
// 0; chartData fills it in separately.
qix::KLineEntity candleAt(const JsonArray& times, const JsonArray* opens, const JsonArray* highs, const JsonArray* lows,
                          const JsonArray& closes, std::size_t i)
{
    const double close = toDouble(closes[i]);
    const double open = opens ? toDouble((*opens)[i]) : close;
    const double high = highs ? toDouble((*highs)[i]) : std::max(open, close);
    const double low = lows ? toDouble((*lows)[i]) : std::min(open, close);
    return qix::KLineEntity{.open = open, .high = high, .low = low, .close = close, .volume = 0,
                            .timestamp = toInt(times[i])};
}

// Borrowed columns of one symbol: the pointers lead into the runtime state and hold only while
// that state is unchanged, so a Series should not be kept across calls. An n of 0 means there is
// nothing to draw, and the pointers must not be read then.
struct Series
{
    const JsonArray* times = nullptr;
    const JsonArray* closes = nullptr;
    const JsonArray* opens = nullptr;
    const JsonArray* highs = nullptr;
    const JsonArray* lows = nullptr;
    std::size_t n = 0;
};

// Collects the symbol's columns and the number of bars that can be read from all of them. Times
// and closes are required; without either, the result has n = 0.
Series seriesOf(const JsonObject& state, const QString& symbol)
{
    Series s;
    if (symbol.isEmpty())
        return s;
    const std::string sym = symbol.toStdString();
    auto arr = [&](const std::string& key) -> const JsonArray* {
        const Json& v = field(state, key);
        return v.is_array() ? &v.get_array() : nullptr;
    };
    s.times = arr("backtest.time." + sym);
    // The close column is preferred; the plain series serves as closes only when the state has no
    // close key for the symbol.
    s.closes = state.contains("backtest.close." + sym) ? arr("backtest.close." + sym) : arr("backtest.series." + sym);
    if (!s.times || !s.closes || s.times->empty() || s.closes->empty()) {
        s.times = s.closes = nullptr;
        return s;
    }
    s.opens = arr("backtest.open." + sym);
    s.highs = arr("backtest.high." + sym);
    s.lows = arr("backtest.low." + sym);
    // An empty optional column is treated as absent. Kept as it is, its size of 0 would pull n
    // down to 0 and hide the whole series.
    if (s.opens && s.opens->empty())
        s.opens = nullptr;
    if (s.highs && s.highs->empty())
        s.highs = nullptr;
    if (s.lows && s.lows->empty())
        s.lows = nullptr;
    // Every bar index below n must exist in each column in use, so the shortest one sets the
    // limit: 500 times, 500 closes and 498 highs give n = 498.
    s.n = std::min(s.times->size(), s.closes->size());
    for (const JsonArray* a : {s.opens, s.highs, s.lows})
        if (a)
            s.n = std::min(s.n, a->size());
    return s;
}

} // namespace

BackTestController::BackTestController(Args args, BacktestEditorPort* port)
    : requested(std::move(args))
    , m_port(port)
    , m_chartController(std::make_unique<qix::QixChartController>())
    , m_drawingController(std::make_unique<qix::DrawingController>())
    , m_visualController(std::make_unique<qix::QixVisualController>())
{
    if (!m_port) {
        if (auto* editor = tryFind<BlueprintController>())
            m_ownPort = makeBlueprintControllerBacktestPort(*editor);
        else
            m_ownPort = std::make_unique<DetachedBacktestPort>();
        m_port = m_ownPort.get();
    }
    if (tryFind<ConfigService>())
        chartStyle.set(buildDefaultChartStyle());
    // Has to come after the port is chosen, because the order direction is read through it.
    applyRequestedParameters();
}

BackTestController::~BackTestController() = default;

// Reduces free text to the two values used here. Empty text counts as futures, " Contract "
// becomes futures after trimming and lowering, and whatever is not recognised becomes spot.
QString BackTestController::normalizeMarketType(const QString& type)
{
    const QString t = type.trimmed().toLower();
    if (t.isEmpty() || t == u"futures" || t == u"future" || t == u"contract")
        return QStringLiteral("futures");
    return QStringLiteral("spot");
}

// Copies the request into the observable selections, filling gaps: a blank interval becomes 15m
// and a leverage of zero or less becomes 10. It writes the selections directly instead of using
// the setters, so nothing is marked as changed by the user.
void BackTestController::applyRequestedParameters()
{
    selectedSymbol.set(requested.symbol.trimmed().toUpper());
    selectedMarketType.set(normalizeMarketType(requested.marketType));
    selectedContractMode.set(requested.contractMode.trimmed());
    const QString interval = requested.interval.trimmed();
    selectedInterval.set(interval.isEmpty() ? QStringLiteral("15m") : interval);
    selectedStartTimeMs.set(requested.startTimeMs);
    selectedEndTimeMs.set(requested.endTimeMs);
    selectedInitialCapital.set(requested.initialCapital);
    selectedLeverage.set(requested.leverage > 0 ? requested.leverage : 10);
    selectedOrderDirectionMode.set(m_port->orderDirectionMode(requested.blueprintId));
}

// Reads the starting values, starts the playback timer and subscribes to the port. Each connection
// goes into m_reactions, which onClose uses to disconnect them; a connection added outside that
// list would outlive the close.
void BackTestController::onInit()
{
    applyRequestedParameters();
    selectedFeePercent.set(m_port->feePercent(requested.blueprintId));
    if (auto* config = tryFind<ConfigService>())
        m_reactions << QObject::connect(config->chartSettings().notifier(), &RxNotifier::changed, this, [this] {
            if (m_closed)
                return;
            chartStyle.set(buildDefaultChartStyle());
            chartRevision.set(chartRevision.value() + 1);
        });
    m_chartController->setDataRefreshMinInterval(std::chrono::milliseconds(kChartRefreshMinMs));
    m_playbackTimer = Clock::periodic(kTickMs, this, [this] { tick(); });
    m_reactions << QObject::connect(m_port->backtestRunning().notifier(), &RxNotifier::changed, this,
                                    [this] { onRunningChanged(); });
    m_reactions << QObject::connect(m_port->backtestPaused().notifier(), &RxNotifier::changed, this,
                                    [this] { onPausedChanged(); });
    // New state is captured at once, but the cursor is not moved here: stepping through the frames
    // is left to tick.
    m_reactions << QObject::connect(m_port->runtimeStateRevision().notifier(), &RxNotifier::changed, this, [this] {
        if (m_closed)
            return;
        captureLatestPlaybackFrame(false);
        requestChartFrame();
    });
    // The editor sets the run's figures just after the state they come from: they belong to the frame of that
    // state, not to the next one (each frame showed the figures of the message before it).
    m_reactions << QObject::connect(m_port->summary().notifier(), &RxNotifier::changed, this, [this] {
        if (m_closed || m_frames.empty())
            return;
        if (toInt(field(m_port->runtimeState(requested.blueprintId), "backtest.index"), -1) == m_frames.back().barIndex)
            m_frames.back().summary = m_port->summary().value();
    });
    // The counter tells frozenOrderRecords that its copy is stale even when a row was edited in
    // place and the list size did not change.
    m_reactions << QObject::connect(m_port->orderRecords().notifier(), &RxNotifier::changed, this,
                                    [this] { ++m_orderListVersion; });
    m_reactions << QObject::connect(m_port->logRecords().notifier(), &RxNotifier::changed, this,
                                    [this] { ++m_logListVersion; });
}

// m_closed is set first, so callbacks and resumed coroutines that check it do nothing from here
// on. The running and launching flags are read before the teardown, because they decide whether
// the editor still has to be told to stop.
void BackTestController::onClose()
{
    m_closed = true;
    const bool wasRunning = m_port->backtestRunning().value();
    const bool wasLaunching = m_launchPending;
    m_playbackTimer.cancel();
    for (const QMetaObject::Connection& c : m_reactions)
        QObject::disconnect(c);
    m_reactions.clear();
    m_visualController->clear();
    m_chartController->dispose();
    BacktestEditorPort* port = m_port;
    std::shared_ptr<BacktestEditorPort> ownPort = m_ownPort;
    // The stop is put off until after the frame, when this controller may already be gone. The
    // lambda therefore holds the port itself, and a share of it when it is owned, but not this.
    if (wasRunning || wasLaunching)
        Clock::instance().afterFrame([port, ownPort] { runDetached(port->stopToolbarExecution()); });
    clearReplayStateWhenLastWindowClosed();
}

// The editor's session can be shared by several windows, so it is reset only once no backtest or
// debug window is left. Without a window manager there is nothing to ask, and the reset happens at
// once.
void BackTestController::clearReplayStateWhenLastWindowClosed()
{
    BacktestEditorPort* port = m_port;
    // The port outlives this controller only when it is not owned by it; an owned one travels along.
    std::shared_ptr<BacktestEditorPort> keep = m_ownPort;
    const bool launcher = m_launchPending;
    if (!tryFind<AppWindowManagerService>()) {
        port->resetBacktestSession();
        return;
    }
    // The lambda captures nothing and gets its values as parameters, because parameters are copied
    // into the coroutine frame. Captures would belong to the temporary lambda, which is gone by
    // the first suspension.
    runDetached([](BacktestEditorPort* port, std::shared_ptr<BacktestEditorPort> keep, bool launcher) -> QCoro::Task<void> {
        const std::shared_ptr<BacktestEditorPort> held = std::move(keep);
        // Waiting before each look gives the closing window time to leave the list. A remaining
        // backtest or debug window ends the task without a reset. While a run is still active the
        // check is repeated, and after kCloseChecks rounds the task ends without resetting.
        for (int attempt = 0; attempt < kCloseChecks; ++attempt) {
            co_await sleepFor(kCloseCheckMs);
            auto* manager = tryFind<AppWindowManagerService>();
            if (!manager)
                co_return;
            for (const AppWindowEntry& e : manager->windows())
                if (e.sceneType() == AppWindowSceneType::backtest || e.sceneType() == AppWindowSceneType::debug)
                    co_return;
            if (port->backtestRunning().value() || port->debugReplayRunning().value()) {
                // A run that was still loading when its window closed started afterwards: stop it too.
                if (launcher && port->backtestRunning().value())
                    co_await port->stopToolbarExecution();
                continue;
            }
            port->resetBacktestSession();
            co_return;
        }
    }(port, std::move(keep), launcher));
}

// Flags the frames as belonging to older parameters, which makes togglePlayback start a new run
// instead of resuming. Without frames there is nothing outdated, as the next start reads the
// selections anyway; while playback is running the flag is not set.
void BackTestController::markParameterChanged()
{
    if (m_closed || m_frames.empty() || isPlaybackRunning())
        return;
    m_parametersChanged = true;
    playbackRevision.set(playbackRevision.value() + 1);
}

void BackTestController::setSymbol(const QString& symbol)
{
    const QString s = symbol.trimmed().toUpper();
    if (s.isEmpty() || s == selectedSymbol.value())
        return;
    selectedSymbol.set(s);
    markParameterChanged();
}

// Keeps the contract mode in step with the market: futures without a mode gets USDT, and spot
// clears the mode. Switching from futures to spot and back therefore ends at USDT, whatever was
// chosen before.
void BackTestController::setMarketType(const QString& type)
{
    const QString t = normalizeMarketType(type);
    if (t == selectedMarketType.value())
        return;
    selectedMarketType.set(t);
    if (t == u"futures" && selectedContractMode.value().trimmed().isEmpty())
        selectedContractMode.set(QStringLiteral("USDT"));
    if (t == u"spot")
        selectedContractMode.set(QString());
    markParameterChanged();
}

void BackTestController::setInterval(const QString& interval)
{
    const QString i = interval.trimmed();
    if (i.isEmpty() || i == selectedInterval.value())
        return;
    selectedInterval.set(i);
    markParameterChanged();
}

// An absent bound keeps its current value. If the range ends up reversed, the bound the caller
// gave wins and the other is moved onto it: with a range of 100 to 200, a new start of 300 gives
// 300 to 300, and a new end of 50 gives 50 to 50. With both given in reverse, the start wins.
void BackTestController::setDateRange(std::optional<qint64> startTimeMs, std::optional<qint64> endTimeMs)
{
    qint64 start = startTimeMs.value_or(selectedStartTimeMs.value());
    qint64 end = endTimeMs.value_or(selectedEndTimeMs.value());
    if (end < start) {
        if (startTimeMs)
            end = start;
        else if (endTimeMs)
            start = end;
        else
            end = start;
    }
    if (start == selectedStartTimeMs.value() && end == selectedEndTimeMs.value())
        return;
    selectedStartTimeMs.set(start);
    selectedEndTimeMs.set(end);
    markParameterChanged();
}

// Zero is a valid fee, while negative and non-finite values are ignored. A difference within 1e-7
// counts as no change, so rounding in an input field does not mark the parameters as changed.
void BackTestController::setFeePercent(double value)
{
    if (!std::isfinite(value) || value < 0)
        return;
    if (std::abs(selectedFeePercent.value() - value) <= 1e-7)
        return;
    selectedFeePercent.set(value);
    markParameterChanged();
}

// Unlike the fee, capital must be above zero; other input leaves the current value in place.
void BackTestController::setInitialCapital(double value)
{
    if (!std::isfinite(value) || value <= 0)
        return;
    if (std::abs(selectedInitialCapital.value() - value) <= 1e-7)
        return;
    selectedInitialCapital.set(value);
    markParameterChanged();
}

void BackTestController::updateLeverage(double value)
{
    if (!std::isfinite(value) || value <= 0)
        return;
    if (std::abs(selectedLeverage.value() - value) <= 1e-7)
        return;
    selectedLeverage.set(value);
    markParameterChanged();
}

void BackTestController::setOrderDirectionMode(const QString& mode)
{
    const auto m = resolveBlueprintTradeMountOrderDirectionMode(Json(toStd(mode)));
    if (m == selectedOrderDirectionMode.value())
        return;
    selectedOrderDirectionMode.set(m);
    markParameterChanged();
}

void BackTestController::setActiveTab(BackTestDetailTab tab)
{
    if (activeTab.value() != tab)
        activeTab.set(tab);
}

// Edits a copy and stores it through set, so observers are told and the other style settings stay
// as they were.
void BackTestController::changeChartStyle(qix::ChartStyle style)
{
    qix::QixChartStyle s = chartStyle.value();
    s.chartStyle = style;
    chartStyle.set(s);
}

// ---- runs ----

bool BackTestController::canRestartBacktest() const
{
    if (isLaunchPending())
        return false;
    if (m_port->backtestRunning().value())
        return playbackPaused.value() || m_port->backtestPaused().value();
    return true;
}

// Works once per controller, however often the window asks. The start waits until after the
// current frame, and both closing and restartability are checked again then, since either may have
// changed.
void BackTestController::requestAutoStart()
{
    if (m_closed || m_autoStartRequested)
        return;
    m_autoStartRequested = true;
    QPointer<BackTestController> self(this);
    Clock::instance().afterFrame([self] {
        if (self && !self->m_closed && self->canRestartBacktest())
            runDetached(self->startBacktest());
    });
}

// Resolves to true only when the editor no longer runs, so the caller may start. After asking for
// the stop it polls in steps of kRestartStepMs for up to kRestartWaitMs; on a timeout it warns the
// user and resolves to false.
QCoro::Task<bool> BackTestController::stopRunningBacktestBeforeRestart()
{
    if (!m_port->backtestRunning().value())
        co_return true;
    QPointer<BackTestController> self(this);
    BacktestEditorPort* port = m_port;
    co_await port->stopToolbarExecution();
    const qint64 since = Clock::instance().nowMs();
    // self is tested before the port in this condition, because a port owned by the controller
    // goes away with it.
    while (self && !self->m_closed && port->backtestRunning().value()
           && Clock::instance().nowMs() - since < kRestartWaitMs)
        co_await sleepFor(kRestartStepMs);
    if (!self || self->m_closed)
        co_return false;
    if (!port->backtestRunning().value())
        co_return true;
    showWindowAlert(lookUpText(QStringLiteral("please_retry_later")), false);
    co_return false;
}

// Forgets everything tied to the previous run. Caches that compare bar indices must be emptied
// here, since a new run counts the same bars again and would look unchanged. The published markers
// go to -1 or empty, so the first frame announces its figures, orders and logs.
void BackTestController::resetForNewRun()
{
    m_launchPending = true;
    m_parametersChanged = false;
    hasCompletedRun.set(false);
    playbackPaused.set(false);
    playbackCursor.set(0);
    m_chartCandles.clear();
    m_cachedChartSymbol.clear();
    m_cachedChartStartIndex = 0;
    m_cachedChartEndIndex = -1;
    m_lastViewportDataLength = 0;
    m_sceneCache.clear();
    m_frames.clear();
    m_frozenOrders.reset();
    m_lastCapturedBarIndex = -1;
    m_lastAppliedBarIndex = -1;
    m_lastChartFrameAtMs = 0;
    m_lastPublishedBarIndex = -1;
    m_lastPublishedOrderCount = -1;
    m_lastOrderRecordSignature.reset();
    m_lastPublishedLogCount = -1;
    m_lastVisualSyncIndex = -1;
    m_lastVisualSceneSignature.reset();
    m_timeline.clear();
    m_lastWholeCaptureAtMs = -1;
    chartRevision.set(0);
    playbackRevision.set(0);
    orderRecordsRevision.set(0);
    logRecordsRevision.set(0);
    hasChartData.set(false);
    runErrorText.set(QString());
    m_followLatest = true;
    clearVisualScene();
}

// Order matters: stop an old run, check the blueprint, clear this window, reset the editor's
// session, pass on the settings, and only then run. Each co_await can outlast the controller, so
// self is tested afterwards before members are used.
QCoro::Task<void> BackTestController::startBacktest()
{
    if (m_closed || !canRestartBacktest())
        co_return;
    QPointer<BackTestController> self(this);
    const int generation = ++m_launchGeneration;
    m_launchPending = true;
    // The generation limits the effect to this launch: if launch 2 began while launch 1 was
    // suspended, launch 1 finds 2 in m_launchGeneration and leaves the pending flag alone.
    auto clearPending = [self, generation] {
        if (self && !self->m_closed && self->m_launchGeneration == generation)
            self->m_launchPending = false;
    };
    if (m_port->backtestRunning().value()) {
        const bool stopped = co_await stopRunningBacktestBeforeRestart();
        if (!stopped || !self || self->m_closed) {
            clearPending();
            co_return;
        }
    }
    if (!self || m_closed)
        co_return;
    // Checked before resetForNewRun, so a missing blueprint leaves the frames and candles of the
    // previous run on screen.
    if (requested.blueprintId.trimmed().isEmpty() || !m_port->hasBlueprint(requested.blueprintId)) {
        clearPending();
        const QString message = lookUpText(QStringLiteral("backtest_blueprint_not_found"));
        runErrorText.set(message);
        showWindowAlert(message, true);
        co_return;
    }
    resetForNewRun();
    BacktestEditorPort* port = m_port;
    port->openBlueprintTab(requested.blueprintId);
    port->resetBacktestSession();
    BacktestExecutionParams params;
    params.marketType = effectiveMarketType();
    // The contract mode is passed on only for futures and only when one is chosen; otherwise the
    // field keeps its default.
    if (isFuturesMarket() && !selectedContractMode.value().trimmed().isEmpty())
        params.contractMode = effectiveContractMode();
    params.interval = effectiveInterval();
    params.initialCapital = selectedInitialCapital.value();
    params.leverage = selectedLeverage.value();
    params.feePercent = selectedFeePercent.value();
    params.orderDirectionMode = selectedOrderDirectionMode.value() == BlueprintTradeMountOrderDirectionMode::reverse
                                  ? QStringLiteral("reverse")
                                  : QStringLiteral("normal");
    port->applyExecutionSettings(requested.blueprintId, params);
    std::optional<QString> failure;
    try {
        failure = co_await port->runBacktestReplay(requested.blueprintId, selectedStartTimeMs.value(),
                                                   selectedEndTimeMs.value(), effectiveSymbol());
    } catch (...) {
        // The pending flag has to be cleared on this path too, or the window would keep looking as
        // if a launch were under way. The exception then goes on to the caller.
        clearPending();
        throw;
    }
    // A value here is the error text; an empty optional means the replay came to its end without
    // one.
    if (failure) {
        if (self && !self->m_closed) {
            self->runErrorText.set(*failure);
            self->showWindowAlert(*failure, true);
        }
        if (!self || self->m_closed || self->m_launchGeneration != generation)
            co_return;
        self->m_launchPending = false;
        co_return;
    }
    // A launch that a newer one replaced leaves the window to it.
    if (!self || self->m_closed || m_launchGeneration != generation)
        co_return;
    // Besides informing the window, this lets captureLatestPlaybackFrame take a first frame after
    // the run has ended, which it refuses while no run was active or completed.
    hasCompletedRun.set(true);
    // A user who paused during the run stays on the frame being looked at.
    if (!playbackPaused.value())
        applyChartFrame(true);
    clearPending();
    logShownFigures(QStringLiteral("run completed"));
}

// Writes the figures as the window shows them at the cursor, not the editor's latest ones. The sum
// over the rows stands beside the realized profit of the snapshot, so the two can be compared in
// one log entry.
void BackTestController::logShownFigures(const QString& what) const
{
    const BlueprintBacktestSummary s = playbackSummary();
    const std::vector<BlueprintOrderRecord> records = orderRecords();
    double rowsPnl = 0;
    for (const BlueprintOrderRecord& r : records)
        rowsPnl += r.realizedPnl;
    const BlueprintBacktestRuntimeSnapshot snap = runtimeSnapshot();
    // The shown bar's time and the order rows as of it, for reading a run back from the log.
    const BacktestPlaybackFrame* frame = currentFrame();
    QStringList rows;
    for (const BlueprintOrderRecord& r : records)
        rows << QStringLiteral("%1@%2:%3x%4:%5")
                    .arg(r.side)
                    .arg(r.timeMs)
                    .arg(r.price, 0, 'f', 2)
                    .arg(r.qty, 0, 'g', 10)
                    .arg(r.isOpen() ? QStringLiteral("open") : QStringLiteral("closed"));
    // QString::arg fills the lowest-numbered marker first, wherever it stands in the text. The
    // calls below must therefore follow the numbers: lastBar is printed second but is passed
    // twelfth, as %12.
    qDebug().noquote() << QStringLiteral("[BacktestWindow] %1: bar=%2 lastBar=%12 frames=%3 netProfit=%4 maxDrawdownPct=%5 winRatePct=%6 "
                                         "trades=%7 fees=%8 rows=%9 rowsPnl=%10 realizedPnl=%11 time=%13 orders=%14")
                              .arg(what)
                              .arg(currentPlaybackSourceIndex())
                              .arg(m_frames.size())
                              .arg(s.netProfit, 0, 'f', 4)
                              .arg(s.maxDrawdownPct, 0, 'f', 4)
                              .arg(s.winRatePct, 0, 'f', 4)
                              .arg(s.closedTradeCount)
                              .arg(s.totalFees, 0, 'f', 4)
                              .arg(records.size())
                              .arg(rowsPnl, 0, 'f', 4)
                              .arg(snap.realizedPnl, 0, 'f', 4)
                              .arg(m_frames.empty() ? -1 : m_frames.back().barIndex)
                              .arg(frame ? frame->snapshot.timeMs : 0)
                              .arg(rows.isEmpty() ? QStringLiteral("none") : rows.join(u';'));
}

// m_stopRequested is set before waiting, because the running flag may drop during the wait, and
// onRunningChanged then finishes the stop itself. finishStopReset can thus run twice for one stop;
// the second pass ends in the same place, paused at the first frame.
QCoro::Task<void> BackTestController::stopBacktest()
{
    if (m_closed)
        co_return;
    QPointer<BackTestController> self(this);
    m_stopRequested = true;
    playbackPaused.set(true);
    m_followLatest = false;
    BacktestEditorPort* port = m_port;
    co_await port->stopToolbarExecution();
    if (self && !self->m_closed && !port->backtestRunning().value()) {
        self->captureLatestPlaybackFrame(true);
        self->finishStopReset();
    }
}

// Leaves the window paused on the first frame with the collected frames kept, so they can be
// played again. The last applied and synced markers are cleared because the jump back must redraw
// the chart and scene.
void BackTestController::finishStopReset()
{
    if (m_closed)
        return;
    m_stopRequested = false;
    playbackPaused.set(true);
    m_followLatest = true;
    if (!m_frames.empty()) {
        playbackCursor.set(0);
        m_lastAppliedBarIndex = -1;
        m_lastVisualSyncIndex = -1;
        m_lastVisualSceneSignature.reset();
        applyChartFrame(true);
    } else {
        // A run stopped before its first frame has nothing to rewind to, so the visuals are
        // emptied and the chart is told to repaint.
        clearVisualScene();
        chartRevision.set(chartRevision.value() + 1);
    }
    playbackRevision.set(playbackRevision.value() + 1);
}

// Does nothing without a window to attach to; startBacktest also stores its failures in
// runErrorText, so they are not lost then.
void BackTestController::showWindowAlert(const QString& message, bool error)
{
    if (!windowContext || message.isEmpty())
        return;
    AppAlertDialog::openNotice(windowContext, message, error ? AppAlertType::error : AppAlertType::warning);
}

// ---- playback ----

void BackTestController::tick()
{
    if (m_closed)
        return;
    captureLatestPlaybackFrame(false);
    advancePlaybackFrame(false);
    requestChartFrame();
}

// Captures by force first, because the last state may carry the same bar index as the newest frame
// and would otherwise be skipped. A run that ends after a stop request goes to finishStopReset;
// one that ends while paused leaves the view where it is.
void BackTestController::onRunningChanged()
{
    if (m_closed)
        return;
    captureLatestPlaybackFrame(true);
    const bool running = m_port->backtestRunning().value();
    if (!running && m_stopRequested) {
        finishStopReset();
        return;
    }
    if (!running && playbackPaused.value())
        return;
    applyChartFrame(true);
    if (!running)
        advancePlaybackFrame(true);
}

// Follows the editor's pause state during a run. While a stop is pending the window stays paused
// whatever the editor reports, so that playback does not start again in the middle of the stop.
void BackTestController::onPausedChanged()
{
    if (m_closed || !m_port->backtestRunning().value())
        return;
    if (m_stopRequested) {
        playbackPaused.set(true);
        m_followLatest = false;
        return;
    }
    const bool paused = m_port->backtestPaused().value();
    playbackPaused.set(paused);
    m_followLatest = !paused;
    captureLatestPlaybackFrame(true);
    applyChartFrame(true);
}

// Gives frames a read-only copy of the orders that many of them can share: a hundred captures of
// an unchanged list cost one copy. Resetting m_frozenOrders drops only this cache, and frames that
// hold the copy keep it.
std::shared_ptr<const std::vector<BlueprintOrderRecord>> BackTestController::frozenOrderRecords() const
{
    // The last copy serves again while the editor's list did not change.
    if (!m_frozenOrders || m_frozenOrderVersion != m_orderListVersion || m_frozenOrders->size() != m_port->orderRecords().size()) {
        m_frozenOrders = std::make_shared<const std::vector<BlueprintOrderRecord>>(m_port->orderRecords().items());
        m_frozenOrderVersion = m_orderListVersion;
    }
    return m_frozenOrders;
}

std::shared_ptr<const std::vector<BlueprintLogRecord>> BackTestController::frozenLogRecords() const
{
    if (!m_frozenLogs || m_frozenLogVersion != m_logListVersion || m_frozenLogs->size() != m_port->logRecords().size()) {
        m_frozenLogs = std::make_shared<const std::vector<BlueprintLogRecord>>(m_port->logRecords().items());
        m_frozenLogVersion = m_logListVersion;
    }
    return m_frozenLogs;
}

// Turns the editor's current state into a frame. Without force, a bar that is already captured is
// skipped; with force, its frame is replaced, so no bar index appears twice.
void BackTestController::captureLatestPlaybackFrame(bool force)
{
    if (m_closed)
        return;
    // Before this window has seen a run, the editor may still hold the state of another one, and
    // that is not taken over.
    if (m_frames.empty() && !m_port->backtestRunning().value() && !hasCompletedRun.value())
        return;
    const JsonObject& state = m_port->runtimeState(requested.blueprintId);
    if (state.empty())
        return;
    const qint64 bar = toInt(field(state, "backtest.index"), -1);
    if (bar < 0)
        return;
    // An index below the newest frame means the run began again. The old frames are dropped so
    // that m_frames stays sorted by rising bar index, which the binary search in
    // seekToNearestFrame depends on.
    if (!m_frames.empty() && bar < m_frames.back().barIndex) {
        m_frames.clear();
        m_frozenOrders.reset();
        playbackCursor.set(0);
        m_lastAppliedBarIndex = -1;
        m_lastVisualSyncIndex = -1;
        m_lastVisualSceneSignature.reset();
        m_lastOrderRecordSignature.reset();
        m_timeline.clear();
        m_lastWholeCaptureAtMs = -1;
    }
    if (!force && bar == m_lastCapturedBarIndex)
        return;
    BacktestPlaybackFrame frame;
    frame.barIndex = bar;
    frame.snapshot = BacktestRuntimeFigures::buildSnapshot(state, effectiveSymbol());
    frame.summary = m_port->summary().value();
    // A frame captured during a live run shares the editor's lists and the live scene; the others keep their own.
    const bool running = m_port->backtestRunning().value();
    const bool frozen = force || playbackPaused.value() || m_port->backtestPaused().value() || !running;
    if (frozen)
        frame.sceneSerial = m_timeline.capture(sceneOf(state), true, m_port->sceneColumns(requested.blueprintId));
    // A frame captured during a paused run gets its scene frozen above but no lists of its own,
    // unless the capture is forced. orderRecordsOf then cuts the editor's list at the frame's time
    // instead.
    if (force || !running) {
        frame.orderRecords = frozenOrderRecords();
        frame.logRecords = frozenLogRecords();
    }
    // The same bar captured again replaces the last frame, so the cursor and the number of frames
    // stay as they are.
    if (!m_frames.empty() && m_frames.back().barIndex == bar)
        m_frames.back() = std::move(frame);
    else
        m_frames.push_back(std::move(frame));
    trimFramesIfNeeded();
    m_lastCapturedBarIndex = bar;
}

// Limits memory during a live run by removing the oldest frames after the first, which stays as
// the point to rewind to. The cursor is then moved to match. Once the run has ended nothing is
// trimmed.
void BackTestController::trimFramesIfNeeded()
{
    if (!m_port->backtestRunning().value())
        return;
    const int n = int(m_frames.size());
    if (n <= kMaxFrames)
        return;
    const int drop = n - kMaxFrames;
    // If the cap were 100 and there were 103 frames, drop is 3: frames 1 to 3 go and frame 4
    // becomes frame 1.
    m_frames.erase(m_frames.begin() + 1, m_frames.begin() + 1 + drop);
    const int c = playbackCursor.value();
    if (!playbackPaused.value() && !m_port->backtestPaused().value())
        playbackCursor.set(int(m_frames.size()) - 1);
    else if (c >= n - (kMaxFrames - 1))
        playbackCursor.set(c - drop);
    else if (c > 0)
        playbackCursor.set(1);
}

// Moves the cursor by at most one frame. With force it steps even while paused or with a stop
// pending. At the last frame it waits if the run is still producing bars, and otherwise pauses
// playback, which marks the end of the replay.
void BackTestController::advancePlaybackFrame(bool force)
{
    if (m_closed || m_frames.empty() || (m_stopRequested && !force))
        return;
    if (playbackPaused.value() && !force)
        return;
    const int last = int(m_frames.size()) - 1;
    if (playbackCursor.value() < last) {
        playbackCursor.set(playbackCursor.value() + 1);
        // The last frame of a finished run is shown whole: the figures are published for every second bar
        // only and the chart frames are throttled, so the end is never left one bar behind.
        if (playbackCursor.value() == last && !m_port->backtestRunning().value())
            applyChartFrame(true);
    } else if (!m_port->backtestRunning().value()) {
        playbackPaused.set(true);
    }
}

// The pointer leads into m_frames and holds only until frames are added, trimmed or cleared. Null
// means there are no frames, in which case most readers fall back to the editor's current figures.
const BacktestPlaybackFrame* BackTestController::currentFrame() const
{
    if (m_frames.empty())
        return nullptr;
    return &m_frames[std::size_t(std::clamp(playbackCursor.value(), 0, int(m_frames.size()) - 1))];
}

// Holds the editor's replay as well when a run is active; after a run only the movement through
// the stored frames stops. Turning m_followLatest off lets the viewport centre on the cursor's bar
// instead of the end.
void BackTestController::pausePlayback()
{
    playbackPaused.set(true);
    m_followLatest = false;
    if (m_port->backtestRunning().value())
        m_port->pauseReplay();
    playbackRevision.set(playbackRevision.value() + 1);
}

void BackTestController::resumePlayback()
{
    playbackPaused.set(false);
    m_followLatest = true;
    if (m_port->backtestRunning().value())
        m_port->resumeReplay();
    playbackRevision.set(playbackRevision.value() + 1);
}

// Covers two situations: a live run that is not paused, and a finished run whose cursor has not
// yet reached the last frame.
bool BackTestController::isPlaybackRunning() const
{
    if (playbackPaused.value() || m_port->backtestPaused().value())
        return false;
    if (m_port->backtestRunning().value())
        return true;
    return !m_frames.empty() && playbackCursor.value() < int(m_frames.size()) - 1;
}

// One button with three outcomes: pause when playing, resume when frames exist and the parameters
// are unchanged, and otherwise start a new run if that is allowed.
void BackTestController::togglePlayback()
{
    if (m_closed)
        return;
    const bool reload = m_parametersChanged && !isPlaybackRunning();
    if (!m_frames.empty() && isPlaybackRunning()) {
        pausePlayback();
        return;
    }
    if (!m_frames.empty() && !reload) {
        // With the run over and the cursor on the last frame, resuming would end at once, so
        // playback starts again from the first frame.
        if (!m_port->backtestRunning().value() && playbackCursor.value() >= int(m_frames.size()) - 1)
            playbackCursor.set(0);
        resumePlayback();
        applyChartFrame(true);
        return;
    }
    if (canRestartBacktest())
        runDetached(startBacktest());
}

void BackTestController::jumpToEnd()
{
    if (m_closed || m_frames.empty())
        return;
    pausePlayback();
    // Must follow pausePlayback, which switches following off. Here the view is paused but should
    // still sit at the end of the data.
    m_followLatest = true;
    playbackCursor.set(int(m_frames.size()) - 1);
    applyChartFrame(true);
}

// The step is counted in bars, not frames: over a span of 2000 bars it is 48, and the frame
// closest to the resulting bar is shown, however many frames lie between.
void BackTestController::fastForwardPlayback()
{
    if (m_closed || m_frames.empty())
        return;
    pausePlayback();
    seekToNearestFrame(currentPlaybackSourceIndex() + resolvePlaybackSeekBars());
}

void BackTestController::rewindPlayback()
{
    if (m_closed || m_frames.empty())
        return;
    pausePlayback();
    seekToNearestFrame(currentPlaybackSourceIndex() - resolvePlaybackSeekBars());
}

// Maps a slider value to a bar: with bounds 100 and 1100, progress 0.25 asks for bar 350. Values
// outside 0 to 1 are clamped and non-finite ones count as 0. With fewer than two frames there is
// nowhere to move.
void BackTestController::seekPlaybackProgress(double progress)
{
    if (m_closed || m_frames.size() < 2)
        return;
    pausePlayback();
    const auto [start, end] = resolvePlaybackBounds();
    const double p = std::clamp(std::isfinite(progress) ? progress : 0.0, 0.0, 1.0);
    seekToNearestFrame(start + qint64(std::round(double(end - start) * p)));
    logShownFigures(QStringLiteral("seek"));
}

// Finds the first frame at or after the bar by binary search, then compares it with the one
// before. With frames at 10 and 20, bar 16 picks 20, while bar 15 is equally far from both and
// picks 10. Bars outside the captured range land on the first or last frame.
void BackTestController::seekToNearestFrame(qint64 bar)
{
    if (m_closed || m_frames.empty())
        return;
    std::size_t lo = 0;
    std::size_t hi = m_frames.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (m_frames[mid].barIndex < bar)
            lo = mid + 1;
        else
            hi = mid;
    }
    std::size_t pick = 0;
    if (lo >= m_frames.size())
        pick = m_frames.size() - 1;
    else if (m_frames[lo].barIndex == bar || lo == 0)
        pick = lo;
    else
        pick = (m_frames[lo].barIndex - bar) < (bar - m_frames[lo - 1].barIndex) ? lo : lo - 1;
    playbackCursor.set(int(pick));
    ensureFrameOrderSnapshot(pick);
    applyChartFrame(true);
}

// Gives the frame its own list of orders as of its time, so the rows remain available after the
// editor's list is emptied. An equal list is left in place, which keeps a shared copy shared.
void BackTestController::ensureFrameOrderSnapshot(std::size_t index)
{
    if (index >= m_frames.size())
        return;
    BacktestPlaybackFrame& frame = m_frames[index];
    std::vector<BlueprintOrderRecord> records = orderRecordsOf(frame);
    if (frame.orderRecords && *frame.orderRecords == records)
        return;
    frame.orderRecords = std::make_shared<const std::vector<BlueprintOrderRecord>>(std::move(records));
}

// The bounds come from the whole loaded series where there is one, so during a run the progress
// refers to the full test range and not just to the bars captured so far. The captured frames
// serve only when no series is available.
std::pair<qint64, qint64> BackTestController::resolvePlaybackBounds() const
{
    const JsonObject& state = m_port->runtimeState(requested.blueprintId);
    const Series s = seriesOf(state, chartSymbol(state));
    if (s.n > 0) {
        const qint64 n = qint64(s.n);
        return {std::clamp<qint64>(toInt(field(state, "backtest.startIndex"), 0), 0, n - 1), n - 1};
    }
    if (!m_frames.empty())
        return {m_frames.front().barIndex, m_frames.back().barIndex};
    return {0, 0};
}

// Larger spans get larger jumps, so that a long test can be crossed in a reasonable number of
// presses. The limits are inclusive: 240 bars step by 12, 241 by 48.
qint64 BackTestController::seekStepForSpan(qint64 span)
{
    span = std::max<qint64>(span, 1);
    if (span <= 240)
        return 12;
    if (span <= 2400)
        return 48;
    if (span <= 24000)
        return 160;
    return 400;
}

qint64 BackTestController::resolvePlaybackSeekBars() const
{
    if (m_frames.empty())
        return 1;
    const auto [start, end] = resolvePlaybackBounds();
    return seekStepForSpan(end - start);
}

// Longer data makes each chart frame dearer, so the pause between frames grows with it: 2000 bars
// allow one every 60 ms, 2001 one every 90 ms. Zero means no throttling.
qint64 BackTestController::chartFrameMinIntervalMs(qint64 n)
{
    if (n <= 0)
        return 0;
    if (n <= 2000)
        return 60;
    if (n <= 8000)
        return 90;
    if (n <= 24000)
        return 130;
    return 180;
}

qint64 BackTestController::currentPlaybackSourceIndex() const
{
    const BacktestPlaybackFrame* f = currentFrame();
    return f ? f->barIndex : 0;
}

// Inverse of seekPlaybackProgress: bar 350 within 100 to 1100 gives 0.25. The divisor is at least
// 1, so a range of a single bar does not divide by zero.
double BackTestController::playbackProgress() const
{
    if (m_frames.empty())
        return 0;
    const auto [start, end] = resolvePlaybackBounds();
    return std::clamp(double(currentPlaybackSourceIndex() - start) / double(std::max<qint64>(end - start, 1)), 0.0, 1.0);
}

BlueprintBacktestSummary BackTestController::playbackSummary() const
{
    const BacktestPlaybackFrame* f = currentFrame();
    return f ? f->summary : m_port->summary().value();
}

// Rebuilds the list as it stood at time t. Orders placed later are left out, and an order closed
// later is shown without its close: opened at 1000 and closed at 5000, it appears at t = 3000 with
// its opening price and no closing price, closing time or profit. Without a usable time the list
// is returned unchanged.
std::vector<BlueprintOrderRecord> BackTestController::orderRecordsAsOf(const std::vector<BlueprintOrderRecord>& records,
                                                                       qint64 t)
{
    if (t <= 0)
        return records;
    std::vector<BlueprintOrderRecord> out;
    out.reserve(records.size());
    for (const BlueprintOrderRecord& r : records) {
        if (r.timeMs > t)
            continue;
        // A close exactly at t counts as done, so the order is kept as closed.
        if (r.closeTimeMs > 0 && r.closeTimeMs > t) {
            BlueprintOrderRecord open = r;
            if (r.openPrice > 0)
                open.price = r.openPrice;
            open.closePrice = 0;
            open.closeTimeMs = 0;
            open.realizedPnl = 0;
            out.push_back(std::move(open));
            continue;
        }
        out.push_back(r);
    }
    return out;
}

// The editor's list is preferred when it has rows, because cutting it at the frame's time gives
// the rows for that moment. The frame's own copy is used when the editor's list is empty or the
// frame has no time.
std::vector<BlueprintOrderRecord> BackTestController::orderRecordsOf(const BacktestPlaybackFrame& frame) const
{
    const std::vector<BlueprintOrderRecord>& own = frame.orderRecords ? *frame.orderRecords : m_port->orderRecords().items();
    const qint64 t = frame.snapshot.timeMs;
    if (t <= 0)
        return own;
    return orderRecordsAsOf(!m_port->orderRecords().isEmpty() ? m_port->orderRecords().items() : own, t);
}

std::vector<BlueprintOrderRecord> BackTestController::orderRecords() const
{
    const BacktestPlaybackFrame* f = currentFrame();
    return f ? orderRecordsOf(*f) : m_port->orderRecords().items();
}

// Logs are not cut by time: a frame without its own copy shows the editor's whole current list.
std::vector<BlueprintLogRecord> BackTestController::logRecords() const
{
    const BacktestPlaybackFrame* f = currentFrame();
    if (f && f->logRecords)
        return *f->logRecords;
    return m_port->logRecords().items();
}

BlueprintBacktestRuntimeSnapshot BackTestController::runtimeSnapshot() const
{
    if (const BacktestPlaybackFrame* f = currentFrame())
        return f->snapshot;
    return BacktestRuntimeFigures::buildSnapshot(m_port->runtimeState(requested.blueprintId), effectiveSymbol());
}

// Result in percent: a profit of 250 on a capital of 10000 gives 2.5. The negated comparison also
// catches a NaN capital, which a plain "capital <= 1e-7" would let through.
double BackTestController::resolveRoi(double netProfit, double capital)
{
    if (!(capital > 1e-7) || !std::isfinite(netProfit))
        return 0;
    return netProfit / capital * 100;
}

double BackTestController::returnCapital() const
{
    return backtest_figures::pnlBase(m_port->runtimeState(requested.blueprintId));
}

// ---- chart frames ----

QString BackTestController::chartSymbol(const JsonObject& state) const
{
    if (state.empty())
        return {};
    const Json& v = field(state, "backtest.primarySymbol");
    return v.is_string() ? fromJsonString(v.get_string()).trimmed() : QString();
}

// Returns the cached candles when there are any, and otherwise builds a list from the state up to
// its current bar. That second list is rebuilt on each call, so a reference to it should not be
// kept past the next one.
const qix::KLineList& BackTestController::chartData() const
{
    if (!m_chartCandles.isEmpty())
        return m_chartCandles;
    m_fallbackCandles.clear();
    const JsonObject& state = m_port->runtimeState(requested.blueprintId);
    const Series s = seriesOf(state, chartSymbol(state));
    if (s.n == 0)
        return m_chartCandles;
    const qint64 n = qint64(s.n);
    const qint64 start = std::clamp<qint64>(toInt(field(state, "backtest.startIndex"), 0), 0, n - 1);
    const qint64 end = std::clamp<qint64>(toInt(field(state, "backtest.index"), n - 1), 0, n - 1);
    const std::string sym = chartSymbol(state).toStdString();
    const Json& vol = field(state, "backtest.volume." + sym);
    // Taking the larger of start and end gives at least one candle, even when the current bar lies
    // before the start index.
    for (qint64 i = start; i <= std::max(start, end); ++i) {
        qix::KLineEntity k = candleAt(*s.times, s.opens, s.highs, s.lows, *s.closes, std::size_t(i));
        // The volume column may be missing or shorter than the others; bars beyond its end keep 0.
        // It is not part of the common length, so a short one does not hide candles.
        if (vol.is_array() && std::size_t(i) < vol.get_array().size())
            k.volume = toDouble(vol.get_array()[std::size_t(i)]);
        m_fallbackCandles.push_back(k);
    }
    return m_fallbackCandles;
}

double BackTestController::currentPrice() const
{
    const qix::KLineList& data = chartData();
    return data.isEmpty() ? 0 : data.last().close;
}

// Makes m_chartCandles hold exactly the bars from the start index to barIndex. Moving forward
// appends only the new bars; going back, changing symbol or start, or force rebuilds the list.
// Each early exit also updates the cached range, because the next call decides from it.
void BackTestController::syncChartDataCache(qint64 barIndex, bool force, const JsonObject& state)
{
    if (m_closed)
        return;
    const QString symbol = chartSymbol(state);
    auto setHas = [this](bool v) {
        if (!m_closed && hasChartData.value() != v)
            hasChartData.set(v);
    };
    if (symbol.isEmpty()) {
        m_chartCandles.clear();
        m_cachedChartSymbol.clear();
        m_cachedChartStartIndex = 0;
        m_cachedChartEndIndex = -1;
        setHas(false);
        return;
    }
    const Series s = seriesOf(state, symbol);
    if (s.n == 0) {
        m_chartCandles.clear();
        m_cachedChartSymbol = symbol;
        m_cachedChartStartIndex = 0;
        m_cachedChartEndIndex = -1;
        setHas(false);
        return;
    }
    const qint64 n = qint64(s.n);
    const qint64 start = std::clamp<qint64>(toInt(field(state, "backtest.startIndex"), 0), 0, n - 1);
    // A negative bar means no position is known, and the whole series is shown.
    const qint64 end = barIndex < 0 ? n - 1 : std::clamp<qint64>(barIndex, 0, n - 1);
    if (end < start) {
        m_chartCandles.clear();
        m_cachedChartSymbol = symbol;
        m_cachedChartStartIndex = start;
        m_cachedChartEndIndex = end;
        setHas(false);
        return;
    }
    // The size check proves that the list matches the cached range. An emptied cache with range 0
    // to -1 expects 0 candles, so appending from bar 0 works. With start 50 and end 49 the
    // expected size is again 0, and bar 50 can be appended next.
    const bool grows = !force && symbol == m_cachedChartSymbol && start == m_cachedChartStartIndex
                    && end >= m_cachedChartEndIndex
                    && m_chartCandles.size() == m_cachedChartEndIndex - m_cachedChartStartIndex + 1;
    if (grows) {
        if (end == m_cachedChartEndIndex)
            return;
        for (qint64 i = m_cachedChartEndIndex + 1; i <= end; ++i)
            m_chartCandles.push_back(candleAt(*s.times, s.opens, s.highs, s.lows, *s.closes, std::size_t(i)));
    } else {
        m_chartCandles.clear();
        m_chartCandles.reserve(end - start + 1);
        for (qint64 i = start; i <= end; ++i)
            m_chartCandles.push_back(candleAt(*s.times, s.opens, s.highs, s.lows, *s.closes, std::size_t(i)));
    }
    m_cachedChartSymbol = symbol;
    m_cachedChartStartIndex = start;
    m_cachedChartEndIndex = end;
    setHas(!m_chartCandles.isEmpty());
}

// Scrolls so that the shown bar sits at the right edge of the visible part. Skipped while
// following the end, since refreshChartViewport handles that case.
void BackTestController::syncChartViewportOffset(qint64 barIndex, bool force)
{
    if (m_closed || m_followLatest)
        return;
    const qint64 c = chartData().size();
    if (c == 0)
        return;
    const qint64 position = std::clamp<qint64>(barIndex - m_cachedChartStartIndex, 0, c - 1);
    const double w = m_chartController->viewportWidth().value_or(0);
    const double cw = m_chartController->candleWidth() > 0 ? m_chartController->candleWidth() : 8;
    qint64 visible = c;
    if (w > 0) {
        // A width of 800 with candles of 8 gives 800 / 8 * 0.8 = 80 visible bars. For position 199
        // among 300 candles the target is 199 - 80 + 1 = 120, within the limit of 300 - 80 = 220.
        const double raw = w / cw * 0.8;
        visible = std::clamp<qint64>(std::isfinite(raw) ? qint64(std::round(raw)) : 0, 1, c);
    }
    visible = std::clamp<qint64>(visible, 1, c);
    const double target = double(std::clamp<qint64>(position - visible + 1, 0, std::max<qint64>(0, c - visible)));
    if (!force && std::abs(m_chartController->scrollOffset() - target) <= 1e-6)
        return;
    m_chartController->setInitialScrollOffset(target);
}

// Tells the chart about the new amount of data. When following, a first, forced or shrunken data
// set is laid out afresh, and growth moves the view along only if the user was still near the end;
// otherwise just the data is refreshed.
void BackTestController::refreshChartViewport(bool force)
{
    if (m_closed)
        return;
    const int count = int(chartData().size());
    if (count == 0) {
        m_lastViewportDataLength = 0;
        return;
    }
    if (m_followLatest) {
        if (m_lastViewportDataLength < 1 || force || count < m_lastViewportDataLength)
            m_chartController->setInitialDataLength(count);
        else if (count == m_lastViewportDataLength || !m_chartController->isNearEnd(m_lastViewportDataLength))
            m_chartController->requestDataRefresh(force);
        else
            m_chartController->followLatest(count);
    } else {
        m_chartController->requestDataRefresh(force);
    }
    m_lastViewportDataLength = count;
}

// Drops the scene together with everything that remembers it. If the signature or the built state
// stayed behind, the next scene could be taken for one already shown and not be drawn.
void BackTestController::clearVisualScene()
{
    m_visualController->clear();
    m_sceneCache.clear();
    m_hasVisualScene = false;
    m_lastVisualSyncIndex = -1;
    m_lastVisualSceneSignature.reset();
    m_timeline.dropBuilt();
}

// Builds the scene for one bar and hands the controller either a patch or a complete scene.
// Unforced calls less than two bars from the last synced one are skipped to save work, so the
// scene may trail the candles by one bar.
void BackTestController::syncVisualScene(qint64 barIndex, qint64 barTimeMs, bool force, const JsonObject& liveScene,
                                         const BacktestPlaybackFrame* frame)
{
    if (m_closed)
        return;
    if (liveScene.empty()) {
        if (m_hasVisualScene)
            clearVisualScene();
        return;
    }
    if (!force && m_lastVisualSyncIndex >= 0 && barIndex >= 0 && std::abs(m_lastVisualSyncIndex - barIndex) < 2)
        return;
    // The scene as a frozen frame captured it (its nodes then, its growing lists cut at their lengths then and
    // at the bar); else the live scene now, cut at the bar. During a run the live scene is read whole at most
    // about a tenth of the time; in between only the nodes that changed lately and the new ones are read.
    const replay_progress::SceneListColumns* columns = m_port->sceneColumns(requested.blueprintId);
    int serial = frame ? frame->sceneSerial : 0;
    if (serial <= 0) {
        const qint64 now = Clock::instance().nowMs();
        // The cost of the last whole read sets the pause before the next: one that took 20 ms
        // holds off the next for kWholeCaptureSpacing times 20 ms, and for kTickMs at the least.
        // Forced calls, idle editors and the first capture read the scene whole.
        const bool whole = force || !m_port->backtestRunning().value() || m_lastWholeCaptureAtMs < 0
                        || now - m_lastWholeCaptureAtMs >= std::max<qint64>(kTickMs, kWholeCaptureSpacing * m_lastWholeCaptureCostMs);
        QElapsedTimer cost;
        cost.start();
        serial = m_timeline.capture(liveScene, whole, columns);
        if (whole) {
            m_lastWholeCaptureAtMs = now;
            m_lastWholeCaptureCostMs = cost.elapsed();
        }
    }
    BacktestSceneTimeline::Shown shown =
        m_timeline.build(serial, liveScene, barIndex, barTimeMs, m_chartCandles, m_sceneCache, columns);
    if (shown.patched) {
        // The chart holds the last build: only what changed since is handed on.
        if (!shown.patch.empty()) {
            // After a patch the stored signature no longer describes what is shown. Clearing it
            // makes the next complete build go through, whatever its signature.
            m_lastVisualSceneSignature.reset();
            m_visualController->applyPatch(shown.patch);
            ++m_visualBuilds;
        }
    } else if (!m_hasVisualScene || !m_lastVisualSceneSignature || *m_lastVisualSceneSignature != shown.signature) {
        m_hasVisualScene = true;
        m_lastVisualSceneSignature = shown.signature;
        m_visualController->setScene(std::move(shown.scene), true);
        ++m_visualBuilds;
    }
    m_lastVisualSyncIndex = barIndex;
}

// Raises the revision counters that observers watch, each only when its part changed: playback
// after a move of two bars or more, orders on a new count or signature, logs on a new count. Force
// raises all three.
void BackTestController::publishPlaybackUiSignals(bool force, const BacktestPlaybackFrame* frame)
{
    const qint64 index = frame ? frame->barIndex : m_lastAppliedBarIndex;
    const std::vector<BlueprintOrderRecord> records = orderRecords();
    const qint64 count = qint64(records.size());
    const quint64 sig = orderSignature(records);
    const qint64 logCount = frame && frame->logRecords ? qint64(frame->logRecords->size())
                                                       : qint64(m_port->logRecords().size());
    if (force || m_lastPublishedBarIndex < 0 || std::abs(index - m_lastPublishedBarIndex) >= 2) {
        m_lastPublishedBarIndex = index;
        playbackRevision.set(playbackRevision.value() + 1);
    }
    if (force || count != m_lastPublishedOrderCount || !m_lastOrderRecordSignature || *m_lastOrderRecordSignature != sig) {
        m_lastPublishedOrderCount = count;
        m_lastOrderRecordSignature = sig;
        orderRecordsRevision.set(orderRecordsRevision.value() + 1);
    }
    if (force || logCount != m_lastPublishedLogCount) {
        m_lastPublishedLogCount = logCount;
        logRecordsRevision.set(logRecordsRevision.value() + 1);
    }
}

// Brings all parts of the chart to the cursor's bar and returns whether it did. The candles come
// first, because the viewport and the scene are worked out from m_chartCandles and its cached
// start index.
bool BackTestController::applyChartFrame(bool force)
{
    if (m_closed)
        return false;
    const JsonObject& state = m_port->runtimeState(requested.blueprintId);
    const BacktestPlaybackFrame* frame = currentFrame();
    const qint64 bar = frame ? frame->barIndex : toInt(field(state, "backtest.index"), -1);
    // An empty state passes this check even for an unchanged bar, so that the candles and the
    // scene are cleared after the editor dropped its session.
    if (!force && bar == m_lastAppliedBarIndex && !state.empty())
        return false;
    syncChartDataCache(bar, force, state);
    syncChartViewportOffset(bar, force);
    refreshChartViewport(force);
    qint64 barTime = frame ? frame->snapshot.timeMs : 0;
    // A frame without a time takes it from the candle of its bar. The list begins at the cached
    // start index, so bar 120 with start 100 is candle 20.
    if (barTime <= 0 && !m_chartCandles.isEmpty() && bar >= m_cachedChartStartIndex && bar <= m_cachedChartEndIndex)
        barTime = m_chartCandles[bar - m_cachedChartStartIndex].timestamp;
    syncVisualScene(bar, barTime, force, sceneOf(state), frame);
    // Set before publishing, because publishPlaybackUiSignals falls back to this index when there
    // is no frame.
    m_lastAppliedBarIndex = bar;
    publishPlaybackUiSignals(force, frame);
    chartRevision.set(chartRevision.value() + 1);
    m_lastChartFrameAtMs = Clock::instance().nowMs();
    return true;
}

// A request that comes too early is dropped, not queued; the next tick or state message asks
// again. The largest of the three counts picks the interval, so 5000 candles allow one frame every
// 90 ms. After a reset the last frame time is 0 and the first request goes straight through.
void BackTestController::requestChartFrame()
{
    const qint64 n = std::max<qint64>({qint64(m_chartCandles.size()), qint64(m_frames.size()),
                                       qint64(m_lastViewportDataLength)});
    const qint64 throttle = chartFrameMinIntervalMs(n);
    if (throttle > 0 && m_lastChartFrameAtMs > 0 && Clock::instance().nowMs() - m_lastChartFrameAtMs < throttle)
        return;
    applyChartFrame(false);
}

} // namespace morvi
