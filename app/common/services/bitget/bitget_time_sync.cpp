/*
 * Estimates how far the exchange's clock is from the local one, per base URL, and hands out
 * timestamps corrected by it. currentTimestampMs first runs ensureSynchronized, which finds a
 * fresh entry, joins a request under way or starts sync; sync stores the offset that
 * currentTimestampMsCached then adds to the local clock. The state is one static object keyed by
 * the normalised base URL and has no lock, so the calls must come from one thread.
 */
#include "common/services/bitget/bitget_time_sync.h"

#include <map>
#include <memory>

#include <QDebug>

#include "common/services/bitget/bitget_rest.h"
#include "common/services/http_service.h"
#include "global/async_completer.h"
#include "global/clock.h"

namespace morvi {

namespace {

// offsetMs and syncedAtMs are written together by sync. An entry in inflight exists just while a
// request runs, and those who wait on it share its completer.
struct State
{
    std::map<QString, qint64> offsetMs;
    std::map<QString, qint64> syncedAtMs;
    std::map<QString, std::shared_ptr<AsyncCompleter>> inflight;
};

State& state()
{
    static State s;
    return s;
}

} // namespace

// The requests in flight are left alone, so their waiters are still resumed; such a request stores
// its offset after the reset.
void BitgetTimeSync::reset()
{
    state().offsetMs.clear();
    state().syncedAtMs.clear();
}

// Sends nothing and uses an offset of 0 for a base that has not been synchronised. With a local
// time of 1,000,000 and an offset of 1,200 the result is 1,000,700, after the 500 ms are taken
// off.
qint64 BitgetTimeSync::currentTimestampMsCached(const QString& baseUrl)
{
    const QString key = bitget::normalizeBaseUrl(baseUrl);
    const auto it = state().offsetMs.find(key);
    const qint64 offset = it == state().offsetMs.end() ? 0 : it->second;
    return Clock::instance().epochMs() + offset - kSafetyBackoffMs;
}

QCoro::Task<qint64> BitgetTimeSync::currentTimestampMs(QString baseUrl, bool forceRefresh)
{
    co_await ensureSynchronized(baseUrl, forceRefresh);
    co_return currentTimestampMsCached(baseUrl);
}

QCoro::Task<void> BitgetTimeSync::ensureSynchronized(QString baseUrl, bool forceRefresh)
{
    const QString key = bitget::normalizeBaseUrl(baseUrl);
    State& s = state();
    // forceRefresh skips the freshness test but still joins a request that is already running.
    if (!forceRefresh) {
        const auto it = s.syncedAtMs.find(key);
        const qint64 now = Clock::instance().epochMs();
        if (it != s.syncedAtMs.end() && now >= it->second && now - it->second <= kFreshMs)
            co_return;
    }
    if (auto it = s.inflight.find(key); it != s.inflight.end()) {
        const auto flight = it->second;
        // The waiter does not learn whether the request succeeded. After a failure it goes on with
        // the last known offset.
        co_await flight->wait();
        co_return;
    }
    auto flight = std::make_shared<AsyncCompleter>();
    s.inflight[key] = flight;
    // sync logs a std::exception instead of passing it on, so the lines below still run and the
    // waiters are not left hanging.
    co_await sync(key);
    // The entry goes before the waiters are woken, so one that asks again at once starts a new
    // request instead of joining the finished one.
    if (auto it = s.inflight.find(key); it != s.inflight.end() && it->second == flight)
        s.inflight.erase(it);
    flight->complete();
}

QCoro::Task<void> BitgetTimeSync::sync(QString key)
{
    try {
        const qint64 start = Clock::instance().epochMs();
        const HttpServiceResponse r = co_await HttpService::to().get(key + QString::fromLatin1(bitget::kTimePath));
        const qint64 end = Clock::instance().epochMs();
        std::optional<bitget::bj::value> body;
        if (r.statusCode == 200)
            body = bitget::parse(r.body.toUtf8());
        const auto server = body ? bitget::extractServerTime(*body) : std::nullopt;
        // Neither map is touched on failure, so the old offset stays and the next call tries
        // again.
        if (!server) {
            qDebug().noquote() << "[Bitget][time-sync][error] baseUrl=" + key + " status=" + QString::number(r.statusCode);
            co_return;
        }
        // The server is assumed to have read its clock halfway through the request. Sent at 1,000
        // and answered at 1,200, the midpoint is 1,100; a server time of 1,600 then gives an
        // offset of 500.
        const qint64 midpoint = start + (end - start) / 2;
        const qint64 offset = *server - midpoint;
        state().offsetMs[key] = offset;
        state().syncedAtMs[key] = end;
        qDebug().noquote() << "[Bitget][time-sync] baseUrl=" + key + " serverTime=" + QString::number(*server)
                                  + " midpoint=" + QString::number(midpoint) + " offset=" + QString::number(offset)
                                  + " safetyBackoff=" + QString::number(kSafetyBackoffMs)
                                  + " safeTimestamp=" + QString::number(currentTimestampMsCached(key));
    } catch (const std::exception& e) {
        qDebug().noquote() << "[Bitget][time-sync][error] baseUrl=" + key + u' ' + QString::fromUtf8(e.what());
    }
}

} // namespace morvi
