/*
 * Finds which timeframes a blueprint's open-interest nodes need and loads the history for each
 * from Binance's futures data. A load is answered from memory while fresh, joins an equal one in
 * flight, or pages forward through the allowed time window and collects the points by time. A
 * failed request ends the paging and keeps the points gathered so far. The memory and the table of
 * running loads are shared without a lock, so loads belong on one thread.
 */
#include "blueprint_app/execution/backtest_open_interest.h"

#include <cmath>
#include <map>

#include "blueprint_app/execution/backtest_series.h"
#include "common/services/http_service.h"
#include "global/async_completer.h"
#include "global/service_registry.h"

namespace morvi {

// Held by shared_ptr by the running caller and those that joined, so `result` can be read after
// the entry has left m_loads. It is set before `done` completes.
struct BacktestOpenInterestLoader::Load
{
    std::shared_ptr<AsyncCompleter> done = std::make_shared<AsyncCompleter>();
    BacktestOpenInterestSeriesData result;
};

BacktestOpenInterestLoader::BacktestOpenInterestLoader(std::function<QString()> baseUrl, std::function<qint64()> nowMs,
                                                       BacktestLogSink log)
    : m_baseUrl(std::move(baseUrl))
    , m_now(std::move(nowMs))
    , m_log(std::move(log))
{
}

// Lists timeframes in the order first met, as written and not yet normalized: 1m and 3m stay two
// entries although both are fetched as 5m. A missing, blank or "runtime" value stands for the
// execution interval.
QStringList BacktestOpenInterestLoader::collectTimeframes(const BlueprintDocument& document, const QString& executionInterval)
{
    std::vector<BlueprintNodeInstance> nodes;
    // A document with graphs is read through them alone; its own node list counts only when there
    // are none.
    if (!document.graphs().empty()) {
        for (const auto& g : document.graphs())
            nodes.insert(nodes.end(), g.nodes().begin(), g.nodes().end());
    } else {
        nodes = document.nodes();
    }
    QStringList out;
    for (const BlueprintNodeInstance& node : nodes) {
        if (node.schemaId() != QLatin1String("market.open_interest"))
            continue;
        const Json* v = node.params().if_contains("timeframe");
        QString tf = v ? (v->is_string() ? fromJsonString(v->get_string()) : JsonRead::asStr(*v)).trimmed() : QStringLiteral("runtime");
        if (tf.isEmpty() || tf == QLatin1String("runtime"))
            tf = executionInterval;
        if (!out.contains(tf))
            out << tf;
    }
    return out;
}

QString BacktestOpenInterestLoader::normalizePeriod(const QString& timeframe)
{
    const QString t = timeframe.trimmed();
    // Tested before lowering the case, which would turn one month, 1M, into one minute, 1m.
    if (t == QLatin1String("1M"))
        return QStringLiteral("1d");
    const QString l = t.toLower();
    // Timeframes outside the list below get a near neighbour: 1m and 3m the coarser 5m, 8h the
    // finer 6h, 3d and 1w the finer 1d. Unknown text ends as 15m.
    if (l == QLatin1String("1m") || l == QLatin1String("3m"))
        return QStringLiteral("5m");
    static const QStringList same{QStringLiteral("5m"), QStringLiteral("15m"), QStringLiteral("30m"), QStringLiteral("1h"),
                                  QStringLiteral("2h"), QStringLiteral("4h"), QStringLiteral("6h"), QStringLiteral("12h"),
                                  QStringLiteral("1d")};
    if (same.contains(l))
        return l;
    if (l == QLatin1String("8h"))
        return QStringLiteral("6h");
    if (l == QLatin1String("3d") || l == QLatin1String("1w"))
        return QStringLiteral("1d");
    return QStringLiteral("15m");
}

QCoro::Task<BacktestOpenInterestSeriesData> BacktestOpenInterestLoader::load(qint64 endTime, QString timeframe,
                                                                            qint64 startTime, QString symbol)
{
    const QString period = normalizePeriod(timeframe);
    // The period keeps apart what lower case would merge: 1M and 1m both become "1m", but their
    // periods are 1d and 5m.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(symbol.toUpper(), timeframe.toLower(), period)
                            .arg(startTime)
                            .arg(endTime);
    // Read before fetching and also used to stamp the new entry, so its age includes the time the
    // fetch took.
    const qint64 now = m_now();
    if (auto it = m_entries.constFind(key); it != m_entries.constEnd() && now - it->updatedAtMs <= kFreshMs)
        co_return it->data;
    if (auto pending = m_loads.value(key)) {
        co_await pending->done->wait();
        co_return pending->result;
    }
    auto load = std::make_shared<Load>();
    m_loads.insert(key, load);
    try {
        load->result = co_await fetch(endTime, timeframe, period, startTime, symbol);
    } catch (...) {
        // The entry goes before the waiters are told, or a resumed caller could join a load that
        // has already ended.
        m_loads.remove(key);
        load->done->fail(std::current_exception());
        throw;
    }
    m_entries.insert(key, Entry{load->result, now});
    m_loads.remove(key);
    load->done->complete();
    co_return load->result;
}

QCoro::Task<BacktestOpenInterestSeriesData> BacktestOpenInterestLoader::fetch(qint64 endTime, QString timeframe,
                                                                             QString period, qint64 startTime,
                                                                             QString symbol)
{
    BacktestOpenInterestSeriesData out{{}, {}, period};
    const qint64 now = m_now();
    // The window is cut to the last kHistoryMs and to the present. A backtest that ended before
    // that history begins gets a start after its end, and so an empty series and a warning.
    const qint64 start = std::max(startTime, now - kHistoryMs);
    const qint64 end = std::min(endTime, now);
    if (start >= end) {
        if (m_log)
            m_log(QStringLiteral("WARN"), QStringLiteral("blueprint_open_interest_history_out_of_range_log"),
                  {{QStringLiteral("symbol"), symbol}});
        co_return out;
    }
    QString base = m_baseUrl ? m_baseUrl() : QString();
    // The path added below begins with a slash, so trailing ones are removed to avoid a double
    // slash.
    while (base.endsWith(u'/'))
        base.chop(1);
    auto* http = tryFind<HttpService>();
    if (base.isEmpty() || !http)
        co_return out;
    // Ordered by time and unique: a point met again overwrites the earlier one, and the output
    // needs no sort.
    std::map<qint64, double> points;
    qint64 cursor = start;
    int pages = 0;
    // Rows are tested against `start`, not the cursor, so an answer with older rows could move the
    // cursor back. The page cap ends the loop even then.
    while (cursor <= end && pages < kMaxPages) {
        HttpRequestOptions options;
        options.query = {{QStringLiteral("symbol"), symbol.toUpper()},
                         {QStringLiteral("period"), period},
                         {QStringLiteral("limit"), QString::number(kPageLimit)},
                         {QStringLiteral("startTime"), QString::number(cursor)},
                         {QStringLiteral("endTime"), QString::number(end)}};
        HttpServiceResponse r;
        try {
            r = co_await http->get(base + QStringLiteral("/futures/data/openInterestHist"), options);
        } catch (const std::exception& e) {
            if (m_log)
                m_log(QStringLiteral("WARN"), QStringLiteral("blueprint_open_interest_fetch_failed_log"),
                      {{QStringLiteral("symbol"), symbol}, {QStringLiteral("error"), QString::fromUtf8(e.what())}});
            break;
        }
        if (r.statusCode < 200 || r.statusCode > 299)
            break;
        const std::optional<Json> body = r.data ? r.data : parseJson(r.body.toUtf8());
        if (!body || !body->is_array() || body->get_array().empty())
            break;
        const JsonArray& rows = body->get_array();
        qint64 newest = 0;
        for (const Json& row : rows) {
            if (!row.is_object())
                continue;
            // A missing field reads as 0 and is dropped by the test below, like a value that is
            // not finite or a time outside the window.
            const qint64 t = JsonRead::integer(row, "timestamp", 0);
            const double v = JsonRead::num(row, "sumOpenInterest", 0);
            if (t <= 0 || t < start || t > end || !std::isfinite(v) || v <= 0)
                continue;
            points[t] = v;
            newest = std::max(newest, t);
        }
        // With no accepted row `newest` stays 0, and going on would restart from the time 1.
        if (newest == 0 || newest >= end)
            break;
        cursor = newest + 1;
        ++pages;
        // Counts raw rows, dropped ones included, because a page below the limit means that the
        // server has no more.
        if (qsizetype(rows.size()) < kPageLimit)
            break;
    }
    for (const auto& [t, v] : points) {
        out.timestamps.push_back(t);
        out.values.push_back(v);
    }
    if (!out.values.empty() && m_log)
        m_log(QStringLiteral("INFO"), QStringLiteral("blueprint_open_interest_loaded_log"),
              {{QStringLiteral("points"), QString::number(out.values.size())}, {QStringLiteral("symbol"), symbol},
               {QStringLiteral("timeframe"), timeframe}});
    co_return out;
}

} // namespace morvi
