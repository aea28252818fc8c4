/*
 * Drives a debug replay window. It reads state and frames from a replay host, keeps its own list
 * of shared frames, and derives from them the timeline position, the filtered node traces, the
 * chart candles and the visual scene. A poll timer and two host notifiers feed one throttled timer
 * that calls applyChartFrame; user actions call it directly. The view either follows the runtime's
 * newest bar or is held at a cursor bar: pausing and seeking hold it, starting and resuming follow
 * again. Once closed, a flag turns late callbacks into no-ops.
 */
#include "pages/window/blueprints_debug/blueprints_debug_controller.h"
#include "pages/window/backtest/backtest_chart_visual_scene_builder.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>

#include <QDebug>

#include <boost/json/monotonic_resource.hpp>

#include "blueprint_app/debug_replay/debug_playback_filter.h"
#include "blueprint_app/debug_replay/debug_replay_values.h"
#include "blueprint_app/editor/blueprint_controller.h"
#include "common/i18n/translation.h"
#include "common/models/mounted_blueprint_scene_source.h"
#include "common/services/config_service.h"
#include "common/utils/general_utils.h"
#include "common/style/default_chart_style.h"
#include "common/widgets/app_alert_dialog.h"
#include "core/qix_chart_controller.h"
#include "drawing/drawing_controller.h"
#include "pages/window/chart_window/detached_task.h"
#include "global/hash_mix.h"
#include "global/service_registry.h"
#include "visuals/qix_visual_controller.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"

namespace morvi {

namespace {

using namespace DebugReplayValues;

// Stands in when no editor controller is registered: nothing runs and nothing is recorded.
class InertDebugReplayHost final : public DebugReplayHost
{
public:
    // These return references to members that don't change, so the controller can connect to their
    // notifiers as usual and simply never hears from them.
    const Rx<bool>& backtestRunning() const override { return m_false; }
    const Rx<bool>& debugReplayRunning() const override { return m_false; }
    const Rx<int>& runtimeStateRevision() const override { return m_revision; }
    const Rx<QString>& runtimeStateBlueprintId() const override { return m_id; }
    const RxList<BlueprintLogRecord>& logRecords() const override { return m_logs; }
    const JsonObject& runtimeState(const QString&) const override { return m_state; }
    BlueprintBacktestDebugFrameList debugFrames(const QString&) const override { return {}; }
    double activeExecutionFeePercent() const override { return 0.02; }
    QStringList executionIntervals() const override { return {}; }
    void openBlueprintTab(const QString&) override {}
    void resetBacktestSession() override {}
    void writeExecutionSettings(const DebugReplayRunSettings&) override {}
    // Ends at once, so a start that awaits it runs straight through and clears its starting flag
    // again.
    QCoro::Task<void> runDebugReplay(qint64, qint64, QString) override { co_return; }
    QCoro::Task<void> stopDebugReplay() override { co_return; }
    void pauseDebugReplay() override {}
    void resumeDebugReplay() override {}

private:
    Rx<bool> m_false{false};
    Rx<int> m_revision{0};
    Rx<QString> m_id;
    RxList<BlueprintLogRecord> m_logs;
    JsonObject m_state;
};

// Counts from 1 for the life of the process, so the log lines of several windows can be told
// apart.
int nextInstanceId()
{
    static int counter = 0;
    return ++counter;
}

// A missing key gives a shared null value, so callers can convert the result without a check. The
// reference to a found value lasts only as long as the state keeps that entry.
const Json& entry(const JsonObject& state, const QString& key)
{
    static const Json null;
    const Json* v = state.if_contains(toStd(key));
    return v ? *v : null;
}

// std::clamp is undefined when the upper bound is below the lower one. An empty range gives its
// lower bound here: clampBar(5, 0, -1) is 0.
qint64 clampBar(qint64 v, qint64 lo, qint64 hi)
{
    return hi < lo ? lo : std::clamp(v, lo, hi);
}

} // namespace

BluePrintsDebugController::BluePrintsDebugController(BluePrintsDebugSeeds seeds, DebugReplayHost* host, QObject* parent)
    : Controller(parent)
    , m_seeds(std::move(seeds))
    , m_host(host)
    , m_instanceId(nextInstanceId())
{
    // A host passed in is not owned and must outlive the controller and its closing work. Without
    // one, the controller owns an adapter over the editor or the inert host, so m_host is non-null
    // from here on.
    if (!m_host) {
        if (auto* editor = tryFind<BlueprintController>())
            m_ownHost = std::make_unique<BlueprintControllerDebugReplayHost>(*editor);
        else
            m_ownHost = std::make_unique<InertDebugReplayHost>();
        m_host = m_ownHost.get();
    }
    m_chartController = new qix::QixChartController(this);
    m_drawingController = new qix::DrawingController(this);
    m_visualController = new qix::QixVisualController(this);
    copySeeds();
    if (tryFind<ConfigService>())
        chartStyle.set(buildDefaultChartStyle());
}

BluePrintsDebugController::~BluePrintsDebugController() = default;

// Blank text and the three futures spellings give "futures"; everything else gives "spot". So "
// Contract " becomes futures and "margin" becomes spot.
QString BluePrintsDebugController::normalizeMarketType(const QString& value)
{
    const QString v = value.trimmed().toLower();
    if (v.isEmpty() || v == u"futures" || v == u"future" || v == u"contract")
        return QStringLiteral("futures");
    return QStringLiteral("spot");
}

// Runs in the constructor, so the settings can be read before initialisation, and again in onInit.
// A blank interval becomes 15m and a leverage of zero or less becomes 10; the times and the
// capital are taken over unchecked.
void BluePrintsDebugController::copySeeds()
{
    symbol.set(m_seeds.symbol.trimmed().toUpper());
    marketType.set(normalizeMarketType(m_seeds.marketType));
    contractMode.set(m_seeds.contractMode.trimmed());
    const QString iv = m_seeds.interval.trimmed();
    interval.set(iv.isEmpty() ? QStringLiteral("15m") : iv);
    startTimeMs.set(m_seeds.startTimeMs);
    endTimeMs.set(m_seeds.endTimeMs);
    initialCapital.set(m_seeds.initialCapital);
    leverage.set(m_seeds.leverage > 0 ? m_seeds.leverage : 10.0);
}

// ---- lifecycle ----

void BluePrintsDebugController::onInit()
{
    // Puts the seeds back, so a setting changed between construction and this call is lost.
    copySeeds();
    feePercent.set(m_host->activeExecutionFeePercent());
    if (auto* config = tryFind<ConfigService>()) {
        // Kept in m_watchers so that onClose can cut the connection while the object still exists.
        m_watchers.push_back(QObject::connect(config->chartSettings().notifier(), &RxNotifier::changed, this, [this] {
            if (m_closed)
                return;
            chartStyle.set(buildDefaultChartStyle());
            chartUiSignal.set(chartUiSignal.value() + 1);
        }));
    }
    // The chart's own refresh limit equals the minimum gap that scheduleChartSync keeps, so
    // neither runs ahead of the other.
    m_chartController->setDataRefreshMinInterval(std::chrono::milliseconds(kChartApplyMinMs));
    m_chartController->setCrosshairBlocked(false);
    // New frames force an apply. Without new frames one is scheduled only if there is state and
    // either no candles exist yet or the runtime's bar differs from the bar last applied. While
    // the view is held at an older bar this keeps scheduling, but applyChartFrame then finds its
    // bar unchanged and returns early.
    m_pollTimer = Clock::periodic(kPollMs, this, [this] {
        if (m_closed)
            return;
        const bool changed = syncDebugFrames();
        const qint64 r = runtimeIndex();
        if (!changed) {
            if (runtimeState().empty())
                return;
            if (!m_chartCandles.isEmpty() && r == m_lastAppliedDisplayEndIndex)
                return;
        }
        scheduleChartSync(changed);
    });
    m_watchers.push_back(QObject::connect(m_host->debugReplayRunning().notifier(), &RxNotifier::changed, this, [this] {
        if (m_closed)
            return;
        // Forced, because a start or an end of the run changes which branch of the sync applies
        // even when the frames are the same.
        syncDebugFrames(true);
        // A run that ends while paused leaves the chart at the bar the user is looking at.
        if (!m_host->debugReplayRunning().value() && runningPaused.value())
            return;
        scheduleChartSync(true);
    }));
    m_watchers.push_back(QObject::connect(m_host->runtimeStateRevision().notifier(), &RxNotifier::changed, this, [this] {
        if (m_closed)
            return;
        // The host reports revisions for any blueprint, so those of others are dropped here.
        if (m_host->runtimeStateBlueprintId().value() == m_seeds.blueprintId)
            scheduleChartSync(false);
    }));
    syncTimelineHoverToCursor();
}

void BluePrintsDebugController::onReady()
{
    if (m_closed)
        return;
    // Frames come first: the chart's target bar is taken from the current frame when the runtime
    // isn't being followed.
    syncDebugFrames(true);
    applyChartFrame(true);
    syncTimelineHoverToCursor();
}

void BluePrintsDebugController::onClose()
{
    // Set before anything else, so that callbacks set off by the clean-up below return at once.
    m_closed = true;
    m_pollTimer.cancel();
    m_chartSyncTimer.cancel();
    m_chartSyncPending = false;
    for (const auto& c : m_watchers)
        QObject::disconnect(c);
    m_watchers.clear();
    m_visualController->clear();
    m_chartController->dispose();
    m_frames.clear();
    m_frameTimes.clear();
    m_chartCandles.clear();
    // The caches hold raw pointers into the frames released just above and must go with them.
    dropTraceCaches();
    selectedNodeId.set(std::nullopt);
    // The window's host may be its own: the stop and the clean-up keep it alive past the controller.
    DebugReplayHost* host = m_host;
    std::shared_ptr<DebugReplayHost> keep(std::move(m_ownHost));
    if (host->debugReplayRunning().value())
        Clock::instance().afterFrame([host, keep] { runDetached(host->stopDebugReplay()); });
    runDetached(clearReplayStateWhenLastWindowClosed(host, keep));
}

QCoro::Task<void> BluePrintsDebugController::clearReplayStateWhenLastWindowClosed(DebugReplayHost* host,
                                                                                  std::shared_ptr<DebugReplayHost> keep)
{
    // The parameter is not read; its place in the coroutine frame is what keeps an owned host
    // alive across the waits.
    Q_UNUSED(keep);
    // Without a window manager there is no list of other windows to look at, so the session is
    // reset at once.
    if (!tryFind<AppWindowManagerService>()) {
        host->resetBacktestSession();
        co_return;
    }
    for (int check = 0; check < 8; ++check) {
        // The wait comes before the look, which gives the closing window time to leave the list.
        // There are at most eight rounds; an open backtest or debug window ends them without a
        // reset, since it may still use the session.
        co_await sleepFor(60);
        auto* manager = tryFind<AppWindowManagerService>();
        if (!manager)
            co_return;
        const std::vector<AppWindowEntry> windows = manager->windows();
        for (const AppWindowEntry& e : windows)
            if (e.sceneType() == AppWindowSceneType::backtest || e.sceneType() == AppWindowSceneType::debug)
                co_return;
        // No replay window is left but a run hasn't ended yet: look again in the next round
        // instead of resetting under it.
        if (host->backtestRunning().value() || host->debugReplayRunning().value())
            continue;
        host->resetBacktestSession();
        qDebug().noquote() << QStringLiteral("[BluePrintsDebug][replay-state] cleared after the last replay window closed");
        co_return;
    }
    qDebug().noquote() << QStringLiteral("[BluePrintsDebug][replay-state] kept: a replay still runs");
}

// ---- settings ----

void BluePrintsDebugController::setSymbol(const QString& text)
{
    // Blank input keeps the previous symbol, so the setting can't be emptied from here.
    const QString v = text.trimmed().toUpper();
    if (!v.isEmpty())
        symbol.set(v);
}

void BluePrintsDebugController::setMarketType(const QString& text)
{
    const QString v = normalizeMarketType(text);
    // The same market type returns early and leaves the contract mode as the user set it.
    if (v == marketType.value())
        return;
    marketType.set(v);
    // Futures need a contract mode, so a blank one becomes USDT while a chosen one stays. Spot
    // clears it.
    if (v == u"futures") {
        if (contractMode.value().trimmed().isEmpty())
            contractMode.set(QStringLiteral("USDT"));
    } else {
        contractMode.set(QString());
    }
}

void BluePrintsDebugController::setInterval(const QString& text)
{
    const QString v = text.trimmed();
    if (!v.isEmpty())
        interval.set(v);
}

void BluePrintsDebugController::setDateRange(std::optional<qint64> start, std::optional<qint64> end)
{
    // A missing end is taken from the current range, then both are put in order. With a range of
    // 100 to 200, a new start of 300 alone gives 200 to 300.
    const qint64 s = start.value_or(startTimeMs.value());
    const qint64 e = end.value_or(endTimeMs.value());
    startTimeMs.set(std::min(s, e));
    endTimeMs.set(std::max(s, e));
}

void BluePrintsDebugController::setInitialCapital(double value)
{
    // Zero and negative values are ignored, and so is NaN, since any comparison with it is false.
    if (value > 0)
        initialCapital.set(value);
}

void BluePrintsDebugController::setLeverage(double value)
{
    if (value > 0)
        leverage.set(value);
}

void BluePrintsDebugController::setFeePercent(double value)
{
    // Unlike capital and leverage, a fee of zero is accepted.
    if (value >= 0)
        feePercent.set(value);
}

// ---- replay control ----

bool BluePrintsDebugController::canStartReplay() const
{
    // isStarting covers the time between the request and the moment the host reports a running
    // replay; without it a second start could slip in.
    return !m_host->backtestRunning().value() && !m_host->debugReplayRunning().value() && !isStarting.value();
}

bool BluePrintsDebugController::canStopReplay() const
{
    return m_host->debugReplayRunning().value() || isStarting.value();
}

void BluePrintsDebugController::requestAutoStart()
{
    if (m_closed || m_autoStartRequested)
        return;
    // The flag isn't cleared again, so a controller starts by itself at most once.
    m_autoStartRequested = true;
    QPointer<BluePrintsDebugController> self(this);
    // Much can change before the frame ends, so the existence of the controller, its closing and
    // its readiness to start are checked again then.
    Clock::instance().afterFrame([self] {
        if (self && !self->m_closed && self->canStartReplay())
            runDetached(self->startDebugReplay());
    });
}

// Takes the view back to following and forgets the previous run. The value -1 in the bar and time
// fields means "nothing applied yet", which makes the next sync, apply, scene build and publish
// count as the first. Cache start 0 and end -1 describe an empty range that fits the cleared
// candles.
void BluePrintsDebugController::resetForStart()
{
    runningPaused.set(false);
    isFollowingRuntime.set(true);
    m_autoFollowViewport = true;
    currentFrameIndex.set(-1);
    playbackCursorBar.set(-1);
    selectedNodeId.set(std::nullopt);
    m_frames.clear();
    m_frameTimes.clear();
    m_syncedFrameCount = 0;
    m_syncedLastFrameTimeMs = -1;
    m_syncedLastFrameBar = -1;
    syncTimelineHoverToCursor();
    m_chartCandles.clear();
    m_cachedChartSymbol.clear();
    m_cacheStart = 0;
    m_cacheEnd = -1;
    m_lastViewportDataLength = 0;
    m_lastAppliedDisplayEndIndex = -1;
    m_lastSceneSyncBar = -1;
    m_lastPublishedBar = -1;
    m_lastSceneSyncMs = 0;
    m_lastPublishedMs = 0;
    dropTraceCaches();
    chartUiSignal.set(0);
    debugUiSignal.set(0);
    m_visualController->clear();
    m_visualSceneApplied = false;
    m_appliedScene = Json();
}

QCoro::Task<void> BluePrintsDebugController::startDebugReplay()
{
    if (m_closed || !canStartReplay())
        co_return;
    // The controller may be closed or deleted while the run is awaited, so the code after the wait
    // goes through this pointer first.
    QPointer<BluePrintsDebugController> self(this);
    // Set before the reset and the host calls, so that canStartReplay refuses a second start from
    // here until the awaited run returns or fails.
    isStarting.set(true);
    resetForStart();
    DebugReplayHost* host = m_host;
    host->openBlueprintTab(m_seeds.blueprintId);
    host->resetBacktestSession();
    DebugReplayRunSettings settings;
    settings.marketType = effectiveMarketType();
    // Spot runs carry no contract mode, even if one is still stored.
    settings.contractMode = isFuturesMarket() ? effectiveContractMode() : QString();
    settings.interval = effectiveInterval();
    settings.initialCapital = initialCapital.value();
    settings.leverage = leverage.value();
    settings.feePercent = feePercent.value();
    // The run below takes only the time range and the symbol, so the other settings must be with
    // the host before it begins.
    host->writeExecutionSettings(settings);
    try {
        // Named before it is awaited: a by-value argument inside the awaited expression is freed twice by GCC 12.
        auto run = host->runDebugReplay(startTimeMs.value(), endTimeMs.value(), effectiveSymbol());
        co_await std::move(run);
    } catch (const BlueprintReplayDataUnavailableException& e) {
        if (!self || self->m_closed)
            co_return;
        self->showWindowAlert(e.message);
        self->isStarting.set(false);
        co_return;
    } catch (...) {
        // Other errors go on to the caller, but the flag is cleared first, otherwise the window
        // could not start again.
        if (self && !self->m_closed)
            self->isStarting.set(false);
        throw;
    }
    if (!self || self->m_closed)
        co_return;
    // Picks up frames that arrived after the last poll. A paused view keeps its chart as it is.
    syncDebugFrames(true);
    if (!runningPaused.value())
        applyChartFrame(true);
    isStarting.set(false);
}

QCoro::Task<void> BluePrintsDebugController::stopDebugReplay()
{
    if (m_closed)
        co_return;
    QPointer<BluePrintsDebugController> self(this);
    // The final frames are read only after the host has stopped, and only if the window is still
    // open by then.
    co_await m_host->stopDebugReplay();
    if (!self || self->m_closed)
        co_return;
    syncDebugFrames(true);
    applyChartFrame(true);
}

void BluePrintsDebugController::toggleReplayPlayback()
{
    if (m_closed)
        return;
    // A running replay switches between pause and resume; otherwise a new one begins, and
    // startDebugReplay itself refuses when it can't start.
    if (m_host->debugReplayRunning().value()) {
        if (runningPaused.value())
            resumeDebugReplay();
        else
            pauseDebugReplay();
        return;
    }
    runDetached(startDebugReplay());
}

void BluePrintsDebugController::pauseDebugReplay()
{
    if (m_closed || !m_host->debugReplayRunning().value() || runningPaused.value())
        return;
    // The flag is set before the host is told, so notifications the host sends during its pause
    // already find the window paused.
    runningPaused.set(true);
    m_host->pauseDebugReplay();
    // Following must be off before the cursor is placed, because playbackCursorBarIndex ignores
    // the cursor while following.
    isFollowingRuntime.set(false);
    m_autoFollowViewport = false;
    const qint64 r = toInt(entry(runtimeState(), QStringLiteral("backtest.index")), -1);
    // The cursor goes to the runtime's bar, or to the current frame's bar if the state has no
    // index. This also redraws the chart.
    setPlaybackCursor(r >= 0 ? r : currentBarIndex());
}

void BluePrintsDebugController::resumeDebugReplay()
{
    if (m_closed || !m_host->debugReplayRunning().value() || !runningPaused.value())
        return;
    runningPaused.set(false);
    m_host->resumeDebugReplay();
    // Following is set before the sync, whose following branch then drops the cursor and selects
    // the last frame.
    isFollowingRuntime.set(true);
    m_autoFollowViewport = true;
    syncDebugFrames(true);
    applyChartFrame(true);
}

void BluePrintsDebugController::showWindowAlert(const QString& message)
{
    if (!windowContext)
        return;
    // The widget and the text are parameters rather than captures: captures would vanish with the
    // temporary lambda, while parameters live in the coroutine frame.
    runDetached([](QPointer<QWidget> w, QString m) -> QCoro::Task<void> {
        auto shown = AppAlertDialog::show(w, m, AppAlertType::error);
        co_await std::move(shown);
    }(windowContext, message));
}

// ---- runtime state ----

const JsonObject& BluePrintsDebugController::runtimeState() const
{
    return m_host->runtimeState(m_seeds.blueprintId);
}

QString BluePrintsDebugController::chartSymbol() const
{
    const JsonObject& state = runtimeState();
    if (state.empty())
        return {};
    return JsonRead::asStr(entry(state, QStringLiteral("backtest.primarySymbol"))).trimmed();
}

qint64 BluePrintsDebugController::runtimeIndex() const
{
    // Gives -1 when the state has no index, which callers take as "no bar yet".
    return toInt(entry(runtimeState(), QStringLiteral("backtest.index")), -1);
}

// Reading the price columns out of the JSON state is costly, so the result is kept until the state
// object, its revision, its number of entries or the symbol changes. The returned reference, and
// spans taken from it, hold only until the next rebuild.
const BluePrintsDebugController::Series& BluePrintsDebugController::series() const
{
    const JsonObject& state = runtimeState();
    const QString s = chartSymbol();
    const int revision = m_host->runtimeStateRevision().value();
    if (m_series.state == &state && m_series.revision == revision && m_series.symbol == s
        && m_series.stateSize == qsizetype(state.size()))
        return m_series;
    Series next;
    next.state = &state;
    next.revision = revision;
    next.stateSize = qsizetype(state.size());
    next.symbol = s;
    if (!s.isEmpty()) {
        next.times = toIntList(entry(state, QStringLiteral("backtest.time.") + s));
        const Json& close = entry(state, QStringLiteral("backtest.close.") + s);
        // The close column falls back to the plain series column when there is none. It is the one
        // price column that must exist; missing opens, highs and lows are made up per candle
        // later.
        next.closes = toDoubleList(close.is_null() ? entry(state, QStringLiteral("backtest.series.") + s) : close);
        if (!next.times.empty() && !next.closes.empty()) {
            next.opens = toDoubleList(entry(state, QStringLiteral("backtest.open.") + s));
            next.highs = toDoubleList(entry(state, QStringLiteral("backtest.high.") + s));
            next.lows = toDoubleList(entry(state, QStringLiteral("backtest.low.") + s));
        }
        std::size_t n = 0;
        // The usable length is that of the shortest column that has data. With 100 times, 98
        // closes and no opens, highs or lows, n is 98; counting the empty columns would give 0.
        for (const std::size_t len : {next.times.size(), next.closes.size(), next.opens.size(), next.highs.size(),
                                      next.lows.size()})
            if (len > 0)
                n = n == 0 ? len : std::min(n, len);
        next.n = int(n);
    }
    m_series = std::move(next);
    return m_series;
}

// ---- frames ----

bool BluePrintsDebugController::syncDebugFrames(bool force)
{
    // Brings the local frames in line with the host's and then settles the frame index, the cursor
    // and the selected node. It returns false when nothing changed, which the poll uses to skip
    // work.
    if (m_closed)
        return false;
    const BlueprintBacktestDebugFrameList source = m_host->debugFrames(m_seeds.blueprintId);
    const std::size_t length = source.size();
    const qint64 lastTime = length ? source.back().timeMs : -1;
    const qint64 lastBar = length ? source.back().barIndex : -1;
    // Three cheap values stand for the whole list: its length, and the time and bar of its last
    // frame.
    if (!force && int(length) == m_syncedFrameCount && lastTime == m_syncedLastFrameTimeMs
        && lastBar == m_syncedLastFrameBar)
        return false;

    const std::size_t local = m_frames.size();
    // If the last local frame still stands at the same position in the source, the source has only
    // grown and the local list is kept whole.
    const bool append = local > 0 && local < length && m_frames.back()->barIndex == source[local - 1].barIndex
        && m_frames.back()->timeMs == source[local - 1].timeMs;
    if (!append) {
        // The source dropped its oldest and added after the rest: only those ends change.
        const std::size_t shift = length ? sharedShift(source) : local;
        m_frames.erase(m_frames.begin(), m_frames.begin() + std::ptrdiff_t(shift));
        m_frameTimes.erase(m_frameTimes.begin(), m_frameTimes.begin() + std::ptrdiff_t(shift));
    }
    m_frames.reserve(length);
    for (std::size_t i = m_frames.size(); i < length; ++i) {
        // The frame itself is shared, not copied, which is what lets sharedShift recognise it
        // later by its address. The times are a parallel list, so each change to one list is made
        // to the other.
        m_frames.push_back(source.share(i));
        m_frameTimes.push_back(source[i].timeMs);
    }
    if (int(m_frames.size()) > kMaxLocalFrames) {
        const std::size_t surplus = m_frames.size() - std::size_t(kMaxLocalFrames);
        m_frames.erase(m_frames.begin(), m_frames.begin() + std::ptrdiff_t(surplus));
        if (m_frameTimes.size() <= surplus)
            m_frameTimes.clear();
        else
            m_frameTimes.erase(m_frameTimes.begin(), m_frameTimes.begin() + std::ptrdiff_t(surplus));
        // Positions shift when the oldest frames go: with 3 dropped, index 10 becomes 7, and an
        // index below 3 becomes 0. The cursor is a bar number, so it is only kept within the bars
        // that remain.
        if (currentFrameIndex.value() >= 0)
            currentFrameIndex.set(std::max(0, currentFrameIndex.value() - int(surplus)));
        if (playbackCursorBar.value() >= 0)
            playbackCursorBar.set(clampBar(playbackCursorBar.value(), m_frames.front()->barIndex, m_frames.back()->barIndex));
    }
    // The trace lists point into frames that may have just been released.
    dropTraceCaches();
    m_syncedFrameCount = int(m_frames.size());
    m_syncedLastFrameTimeMs = lastTime;
    m_syncedLastFrameBar = lastBar;

    if (m_frames.empty()) {
        currentFrameIndex.set(-1);
        playbackCursorBar.set(-1);
        selectedNodeId.set(std::nullopt);
    } else if (runningPaused.value() && m_host->debugReplayRunning().value()) {
        // Paused: the cursor stays where the user left it. If its bar has no frame, the previous
        // index is kept, or the first frame is used when there was none.
        isFollowingRuntime.set(false);
        if (playbackCursorBar.value() < 0)
            playbackCursorBar.set(playbackCursorBarIndex());
        const int exact = findExactFrameIndexByBar(playbackCursorBar.value());
        if (exact >= 0)
            currentFrameIndex.set(exact);
        else if (currentFrameIndex.value() < 0)
            currentFrameIndex.set(0);
    } else {
        const int last = int(m_frames.size()) - 1;
        if (isFollowingRuntime.value()) {
            // Following: no cursor, and the newest frame is the current one.
            playbackCursorBar.set(-1);
            currentFrameIndex.set(last);
        } else if (playbackCursorBar.value() >= 0) {
            // Held at a cursor: it is brought into the range shown. The index becomes -1 when that
            // bar recorded no frame.
            const auto [ds, de] = playbackDisplayBounds();
            if (playbackCursorBar.value() < ds)
                playbackCursorBar.set(ds);
            else if (playbackCursorBar.value() > de)
                playbackCursorBar.set(de);
            currentFrameIndex.set(findExactFrameIndexByBar(playbackCursorBar.value()));
        } else {
            currentFrameIndex.set(std::clamp(currentFrameIndex.value(), 0, last));
        }
        if (currentFrameIndex.value() > last)
            currentFrameIndex.set(last);
    }
    syncTimelineHoverToCursor();
    if (!m_frames.empty())
        ensureSelectedNode();
    publishDebugUiSignals();
    return true;
}

// How many of the local frames the source dropped, when the rest are its first frames (the same objects);
// otherwise all of them.
std::size_t BluePrintsDebugController::sharedShift(const BlueprintBacktestDebugFrameList& source) const
{
    const std::size_t local = m_frames.size();
    std::size_t shift = 0;
    // Frames are compared by address. With local A, B, C, D and source C, D, E the shift is 2 and
    // two frames are kept, so the caller drops A and B and appends E.
    while (shift < local && m_frames[shift].get() != &source[0])
        ++shift;
    const std::size_t kept = local - shift;
    // Nothing in common, or more frames left than the source has: the local list is given up and
    // rebuilt.
    if (kept == 0 || kept > source.size())
        return local;
    for (std::size_t i = 1; i < kept; ++i)
        if (m_frames[shift + i].get() != &source[i])
            return local;
    return shift;
}

const BlueprintBacktestDebugFrame* BluePrintsDebugController::currentFrame() const
{
    const int i = currentFrameIndex.value();
    return i >= 0 && i < int(m_frames.size()) ? m_frames[std::size_t(i)].get() : nullptr;
}

const BlueprintBacktestDebugFrame* BluePrintsDebugController::currentPlaybackFrame() const
{
    if (m_frames.empty())
        return nullptr;
    // With a cursor only a frame of exactly that bar counts. A bar without one gives null, so the
    // panels stay empty instead of showing a neighbour's data.
    if (playbackCursorBar.value() >= 0) {
        const int i = findExactFrameIndexByBar(playbackCursorBar.value());
        return i >= 0 ? m_frames[std::size_t(i)].get() : nullptr;
    }
    return currentFrame();
}

int BluePrintsDebugController::findExactFrameIndexByBar(qint64 bar) const
{
    // A binary search, which requires the frames to be in ascending order of bar.
    const auto it = std::lower_bound(m_frames.begin(), m_frames.end(), bar,
                                     [](const FramePtr& f, qint64 b) { return f->barIndex < b; });
    return it != m_frames.end() && (*it)->barIndex == bar ? int(it - m_frames.begin()) : -1;
}

const std::vector<BlueprintRuntimeOrderIntent>& BluePrintsDebugController::frameOrders() const
{
    // The shared empty list allows returning a reference when there is no frame. Otherwise the
    // list belongs to the frame, so don't keep the reference past the next sync. The two getters
    // below work the same way.
    static const std::vector<BlueprintRuntimeOrderIntent> empty;
    const auto* f = currentPlaybackFrame();
    return f ? f->orderIntents : empty;
}

const std::vector<BlueprintRuntimeDiagnostic>& BluePrintsDebugController::frameDiagnostics() const
{
    static const std::vector<BlueprintRuntimeDiagnostic> empty;
    const auto* f = currentPlaybackFrame();
    return f ? f->diagnostics : empty;
}

const JsonObject& BluePrintsDebugController::frameRuntimeSnapshot() const
{
    static const JsonObject empty;
    const auto* f = currentPlaybackFrame();
    return f ? f->runtimeSnapshot : empty;
}

bool BluePrintsDebugController::isVisibleInNodeFlow(const BlueprintRuntimeNodeTrace& t)
{
    if (t.schemaId == u"market.symbol_selector")
        return false;
    // Tested before the phase, so a chart node appears whenever it had a side effect, in any
    // phase, and not otherwise.
    if (t.schemaId.startsWith(u"chart."))
        return t.sideEffectTriggered;
    if (t.phase != u"event_flow" || !t.eventActive)
        return false;
    // From here only active nodes of the event flow remain; the event nodes themselves are left
    // out too.
    if (t.category == u"event")
        return false;
    if (t.conditionMatched.has_value() || t.emittedIntent || t.sideEffectTriggered)
        return true;
    // Even a node without a recorded effect is shown if it produced one of these outputs; failing
    // that, its category decides.
    for (const char* key : {"intent", "eventOut", "condition", "result"})
        if (t.outputs.contains(key))
            return true;
    return t.category == u"logic" || t.category == u"trade" || t.category == u"chart" || t.category == u"risk";
}

// Works with two caches: the traces of the current bar, and the part of them that passes tab and
// keyword. Both hold pointers into the current frame, so the result must not outlive the next
// frame sync.
const std::vector<const BlueprintRuntimeNodeTrace*>& BluePrintsDebugController::filteredNodeTraces() const
{
    const auto* frame = currentPlaybackFrame();
    std::size_t signature = 0;
    if (frame) {
        // The frame's address is mixed in with its bar, time and trace count, so a replaced frame
        // for the same bar is noticed. Without a frame the signature is 0 and the list is empty.
        signature = std::hash<qint64>()(frame->barIndex);
        hashMix(signature, std::hash<qint64>()(frame->timeMs));
        hashMix(signature, std::hash<std::size_t>()(frame->nodeTraces.size()));
        signature ^= std::hash<const void*>()(frame);
    }
    if (!m_tracesCached || m_traceSignature != signature) {
        m_barTraces.clear();
        if (frame)
            for (const auto& t : frame->nodeTraces)
                m_barTraces.push_back(&t);
        m_traceSignature = signature;
        m_tracesCached = true;
        // The filtered list points at the old traces and can't be reused once they change.
        m_filterCached = false;
    }
    const QString keyword = nodeKeyword.value().trimmed().toLower();
    const auto key = std::make_tuple(activeTab.value(), keyword, signature);
    if (m_filterCached && m_filterKey == key)
        return m_filtered;
    m_filtered.clear();
    for (const BlueprintRuntimeNodeTrace* t : m_barTraces) {
        bool pass = true;
        switch (activeTab.value()) {
        case BluePrintsDebugPanelTab::nodeFlow: pass = isVisibleInNodeFlow(*t); break;
        case BluePrintsDebugPanelTab::condition: pass = t->conditionMatched.has_value(); break;
        case BluePrintsDebugPanelTab::ui: pass = t->category == u"chart"; break;
        default: break;
        }
        // The keyword was lowered above and may match the name, the node id, the schema id or the
        // phase.
        if (pass && !keyword.isEmpty())
            pass = t->nodeName.toLower().contains(keyword) || t->nodeId.toLower().contains(keyword)
                || t->schemaId.toLower().contains(keyword) || t->phase.toLower().contains(keyword);
        if (pass)
            m_filtered.push_back(t);
    }
    m_filterKey = key;
    m_filterCached = true;
    return m_filtered;
}

const BlueprintRuntimeNodeTrace* BluePrintsDebugController::selectedNodeTrace() const
{
    const auto& id = selectedNodeId.value();
    if (!id || id->isEmpty())
        return nullptr;
    // Searches the filtered list, so a node hidden by the tab or the keyword counts as not
    // selected.
    for (const auto* t : filteredNodeTraces())
        if (t->nodeId == *id)
            return t;
    return nullptr;
}

void BluePrintsDebugController::selectNode(const std::optional<QString>& nodeId)
{
    selectedNodeId.set(nodeId);
}

void BluePrintsDebugController::setNodeKeyword(const QString& text)
{
    nodeKeyword.set(text);
    m_filterCached = false;
    // The filter may have hidden the selected node, so the selection is settled again right away.
    ensureSelectedNode();
}

void BluePrintsDebugController::setActiveTab(BluePrintsDebugPanelTab tab)
{
    if (tab == activeTab.value())
        return;
    activeTab.set(tab);
    m_filterCached = false;
    ensureSelectedNode();
}

void BluePrintsDebugController::ensureSelectedNode()
{
    const auto& traces = filteredNodeTraces();
    if (traces.empty()) {
        selectedNodeId.set(std::nullopt);
        return;
    }
    // A selection that is still listed is kept, so moving from bar to bar stays on the same node.
    // Otherwise the first listed node is taken.
    if (const auto& id = selectedNodeId.value())
        for (const auto* t : traces)
            if (t->nodeId == *id)
                return;
    selectedNodeId.set(traces.front()->nodeId);
}

QString BluePrintsDebugController::orderDecisionHint() const
{
    const auto* f = currentPlaybackFrame();
    if (!f)
        return lookUpText(QStringLiteral("current_bar_no_triggered_nodes"));
    // The order of the tests decides the message: orders first, then a condition that failed, then
    // an intent that led to no order. A bar with both a failed condition and an emitted intent
    // reports the condition.
    if (!f->orderIntents.empty())
        return lookUpTextWithParams(QStringLiteral("current_bar_order_intents_hint"),
                                    {{QStringLiteral("count"), QString::number(f->orderIntents.size())}});
    // Compared with an explicit false, because a node without any condition holds no value and
    // must not count as a miss.
    for (const auto& t : f->nodeTraces)
        if (t.conditionMatched == std::optional<bool>(false))
            return lookUpText(QStringLiteral("current_bar_no_open_position_condition_miss"));
    for (const auto& t : f->nodeTraces)
        if (t.emittedIntent)
            return lookUpText(QStringLiteral("current_bar_no_open_position_filtered"));
    return lookUpText(QStringLiteral("current_bar_no_open_position_no_intent"));
}

void BluePrintsDebugController::dropTraceCaches()
{
    m_tracesCached = false;
    m_filterCached = false;
    m_barTraces.clear();
    m_filtered.clear();
}

void BluePrintsDebugController::publishDebugUiSignals()
{
    // Only the change matters to listeners; the number itself carries no meaning.
    if (!m_closed)
        debugUiSignal.set(debugUiSignal.value() + 1);
}

// ---- playback range and cursor ----

std::pair<qint64, qint64> BluePrintsDebugController::resolvePlaybackBounds() const
{
    // Both ends are inclusive. Price data comes first: with 500 bars and a start index of 200 the
    // range is 200 to 499. Without it the frames' bars are used, and with neither the result is 0
    // to 0, which looks the same as a single bar.
    const Series& s = series();
    if (s.n > 0) {
        const qint64 start = clampBar(toInt(entry(runtimeState(), QStringLiteral("backtest.startIndex")), 0), 0, s.n - 1);
        return {start, s.n - 1};
    }
    if (m_frames.empty())
        return {0, 0};
    return {m_frames.front()->barIndex, m_frames.back()->barIndex};
}

std::span<const qint64> BluePrintsDebugController::playbackTimeline() const
{
    // The result is a view, not a copy, of the cached price times or of the frame times. It stays
    // valid only until the series is rebuilt or the frames are synced.
    const Series& s = series();
    if (s.symbol.isEmpty() || s.times.empty())
        return std::span<const qint64>(m_frameTimes);
    const auto [rs, re] = resolvePlaybackBounds();
    const qint64 last = qint64(s.times.size()) - 1;
    const qint64 start = std::clamp<qint64>(rs, 0, last);
    const qint64 end = std::clamp<qint64>(re, 0, last);
    if (end < start)
        return {};
    // Entry 0 is the time of the first playable bar: a range of 200 to 499 gives 300 times.
    return std::span<const qint64>(s.times).subspan(std::size_t(start), std::size_t(end - start + 1));
}

int BluePrintsDebugController::playbackTimelineLength() const
{
    return int(playbackTimeline().size());
}

std::pair<qint64, qint64> BluePrintsDebugController::playbackDisplayBounds() const
{
    const auto bounds = resolvePlaybackBounds();
    const qint64 length = playbackTimelineLength();
    if (!chartSymbol().isEmpty() && length > 0) {
        // The end follows the timeline's length, so an offset on the timeline and a bar differ
        // exactly by the start.
        const qint64 start = clampBar(bounds.first, 0, bounds.second);
        return {start, start + length - 1};
    }
    return bounds;
}

qint64 BluePrintsDebugController::currentBarIndex() const
{
    const qint64 r = runtimeIndex();
    // While following, the runtime's index is used because it can be ahead of the last synced
    // frame. Otherwise the current frame decides, and the runtime's index serves only as a last
    // resort.
    if (m_host->debugReplayRunning().value() && isFollowingRuntime.value() && !runningPaused.value() && r >= 0)
        return r;
    const auto* f = currentFrame();
    if (f && f->barIndex >= 0)
        return f->barIndex;
    return r;
}

qint64 BluePrintsDebugController::playbackCursorBarIndex() const
{
    if (!isFollowingRuntime.value() && playbackCursorBar.value() >= 0)
        return playbackCursorBar.value();
    const auto [start, end] = playbackDisplayBounds();
    // For a single bar, or a range that is reversed, the start is returned without calling
    // std::clamp.
    if (start < end)
        return std::clamp(currentBarIndex(), start, end);
    return start;
}

qint64 BluePrintsDebugController::currentPlaybackOffset() const
{
    if (playbackTimeline().empty())
        return 0;
    const auto [start, end] = playbackDisplayBounds();
    // With a range starting at 200, a cursor at bar 250 gives offset 50.
    return std::clamp<qint64>(playbackCursorBarIndex() - start, 0, std::max<qint64>(end - start, 0));
}

double BluePrintsDebugController::playbackProgressRatio() const
{
    const qint64 length = playbackTimelineLength();
    // Guards the division below. Dividing by length - 1 lets the last bar reach exactly 1: offset
    // 50 of 300 bars gives 50 / 299, about 0.17.
    if (length <= 1)
        return 0;
    return std::clamp(double(currentPlaybackOffset()) / double(length - 1), 0.0, 1.0);
}

qint64 BluePrintsDebugController::currentPlaybackDisplayTimeMs() const
{
    const auto timeline = playbackTimeline();
    if (timeline.empty()) {
        // Without a timeline the current frame supplies the time, and 0 stands for "none".
        const auto* f = currentPlaybackFrame();
        return f ? f->timeMs : 0;
    }
    const qint64 offset = currentPlaybackOffset();
    return offset >= 0 && offset < qint64(timeline.size()) ? timeline[std::size_t(offset)] : 0;
}

qint64 BluePrintsDebugController::currentPlaybackDisplayBar() const
{
    // A result of -1 tells the caller that no bar exists yet; otherwise the result counts from 0
    // at the start of the range.
    if (currentBarIndex() < 0 && playbackCursorBar.value() < 0)
        return -1;
    const auto [start, end] = playbackDisplayBounds();
    return std::clamp<qint64>(playbackCursorBarIndex() - start, 0, std::max<qint64>(end - start, 0));
}

void BluePrintsDebugController::seekToPlaybackOffset(qint64 offset)
{
    if (m_closed || playbackTimeline().empty())
        return;
    const auto [start, end] = playbackDisplayBounds();
    // A single bar leaves nowhere to move, and following stays as it was.
    if (end - start == 0)
        return;
    // Only the view leaves the runtime; the host isn't paused, so a running replay carries on
    // behind it.
    isFollowingRuntime.set(false);
    setPlaybackCursor(start + std::clamp<qint64>(offset, 0, end - start));
    logCursor();
}

void BluePrintsDebugController::logCursor() const
{
    // What the user moved to, for reading a replay back from the log.
    QStringList intents;
    for (const auto& o : frameOrders())
        intents << o.side + u' ' + QString::number(o.qty, 'g', 10) + u' ' + o.orderType + u' ' + o.status;
    qDebug().noquote() << QStringLiteral("[BluePrintsDebug][%1][cursor] bar=%2 offset=%3/%4 time=%5 intents=%6")
                              .arg(m_seeds.blueprintId)
                              .arg(playbackCursorBar.value())
                              .arg(currentPlaybackOffset())
                              .arg(playbackTimelineLength())
                              .arg(currentPlaybackDisplayTimeMs())
                              .arg(intents.isEmpty() ? QStringLiteral("none") : intents.join(QStringLiteral("; ")));
}

void BluePrintsDebugController::setPlaybackCursor(qint64 bar)
{
    // Clamps the bar first, then updates all that depends on it. The frame index must be set
    // before the node selection and the chart, which both read it. It is -1 for a bar without a
    // frame, and the chart then uses the cursor itself.
    const auto [start, end] = playbackDisplayBounds();
    const qint64 clamped = clampBar(bar, start, end);
    playbackCursorBar.set(clamped);
    currentFrameIndex.set(m_frames.empty() ? -1 : findExactFrameIndexByBar(clamped));
    syncTimelineHoverToCursor();
    ensureSelectedNode();
    applyChartFrame(true);
    publishDebugUiSignals();
}

void BluePrintsDebugController::setTimelineHover(std::optional<double> ratio)
{
    // During a drag the pointer may leave the timeline; the marker then keeps its last place until
    // the drag ends.
    if (!ratio && m_timelineDragging)
        return;
    m_timelineHovering = ratio.has_value();
    if (!ratio || playbackTimelineLength() <= 1)
        timelineHoverRatio.set(playbackProgressRatio());
    else
        timelineHoverRatio.set(std::clamp(*ratio, 0.0, 1.0));
}

void BluePrintsDebugController::startTimelineDrag()
{
    m_timelineDragging = true;
}

void BluePrintsDebugController::endTimelineDrag()
{
    if (!m_timelineDragging)
        return;
    // Cleared before the call below, which would otherwise return early and leave the marker where
    // the drag ended.
    m_timelineDragging = false;
    setTimelineHover(std::nullopt);
}

void BluePrintsDebugController::syncTimelineHoverToCursor()
{
    // While the user hovers, the marker belongs to the pointer and playback must not move it.
    if (!m_timelineHovering)
        timelineHoverRatio.set(playbackProgressRatio());
}

// ---- chart ----

double BluePrintsDebugController::currentPrice() const
{
    // The close of the last cached candle, which is the bar shown and not the newest bar of the
    // run. It is 0 without candles.
    return m_chartCandles.isEmpty() ? 0 : m_chartCandles.last().close;
}

void BluePrintsDebugController::changeChartStyle(qix::ChartStyle style)
{
    qix::QixChartStyle next = chartStyle.value();
    next.chartStyle = style;
    chartStyle.set(std::move(next));
}

void BluePrintsDebugController::onChartViewportInteraction()
{
    // Once the user moves the chart it no longer follows new candles, until a replay is started or
    // resumed.
    m_autoFollowViewport = false;
}

void BluePrintsDebugController::scheduleChartSync(bool force)
{
    if (m_closed)
        return;
    // The force request is remembered even if a timer is already waiting, so one timer can serve
    // many calls without losing it.
    if (force)
        m_pendingForceSync = true;
    if (m_chartSyncPending)
        return;
    m_chartSyncPending = true;
    // Waits only for what is left of the minimum gap since the last apply, and not at all if the
    // gap has passed.
    const qint64 delay = std::max<qint64>(0, m_lastChartApplyMs + kChartApplyMinMs - Clock::instance().epochMs());
    m_chartSyncTimer = Clock::singleShot(delay, this, [this] {
        // Cleared before the apply, so that a request made during it can set a new timer.
        m_chartSyncPending = false;
        if (m_closed)
            return;
        const bool force = std::exchange(m_pendingForceSync, false);
        applyChartFrame(force);
        m_lastChartApplyMs = Clock::instance().epochMs();
        // A forced request raised during the apply came too late for the flag read above and gets
        // a run of its own.
        if (m_pendingForceSync && !m_closed)
            scheduleChartSync(true);
    });
}

qint64 BluePrintsDebugController::resolvePlaybackBarIndex(const QString& symbol, qint64 wanted) const
{
    const auto [start, end] = playbackDisplayBounds();
    if (wanted >= start && wanted <= end)
        return wanted;
    const Series& s = series();
    // Outside the range the bar is limited to the whole series, not to the playback range: with
    // 500 bars and a range of 200 to 499, bar 150 stays 150 and bar 700 becomes 499.
    if (!symbol.isEmpty() && !s.times.empty())
        return std::clamp<qint64>(wanted, 0, qint64(s.times.size()) - 1);
    return wanted < start ? start : end;
}

// The time of a shown bar in the playback's timeline, else the fallback.
qint64 BluePrintsDebugController::playbackDisplayTimeAt(qint64 displayEnd, qint64 fallbackTimeMs) const
{
    const auto timeline = playbackTimeline();
    if (timeline.empty())
        return fallbackTimeMs;
    // The bar becomes a position by subtracting the range's start; bars outside take the first or
    // last time.
    const qint64 at = std::clamp<qint64>(displayEnd - playbackDisplayBounds().first, 0, qint64(timeline.size()) - 1);
    return timeline[std::size_t(at)];
}

void BluePrintsDebugController::applyChartFrame(bool force)
{
    // Picks the bar to show, then updates candles, viewport, scene and signal for it, in that
    // order.
    if (m_closed)
        return;
    const JsonObject& state = runtimeState();
    const QString s = chartSymbol();
    if (state.empty()) {
        logChartDebug(QStringLiteral("应用图表帧失败-runtimeState为空"));
        // The signal is sent only if candles were actually removed, so repeated calls without
        // state don't redraw an empty chart.
        if (!m_chartCandles.isEmpty()) {
            clearChartCache(QString(), 0, -1);
            chartUiSignal.set(chartUiSignal.value() + 1);
        }
        return;
    }
    const qint64 r = runtimeIndex();
    const bool follow = m_host->debugReplayRunning().value() && isFollowingRuntime.value() && !runningPaused.value()
        && r >= 0;
    const auto* frame = currentFrame();
    // The bar comes from the runtime when following, else from the current frame, else from the
    // cursor when its bar has no frame.
    const qint64 wanted = follow ? r : (frame ? frame->barIndex : playbackCursorBarIndex());
    const qint64 fallbackTime = follow ? currentPlaybackDisplayTimeMs()
                                       : (frame ? frame->timeMs : currentPlaybackDisplayTimeMs());
    const qint64 displayEnd = resolvePlaybackBarIndex(s, wanted);
    // A forced call for the bar already shown means "draw it again", which the steps below treat
    // differently from a move to another bar.
    const bool repaint = force && displayEnd == m_lastAppliedDisplayEndIndex;
    const qint64 displayTime = playbackDisplayTimeAt(displayEnd, fallbackTime);
    // This makes frequent unforced calls cheap: nothing is done until the bar changes.
    if (!force && displayEnd == m_lastAppliedDisplayEndIndex)
        return;
    // Must come first, since the viewport and the scene's window are both computed from the cached
    // candles.
    syncChartDataCache(displayEnd);
    syncChartViewportOffset(displayEnd, repaint);
    refreshChartViewport(repaint);
    if (shouldSyncVisualScene(displayEnd, repaint)) {
        const int h = resolvePlaybackVisualHistoryBars();
        const auto [windowBar, windowTime] = resolvePlaybackVisualWindow(displayEnd, h);
        const Json& scene = entry(state, QStringLiteral("chart.visual.scene"));
        // Static, because the scene is passed by reference and needs an empty object that exists
        // when the state has none.
        static const JsonObject emptyScene;
        syncVisualScene(scene.is_object() ? scene.get_object() : emptyScene, displayEnd, displayTime, windowBar, windowTime,
                        h);
        m_lastSceneSyncMs = Clock::instance().epochMs();
        m_lastSceneSyncBar = displayEnd;
    }
    m_lastAppliedDisplayEndIndex = displayEnd;
    publishChartUiSignal(displayEnd, repaint);
}

void BluePrintsDebugController::clearChartCache(const QString& symbol, qint64 start, qint64 end)
{
    // For an empty cache the end is put below the start. After 0 and -1 the expected size is 0, so
    // a later sync can simply extend it from bar 0.
    m_chartCandles.clear();
    m_cachedChartSymbol = symbol;
    m_cacheStart = start;
    m_cacheEnd = end;
}

// Keeps the invariant that candle i belongs to bar m_cacheStart + i. Depending on where the shown
// bar lies, the cache is cut at its tail, extended or rebuilt; without usable data it is cleared
// and the reason logged.
void BluePrintsDebugController::syncChartDataCache(qint64 displayEndIndex)
{
    if (m_closed)
        return;
    const QString s = chartSymbol();
    if (s.isEmpty()) {
        logChartDebug(QStringLiteral("图表数据同步失败-primarySymbol为空"),
                      {{QStringLiteral("displayEndIndex"), QString::number(displayEndIndex)}});
        clearChartCache(QString(), 0, -1);
        return;
    }
    const Series& series = this->series();
    if (series.times.empty() || series.closes.empty()) {
        logChartDebug(QStringLiteral("图表数据同步失败-time或close为空"),
                      {{QStringLiteral("timelineLength"), QString::number(series.times.size())},
                       {QStringLiteral("closeLength"), QString::number(series.closes.size())},
                       {QStringLiteral("displayEndIndex"), QString::number(displayEndIndex)}});
        clearChartCache(s, 0, -1);
        return;
    }
    const qint64 n = series.n;
    const qint64 start = std::clamp<qint64>(toInt(entry(runtimeState(), QStringLiteral("backtest.startIndex")), 0), 0, n - 1);
    // A negative bar stands for "up to the last one". n is at least 1 here, because times and
    // closes both have entries.
    const qint64 end = displayEndIndex < 0 ? n - 1 : std::clamp<qint64>(displayEndIndex, 0, n - 1);
    if (end < start) {
        logChartDebug(QStringLiteral("图表数据同步失败-endIndex小于startIndex"),
                      {{QStringLiteral("startIndex"), QString::number(start)},
                       {QStringLiteral("endIndex"), QString::number(end)},
                       {QStringLiteral("displayEndIndex"), QString::number(displayEndIndex)}});
        clearChartCache(s, start, end);
        return;
    }
    auto candleAt = [&series](qint64 i) {
        const std::size_t k = std::size_t(i);
        qix::KLineEntity c;
        c.timestamp = series.times[k];
        c.close = series.closes[k];
        // Missing columns are filled from what exists: the open from the close, the high and low
        // from the larger and smaller of the two. Given only a close of 10, all four prices are
        // 10.
        c.open = series.opens.empty() ? c.close : series.opens[k];
        c.high = series.highs.empty() ? std::max(c.open, c.close) : series.highs[k];
        c.low = series.lows.empty() ? std::min(c.open, c.close) : series.lows[k];
        c.volume = 0;
        return c;
    };
    // Extending is right only if the cache begins at the same bar and holds exactly the bars its
    // limits claim. A cache once trimmed at the front no longer begins at the start index, so it
    // is rebuilt instead.
    const bool extend = s == m_cachedChartSymbol && start == m_cacheStart && end >= m_cacheEnd
        && m_chartCandles.size() == m_cacheEnd - m_cacheStart + 1;
    // A step back over an uncut cache drops its tail: the same candles a build from the start would give.
    if (s == m_cachedChartSymbol && start == m_cacheStart && end < m_cacheEnd && end >= m_cacheStart
        && m_chartCandles.size() == m_cacheEnd - m_cacheStart + 1) {
        m_chartCandles.resize(qsizetype(end - m_cacheStart + 1));
        m_cacheEnd = end;
        return;
    }
    if (extend) {
        if (end == m_cacheEnd)
            return;
        m_chartCandles.reserve(qsizetype(end - m_cacheStart + 1));
        for (qint64 i = m_cacheEnd + 1; i <= end; ++i)
            m_chartCandles.push_back(candleAt(i));
        m_cacheEnd = end;
    } else {
        m_chartCandles.clear();
        // Only the bars the cap keeps are built.
        const qint64 first = std::max(start, end - kMaxChartCandles + 1);
        m_chartCandles.reserve(qsizetype(end - first + 1));
        for (qint64 i = first; i <= end; ++i)
            m_chartCandles.push_back(candleAt(i));
        m_cachedChartSymbol = s;
        m_cacheStart = first;
        m_cacheEnd = end;
    }
    // Only an extended cache can exceed the cap. The start moves by as many bars as are removed,
    // which keeps positions and bar numbers matched.
    if (m_chartCandles.size() > kMaxChartCandles) {
        const qsizetype surplus = m_chartCandles.size() - kMaxChartCandles;
        m_chartCandles.remove(0, surplus);
        m_cacheStart += surplus;
    }
}

void BluePrintsDebugController::syncChartViewportOffset(qint64 displayEndIndex, bool repaint)
{
    // Applies only to a view held at a bar; while following, refreshChartViewport does the
    // scrolling.
    if (isFollowingRuntime.value() || m_closed || m_chartCandles.isEmpty())
        return;
    const qint64 count = m_chartCandles.size();
    const qint64 i = std::clamp<qint64>(displayEndIndex - m_cacheStart, 0, count - 1);
    const double w = m_chartController->viewportWidth().value_or(0);
    const double c = m_chartController->candleWidth() > 0 ? m_chartController->candleWidth() : 8;
    qint64 v = count;
    if (w > 0) {
        // Counts the candles that fit in 80 % of the width: 800 wide with candles of 8 gives 80.
        // With 300 candles and the last one shown, the scroll offset is 299 - 80 + 1 = 220. The
        // finite check keeps llround away from values it can't round.
        const double q = w / c * 0.8;
        v = std::clamp<qint64>(std::isfinite(q) ? qint64(std::llround(q)) : 0, 1, count);
    }
    const double target = double(std::clamp<qint64>(i - v + 1, 0, std::max<qint64>(count - v, 0)));
    // A difference this small isn't a real move; skipping it avoids needless scrolling, unless a
    // redraw was asked for.
    if (!repaint && std::fabs(target - m_chartController->scrollOffset()) <= 0.000001)
        return;
    m_chartController->setInitialScrollOffset(target);
}

void BluePrintsDebugController::refreshChartViewport(bool repaint)
{
    if (m_closed)
        return;
    const int count = int(m_chartCandles.size());
    if (count == 0) {
        m_lastViewportDataLength = 0;
        return;
    }
    if (m_autoFollowViewport) {
        // The first data, a redraw or a shorter list set the chart up anew. If the length is
        // unchanged, or the view wasn't near the end of the previous data, only the data is
        // refreshed; otherwise the chart scrolls on to the newest candle.
        if (m_lastViewportDataLength < 1 || repaint || count < m_lastViewportDataLength)
            m_chartController->setInitialDataLength(count);
        else if (count == m_lastViewportDataLength || !m_chartController->isNearEnd(m_lastViewportDataLength))
            m_chartController->requestDataRefresh(repaint);
        else
            m_chartController->followLatest(count);
    } else {
        m_chartController->requestDataRefresh(repaint);
    }
    m_lastViewportDataLength = count;
}

bool BluePrintsDebugController::shouldSyncVisualScene(qint64 displayEndIndex, bool repaint) const
{
    if (m_closed)
        return false;
    // Building the scene is limited while following a running replay: it is due after 10 bars or
    // 180 ms, whichever comes first. With the last build at bar 100, bar 110 builds at once and
    // bar 103 only when the time is up. In all other states each applied bar gets its scene.
    if (repaint || m_lastSceneSyncBar < 0)
        return true;
    if (!m_host->debugReplayRunning().value() || runningPaused.value() || !isFollowingRuntime.value())
        return true;
    if (displayEndIndex <= m_lastSceneSyncBar)
        return false;
    if (displayEndIndex >= m_lastSceneSyncBar + 10)
        return true;
    return Clock::instance().epochMs() - m_lastSceneSyncMs >= 180;
}

int BluePrintsDebugController::resolvePlaybackVisualHistoryBars() const
{
    // The chart controller has been disposed by then, so it isn't asked.
    if (m_closed)
        return 600;
    return debugPlaybackHistoryBars(m_chartController->viewportWidth().value_or(0), m_chartController->candleWidth());
}

std::pair<qint64, qint64> BluePrintsDebugController::resolvePlaybackVisualWindow(qint64 displayEndIndex, int h) const
{
    // Goes back h bars from the shown one, but not before the cache. With a cache from bar 200,
    // shown bar 900 and h 600, the position is 700 - 600 = 100, so the window starts at bar 300
    // with that candle's time.
    if (!m_chartCandles.isEmpty() && displayEndIndex >= m_cacheStart) {
        const qint64 count = m_chartCandles.size();
        const qint64 i = std::clamp<qint64>(displayEndIndex - m_cacheStart, 0, count - 1);
        const qint64 k = std::max<qint64>(i - h, 0);
        return {m_cacheStart + k, m_chartCandles[qsizetype(k)].timestamp};
    }
    // Without a matching candle the start is only calculated and has no time; starts below 1
    // become 0.
    const qint64 start = displayEndIndex - h;
    return {displayEndIndex < 0 || start < 1 ? 0 : start, 0};
}

void BluePrintsDebugController::syncVisualScene(const JsonObject& scene, qint64 displayEndIndex, qint64 displayTimeMs,
                                                qint64 windowStartBar, qint64 windowStartTimeMs, int historyBars)
{
    if (m_closed)
        return;
    if (scene.empty()) {
        // The controller is cleared only if something was drawn, so repeated empty scenes cost
        // nothing.
        if (m_visualSceneApplied) {
            m_visualController->clear();
            m_visualSceneApplied = false;
            m_appliedScene = Json();
        }
        return;
    }
    DebugPlaybackWindow w;
    w.displayEndIndex = displayEndIndex;
    w.displayTimeMs = displayTimeMs;
    w.windowStartBar = windowStartBar;
    w.windowStartTimeMs = windowStartTimeMs;
    w.historyBars = historyBars;
    w.columns = m_host->sceneColumns(m_seeds.blueprintId);
    // The growing lists are not copied: the build reads the entries the cut keeps where they are.
    static const DebugPlaybackPick growing = [](std::string_view kind, std::string_view key) {
        if (key == "points")
            return kind == "plot" || kind == "barColor" || kind == "fill";
        return (key == "spans" && kind == "background") || (key == "items" && kind == "textShape");
    };
    // Made in one block that goes with it at the next apply: thousands of small items cost one allocation.
    auto storage = boost::json::make_shared_resource<boost::json::monotonic_resource>();
    std::vector<DebugPlaybackPickedList> picked;
    m_appliedScene = Json(filterDebugPlaybackScene(scene, w, storage, growing, picked));
    QHash<QString, qsizetype> byKey;
    byKey.reserve(qsizetype(picked.size()));
    using B = BackTestChartVisualSceneBuilder;
    for (qsizetype i = 0; i < qsizetype(picked.size()); ++i) {
        const DebugPlaybackPickedList& p = picked[std::size_t(i)];
        // Keyed as the build keys the list: by the texts of the layer's and the node's ids.
        static const Json none;
        const Json* layerId = p.layer->if_contains("id");
        const Json* nodeId = p.node->if_contains("id");
        // A second list with the same key replaces the first, so the map ends up smaller than
        // picked. The check below detects duplicates that way.
        byKey.insert(backtestSceneListKey(B::textForm(layerId ? *layerId : none), B::textForm(nodeId ? *nodeId : none), p.key),
                     i);
    }
    BackTestSceneBuildInput input;
    if (byKey.size() == qsizetype(picked.size())) {
        // The callbacks refer to local variables, so they may be used only during the build at the
        // end of this method. A key that isn't found gives an empty view here and null below.
        input.liveList = [&](const QString& k) -> replay_progress::SceneListView {
            const auto it = byKey.constFind(k);
            return it == byKey.constEnd() ? replay_progress::SceneListView() : picked[std::size_t(*it)].list;
        };
        input.picks = [&](const QString& k) -> const std::vector<std::size_t>* {
            const auto it = byKey.constFind(k);
            return it == byKey.constEnd() ? nullptr : &picked[std::size_t(*it)].kept;
        };
    } else {
        // Two lists under one key: the build could not tell them apart, so every list is cut as a copy.
        m_appliedScene = Json(filterDebugPlaybackScene(scene, w, storage));
    }
    m_visualSceneApplied = true;
    // The backtest window's scene builder draws the strategy's outputs over the candles, anchored by bar index.
    m_visualController->setScene(B::build(m_appliedScene, m_chartCandles, nullptr, true, input));
}

JsonObject BluePrintsDebugController::appliedFilteredScene() const
{
    static const JsonObject empty;
    // Filters the scene again for the bar of the last build instead of returning m_appliedScene,
    // because that one can lack the growing lists. It reads the runtime's present state.
    if (!m_visualSceneApplied)
        return {};
    DebugPlaybackWindow w;
    w.displayEndIndex = m_lastSceneSyncBar;
    w.displayTimeMs = playbackDisplayTimeAt(m_lastSceneSyncBar, currentPlaybackDisplayTimeMs());
    w.historyBars = resolvePlaybackVisualHistoryBars();
    std::tie(w.windowStartBar, w.windowStartTimeMs) = resolvePlaybackVisualWindow(m_lastSceneSyncBar, w.historyBars);
    w.columns = m_host->sceneColumns(m_seeds.blueprintId);
    const Json& scene = entry(runtimeState(), QStringLiteral("chart.visual.scene"));
    return filterDebugPlaybackScene(scene.is_object() ? scene.get_object() : empty, w);
}

void BluePrintsDebugController::publishChartUiSignal(qint64 displayEndIndex, bool repaint)
{
    if (m_closed)
        return;
    // Redraws are signalled less often than frames are applied: after 8 bars or 140 ms. A smaller
    // step goes unsignalled, and a later apply shows it together with its own.
    const qint64 now = Clock::instance().epochMs();
    // A move back (a seek) is always shown: the chart would otherwise keep candles after the shown bar.
    if (repaint || m_lastPublishedBar < 0 || displayEndIndex < m_lastPublishedBar
        || displayEndIndex >= m_lastPublishedBar + 8 || now - m_lastPublishedMs >= 140) {
        chartUiSignal.set(chartUiSignal.value() + 1);
        m_lastPublishedBar = displayEndIndex;
        m_lastPublishedMs = now;
    }
}

void BluePrintsDebugController::ensureChartFrameAppliedFromBuild(int chartDataLength, bool replayRunning)
{
    // Only one such apply waits at a time, however often the caller asks.
    if (m_closed || !replayRunning || m_buildApplyQueued)
        return;
    const JsonObject& state = runtimeState();
    if (state.empty() || chartSymbol().isEmpty())
        return;
    const Series& s = series();
    if (s.times.empty() || s.closes.empty())
        return;
    const qint64 r = runtimeIndex();
    // The candles end before the runtime's bar. Together with an empty chart this is the only case
    // that needs an apply.
    const bool behind = r >= 0 && m_cacheEnd < r;
    if (chartDataLength >= 1 && !behind)
        return;
    m_buildApplyQueued = true;
    QPointer<BluePrintsDebugController> self(this);
    // Put off until after the frame, so the reactive values don't change while the caller is still
    // at work.
    Clock::instance().afterFrame([self] {
        if (!self)
            return;
        self->m_buildApplyQueued = false;
        if (!self->m_closed)
            self->applyChartFrame(false);
    });
}

void BluePrintsDebugController::logChartDebug(const QString& message, const QList<QPair<QString, QString>>& extra)
{
    // Only messages with the word for "failed" are logged, so a new failure message must contain
    // it to appear.
    if (!message.contains(QStringLiteral("失败")))
        return;
    QString line = QStringLiteral("[BluePrintsDebug][") + m_seeds.blueprintId + QStringLiteral("][instance=")
        + QString::number(m_instanceId) + QStringLiteral("] ") + message + QStringLiteral(" | symbol=") + chartSymbol()
        + QStringLiteral(", runtimeBarIndex=") + QString::number(runtimeIndex()) + QStringLiteral(", chartDataLength=")
        + QString::number(m_chartCandles.size());
    if (!extra.isEmpty()) {
        QStringList parts;
        for (const auto& [k, v] : extra)
            parts << k + u'=' + v;
        line += QStringLiteral(", ") + parts.join(QStringLiteral(", "));
    }
    // The poll can hit the same failure many times in a row; a line equal to the last one isn't
    // written again.
    if (line == m_lastChartDebugLine)
        return;
    m_lastChartDebugLine = line;
    qDebug().noquote() << line;
}

} // namespace morvi
