/*
 * Holds the state of one chart: candles, quick buy and sell prices, trade lines, price alerts and
 * a mounted visual scene. The constructor creates the controllers and then subscribes to the trade
 * stream, the trading snapshot and the scene source; services are looked up in the registry and
 * their features stay idle when absent. Trade lines are always rebuilt from the source, with
 * pending overrides and then drag overlays laid on top. Work that may outlast the model goes
 * through callbacks that check a guarded pointer, and dispose() cuts the subscriptions before the
 * object goes.
 */
#include "common/trading/chart_window_model.h"

#include <cmath>

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/models/chart_window_identity.h"
#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/services/bridges/trading_snapshot_bridge_service.h"
#include "common/services/config_service.h"
#include "common/services/market/web_socket_stream_service.h"
#include "common/services/notification/app_notification_service.h"
#include "common/trading/chart_trade_line_source.h"
#include "common/utils/account_key_utils.h"
#include "common/utils/chart_interval_key.h"
#include "common/utils/general_utils.h"
#include "global/error_handlers.h"
#include "global/service_registry.h"
#include "indicators/indicator_factory.h"

namespace morvi {

namespace {

// One set of hooks serves all models in the process. It is created at first use, so setHooks
// doesn't depend on the initialisation order of other statics.
ChartWindowModelHooks& hookStore()
{
    static ChartWindowModelHooks hooks;
    return hooks;
}

// Rejects NaN, infinities, zero and negatives; the alert code uses it on both targets and last
// prices, so a price of 0 counts as no price yet.
bool isValidPrice(double v)
{
    return std::isfinite(v) && v > 0;
}

qint64 epochNowMs()
{
    const qint64 us = Clock::instance().epochUs();
    // Rounds down for negative times too, where plain division would round towards zero: -1 us
    // gives -((1 + 999) / 1000) = -1 ms, and -1000 us also gives -1.
    return us >= 0 ? us / 1000 : -((-us + 999) / 1000);
}

QString upperTrimmed(const QString& s)
{
    return s.trimmed().toUpper();
}

// A line as it came back from the chart: focus dimming never reaches the stores.
qix::QixTradeLine normalizeDisplayTradeLine(const qix::QixTradeLine& line)
{
    // NaN needs its own test, because every ordered comparison with it is false and the distance
    // check alone would let it through.
    if (std::isnan(line.opacity) || std::abs(line.opacity - 1.0) >= 1e-9)
        return line.copyWith(std::nullopt, std::nullopt, 1.0);
    return line;
}

// Shortest number text; a whole number keeps ".0".
QString shortestNumberText(double v)
{
    // 65000 becomes "65000.0" and 0.5 stays "0.5". Values of 1e21 and above, and non-finite ones,
    // take the general format below.
    if (std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1e21)
        return QString::number(v, 'f', 0) + QStringLiteral(".0");
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// Saves a copy of the current settings with just this flag changed. toggleTradeLines doesn't await
// the task, so a failed save is caught and logged here; otherwise nobody would see it. The chart
// keeps the toggled state even then.
QCoro::Task<void> storeShowTradeLines(bool show)
{
    auto* config = tryFind<ConfigService>();
    if (!config)
        co_return;
    AppChartSettings settings = config->chartSettings().value();
    settings.showTradeLines = show;
    try {
        co_await config->updateChartSettings(settings);
    } catch (...) {
        qWarning().noquote() << "[ChartWindowModel] chart settings not saved:"
                             << describeException(std::current_exception());
    }
}

// Brings symbols to one spelling before they are compared: " btc-usdt ", "BTC/USDT" and "btc_usdt"
// all become "BTCUSDT".
QString normalizeMountSymbol(const QString& s)
{
    QString out = s.trimmed().toUpper();
    out.remove(u'-');
    out.remove(u'/');
    out.remove(u'_');
    return out;
}

ChartMountMarketType normalizeMountMarketType(const QString& s)
{
    // Everything other than "spot", an empty string included, counts as futures.
    return s.trimmed().toLower() == QLatin1String("spot") ? ChartMountMarketType::spot : ChartMountMarketType::futures;
}

QString normalizeMountInterval(const QString& s)
{
    const QString t = s.trimmed();
    if (t.isEmpty())
        return QStringLiteral("15m");
    // Case separates month from minute, so "1M" is left alone, while "1H" becomes "1h". Lowering
    // "1M" would make a monthly chart match a one-minute mount.
    return t == QLatin1String("1M") ? t : t.toLower();
}

bool sceneIsEmpty(const Json& scene)
{
    if (!scene.is_object())
        return true;
    return scene.as_object().empty();
}

} // namespace

void ChartWindowModel::setHooks(ChartWindowModelHooks hooks)
{
    hookStore() = std::move(hooks);
}

const ChartWindowModelHooks& ChartWindowModel::hooks()
{
    return hookStore();
}

ChartTradeLineSource* ChartTradeLineSource::registered()
{
    return tryFind<ChartTradeLineSource>();
}

MountedBlueprintSceneSource* MountedBlueprintSceneSource::registered()
{
    return tryFind<MountedBlueprintSceneSource>();
}

// Members are filled by moving out of args, so the body reads m_marketType and not
// args.marketType. Only args.windowId is still intact here, as the initialiser list doesn't touch
// it.
ChartWindowModel::ChartWindowModel(ChartWindowModelArgs args, QObject* parent)
    : QObject(parent)
    , m_symbol(std::move(args.symbol))
    , m_prefix(std::move(args.prefix))
    , m_suffix(std::move(args.suffix))
    , m_interval(ChartIntervalKey::normalize(args.interval))
    , m_marketType(std::move(args.marketType))
    , m_mode(std::move(args.mode))
    , m_tag(std::move(args.tag))
    , m_extra(std::move(args.extra))
    , m_position(args.position)
    , m_size(args.size)
    , m_windowContext(std::move(args.windowContext))
    , m_pendingOverrideStore(tradeLineSource())
{
    const QString windowId = args.windowId.value_or(QString()).trimmed();
    // A missing or blank window id gets a fresh one. The id later accompanies the overrides sent
    // to the home bridge.
    m_id = windowId.isEmpty() ? ChartWindowIdentity::createId() : windowId;

    auto* config = tryFind<ConfigService>();
    const AppChartSettings settings = config ? config->chartSettings().value() : AppChartSettings{};
    // Without a config service the chart starts with default settings and a quick-trade amount of
    // 0.
    m_quickTradeAmount.set(config ? config->resolveQuickTradeDefaultAmount(m_marketType) : 0);
    m_showTradeLines.set(settings.showTradeLines);
    m_klineStyle.set(settings.chartStyle);
    m_pointerMode.set(settings.pointerMode);
    m_indicators.add(qix::createIndicator(QStringLiteral("MA")));

    m_chartController = new qix::QixChartController(this);
    m_drawingController = new qix::DrawingController(this);
    m_visualController = new qix::QixVisualController(this);
    m_chartStyle = hooks().defaultChartStyle ? hooks().defaultChartStyle() : qix::QixChartStyle{};

    // The bindings come after the controllers: the tool listener connects to the chart controller,
    // and the scene binding may set or clear a scene on the visual controller before the
    // constructor returns.
    installToolListener();
    bindAggTradeStream();
    bindTradeLineState();
    bindMountedBlueprintVisualScene();
}

ChartWindowModel::~ChartWindowModel()
{
    if (!m_disposed)
        dispose();
}

QString ChartWindowModel::descriptorKey() const
{
    return ChartWindowIdentity::descriptorKey(m_symbol, m_prefix, m_suffix, m_marketType, m_mode, m_interval, m_extra);
}

void ChartWindowModel::setInterval(const QString& interval)
{
    m_interval = ChartIntervalKey::normalize(interval);
}

// ---- kline history ----

qint64 ChartWindowModel::beginKlineHistoryLoad()
{
    // The returned number identifies this load. If load 1 is still running when load 2 begins,
    // markKlineHistoryLoaded(1) returns false and changes nothing, and only 2 can mark the history
    // loaded. Candles buffered for the earlier load are dropped as well.
    ++m_historyLoadGeneration;
    m_historyLoaded = false;
    m_pendingRealtimeKlines.clear();
    return m_historyLoadGeneration;
}

bool ChartWindowModel::markKlineHistoryLoaded(qint64 generation)
{
    if (generation != m_historyLoadGeneration)
        return false;
    m_historyLoaded = true;
    return true;
}

// Hands the buffered candles over and empties the buffer, so a second call returns an empty list
// until new ones are put in.
QList<qix::KLineEntity> ChartWindowModel::takePendingRealtimeKlines()
{
    QList<qix::KLineEntity> out;
    if (m_pendingRealtimeKlines.empty())
        return out;
    out.reserve(qsizetype(m_pendingRealtimeKlines.size()));
    for (const auto& [ts, k] : m_pendingRealtimeKlines)
        out.append(k);
    m_pendingRealtimeKlines.clear();
    return out;
}

void ChartWindowModel::putPendingRealtimeKline(const qix::KLineEntity& candle)
{
    // One candle is kept per timestamp: a later update of the same candle overwrites the earlier
    // one, so the buffer grows by candles and not by ticks.
    m_pendingRealtimeKlines[candle.timestamp] = candle;
}

QList<qix::KLineEntity>& ChartWindowModel::candles()
{
    // The hub edits the list in place and then calls notifyCandlesChanged().
    return const_cast<qix::KLineList&>(m_klines.value());
}

// dispose() sets the controller pointer to null, so this and the next three methods do nothing
// after it, and isNearEnd then answers false.
void ChartWindowModel::setDataRefreshMinInterval(qint64 ms)
{
    if (m_chartController)
        m_chartController->setDataRefreshMinInterval(std::chrono::milliseconds(ms));
}

void ChartWindowModel::requestDataRefresh(bool force)
{
    if (m_chartController)
        m_chartController->requestDataRefresh(force);
}

bool ChartWindowModel::isNearEnd(int candleCount) const
{
    return m_chartController && m_chartController->isNearEnd(candleCount);
}

void ChartWindowModel::setInitialDataLength(int candleCount)
{
    if (m_chartController)
        m_chartController->setInitialDataLength(candleCount);
}

// ---- drawing-tool listener ----

void ChartWindowModel::installToolListener()
{
    // Whenever the controller reports that it has no tool, the active tool id is cleared so the
    // two agree. The test for a non-empty id avoids a needless notification, since the signal
    // fires for other controller changes too.
    m_toolListener = connect(m_chartController, &qix::QixChartController::changed, this, [this] {
        if (m_chartController && !m_chartController->tool() && !m_activeToolId.value().isEmpty())
            m_activeToolId.set(QString());
    });
}

// ---- quick prices ----

void ChartWindowModel::bindAggTradeStream()
{
    m_normalizedSymbol = GeneralUtils::normalizeSymbolPair(m_symbol);
    // The cached answers were worked out against the previous normalised symbol and would be wrong
    // for a new one.
    m_tradeSymbolMatches.clear();
    if (m_normalizedSymbol.isEmpty())
        return;
    // Dropping the former connection first keeps a second bind from handling each trade twice.
    if (m_aggTradeSubscription)
        disconnect(m_aggTradeSubscription);
    auto* stream = tryFind<WebSocketStreamService>();
    if (!stream)
        return;
    m_aggTradeSubscription = connect(stream, &WebSocketStreamService::aggTrade, this,
                                     [this](const AggTradePayload& p) { handleAggTrade(p); });
}

void ChartWindowModel::handleAggTrade(const AggTradePayload& payload)
{
    if (m_disposed || !tradesThisSymbol(payload.symbol))
        return;
    // A trade of another contract mode is left out; a missing mode on either side takes it.
    if (m_mode && payload.mode && upperTrimmed(*m_mode) != upperTrimmed(*payload.mode))
        return;
    // When the buyer was the maker, the other side sold into the bid, so the price belongs to the
    // sell pad; otherwise it belongs to the buy pad. Only the newest price of each side is kept
    // until the flush.
    if (payload.isBuyerMaker)
        m_pendingQuickSellPrice = payload.price;
    else
        m_pendingQuickBuyPrice = payload.price;
    scheduleQuickPriceFlush();
}

// Remembers the answer per raw symbol, because the stream brings trades of other symbols too and
// normalising each one would be wasted work. At 64 entries the whole cache is emptied, which
// bounds its size and costs only a few repeated normalisations.
bool ChartWindowModel::tradesThisSymbol(const QString& symbol)
{
    auto it = m_tradeSymbolMatches.constFind(symbol);
    if (it == m_tradeSymbolMatches.cend()) {
        if (m_tradeSymbolMatches.size() >= 64)
            m_tradeSymbolMatches.clear();
        it = m_tradeSymbolMatches.insert(symbol, GeneralUtils::normalizeSymbolPair(symbol) == m_normalizedSymbol);
    }
    return *it;
}

qint64 ChartWindowModel::lastAggTradeFlushMs() const
{
    // A quiet flush never runs; it is just a due time. Once that time has passed it counts as the
    // last flush, although m_lastAggTradeFlushMs is brought up to date only by the next trade.
    return m_quietFlushAtMs && epochNowMs() >= *m_quietFlushAtMs ? *m_quietFlushAtMs : m_lastAggTradeFlushMs;
}

// Limits updates of the quick prices to one per kQuickPriceFlushMs. A trade after the interval
// flushes at once; an earlier one waits on a timer for the remainder, or only notes a due time
// when nothing would change.
void ChartWindowModel::scheduleQuickPriceFlush()
{
    const qint64 now = epochNowMs();
    // Credits the noted flush with its due time, which keeps the rhythm as if it had run. With an
    // interval K, a last flush at 1000 and a trade at 1000 + K + 5, the last flush becomes 1000 +
    // K and elapsed is 5, so the trade waits K - 5. Without this step elapsed would be K + 5 and
    // it would flush at once.
    if (m_quietFlushAtMs && now >= *m_quietFlushAtMs)
        m_lastAggTradeFlushMs = *m_quietFlushAtMs;
    // A due time not yet reached is dropped too, because this trade may carry a new price and the
    // choice is made again from the real last flush.
    m_quietFlushAtMs.reset();
    const qint64 elapsed = now - m_lastAggTradeFlushMs;
    if (elapsed >= kQuickPriceFlushMs) {
        flushQuickPrices();
        return;
    }
    // The running timer will pick up the newest pending prices, so no second one is needed.
    if (m_aggTradeFlushTimer.isActive())
        return;
    // Prices the pads show already: the flush would change nothing, so it is only noted when it would have run.
    const auto shown = [](const std::optional<double>& pending, const Rx<std::optional<double>>& live) {
        return !pending || pending == live.value();
    };
    if (shown(m_pendingQuickBuyPrice, m_liveQuickBuyPrice) && shown(m_pendingQuickSellPrice, m_liveQuickSellPrice)) {
        m_pendingQuickBuyPrice.reset();
        m_pendingQuickSellPrice.reset();
        m_quietFlushAtMs = m_lastAggTradeFlushMs + kQuickPriceFlushMs;
        return;
    }
    // Waits just the rest of the interval: 30 ms after the last flush, the delay is
    // kQuickPriceFlushMs - 30.
    m_aggTradeFlushTimer = Clock::singleShot(kQuickPriceFlushMs - elapsed, this, [this] {
        m_aggTradeFlushTimer = TimerHandle();
        flushQuickPrices();
    });
}

void ChartWindowModel::flushQuickPrices()
{
    m_lastAggTradeFlushMs = epochNowMs();
    // Only a price that differs is set, so observers aren't woken for a repeat. A side that had no
    // trade keeps its last price and isn't cleared.
    if (m_pendingQuickBuyPrice && m_pendingQuickBuyPrice != m_liveQuickBuyPrice.value())
        m_liveQuickBuyPrice.set(m_pendingQuickBuyPrice);
    if (m_pendingQuickSellPrice && m_pendingQuickSellPrice != m_liveQuickSellPrice.value())
        m_liveQuickSellPrice.set(m_pendingQuickSellPrice);
    m_pendingQuickBuyPrice.reset();
    m_pendingQuickSellPrice.reset();
}

// ---- trade lines ----

void ChartWindowModel::toggleTradeLines()
{
    const bool next = !m_showTradeLines.value();
    // The visible state changes first and the save follows on its own, so the chart doesn't wait
    // for storage.
    m_showTradeLines.set(next);
    storeShowTradeLines(next);
}

// The returned callback may be kept longer than the model; it holds a guarded pointer and does
// nothing once the model is disposed or deleted.
std::function<void()> ChartWindowModel::toggleTradeLinesCallback()
{
    QPointer<ChartWindowModel> self(this);
    return [self] {
        if (self && !self->m_disposed)
            self->toggleTradeLines();
    };
}

void ChartWindowModel::bindTradeLineState()
{
    // The first sync runs before the bridge lookup, so the lines are built even when there is no
    // bridge to announce later changes.
    syncTradeLinesFromOrders();
    if (m_tradeLineWorker)
        disconnect(m_tradeLineWorker);
    auto* bridge = tryFind<TradingSnapshotBridgeService>();
    if (!bridge)
        return;
    m_tradeLineWorker = bridge->versionSignalForMarketType(m_marketType).listen(this, [this](const qint64&) {
        syncTradeLinesFromOrders();
    });
}

// Rebuilds the visible lines from scratch; the version signal, the coordinator's callbacks and the
// spot override sync all end here. Without a source the base list is empty, yet the stores are
// still applied to it.
void ChartWindowModel::syncTradeLinesFromOrders()
{
    if (m_disposed)
        return;
    auto* source = ChartTradeLineSource::registered();
    const TradeLineQuery query = tradeLineQuery();
    QList<qix::QixTradeLine> lines = source ? source->buildLines(query) : QList<qix::QixTradeLine>{};
    // The overlay goes on last, so a line being dragged keeps its dragged state over both the
    // snapshot and a pending override.
    lines = m_pendingOverrideStore.apply(lines, query, source);
    lines = m_dragOverlayStore.apply(lines);
    // Runs against the new list before it is published, so focus doesn't stay on a group that has
    // just vanished; applyFocusOpacity would go on receiving its key.
    clearInvalidTradeLineFocus(lines);
    const QList<qix::QixTradeLine> current = m_tradeLines.value();
    // Snapshot versions can change without touching this chart's lines; the comparison spares
    // observers an update in that case.
    if (!TradeLineFacade::equalsLines(current, lines))
        m_tradeLines.update([&](QList<qix::QixTradeLine>& l) { l = std::move(lines); });
}

void ChartWindowModel::clearInvalidTradeLineFocus(const QList<qix::QixTradeLine>& lines)
{
    const QString key = m_focusedTradeLineKey.value().value_or(QString()).trimmed();
    if (key.isEmpty())
        return;
    for (const auto& line : lines)
        if (TradeLineFacade::resolveFocusGroupKey(line) == key)
            return;
    m_focusedTradeLineKey.set(std::nullopt);
}

QList<qix::QixTradeLine> ChartWindowModel::displayTradeLines() const
{
    // The dimming is applied to the returned list only. m_tradeLines keeps its own opacities, so
    // clearing the focus needs no restore.
    return TradeLineFacade::applyFocusOpacity(m_tradeLines.value(), m_focusedTradeLineKey.value());
}

void ChartWindowModel::handleTradeLineTap(const qix::QixTradeLineTapDetails& details)
{
    m_focusedTradeLineKey.set(TradeLineFacade::resolveFocusGroupKey(details.line));
}

// Handles each step of a drag. The index is checked because a sync may have shortened the list
// since the chart drew it. When the overlay store doesn't take the step, the line is written
// straight into the list instead.
void ChartWindowModel::updateTradeLine(const qix::QixTradeLineChangeDetails& details)
{
    if (details.index < 0 || details.index >= m_tradeLines.value().size())
        return;
    const qix::QixTradeLine current = normalizeDisplayTradeLine(details.line);
    const qix::QixTradeLine start = normalizeDisplayTradeLine(details.previousLine);
    if (!m_dragOverlayStore.remember(details.index, current, start))
        setLocalTradeLine(details.index, current);
}

void ChartWindowModel::setLocalTradeLine(int index, const qix::QixTradeLine& line)
{
    if (index < 0 || index >= m_tradeLines.value().size())
        return;
    m_tradeLines.update([&](QList<qix::QixTradeLine>& l) { l[index] = line; });
}

void ChartWindowModel::removeLocalTradeLine(int index)
{
    if (index < 0 || index >= m_tradeLines.value().size())
        return;
    // Overlays are addressed by index, and after the removal this index means the next line:
    // taking 1 out of 0, 1, 2 leaves the old 2 at 1. Clearing first keeps the removed line's
    // overlay from landing on it.
    m_dragOverlayStore.clear(index);
    m_tradeLines.update([&](QList<qix::QixTradeLine>& l) { l.removeAt(index); });
}

// Shows the dropped line at once, then hands the change to the trading source. The details are
// taken by value because the coroutine may suspend after the caller's object is gone.
QCoro::Task<void> ChartWindowModel::commitTradeLine(qix::QixTradeLineChangeDetails details)
{
    const qix::QixTradeLine next = normalizeDisplayTradeLine(details.line);
    const qix::QixTradeLine previous = normalizeDisplayTradeLine(details.previousLine);
    m_dragOverlayStore.clear(details.index);
    qDebug().noquote().nospace() << "[TradeLine][commit][" << tradeLineSource() << "][start] lineIndex=" << details.index
                                 << " previousPrice=" << previous.price << " nextPrice=" << next.price
                                 << " label=" << next.label << " type=" << TradeLineFacade::kindName(next.kind);
    // The override is recorded before the request goes out, so a sync that runs meanwhile can lay
    // the new price over a snapshot that still has the old one.
    rememberPendingTradeLineOverride(previous, next);
    setLocalTradeLine(details.index, next);

    auto* source = ChartTradeLineSource::registered();
    // Without a source the method stops after the local change: the line stays where it was
    // dropped and nothing is sent.
    if (!source) {
        qDebug().noquote().nospace() << "[TradeLine][commit][" << tradeLineSource()
                                     << "][skip] reason=no_trading_domain lineIndex="
                                     << details.index;
        co_return;
    }
    qix::QixTradeLineChangeDetails sent{details.index, details.previousLine, next};
    // Everything the source needs is copied out of the model beforehand. No member is read after
    // the co_await, so the model may be disposed while the source works.
    TradeLineInteractionContext context = tradeLineInteractionContext();
    QList<qix::QixTradeLine> lines = m_tradeLines.value();
    TradeLineInteractionCallbacks callbacks = tradeLineCallbacks();
    std::optional<qix::QixTradeLine> previousLine = previous;
    co_await source->commitTradeLine(std::move(context), std::move(lines), std::move(sent), std::move(previousLine),
                                     std::move(callbacks));
}

// Takes nothing off the chart itself. The line goes when the source calls removeLocalLine or when
// a later sync no longer builds it; without a source it stays.
QCoro::Task<void> ChartWindowModel::removeTradeLine(qix::QixTradeLineRemoveDetails details)
{
    details.line = normalizeDisplayTradeLine(details.line);
    auto* source = ChartTradeLineSource::registered();
    if (!source) {
        qDebug().noquote().nospace() << "[TradeLine][remove][" << tradeLineSource()
                                     << "][skip] reason=no_trading_domain lineIndex="
                                     << details.index;
        co_return;
    }
    TradeLineInteractionContext context = tradeLineInteractionContext();
    QList<qix::QixTradeLine> lines = m_tradeLines.value();
    TradeLineInteractionCallbacks callbacks = tradeLineCallbacks();
    co_await source->removeTradeLine(std::move(context), std::move(lines), std::move(details), std::move(callbacks));
}

TradeLineInteractionCallbacks ChartWindowModel::tradeLineCallbacks()
{
    // The coordinator may finish after the model is gone: every callback checks first.
    QPointer<ChartWindowModel> self(this);
    const auto alive = [self] { return self && !self->m_disposed; };
    TradeLineInteractionCallbacks c;
    c.rememberPendingOverride = [self, alive](const std::optional<qix::QixTradeLine>& prev,
                                              const qix::QixTradeLine& next) {
        if (alive())
            self->rememberPendingTradeLineOverride(prev, next);
    };
    c.clearPendingOverride = [self, alive](const qix::QixTradeLine& line) {
        if (alive())
            self->clearPendingTradeLineOverride(line);
    };
    c.syncLines = [self, alive] {
        if (alive())
            self->syncTradeLinesFromOrders();
    };
    // A window's dialogs open in its page, and only there.
    const bool window = bool(m_windowContext);
    const auto windowContext = [self, alive]() -> QObject* { return alive() ? self->m_windowContext() : nullptr; };
    c.showLoading = [self, window, windowContext](const QString& text) {
        if (window) {
            // One loading card of its own at a time.
            QObject* context = windowContext();
            if (context && !self->m_windowLoading && hooks().showLoadingIn)
                self->m_windowLoading = hooks().showLoadingIn(context, lookUpText(text));
            return;
        }
        if (hooks().showLoadingMask)
            hooks().showLoadingMask(lookUpText(text));
    };
    c.hideLoading = [self, window] {
        // Tests the pointer but not m_disposed, unlike the other callbacks: a card opened before
        // dispose() can still be closed as long as the object exists.
        if (window) {
            if (!self)
                return;
            if (QObject* loading = self->m_windowLoading.data(); loading && hooks().hideLoadingIn)
                hooks().hideLoadingIn(loading);
            self->m_windowLoading.clear();
            return;
        }
        if (hooks().hideLoadingMask)
            hooks().hideLoadingMask();
    };
    // The strings come by value so that the coroutine frame owns them. The captures belong to the
    // closure and not to the frame, so they are read only before the first suspension; keep new
    // uses of them above the co_await.
    const auto showDialog = [window, windowContext](ChartAlertKind kind, QString titleKey,
                                                    QString text) -> QCoro::Task<void> {
        QObject* context = window ? windowContext()
                                  : (hooks().currentDialogContext ? hooks().currentDialogContext() : nullptr);
        // With no page to open in, the message is dropped and the task simply finishes.
        if (!context || !hooks().showAlert)
            co_return;
        co_await hooks().showAlert(context, kind, lookUpText(titleKey), lookUpText(text));
    };
    c.showError = [showDialog](QString text) {
        return showDialog(ChartAlertKind::error, QStringLiteral("operation_failed"), std::move(text));
    };
    c.showWarning = [showDialog](QString text) {
        return showDialog(ChartAlertKind::warning, QStringLiteral("warning_title"), std::move(text));
    };
    c.removeLocalLine = [self, alive](int index) {
        if (alive())
            self->removeLocalTradeLine(index);
    };
    // The lines are built again without the overlay: the order behind it may be gone already, and no later
    // change of the rows would take its line off the chart.
    c.clearDragStartLine = [self, alive](int index) {
        if (!alive())
            return;
        self->m_dragOverlayStore.clear(index);
        self->syncTradeLinesFromOrders();
    };
    // This callback and the next touch only the bridge and no member of the model, so they need no
    // alive check and still work after disposal.
    c.setPendingSpotTpSl = [](const TradeLineEntity& row, std::optional<double> tp, std::optional<double> sl) {
        if (auto* bridge = tryFind<HomePresentationBridgeService>())
            bridge->setPendingSpotOpenOrderTpSl(QVariant::fromValue(row.toMutableMap()), tp, sl);
    };
    c.clearPendingSpotTpSl = [](const TradeLineEntity& row, bool clearTp, bool clearSl) {
        if (auto* bridge = tryFind<HomePresentationBridgeService>())
            bridge->clearPendingSpotOpenOrderTpSl(QVariant::fromValue(row.toMutableMap()), clearTp, clearSl);
    };
    c.syncSpotOpenOrderLineOverrides = [self, alive](const TradeLineEntity& row, std::optional<double> tp,
                                                     std::optional<double> sl) {
        if (alive())
            self->syncPendingSpotOpenOrderTradeLineOverrides(row, tp, sl);
    };
    return c;
}

void ChartWindowModel::rememberPendingTradeLineOverride(const std::optional<qix::QixTradeLine>& previousLine,
                                                        const qix::QixTradeLine& nextLine)
{
    m_pendingOverrideStore.remember(previousLine, nextLine);
    // The board's charts follow the overrides of their own kind only.
    if (auto* bridge = m_windowContext ? nullptr : tryFind<HomePresentationBridgeService>())
        bridge->syncChartTradeLinePendingOverride(QVariant::fromValue(nextLine), QVariant::fromValue(tradeLineQuery()),
                                                  m_id, false,
                                                  previousLine ? QVariant::fromValue(*previousLine) : QVariant());
}

void ChartWindowModel::clearPendingTradeLineOverride(const qix::QixTradeLine& line)
{
    m_pendingOverrideStore.clear(line);
    if (auto* bridge = m_windowContext ? nullptr : tryFind<HomePresentationBridgeService>())
        bridge->syncChartTradeLinePendingOverride(QVariant::fromValue(line), QVariant::fromValue(tradeLineQuery()),
                                                  m_id, true);
}

void ChartWindowModel::syncPendingSpotOpenOrderTradeLineOverrides(const TradeLineEntity& row,
                                                                  std::optional<double> takeProfitPrice,
                                                                  std::optional<double> stopLossPrice)
{
    // The store is handed the stop loss before the take profit, the reverse of this method's own
    // parameters. Both are optional<double>, so the compiler can't notice a swap.
    m_pendingOverrideStore.syncPendingSpotOpenOrderTradeLineOverrides(
        m_tradeLines.value(), tradeLineQuery(), row, stopLossPrice, takeProfitPrice, ChartTradeLineSource::registered());
    // Recording the overrides doesn't change the visible lines; the rebuild does.
    syncTradeLinesFromOrders();
}

// ---- price alerts ----

void ChartWindowModel::registerPriceAlert(QObject* context, const std::optional<QString>& priceText, double price)
{
    if (m_disposed || !isValidPrice(price))
        return;
    // Joins the time in microseconds with the current number of lines, so two alerts added within
    // the same microsecond still get different ids.
    const QString id = QStringLiteral("price_alert_") + QString::number(Clock::instance().epochUs()) + u'_'
        + QString::number(m_priceAlertLines.value().size());
    // The line is added before the worker is bound, because binding may fire at once and then has
    // to find the line to remove it. In that case it returns false and the "added" message is
    // skipped.
    m_priceAlertLines.update([&](QList<qix::QixPriceAlertLine>& l) { l.append(qix::QixPriceAlertLine{id, price}); });
    if (!bindPriceAlertWorker(id, price))
        return;
    const QString text = priceText.value_or(QString()).trimmed();
    const QString shown = text.isEmpty() ? formatPriceAlertText(price) : text;
    if (context && hooks().showAlert) {
        const QString message = lookUpTextWithParams(
            QStringLiteral("chart_price_alert_added_message"),
            {{QStringLiteral("symbol"), priceAlertSymbolName()}, {QStringLiteral("price"), shown}});
        hooks().showAlert(context, ChartAlertKind::success, lookUpText(QStringLiteral("chart_price_alert")), message);
    }
}

// Starts watching the last price for one alert and returns whether it is still waiting. An invalid
// target, or one that the price already meets, removes the line and returns false.
bool ChartWindowModel::bindPriceAlertWorker(const QString& id, double target)
{
    // A moved alert is bound again under the same id. Dropping the old worker leaves one
    // subscription per alert and lets the direction be chosen afresh for the new target.
    disposePriceAlertWorker(id);
    if (!isValidPrice(target)) {
        removePriceAlertLinesWithId(id);
        return false;
    }
    PriceAlertWorker worker{id, target, std::nullopt, {}};
    const double c = m_lastPrice.value();
    if (isValidPrice(c)) {
        // The side the price is on now sets the direction. With a target of 110, a price of 100
        // waits for a rise to 110 or more, and 120 waits for a fall to 110 or less. Exactly 110
        // counts as rising and fires immediately.
        worker.rising = c <= target;
        const bool fires = *worker.rising ? c >= target : c <= target;
        if (fires) {
            removePriceAlertLinesWithId(id);
            notifyPriceAlert(c, target);
            return false;
        }
    }
    // With no valid price yet, rising is still unset here and checkPriceAlert decides it at the
    // first valid one.
    worker.connection = m_lastPrice.listen(this, [this, id](const double& v) { checkPriceAlert(id, v); });
    m_priceAlertWorkers.insert(id, worker);
    return true;
}

void ChartWindowModel::checkPriceAlert(const QString& id, double value)
{
    auto it = m_priceAlertWorkers.find(id);
    if (it == m_priceAlertWorkers.end() || !isValidPrice(value))
        return;
    if (!it->rising)
        it->rising = value <= it->target;
    // The target needn't be hit exactly: a rising alert at 110 also fires when the price jumps
    // from 109 to 112.
    const bool fires = *it->rising ? value >= it->target : value <= it->target;
    if (!fires)
        return;
    // The target is copied out because disposing the worker erases the entry that the iterator
    // points to. Worker and line go before the notification, so each alert fires once.
    const double target = it->target;
    disposePriceAlertWorker(id);
    removePriceAlertLinesWithId(id);
    notifyPriceAlert(value, target);
}

void ChartWindowModel::disposePriceAlertWorker(const QString& id)
{
    auto it = m_priceAlertWorkers.find(id);
    if (it == m_priceAlertWorkers.end())
        return;
    disconnect(it->connection);
    m_priceAlertWorkers.erase(it);
}

void ChartWindowModel::removePriceAlertLinesWithId(const QString& id)
{
    const auto& lines = m_priceAlertLines.value();
    // Leaves early when no line has the id, so observers aren't notified of an unchanged list.
    if (std::none_of(lines.begin(), lines.end(), [&](const qix::QixPriceAlertLine& l) { return l.id == id; }))
        return;
    m_priceAlertLines.update([&](QList<qix::QixPriceAlertLine>& l) {
        l.removeIf([&](const qix::QixPriceAlertLine& x) { return x.id == id; });
    });
}

QString ChartWindowModel::formatPriceAlertText(double price) const
{
    return GeneralUtils::formatDecimalText(Json(price), 4, false, true, m_symbol);
}

// Sends the notification with its text already looked up and, beside it, the text keys with their
// parameters. Without a notification service nothing is sent, and the alert is gone all the same,
// as both callers remove its line first.
void ChartWindowModel::notifyPriceAlert(double current, double target)
{
    auto* notifications = tryFind<AppNotificationService>();
    if (!notifications)
        return;
    const QString name = priceAlertSymbolName();
    const QString targetText = formatPriceAlertText(target);
    const QString currentText = formatPriceAlertText(current);
    AppNotificationPriceAlertArgs args;
    args.title = lookUpText(QStringLiteral("chart_price_alert"));
    args.body = lookUpTextWithParams(QStringLiteral("chart_price_alert_triggered_message"),
                                     {{QStringLiteral("symbol"), name},
                                      {QStringLiteral("target"), targetText},
                                      {QStringLiteral("current"), currentText}});
    args.summary = name + u' ' + targetText;
    args.symbol = name;
    const QString sourceKey =
        m_windowContext ? QStringLiteral("chart_window_notification_source") : QStringLiteral("chart_notification_source");
    args.source = lookUpText(sourceKey);
    JsonObject meta;
    meta["symbol"] = m_symbol.toStdString();
    meta["targetPrice"] = target;
    meta["currentPrice"] = current;
    meta["marketType"] = m_marketType.toStdString();
    if (m_mode)
        meta["mode"] = m_mode->toStdString();
    args.metadata = std::move(meta);
    attachNotificationTextKeys(args.textKeys, QStringLiteral("chart_price_alert"),
                               QStringLiteral("chart_price_alert_triggered_message"),
                               {{QStringLiteral("symbol"), name},
                                {QStringLiteral("target"), targetText},
                                {QStringLiteral("current"), currentText}},
                               sourceKey);
    // The key is made of symbol and target but not of the current price, so two alerts at the same
    // target share it: 65000 gives a key ending in ":65000.0". The prefix keeps window charts
    // apart from the others.
    args.dedupeKey = (m_windowContext ? QStringLiteral("chart_window_price_alert:") : QStringLiteral("chart_price_alert:"))
        + name + u':' + shortestNumberText(target);
    notifications->notifyPriceAlert(args);
}

// Replaces the line with the same id, or appends it when there is none. An invalid price leaves
// the list as it was.
void ChartWindowModel::replacePriceAlertLine(const qix::QixPriceAlertLine& line)
{
    if (!isValidPrice(line.price))
        return;
    m_priceAlertLines.update([&](QList<qix::QixPriceAlertLine>& l) {
        for (auto& x : l) {
            if (x.id == line.id) {
                x = line;
                return;
            }
        }
        l.append(line);
    });
}

// Restored alerts get their direction from the price known now and not from the earlier session.
// If that price equals the target, the alert fires during the restore and its line goes again.
void ChartWindowModel::restorePriceAlertLines(const QList<qix::QixPriceAlertLine>& lines)
{
    for (const auto& line : lines) {
        if (!isValidPrice(line.price))
            continue;
        replacePriceAlertLine(line);
        bindPriceAlertWorker(line.id, line.price);
    }
}

void ChartWindowModel::updatePriceAlertLine(const qix::QixPriceAlertLineChangeDetails& details)
{
    // A drag step moves only the drawn line. The worker goes on watching the old target until
    // commitPriceAlertLine binds the new one.
    replacePriceAlertLine(details.line);
}

void ChartWindowModel::commitPriceAlertLine(const qix::QixPriceAlertLineChangeDetails& details)
{
    replacePriceAlertLine(details.line);
    // For an invalid price the replacement above is ignored, but the binding then removes the line
    // and its worker.
    bindPriceAlertWorker(details.line.id, details.line.price);
}

void ChartWindowModel::removePriceAlertLine(const qix::QixPriceAlertLineRemoveDetails& details)
{
    disposePriceAlertWorker(details.line.id);
    removePriceAlertLinesWithId(details.line.id);
}

// ---- mounted blueprint scene ----

void ChartWindowModel::bindMountedBlueprintVisualScene()
{
    auto* source = MountedBlueprintSceneSource::registered();
    if (!source) {
        m_visualSceneCache.clear();
        if (m_visualController)
            m_visualController->clear();
        return;
    }
    if (m_mountedSceneWorker)
        disconnect(m_mountedSceneWorker);
    m_mountedSceneWorker = connect(source->changes(), &RxNotifier::changed, this, [this] {
        syncMountedBlueprintVisualScene();
    });
    // Applies the current scene at once, since the signal reports only later changes.
    syncMountedBlueprintVisualScene();
}

void ChartWindowModel::clearMountedScene()
{
    m_visualSceneCache.clear();
    // Resetting the version makes the next snapshot with a real timestamp count as changed, even
    // one that was applied before the clear.
    m_appliedSceneVersion = -1;
    m_pendingFullSceneRebuild = false;
    if (m_visualController)
        m_visualController->clear();
}

// Brings the visual controller in line with the chosen mount. No source, no matching snapshot or
// an empty scene clears it; otherwise the scene is built over the current candles, reusing the
// cache unless a full rebuild is due.
void ChartWindowModel::syncMountedBlueprintVisualScene(bool forceFullRebuild)
{
    if (m_disposed)
        return;
    auto* source = MountedBlueprintSceneSource::registered();
    std::optional<ChartMountRuntimeSnapshot> snapshot;
    if (source)
        snapshot = resolveMountedBlueprintRuntimeSnapshot(*source);
    if (!source || !snapshot || sceneIsEmpty(snapshot->chartVisualScene)) {
        clearMountedScene();
        return;
    }
    const qint64 version = snapshot->updatedAtMs;
    const bool changed = version != m_appliedSceneVersion;
    // A requested full rebuild stays pending until a snapshot with another version arrives. If
    // version 500 is applied and a refresh is asked for, that call rebuilds fully at 500, and the
    // first sync with 501 does so once more before the flag is cleared.
    const bool full = forceFullRebuild || (m_pendingFullSceneRebuild && changed);
    if (full)
        m_visualSceneCache.clear();
    qix::QixVisualScene built =
        source->buildScene(snapshot->chartVisualScene, m_klines.value(), m_visualSceneCache, true);
    // The second argument is the opposite of full, so the controller learns whether this scene
    // came from an emptied cache.
    if (m_visualController)
        m_visualController->setScene(std::move(built), !full);
    m_appliedSceneVersion = version;
    if (m_pendingFullSceneRebuild && changed)
        m_pendingFullSceneRebuild = false;
}

// Picks the runtime snapshot to draw: running mounts of the same symbol, market and account are
// sorted by latest update, and the first whose running snapshot has this chart's interval wins.
std::optional<ChartMountRuntimeSnapshot> ChartWindowModel::resolveMountedBlueprintRuntimeSnapshot(
    const MountedBlueprintSceneSource& source) const
{
    const QString symbol = normalizeMountSymbol(m_symbol);
    const ChartMountMarketType market = normalizeMountMarketType(m_marketType);
    const QString interval = normalizeMountInterval(m_interval);
    const QString accountKey = source.currentAccountKey().trimmed();

    QList<ChartMountRecord> candidates;
    for (const ChartMountRecord& m : source.mounts()) {
        if (m.status != ChartMountStatus::running || m.marketType != market || normalizeMountSymbol(m.symbol) != symbol)
            continue;
        const QString mountKey = m.accountKey.trimmed();
        // A mount without an account key fits every account. One with a key needs a current
        // account that refers to the same one, so it is left out when no account is known.
        if (!mountKey.isEmpty()) {
            if (accountKey.isEmpty() || !AccountKeyUtils::keysReferToSameAccount(mountKey, accountKey, m.accountPlatform))
                continue;
        }
        candidates.append(m);
    }
    // The stable sort keeps the source's order for mounts updated in the same millisecond, so the
    // choice doesn't flip between syncs.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const ChartMountRecord& a, const ChartMountRecord& b) { return a.updatedAtMs > b.updatedAtMs; });
    for (const ChartMountRecord& m : candidates) {
        auto snap = source.runtimeSnapshot(m.id);
        // The interval is compared on the snapshot and not on the mount. If the newest mount runs
        // on "1h" and an older one on "15m", a "15m" chart shows the older.
        if (snap && snap->status == ChartMountStatus::running && normalizeMountInterval(snap->interval) == interval)
            return snap;
    }
    return std::nullopt;
}

void ChartWindowModel::refreshMountedBlueprintVisualScene()
{
    m_visualSceneCache.clear();
    m_pendingFullSceneRebuild = true;
    syncMountedBlueprintVisualScene(true);
}

void ChartWindowModel::rebuildMountedBlueprintVisualSceneAfterHistoryRefresh(qint64 expectedFirstTimestamp)
{
    const auto& k = m_klines.value();
    // The caller names the first candle it loaded. If the list is empty or starts elsewhere by
    // now, it has been replaced and this rebuild no longer applies.
    if (k.isEmpty() || k.first().timestamp != expectedFirstTimestamp)
        return;
    m_visualSceneCache.clear();
    syncMountedBlueprintVisualScene(true);
    // Clears the flag even when the version is unchanged, because the scene has just been built in
    // full over the refreshed candles.
    m_pendingFullSceneRebuild = false;
}

// ---- disposal ----

void ChartWindowModel::dispose()
{
    if (m_disposed)
        return;
    // Set before the teardown, so a handler set off by one of the steps below sees a disposed
    // model and returns.
    m_disposed = true;
    // 1. tool listener and chart controller
    disconnect(m_toolListener);
    if (m_chartController) {
        m_chartController->dispose();
        m_chartController->deleteLater();
    }
    // 2. drawing, then visual controller
    if (m_drawingController)
        m_drawingController->deleteLater();
    if (m_visualController)
        m_visualController->deleteLater();
    // The controllers are deleted later by the event loop. Clearing the pointers now makes the
    // null checks elsewhere in the class hold in the meantime.
    m_chartController = nullptr;
    m_drawingController = nullptr;
    m_visualController = nullptr;
    // 3. trade stream and flush timer
    if (m_aggTradeSubscription)
        disconnect(m_aggTradeSubscription);
    // Without this, a waiting flush could still publish quick prices after disposal.
    m_aggTradeFlushTimer.cancel();
    // 4. trade-line and scene subscriptions
    if (m_tradeLineWorker)
        disconnect(m_tradeLineWorker);
    if (m_mountedSceneWorker)
        disconnect(m_mountedSceneWorker);
    // 5. alert subscriptions
    for (auto& w : m_priceAlertWorkers)
        if (w.connection)
            disconnect(w.connection);
    m_priceAlertWorkers.clear();
    // 6. alert lines, scene cache, buffered klines
    m_priceAlertLines.set({});
    m_visualSceneCache.clear();
    m_pendingRealtimeKlines.clear();
    // 7. drag overlays and pending overrides
    m_dragOverlayStore.clearAll();
    m_pendingOverrideStore.dispose();
}

} // namespace morvi
