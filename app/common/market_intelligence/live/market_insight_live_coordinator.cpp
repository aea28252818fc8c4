/*
 * Keeps the market data of one selected symbol and timeframe up to date and turns it into a stream
 * of analysis snapshots. bind clears the old state, subscribes, loads history and recent trades,
 * and runs the first analysis; after that, streamed events and periodic derivatives fetches
 * schedule further ones. Each bind raises m_generation, and coroutines, timers and handlers carry
 * the number they started with, so late results of an earlier selection are dropped. Since the
 * object can be destroyed during a co_await, coroutines that go on to use it check a QPointer
 * first.
 */
#include "common/market_intelligence/live/market_insight_live_coordinator.h"

#include <algorithm>

#include "common/market_intelligence/adapters/existing_market_data_adapter.h"
#include "common/market_intelligence/worker/market_insight_isolate_client.h"

namespace morvi {

namespace {

// Shared by the fetch, its timeout and bind, whichever of them finishes last. The first to
// complete it decides the outcome.
struct TradesWait
{
    std::shared_ptr<AsyncCompleter> done = std::make_shared<AsyncCompleter>();
    std::vector<AggTradePayload> trades;
};

QCoro::Task<void> awaitTrades(QCoro::Task<std::vector<AggTradePayload>> task, std::shared_ptr<TradesWait> wait)
{
    try {
        std::vector<AggTradePayload> trades = co_await std::move(task);
        // After a timeout the result is discarded, since the waiter has moved on. The trades are
        // stored before complete() so that a woken waiter finds them.
        if (!wait->done->isCompleted()) {
            wait->trades = std::move(trades);
            wait->done->complete();
        }
    } catch (...) {
        // A failed fetch ends the wait with no trades. They are optional, so the binding goes on
        // without them.
        if (!wait->done->isCompleted())
            wait->done->complete();
    }
}

QString failureText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

// Two queries with the same key are the same selection for bind, so differences in symbol notation
// or timeframe case cause no reload.
QString MarketInsightLiveQuery::key() const
{
    return nameOf(marketMode) + u'|' + ExistingMarketDataAdapter::normalizeSymbol(symbol) + u'|'
           + MarketInsightLiveCoordinator::timeframeKey(timeframe) + u'|' + contractMode.value_or(QString());
}

bool MarketInsightLiveCoordinator::sameSymbol(const QString& a, const QString& b)
{
    return ExistingMarketDataAdapter::normalizeSymbol(a) == ExistingMarketDataAdapter::normalizeSymbol(b);
}

// Only a trailing capital M keeps its case, since "1M" is a month and "1m" a minute. "1H" and "1h"
// become equal.
QString MarketInsightLiveCoordinator::timeframeKey(const QString& timeframe)
{
    const QString t = timeframe.trimmed();
    if (t.endsWith(u'M'))
        return t.chopped(1).toLower() + u'M';
    return t.toLower();
}

MarketInsightLiveCoordinator::MarketInsightLiveCoordinator(AnalyzeFn analyze, MarketInsightLiveDataSource* source,
                                                           QObject* parent)
    : QObject(parent)
    , m_analyze(std::move(analyze))
    , m_source(source)
{
}

// Does the work of dispose when that was not called. A destructor cannot await, so the unsubscribe
// runs on as a detached coroutine.
MarketInsightLiveCoordinator::~MarketInsightLiveCoordinator()
{
    if (m_disposed)
        return;
    m_disposed = true;
    ++m_generation;
    stopListening();
    // Source and query are passed as parameters, not captured: parameters are kept in the
    // coroutine frame, while captures would vanish with the temporary lambda at its first
    // suspension.
    if (m_query && m_source) {
        // Released without waiting; a failure changes nothing here.
        [](QPointer<MarketInsightLiveDataSource> source, MarketInsightLiveQuery q) -> QCoro::Task<void> {
            try {
                if (source)
                    co_await source->unsubscribe(q.symbol, q.timeframe);
            } catch (...) {
            }
        }(m_source, *m_query);
    }
}

void MarketInsightLiveCoordinator::emitUpdate(MarketInsightLiveUpdate u)
{
    if (!m_disposed)
        emit update(u);
}

void MarketInsightLiveCoordinator::forgetBias()
{
    m_confirmedBias.reset();
    m_candidateBias.reset();
    m_candidateCount = 0;
}

void MarketInsightLiveCoordinator::stopListening()
{
    for (const QMetaObject::Connection& c : m_connections)
        disconnect(c);
    m_connections.clear();
}

// The handlers carry g, so an event that belongs to an earlier binding is ignored. Symbols and
// intervals are compared in normalised form, because other subscriptions may share the source.
void MarketInsightLiveCoordinator::listen(qint64 g)
{
    if (!m_source)
        return;
    m_connections << connect(m_source, &MarketInsightLiveDataSource::klinePayload, this, [this, g](const KlinePayload& p) {
        if (!current(g) || !m_query || !sameSymbol(p.symbol, m_query->symbol)
            || timeframeKey(p.interval) != timeframeKey(m_query->timeframe))
            return;
        putCandle(p.kline);
        scheduleAnalysis(g);
    });
    // The hub delivers the active market's streams: the payloads' market is not compared.
    m_connections << connect(m_source, &MarketInsightLiveDataSource::aggTrade, this, [this, g](const AggTradePayload& p) {
        if (!current(g) || !m_query || !sameSymbol(p.symbol, m_query->symbol))
            return;
        mergeTrades({p});
        scheduleAnalysis(g);
    });
    m_connections << connect(m_source, &MarketInsightLiveDataSource::depth, this, [this, g](const DepthPayload& p) {
        if (!current(g) || !m_query || !sameSymbol(p.symbol, m_query->symbol))
            return;
        // Only the latest depth is kept; each payload replaces the one before.
        m_depth = p;
        scheduleAnalysis(g);
    });
}

// Keyed by open bar timestamp, so repeated updates of a bar overwrite it instead of adding
// another. Erasing begin() drops the oldest one, which needs the container ordered by time.
void MarketInsightLiveCoordinator::putCandle(const qix::KLineEntity& k)
{
    m_candles[k.timestamp] = k;
    while (int(m_candles.size()) > kMaxCandles)
        m_candles.erase(m_candles.begin());
}

// Keeps m_trades in time order and m_tradeKeys equal to the identities in it. Fetched and streamed
// trades overlap, and the key is what prevents double counting.
void MarketInsightLiveCoordinator::mergeTrades(const std::vector<AggTradePayload>& trades)
{
    for (const AggTradePayload& t : trades) {
        const QString key = MarketInsightTradeProvider::identityKey(t);
        if (m_tradeKeys.contains(key)) {
            // A later copy replaces the one filed; it moves when its time differs.
            for (auto it = m_trades.end(); it != m_trades.begin();) {
                --it;
                if (MarketInsightTradeProvider::identityKey(*it) == key) {
                    m_trades.erase(it);
                    break;
                }
            }
        }
        m_tradeKeys.insert(key);
        auto pos = m_trades.end();
        // Walks back past later trades only: a trade at time 3 goes into 1, 3, 5 after the
        // existing 3.
        while (pos != m_trades.begin() && std::prev(pos)->tradeTime > t.tradeTime)
            --pos;
        m_trades.insert(pos, t);
    }
    while (int(m_trades.size()) > kMaxTrades) {
        // The key has to go with the trade, otherwise the set would grow without bound and claim
        // trades that are no longer held.
        m_tradeKeys.remove(MarketInsightTradeProvider::identityKey(m_trades.front()));
        m_trades.pop_front();
    }
}

// Bundles bursts of events into one run. The first event arms the timer and further ones do not
// extend it, so a busy stream cannot postpone the analysis indefinitely.
void MarketInsightLiveCoordinator::scheduleAnalysis(qint64 g)
{
    if (!current(g) || m_candles.empty())
        return;
    if (m_analysisInFlight) {
        // Only one analysis runs at a time. Any number of events during it leave a single rerun
        // request, which runAnalysis picks up at its end.
        m_rerun = g;
        return;
    }
    if (m_analysisTimer.isActive())
        return;
    m_analysisTimer = Clock::singleShot(kAnalysisDelayMs, this, [this, g] {
        // Cleared before the run, because scheduleAnalysis does nothing while this timer counts as
        // active.
        m_analysisTimer.cancel();
        runAnalysis(g);
    });
}

QCoro::Task<void> MarketInsightLiveCoordinator::runAnalysis(qint64 g)
{
    if (!current(g) || m_candles.empty())
        co_return;
    // bind calls this directly, and a run from an earlier binding may still be in flight. The new
    // generation is then noted and scheduled when that run ends.
    if (m_analysisInFlight) {
        m_rerun = g;
        co_return;
    }
    if (!m_query || !m_analyze)
        co_return;
    m_analysisInFlight = g;
    m_rerun.reset();
    QList<qix::KLineEntity> candles;
    candles.reserve(qsizetype(m_candles.size()));
    for (const auto& [t, k] : m_candles)
        candles.append(k);
    // The request is built from the state at this moment and stays in the coroutine frame, so
    // events arriving during the await do not alter it.
    const MarketInsightRequest request = ExistingMarketDataAdapter::buildRequest(
        candles, m_depth, m_derivatives, m_query->marketMode, m_query->symbol, m_query->timeframe,
        std::vector<AggTradePayload>(m_trades.begin(), m_trades.end()));
    QPointer<MarketInsightLiveCoordinator> self = this;
    std::optional<MarketInsightSnapshot> snapshot;
    QString failure;
    try {
        snapshot = co_await m_analyze(request);
    } catch (const std::exception& e) {
        failure = failureText(e);
    } catch (...) {
        failure = market_insight_text::analysisFailed();
    }
    // Without this check the lines below would touch members of a destroyed object.
    if (!self)
        co_return;
    // A result for an earlier selection is not shown, nor does it count towards the bias
    // confirmation.
    if (current(g)) {
        if (snapshot) {
            const MarketInsightSnapshot shown = steadyBias(*snapshot);
            m_lastSnapshot = shown;
            emitUpdate({MarketInsightLiveStatus::ready, shown, std::nullopt});
        } else {
            // The last good snapshot goes along with the error, so a listener can go on displaying
            // it.
            emitUpdate({MarketInsightLiveStatus::error, m_lastSnapshot, failure});
        }
    }
    // Reached after success, failure and a change of generation alike. Were it skipped, each later
    // request would only set m_rerun and no analysis would start again.
    m_analysisInFlight.reset();
    const std::optional<qint64> rerun = m_rerun;
    m_rerun.reset();
    if (rerun && !m_disposed && *rerun == m_generation)
        scheduleAnalysis(*rerun);
}

// Holds back a changed bias until it has come kBiasConfirmations times in a row, so that the
// display does not flicker. If that were 3 and long were confirmed, two short results would still
// show long and the third would switch.
MarketInsightSnapshot MarketInsightLiveCoordinator::steadyBias(const MarketInsightSnapshot& snapshot)
{
    const MarketInsightModuleResult* overview = snapshot.module(MarketInsightModule::overview);
    const QString* label = overview ? overview->labels.find(QStringLiteral("marketBias")) : nullptr;
    if (!label || label->isEmpty())
        return snapshot;
    // The first bias after a bind is accepted at once, as there is nothing to hold on to.
    if (!m_confirmedBias) {
        m_confirmedBias = *label;
        return snapshot;
    }
    // A return to the confirmed bias discards the candidate, so its count has to start over.
    if (*label == *m_confirmedBias) {
        m_candidateBias.reset();
        m_candidateCount = 0;
        return snapshot;
    }
    if (m_candidateBias == *label) {
        ++m_candidateCount;
    } else {
        m_candidateBias = *label;
        m_candidateCount = 1;
    }
    if (m_candidateCount >= kBiasConfirmations) {
        m_confirmedBias = *label;
        m_candidateBias.reset();
        m_candidateCount = 0;
        return snapshot;
    }
    // Only the copy for display is altered; its other labels and modules show the new result.
    MarketInsightSnapshot shown = snapshot;
    for (auto& [module, result] : shown.modules)
        if (module == MarketInsightModule::overview)
            result.labels.set(QStringLiteral("marketBias"), *m_confirmedBias);
    return shown;
}

// Returns at once and lets the fetch run on. The completer is completed on each path, with empty
// points for non-futures markets and failures, so a waiter cannot hang.
std::shared_ptr<MarketInsightLiveCoordinator::DerivativesFetch>
MarketInsightLiveCoordinator::startDerivativesFetch(const MarketInsightLiveQuery& q)
{
    auto fetch = std::make_shared<DerivativesFetch>();
    if (q.marketMode != MarketInsightMarketMode::futures || !m_source) {
        fetch->done->complete();
        return fetch;
    }
    [](QPointer<MarketInsightLiveDataSource> source, MarketInsightLiveQuery q,
       std::shared_ptr<DerivativesFetch> fetch) -> QCoro::Task<void> {
        try {
            if (source)
                fetch->points = co_await source->fetchDerivatives(q.contractMode, kMaxCandles, q.marketMode, q.symbol,
                                                                  q.timeframe);
        } catch (...) {
            fetch->points.clear();
        }
        fetch->done->complete();
    }(m_source, q, fetch);
    return fetch;
}

QCoro::Task<void> MarketInsightLiveCoordinator::takeInitialDerivatives(qint64 g, std::shared_ptr<DerivativesFetch> fetch)
{
    QPointer<MarketInsightLiveCoordinator> self = this;
    co_await fetch->done->wait();
    // Empty points mean that nothing was obtained, so there is no reason for another analysis.
    if (!self || !current(g) || fetch->points.empty())
        co_return;
    m_derivatives = fetch->points;
    scheduleAnalysis(g);
}

void MarketInsightLiveCoordinator::startDerivativesRefresh(qint64 g)
{
    if (!m_query || m_query->marketMode != MarketInsightMarketMode::futures)
        return;
    m_refreshTimer = Clock::periodic(kDerivativesRefreshMs, this, [this, g] {
        // A tick is skipped while a refresh is pending, so slow responses do not pile up.
        if (!current(g) || m_refreshInFlight)
            return;
        m_refreshInFlight = g;
        refreshDerivatives(g);
    });
}

QCoro::Task<void> MarketInsightLiveCoordinator::refreshDerivatives(qint64 g)
{
    QPointer<MarketInsightLiveCoordinator> self = this;
    // The query is set here, because the timer starts only with one and the tick has just passed
    // current(g).
    const std::shared_ptr<DerivativesFetch> fetch = startDerivativesFetch(*m_query);
    co_await fetch->done->wait();
    if (!self)
        co_return;
    // An empty result leaves the earlier derivatives in place instead of wiping them.
    if (current(g) && !fetch->points.empty()) {
        m_derivatives = fetch->points;
        scheduleAnalysis(g);
    }
    // Cleared for an outdated generation too, otherwise the ticks of the new binding would be
    // skipped for good.
    m_refreshInFlight.reset();
}

QCoro::Task<void> MarketInsightLiveCoordinator::bind(MarketInsightLiveQuery query, bool force)
{
    if (m_disposed)
        co_return;
    // A repeated bind to the same selection does nothing once candles are there. With none, as
    // after a failed load, it tries again.
    if (!force && m_query && m_query->key() == query.key() && !m_candles.empty())
        co_return;
    // Raised before the first co_await, so that work of the previous binding stops counting while
    // this one is still unsubscribing.
    const qint64 g = ++m_generation;
    const std::optional<MarketInsightLiveQuery> previous = m_query;
    m_query = query;
    m_lastSnapshot.reset();
    m_candles.clear();
    m_trades.clear();
    m_tradeKeys.clear();
    m_derivatives.clear();
    m_depth.reset();
    // m_analysisInFlight is left alone on purpose of its role: the old run still ends by clearing
    // it and then starts any rerun requested by this binding.
    m_analysisTimer.cancel();
    m_refreshTimer.cancel();
    m_rerun.reset();
    forgetBias();
    stopListening();
    QPointer<MarketInsightLiveCoordinator> self = this;
    QPointer<MarketInsightLiveDataSource> source = m_source;
    if (previous && source) {
        try {
            co_await source->unsubscribe(previous->symbol, previous->timeframe);
        } catch (...) {
        }
    }
    // Another bind or a dispose may have happened during the await. The same check follows the
    // later awaits in this method.
    if (!self || !current(g))
        co_return;
    emitUpdate({MarketInsightLiveStatus::loading, std::nullopt, std::nullopt});
    // Connected before subscribing, so that the first events of the stream are not lost.
    listen(g);
    try {
        if (!source)
            throw std::runtime_error("market insight data source missing");
        co_await source->subscribe(query.symbol, query.timeframe);
        if (!self || !current(g) || !source)
            co_return;
        // QCoro tasks start when called, so history, trades and derivatives load side by side, and
        // only the awaits below are in sequence.
        auto history = source->fetchHistory(query.contractMode, kMaxCandles, query.marketMode, query.symbol, query.timeframe);
        auto tradesWait = std::make_shared<TradesWait>();
        awaitTrades(source->fetchRecentTrades(query.contractMode, 1000, query.marketMode, query.symbol), tradesWait);
        // Caps how long slow trades can delay the first snapshot. It completes the wait with an
        // empty list, and awaitTrades then ignores the late result.
        ScopedTimer tradesTimeout = Clock::singleShot(kRecentTradesTimeoutMs, this, [tradesWait] {
            if (!tradesWait->done->isCompleted())
                tradesWait->done->complete();
        });
        const std::shared_ptr<DerivativesFetch> derivatives = startDerivativesFetch(query);
        const QList<qix::KLineEntity> candles = co_await std::move(history);
        if (!self || !current(g))
            co_return;
        for (const qix::KLineEntity& k : candles)
            putCandle(k);
        // Streamed candles count too, so this fails only if neither source delivered one. The
        // listeners stay connected, and a later candle can still start an analysis.
        if (m_candles.empty()) {
            emitUpdate({MarketInsightLiveStatus::error, std::nullopt, QStringLiteral("未获取到可分析的K线数据")});
            co_return;
        }
        co_await tradesWait->done->wait();
        if (!self || !current(g))
            co_return;
        // Trades streamed in the meantime are already filed; mergeTrades replaces the ones that
        // occur in both.
        mergeTrades(tradesWait->trades);
        co_await runAnalysis(g);
        if (!self || !current(g))
            co_return;
        // Not awaited, so derivatives arriving late add a further analysis instead of delaying the
        // first.
        takeInitialDerivatives(g, derivatives);
        startDerivativesRefresh(g);
    } catch (const std::exception& e) {
        if (!self || !current(g))
            co_return;
        emitUpdate({MarketInsightLiveStatus::error, std::nullopt, failureText(e)});
    }
}

// Forces a full reload: bind unsubscribes, drops the collected data and loads it again.
QCoro::Task<void> MarketInsightLiveCoordinator::refresh()
{
    if (m_query)
        co_await bind(*m_query, true);
}

QCoro::Task<void> MarketInsightLiveCoordinator::dispose()
{
    if (m_disposed)
        co_return;
    // Set before the await, so that a second call or the destructor does not unsubscribe again.
    m_disposed = true;
    ++m_generation;
    m_analysisTimer.cancel();
    m_refreshTimer.cancel();
    stopListening();
    // Query and source are copied to locals, because the object may be gone once the await
    // returns; nothing after it touches a member.
    const std::optional<MarketInsightLiveQuery> query = m_query;
    QPointer<MarketInsightLiveDataSource> source = m_source;
    m_candles.clear();
    m_trades.clear();
    m_tradeKeys.clear();
    m_derivatives.clear();
    forgetBias();
    if (query && source) {
        try {
            co_await source->unsubscribe(query->symbol, query->timeframe);
        } catch (...) {
        }
    }
}

} // namespace morvi
