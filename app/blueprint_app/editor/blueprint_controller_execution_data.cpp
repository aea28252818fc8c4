/*
 * Gathers the market data a backtest needs and packs it into one prepared set. It settles the time
 * range and the execution settings, loads candles for every symbol at once, then adds open
 * interest for futures that are not coin-margined by name, and finally hands everything to
 * buildPreparedData. Symbols without complete candles are dropped, and the result is empty only
 * when none remain or the final build yields nothing.
 */
#include "blueprint_app/editor/blueprint_controller.h"

#include <QDateTime>

#include "blueprint_app/editor/blueprint_controller_internal.h"
#include "blueprint_app/execution/blueprint_execution_runtime.h"

namespace morvi {

using blueprint_editor::lit;

namespace {

// Awaits every task of the list, all started together.
template <class T>
QCoro::Task<std::vector<T>> awaitAll(std::vector<QCoro::Task<T>> tasks)
{
    // Results keep the order of the task list, not the order of completion, so callers can match
    // them to their inputs by index.
    std::vector<T> out;
    out.reserve(tasks.size());
    for (auto& t : tasks)
        out.push_back(co_await std::move(t));
    co_return out;
}

} // namespace

QCoro::Task<std::optional<PreparedBacktestData>> BlueprintController::prepareBacktestData(int defaultBars, BlueprintDocument document,
                                                                                        BlueprintDocument settingsSource,
                                                                                        qint64 startTimeMs, qint64 endTimeMs,
                                                                                        QString symbolText)
{
    ExecutionRuntime& ex = exec();
    QStringList symbols;
    // A given symbol replaces the ones collected from the document; it is trimmed and upper-cased
    // first, so blank text counts as not given.
    const QString given = symbolText.trimmed().toUpper();
    if (!given.isEmpty())
        symbols << given;
    else
        symbols = backtest_preparation::collectSymbols(document);

    // A bound below 1 means not given, and one given bound is enough for range mode. A missing end
    // becomes the current time, and a missing start lies kYearMs before the end.
    const bool rangeMode = startTimeMs >= 1 || endTimeMs >= 1;
    const qint64 end = endTimeMs >= 1 ? endTimeMs : Clock::instance().epochMs();
    const qint64 start = startTimeMs >= 1 ? startTimeMs : end - backtest_preparation::kYearMs;
    // Bounds given in reverse are swapped: 2000 and 1000 become 1000 to 2000.
    const qint64 requestedStart = std::min(start, end);
    const qint64 requestedEnd = std::max(start, end);

    // The settings of the document being run, read by its id, not those of whatever is active now.
    const std::optional<BlueprintDocument> settingsDoc = settingsSource;
    BacktestSeedSettings settings;
    settings.interval = executionIntervalForDocument(settingsDoc);
    settings.futures = executionMarketTypeForDocument(settingsDoc) == lit("futures");
    const QString marketMode = settings.futures ? lit("Futures") : lit("Spot");
    // Spot runs get an empty contract mode and a leverage of 1, whatever the document says.
    settings.contractMode = settings.futures ? executionContractModeForDocument(settingsDoc) : QString();
    settings.initialCapital = executionInitialCapitalForDocument(settingsDoc);
    settings.leverage = settings.futures ? executionLeverageForDocument(settingsDoc) : 1.0;
    settings.reverseDirection = executionOrderDirectionModeForDocument(settingsDoc) == BlueprintTradeMountOrderDirectionMode::reverse;

    // Both bar helpers depend on the interval, so the settings must be filled in first. Note that
    // the end is passed before the start.
    int target = rangeMode ? backtest_preparation::resolveBarsByRange(requestedEnd, requestedStart, settings.interval)
                           : std::max(defaultBars, backtest_preparation::resolveDefaultBars(settings.interval));
    // Keeps the bar count within 120 to 600,000: a short range that resolves to 30 bars still asks
    // for 120.
    target = std::clamp(target, 120, 600'000);

    const std::optional<QString> contract = settings.futures ? std::optional<QString>(settings.contractMode) : std::nullopt;
    std::vector<QCoro::Task<std::optional<BacktestSymbolSeriesData>>> loads;
    // Without a range, both bounds are passed as empty and only the bar count limits the load.
    for (const QString& s : symbols)
        loads.push_back(ex.klines->load(rangeMode ? std::optional<qint64>(requestedEnd) : std::nullopt, settings.interval,
                                        marketMode, contract,
                                        rangeMode ? std::optional<qint64>(requestedStart) : std::nullopt, s, target));
    std::vector<std::optional<BacktestSymbolSeriesData>> loaded = co_await awaitAll(std::move(loads));

    std::vector<backtest_preparation::LoadedSymbol> withData;
    // Here loaded[i] still belongs to symbols[i]. After this loop positions can shift: if the
    // second of three symbols is dropped, the third sits at index 1 of withData.
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        if (!loaded[i] || !loaded[i]->series.isComplete())
            continue;
        withData.push_back({symbols[int(i)], std::move(loaded[i]->series), loaded[i]->fromCache, {}});
    }
    if (withData.empty())
        co_return std::nullopt;

    const QStringList timeframes = BacktestOpenInterestLoader::collectTimeframes(document, settings.interval);
    if (settings.futures && !settings.contractMode.toUpper().contains(lit("COIN")) && !timeframes.isEmpty()) {
        // The load ends one interval past the last candle time, so the span of the last bar is
        // covered. With 60,000 ms bars and a last time of 600,000 the end is 660,000.
        const qint64 step = std::max<qint64>(backtest_series::intervalToMilliseconds(settings.interval), 1);
        std::vector<QCoro::Task<BacktestOpenInterestSeriesData>> oiLoads;
        // Remembers which withData entry and timeframe each load serves. Two symbols with two
        // timeframes give slots 0, 0, 1, 1, so result 2 goes to the second symbol.
        std::vector<std::pair<std::size_t, QString>> oiSlots;
        for (std::size_t i = 0; i < withData.size(); ++i)
            for (const QString& tf : timeframes) {
                const auto& t = withData[i].series.timeline;
                oiLoads.push_back(ex.openInterest->load(t.back() + step, tf, t.front(), withData[i].symbol));
                oiSlots.emplace_back(i, tf);
            }
        std::vector<BacktestOpenInterestSeriesData> oi = co_await awaitAll(std::move(oiLoads));
        for (std::size_t k = 0; k < oi.size(); ++k)
            withData[oiSlots[k].first].openInterest.emplace_back(oiSlots[k].second, std::move(oi[k]));
    }

    // The loaded series are moved in here, so withData must not be read afterwards.
    std::optional<PreparedBacktestData> prepared =
        backtest_preparation::buildPreparedData(std::move(withData), settings, rangeMode, requestedStart, target,
                                              requestedEnd);
    if (!prepared)
        co_return std::nullopt;
    // Stores the ordered bounds, also without range mode, where they span kYearMs up to now.
    prepared->requestedStart = requestedStart;
    prepared->requestedEnd = requestedEnd;
    // An empty timeline is logged as "0", because front() and back() need at least one element.
    const QString first = prepared->timeline.empty() ? lit("0") : QString::number(prepared->timeline.front());
    const QString last = prepared->timeline.empty() ? lit("0") : QString::number(prepared->timeline.back());
    logStage(lit("INFO"), lit("blueprint_backtest_range_confirmation_log"),
             {{lit("requestedStart"), QString::number(requestedStart)},
              {lit("requestedEnd"), QString::number(requestedEnd)},
              {lit("actualDataStart"), first},
              {lit("actualDataEnd"), last},
              {lit("actualReplayStart"), first},
              {lit("actualReplayEnd"), last},
              {lit("totalBars"), QString::number(prepared->timeline.size())},
              {lit("replayBars"), QString::number(prepared->replayBars)},
              {lit("startIndex"), lit("0")}});
    co_return prepared;
}

} // namespace morvi
