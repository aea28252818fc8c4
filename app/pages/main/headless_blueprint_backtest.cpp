/*
 * Replays a saved blueprint over fetched futures candles without any UI and reports the outcome as
 * log lines. The coroutine decodes and compiles the file, fetches the candles, seeds a runtime
 * state with them and the account settings, then steps a runner through the bars from oldest index
 * to newest. Each stage needs the result of the one before, and a failed check logs an error line
 * with a reason and ends the run. Fills are logged as they happen; timing, the drawn chart scene
 * and a closing line follow the last bar.
 */
#include "pages/main/headless_blueprint_backtest.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>

#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/compiler.h"
#include "blueprint_core/services/file_codec.h"
#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "blueprint_core/services/runtime_engine/blueprint_backtest_runner.h"
#include "blueprint_core/services/runtime_engine/runtime_engine.h"
#include "common/services/market/stream_service.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

// Both values go into one arg call, so a "%1" inside the text is not taken for a placeholder.
void line(const QString& kind, const QString& text)
{
    qDebug().noquote() << QStringLiteral("[e2e][blueprint-backtest][%1] %2").arg(kind, text);
}

// Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 prints as 0.3.
QString num(double v)
{
    return QString::number(v, 'g', 15);
}

// A null pointer or a non-string value gives an empty string, so callers can pass a lookup result
// unchecked.
QString textOf(const Json* v)
{
    return v && v->is_string() ? QString::fromUtf8(v->get_string().data(), qsizetype(v->get_string().size())) : QString();
}

// A plot node of the scene: its point count and its newest value.
void plotLine(const Json& node)
{
    if (!node.is_object())
        return;
    const JsonObject& n = node.get_object();
    const Json* points = n.if_contains("points");
    // The empty check must come before back(), which is undefined on an empty array.
    if (!points || !points->is_array() || points->get_array().empty() || !points->get_array().back().is_object())
        return;
    const Json* value = points->get_array().back().get_object().if_contains("value");
    if (!value || !value->is_number())
        return;
    // Seventeen digits identify a double exactly, so two runs can be compared to the last bit;
    // num() would round such a difference away.
    line(QStringLiteral("plot"), QStringLiteral("node=%1 points=%2 last=%3")
                                     .arg(textOf(n.if_contains("id")))
                                     .arg(points->get_array().size())
                                     .arg(QString::number(value->to_number<double>(), 'g', 17)));
}

} // namespace

// The setting is taken by value so that it lives in the coroutine frame across the co_await.
QCoro::Task<void> runHeadlessBlueprintBacktest(QString setting)
{
    // Expects path|symbol|interval, such as "a.bp|btcusdt|1h". A path that itself contains a bar
    // gives four parts and is refused.
    const QStringList parts = setting.split(u'|');
    if (parts.size() != 3) {
        line(QStringLiteral("error"), QStringLiteral("reason=setting"));
        co_return;
    }
    const QString path = parts[0];
    const QString symbol = parts[1].trimmed().toUpper();
    const QString interval = parts[2].trimmed();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        line(QStringLiteral("error"), QStringLiteral("reason=unreadable"));
        co_return;
    }
    const BlueprintDecodeResult decoded = BlueprintFileCodecService().decodeDocumentBytes(file.readAll());
    if (!decoded.ok()) {
        line(QStringLiteral("error"), QStringLiteral("reason=format"));
        co_return;
    }
    const BlueprintCompileResult compiled = BlueprintCompilerService().compile(*decoded.document);
    // Both are checked because the compiled blueprint is dereferenced further down.
    if (!compiled.success || !compiled.compiled) {
        line(QStringLiteral("error"), QStringLiteral("reason=compile"));
        co_return;
    }
    auto* stream = tryFind<StreamService>();
    if (!stream) {
        line(QStringLiteral("error"), QStringLiteral("reason=no_market_data"));
        co_return;
    }
    const QList<KLineEntity> candles =
        co_await stream->fetchKlineWithRetry(symbol, interval, 1500, QStringLiteral("USDT"), QStringLiteral("Futures"));
    BlueprintBacktestCandles k;
    // All six series are filled in one loop, so an index means the same candle in each of them and
    // in the candles list.
    for (auto* s : {&k.open, &k.high, &k.low, &k.close, &k.volume})
        s->reserve(std::size_t(candles.size()));
    k.time.reserve(std::size_t(candles.size()));
    for (const auto& c : candles) {
        k.open.push_back(c.open);
        k.high.push_back(c.high);
        k.low.push_back(c.low);
        k.close.push_back(c.close);
        k.volume.push_back(c.volume);
        k.time.push_back(c.timestamp);
    }
    BlueprintRuntimeState state;
    setBacktestCandles(state, symbol, std::move(k));
    // The string behind the view is a temporary that dies with this statement, so the view must
    // not be kept.
    state.set(QStringLiteral("backtest.interval"), Json(boost::json::string_view(interval.toStdString())));
    state.set(QStringLiteral("backtest.primarySymbol"), Json(boost::json::string_view(symbol.toStdString())));
    const JsonObject& meta = decoded.document->metadata();
    // Falls back when the key is missing or not a number: a leverage of 5 gives 5.0, but the text
    // "5" gives 1.0.
    auto metaNumber = [&](const char* key, double fallback) {
        const Json* x = meta.if_contains(key);
        return x && x->is_number() ? x->to_number<double>() : fallback;
    };
    state.set(QStringLiteral("backtest.initialCapital"), metaNumber("initialCapital", 10000.0));
    state.set(QStringLiteral("backtest.leverage"), metaNumber("leverage", 1.0));
    state.set(QStringLiteral("backtest.enabled"), true);

    const auto blueprint = std::make_shared<const CompiledBlueprint>(*compiled.compiled);
    BlueprintRuntimeService service({nullptr, nullptr, std::make_shared<BlueprintIndicatorRegistry>(),
                                     std::make_shared<BlueprintChartOutputs>()});
    // The state is moved in, so from here it is read through runner.state().
    BlueprintBacktestRunner runner(service, blueprint, std::move(state));
    int fills = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < candles.size(); ++i) {
        BlueprintRuntimeExecuteResult r;
        try {
            r = runner.step(i, candles[i].timestamp);
        } catch (const std::exception& e) {
            line(QStringLiteral("error"), QStringLiteral("reason=pass bar=%1").arg(i));
            co_return;
        }
        // Asked only after the first step, so the notice appears at most once per run.
        if (i == 0 && !runner.fastPathActive())
            qDebug().noquote() << "[BlueprintBacktest] the run takes every bar through the full pass:" << runner.fastPathRefusal();
        for (const auto& intent : r.orderIntents) {
            // A prefix match: any status that begins with FILLED counts, one that merely contains
            // it does not.
            if (!intent.status.startsWith(u"FILLED"))
                continue;
            ++fills;
            line(QStringLiteral("fill"), QStringLiteral("bar=%1 source=%2 side=%3 qty=%4 price=%5 fee=%6 pnl=%7")
                                             .arg(i)
                                             .arg(intent.sourceNodeId, intent.side, num(intent.qty), num(intent.fillPrice),
                                                  num(intent.fee), num(intent.realizedPnl)));
        }
    }
    // Read before the scene is walked, so the time covers the steps and their fill logging only.
    const qint64 ms = elapsed.elapsed();
    // 1500 bars in 500 ms give 3000 bars/s. A run under one millisecond is counted as 1 ms, which
    // avoids dividing by zero.
    qDebug().noquote() << QStringLiteral("[BlueprintBacktest] completed: %1 bars, elapsed %2 ms, speed %3 bars/s, typed bars %4")
                              .arg(candles.size())
                              .arg(ms)
                              .arg(ms > 0 ? qint64(double(candles.size()) * 1000.0 / double(ms)) : qint64(candles.size()) * 1000)
                              .arg(runner.fastBars());
    // The chart scene the run drew: one line per layer with its nodes and their items.
    if (const Json& scene = runner.state().value(QStringLiteral("chart.visual.scene")); scene.is_object())
        if (const Json* layers = scene.get_object().if_contains("layers"); layers && layers->is_array())
            for (const Json& l : layers->get_array()) {
                if (!l.is_object())
                    continue;
                const JsonObject& layer = l.get_object();
                qint64 nodes = 0, entries = 0;
                if (const Json* list = layer.if_contains("nodes"); list && list->is_array())
                    for (const Json& n : list->get_array()) {
                        ++nodes;
                        // Sizes are summed over the keys: a node with 100 points and 3 levels adds
                        // 103. A node that is not an object is counted but adds nothing.
                        for (const char* key : {"points", "items", "levels", "lines", "boxes", "spans", "rows"})
                            if (const Json* e = n.is_object() ? n.get_object().if_contains(key) : nullptr; e && e->is_array())
                                entries += qint64(e->get_array().size());
                        // Plot lines therefore come out before the scene line of their layer.
                        plotLine(n);
                    }
                const Json* id = layer.if_contains("id");
                line(QStringLiteral("scene"), QStringLiteral("layer=%1 nodes=%2 entries=%3")
                                                  .arg(id && id->is_string() ? QString::fromUtf8(id->get_string().data(), qsizetype(id->get_string().size())) : QString())
                                                  .arg(nodes)
                                                  .arg(entries));
            }
    // Reached only when every bar was stepped, so this line marks a complete run.
    line(QStringLiteral("done"), QStringLiteral("bars=%1 fills=%2").arg(candles.size()).arg(fills));
}

} // namespace morvi
