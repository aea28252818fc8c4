/*
 * Measures how far the server's clock is from the local one, per base key, and builds the
 * timestamps of signed requests from that offset. currentTimestampMs first lets ensureSynchronized
 * decide whether the stored offset is fresh, then adds it to the wall clock and takes off the
 * backoff. Measurements run through sync while later callers for the same base key are suspended
 * on the running one. The offsets live in one process-wide state, which also feeds the market
 * data. A caller whose timestamp was rejected reports it through recordTimestampError, which makes
 * the next ensureSynchronized measure again.
 */
#include "common/services/binance/binance_time_sync.h"

#include <coroutine>
#include <map>
#include <memory>
#include <vector>

#include <QDebug>

#include "common/models/trade_platform.h"
#include "common/services/http_service.h"
#include "common/services/market_data/candle_rule.h"
#include "global/clock.h"

namespace morvi {

using namespace binance;

namespace {

// One running measurement; later callers wait for it.
struct Inflight
{
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;

    // The flag is set before the waiters run, so a resumed coroutine that meets this flight again
    // does not suspend on it. The list is moved out first because resumed code runs inside this
    // loop and could otherwise change the vector being walked.
    void finish()
    {
        done = true;
        auto list = std::move(waiters);
        for (auto h : list)
            h.resume();
    }
};

// Holds its own share of the flight, which keeps the waiter list alive after the map entry is
// erased.
struct InflightAwaiter
{
    std::shared_ptr<Inflight> flight;
    bool await_ready() const noexcept { return flight->done; }
    void await_suspend(std::coroutine_handle<> h) { flight->waiters.push_back(h); }
    void await_resume() const noexcept {}
};

struct State
{
    std::map<QString, qint64> offsetMs;
    // This mark and the monotonic one are written and erased together; comparing how far each
    // clock has moved since then reveals a wall clock that was set.
    std::map<QString, qint64> syncedAtMs;
    std::map<QString, qint64> syncedAtMonotonicMs;
    std::map<QString, std::shared_ptr<Inflight>> inflight;
};

// Binance's measured offset, for the market data's view of the exchange clock.
std::optional<qint64> serverOffset(const QString& platform, bool futures)
{
    if (platform.trimmed().compare(QLatin1String("Binance"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return BinanceTimeSync::offsetMs(futures ? QStringLiteral("futures_usdt_http") : QStringLiteral("spot_http"));
}

// Made with the first offset written or read; from then on the market data asks it.
State& state()
{
    static State s = [] {
        CandleRule::setServerOffsetSource(&serverOffset);
        return State{};
    }();
    return s;
}

qint64 wallMs()
{
    return Clock::instance().epochMs();
}

qint64 monotonicMs()
{
    return Clock::instance().nowMs();
}

QString lowerText(const bj::value& v)
{
    if (v.is_string())
        return QString::fromUtf8(v.get_string().data(), qsizetype(v.get_string().size())).toLower();
    return toQString(v).toLower();
}

bool textSaysTimestamp(const QString& lower)
{
    return lower.contains(QLatin1String("-1021")) || lower.contains(QLatin1String("ahead of the server"))
        || lower.contains(QLatin1String("outside of the recvwindow"))
        || lower.contains(QLatin1String("timestamp for this request"));
}

bool mapSaysTimestamp(const bj::object& o)
{
    // The code may also arrive as status, or nested with its text under error. The outer text
    // wins; the nested one fills in when it is empty.
    QString code = text(o, "code");
    if (code.isEmpty())
        code = text(o, "status");
    QString nestedCode;
    QString nestedMsg;
    if (const auto* e = field(o, "error"); e && e->is_object()) {
        nestedCode = text(e->get_object(), "code");
        nestedMsg = text(e->get_object(), "msg");
        if (nestedMsg.isEmpty())
            nestedMsg = text(e->get_object(), "message");
    }
    QString msg = text(o, "msg");
    if (msg.isEmpty())
        msg = text(o, "message");
    if (msg.isEmpty())
        msg = nestedMsg;
    msg = msg.toLower();
    return code == QLatin1String("-1021") || nestedCode == QLatin1String("-1021")
        || msg.contains(QLatin1String("recvwindow")) || msg.contains(QLatin1String("ahead of the server"))
        || msg.contains(QLatin1String("outside of the recvwindow"))
        || msg.contains(QLatin1String("timestamp for this request"));
}

// A rejection for being ahead calls for a lower offset, one for being too late does not, so the
// text has to tell them apart.
bool isAheadError(const bj::value& v)
{
    QString t;
    if (const auto* o = v.if_object()) {
        t = text(*o, "msg");
        if (t.isEmpty())
            t = text(*o, "message");
        if (t.isEmpty()) {
            if (const auto* e = field(*o, "error"); e && e->is_object()) {
                t = text(e->get_object(), "msg");
                if (t.isEmpty())
                    t = text(e->get_object(), "message");
            }
        }
    } else if (!v.is_null()) {
        t = lowerText(v);
    }
    return t.toLower().contains(QLatin1String("ahead of the server"));
}

} // namespace

QCoro::Task<void> BinanceTimeSync::ensureSynchronized(QString baseKey, bool forceRefresh)
{
    auto& s = state();
    const qint64 now = wallMs();
    const auto syncedAt = s.syncedAtMs.find(baseKey);
    const auto syncedMono = s.syncedAtMonotonicMs.find(baseKey);
    bool stable = false;
    if (syncedAt != s.syncedAtMs.end() && syncedMono != s.syncedAtMonotonicMs.end()) {
        const qint64 wallElapsed = now - syncedAt->second;
        const qint64 monoElapsed = monotonicMs() - syncedMono->second;
        stable = qAbs(wallElapsed - monoElapsed) <= kClockDriftMs;
    }
    // The mark holds while both clocks tell the same elapsed time. With 60000 ms on the wall clock
    // and 59800 ms on the monotonic one the difference is 200, within 500, and nothing is fetched;
    // a wall clock moved by 2000 ms leads to a measurement. A clock set back to before the mark
    // fails the comparison with now.
    if (!forceRefresh && syncedAt != s.syncedAtMs.end() && now >= syncedAt->second
        && now - syncedAt->second <= kFreshMs && stable)
        co_return;

    // A forced caller joins a running measurement too. Waiters return normally even when it
    // failed; an exception goes to the caller that started it.
    if (auto it = s.inflight.find(baseKey); it != s.inflight.end()) {
        auto flight = it->second;
        InflightAwaiter awaiter{flight};
        co_await awaiter;
        co_return;
    }
    auto flight = std::make_shared<Inflight>();
    s.inflight[baseKey] = flight;
    std::exception_ptr failure;
    try {
        co_await sync(baseKey);
    } catch (...) {
        failure = std::current_exception();
    }
    // The entry goes before the waiters wake, so one that asks again can start a new measurement.
    // The identity test spares an entry that another call has put there after a reset.
    if (auto it = s.inflight.find(baseKey); it != s.inflight.end() && it->second == flight)
        s.inflight.erase(it);
    flight->finish();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> BinanceTimeSync::sync(QString baseKey)
{
    const QString host = TradePlatform::getPlatformValue(baseKey, QString::fromLatin1(kPlatform));
    const QString path = baseKey.contains(QLatin1String("futures")) ? QStringLiteral("/fapi/v1/time")
                                                                     : QStringLiteral("/api/v3/time");
    const qint64 t0 = wallMs();
    std::optional<qint64> serverTime;
    try {
        const QString url = host + path;
        const HttpServiceResponse r = co_await HttpService::to().get(url);
        const qint64 t1 = wallMs();
        if (auto v = parse(r.body.toUtf8()); v && v->is_object()) {
            serverTime = toInt(field(v->get_object(), "serverTime"));
            if (!serverTime)
                serverTime = toInt(field(v->get_object(), "server_time"));
        }
        if (serverTime && *serverTime > 0) {
            auto& s = state();
            // The offset is taken against the time of receipt, not the midpoint. Sent at 1000 and
            // received at 1200 with a server time of 1090, it is -110, where the midpoint 1100
            // would give -10; the lower figure keeps timestamps from running ahead of the server.
            // The midpoint is for the log.
            const qint64 offset = *serverTime - t1;
            s.offsetMs[baseKey] = offset;
            s.syncedAtMs[baseKey] = t1;
            s.syncedAtMonotonicMs[baseKey] = monotonicMs();
            const qint64 midpoint = t0 + (t1 - t0) / 2;
            qDebug().noquote() << "[Binance][time-sync] baseKey=" + baseKey
                                      + " serverTime=" + QString::number(*serverTime)
                                      + " rtt=" + QString::number(t1 - t0) + " midpoint=" + QString::number(midpoint)
                                      + " midpointOffset=" + QString::number(*serverTime - midpoint)
                                      + " offset=" + QString::number(offset)
                                      + " safetyBackoff=" + QString::number(kSafetyBackoffMs)
                                      + " safeTimestamp=" + QString::number(currentTimestampMsCached(baseKey));
        }
    } catch (const HttpRequestError& e) {
        // A failed measurement is logged and swallowed: the marks stay as they were, and
        // timestamps go on with the last offset, or with none.
        qDebug().noquote() << "[Binance][time-sync][error] baseKey=" + baseKey
                                  + " error=" + redactUrlQueries(e.details());
    } catch (const std::exception& e) {
        qDebug().noquote() << "[Binance][time-sync][error] baseKey=" + baseKey
                                  + " error=" + redactUrlQueries(QString::fromUtf8(e.what()));
    }
}

QCoro::Task<qint64> BinanceTimeSync::currentTimestampMs(QString baseKey)
{
    co_await ensureSynchronized(baseKey);
    co_return currentTimestampMsCached(baseKey);
}

// Without a measurement the offset counts as 0. With an offset of -110 and a wall clock of 10000
// the result is 10000 - 110 - 3000 = 6890.
qint64 BinanceTimeSync::currentTimestampMsCached(const QString& baseKey)
{
    const auto& s = state();
    const auto it = s.offsetMs.find(baseKey);
    const qint64 offset = it == s.offsetMs.end() ? 0 : it->second;
    return offset + wallMs() - kSafetyBackoffMs;
}

bool BinanceTimeSync::isTimestampError(const bj::value& value)
{
    if (value.is_null())
        return false;
    if (const auto* o = value.if_object())
        return mapSaysTimestamp(*o);
    return textSaysTimestamp(lowerText(value));
}

bool BinanceTimeSync::isTimestampError(const HttpRequestError& error)
{
    // The parsed body is asked first; the free texts of the error are the fallback when it is
    // missing or says nothing of a timestamp.
    if (const bj::value body = errorBody(error); !body.is_null() && isTimestampError(body))
        return true;
    if (textSaysTimestamp(error.cause.toLower()) || textSaysTimestamp(error.message.toLower()))
        return true;
    return textSaysTimestamp(error.details().toLower());
}

void BinanceTimeSync::recordTimestampError(const QString& baseKey, const bj::value& value)
{
    // Without the marks the next check measures again. Should that fail, the lowered offset still
    // helps: -110 becomes -3110. A successful measurement replaces it.
    auto& s = state();
    s.syncedAtMs.erase(baseKey);
    s.syncedAtMonotonicMs.erase(baseKey);
    if (isAheadError(value))
        s.offsetMs[baseKey] = (s.offsetMs.count(baseKey) ? s.offsetMs[baseKey] : 0) - kAheadPenaltyMs;
}

void BinanceTimeSync::recordTimestampError(const QString& baseKey, const HttpRequestError& error)
{
    bj::value body = errorBody(error);
    if (body.is_null()) {
        const QByteArray t = error.details().toUtf8();
        body = bj::string(t.constData(), std::size_t(t.size()));
    }
    recordTimestampError(baseKey, body);
}

std::optional<qint64> BinanceTimeSync::offsetMs(const QString& baseKey)
{
    const auto& s = state();
    const auto it = s.offsetMs.find(baseKey);
    if (it == s.offsetMs.end())
        return std::nullopt;
    return it->second;
}

void BinanceTimeSync::resetForTests()
{
    auto& s = state();
    s.offsetMs.clear();
    s.syncedAtMs.clear();
    s.syncedAtMonotonicMs.clear();
    s.inflight.clear();
}

} // namespace morvi
