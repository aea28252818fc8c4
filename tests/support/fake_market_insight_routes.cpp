/*
 * Registers public market-data routes on a fake exchange's REST server, with one set of handlers
 * per venue in that venue's own JSON shape. The numbers come from small pure functions of time, so
 * a test can compute the expected value from a row's timestamp. A handler reads the clock, turns
 * the request's period and limit into sample times or trade rows, and formats them as text.
 * Nothing is stored between requests; two requests at the same clock value get the same answer.
 */
#include "support/fake_market_insight_routes.h"

#include <algorithm>

#include <QStringList>
#include <QUrlQuery>

namespace morvi::test {

namespace {

using Reply = FakeHttpServer::Reply;
using Request = FakeHttpServer::Request;

// Accepts the spellings of several venues: "5m", "1H", "60min", "4hour" and "1day" give 300,000,
// 3,600,000, 3,600,000, 14,400,000 and 86,400,000. Text it can't read gives 0, which samples()
// turns into an empty history.
qint64 periodMs(QString period)
{
    period = period.toLower();
    // The word suffixes have to be tested before the single letters: "60min" ends in "n" and
    // "1day" in "y", which the switch below would turn into 0.
    if (period.endsWith(QLatin1String("min")))
        return period.chopped(3).toLongLong() * 60'000;
    if (period.endsWith(QLatin1String("hour")))
        return period.chopped(4).toLongLong() * 3'600'000;
    if (period.endsWith(QLatin1String("day")))
        return period.chopped(3).toLongLong() * 86'400'000;
    const qint64 n = period.left(period.size() - 1).toLongLong();
    // An empty period has no last character to read, so a blank stands in for it and leads to the
    // default.
    switch (period.isEmpty() ? u' ' : period.back().unicode()) {
    case 'm': return n * 60'000;
    case 'h': return n * 3'600'000;
    case 'd': return n * 86'400'000;
    default: return 0;
    }
}

// The value grows by 1 a minute and wraps after 500. For t = 1,700,000,000,000 the minute count is
// 28,333,333, the remainder 333 and the result 1333.
double openInterestAt(qint64 t)
{
    return 1000 + double((t / 60'000) % 500);
}

// The sign depends on whether the 8-hour slot number is odd or even: slot 1 gives 0.0001 and slot
// 2 gives -0.00005. Neighbouring funding rows therefore differ, and a swapped order can be
// noticed.
QString fundingAt(qint64 t)
{
    return (t / (8 * 3'600'000)) % 2 ? QStringLiteral("0.00010000") : QStringLiteral("-0.00005000");
}

// Sample times of `limit` samples of `step` ending at now, oldest first.
QList<qint64> samples(qint64 now, qint64 step, int limit)
{
    QList<qint64> out;
    // Stops a step of 0 before the modulo below would divide by it. A request without a limit also
    // ends here, as its missing number reads as 0.
    if (step <= 0 || limit < 1)
        return out;
    // Rounds down to a whole step since the epoch. With now = 1,000,000, a step of 300,000 and a
    // limit of 3, the last sample is 900,000 and the list is 300,000, 600,000, 900,000.
    const qint64 last = now - now % step;
    for (qint64 t = last - step * (limit - 1); t <= last; t += step)
        out << t;
    return out;
}

struct TradeRow
{
    qint64 id;
    qint64 time;
    double price;
    bool sell;
};

// One trade per whole second, oldest first. With now = 12,345 and a limit of 3 the ids are 10, 11
// and 12, at prices 100.0, 100.1 and 100.2, and only 11 is a sell. As the id is the second itself,
// overlapping requests return the same trade under the same id.
QList<TradeRow> tradeRows(qint64 now, int limit)
{
    QList<TradeRow> out;
    const qint64 last = now - now % 1000;
    for (int i = limit - 1; i >= 0; --i) {
        const qint64 t = last - qint64(i) * 1000;
        const qint64 id = t / 1000;
        out << TradeRow{id, t, 100 + double(id % 10) / 10, id % 2 == 1};
    }
    return out;
}

// A missing parameter comes back as an empty string, so number conversions on it give 0.
QString q(const Request& r, const char* key)
{
    return r.query.queryItemValue(QString::fromLatin1(key));
}

Reply json(const QString& text)
{
    return Reply::json(text.toUtf8());
}

} // namespace

void installMarketInsightRoutes(FakeHttpServer& rest, FakeVenue venue, std::function<qint64()> nowMs)
{
    // The handlers below each keep their own copy of the clock function, because they run long
    // after this call has returned. Whatever that function refers to must live as long as the
    // routes.
    auto now = std::move(nowMs);
    switch (venue) {
    // The braces give the local handler its own scope; without them the later case labels would
    // jump past its initialisation, which C++ rejects.
    case FakeVenue::Binance: {
        auto trades = [now](const Request& r) {
            // Trades clamp the limit to at least 1, so a request without one still gets a row. The
            // history routes below use just an upper bound and answer such a request with an empty
            // list.
            const int limit = std::clamp(q(r, "limit").toInt(), 1, 1000);
            if (q(r, "symbol").isEmpty())
                return json(QStringLiteral(R"({"code":-1102,"msg":"Mandatory parameter 'symbol' was not sent."})"));
            QStringList rows;
            // The trade id fills "a", "f" and "l", since arg() replaces each occurrence of %1: an
            // aggregate here consists of one trade. "m" is true for a sell.
            for (const TradeRow& t : tradeRows(now(), limit))
                rows << QStringLiteral(R"({"a":%1,"p":"%2","q":"0.5","f":%1,"l":%1,"T":%3,"m":%4})")
                            .arg(t.id).arg(t.price, 0, 'f', 2).arg(t.time).arg(t.sell ? "true" : "false");
            return json(u'[' + rows.join(u',') + u']');
        };
        for (const char* p : {"/api/v3/aggTrades", "/fapi/v1/aggTrades", "/dapi/v1/aggTrades"})
            rest.route(QString::fromLatin1(p), trades);
        break;
    }
    case FakeVenue::ByBit:
        rest.route(QStringLiteral("/v5/market/open-interest"), [now](const Request& r) {
            QStringList rows;
            const QList<qint64> times = samples(now(), periodMs(q(r, "intervalTime")), std::min(q(r, "limit").toInt(), 200));
            for (auto it = times.rbegin(); it != times.rend(); ++it)  // newest first, as the exchange answers
                rows << QStringLiteral(R"({"openInterest":"%1","timestamp":"%2"})").arg(openInterestAt(*it), 0, 'f', 3).arg(*it);
            // The three texts go in with one arg() call, so a percent sign in the symbol from the
            // request isn't taken for another placeholder.
            return json(QStringLiteral(R"({"retCode":0,"retMsg":"OK","result":{"symbol":"%1","category":"%2","list":[%3]}})")
                            .arg(q(r, "symbol"), q(r, "category"), rows.join(u',')));
        });
        rest.route(QStringLiteral("/v5/market/funding/history"), [now](const Request& r) {
            QStringList rows;
            // Funding rows go out oldest first, unlike the open-interest rows above, so a client
            // has to order them by timestamp. The same holds for the other venues' funding routes.
            for (qint64 t : samples(now(), 8 * 3'600'000, std::min(q(r, "limit").toInt(), 200)))
                rows << QStringLiteral(R"({"symbol":"%1","fundingRate":"%2","fundingRateTimestamp":"%3"})")
                            .arg(q(r, "symbol"), fundingAt(t)).arg(t);
            return json(QStringLiteral(R"({"retCode":0,"retMsg":"OK","result":{"category":"%1","list":[%2]}})")
                            .arg(q(r, "category"), rows.join(u',')));
        });
        rest.route(QStringLiteral("/v5/market/recent-trade"), [now](const Request& r) {
            QStringList rows;
            for (const TradeRow& t : tradeRows(now(), std::clamp(q(r, "limit").toInt(), 1, 1000)))
                rows << QStringLiteral(R"({"execId":"%1","symbol":"%2","price":"%3","size":"0.5","side":"%4","time":"%5"})")
                            .arg(t.id).arg(q(r, "symbol")).arg(t.price, 0, 'f', 2).arg(t.sell ? "Sell" : "Buy").arg(t.time);
            return json(QStringLiteral(R"({"retCode":0,"retMsg":"OK","result":{"category":"%1","list":[%2]}})")
                            .arg(q(r, "category"), rows.join(u',')));
        });
        break;
    case FakeVenue::OKX:
        rest.route(QStringLiteral("/api/v5/rubik/stat/contracts/open-interest-history"), [now](const Request& r) {
            QStringList rows;
            const QList<qint64> times = samples(now(), periodMs(q(r, "period")), std::min(q(r, "limit").toInt(), 100));
            // Newest first. The columns are the time, the value, a hundredth of it and a hundred
            // times it; for 1333 that is 1333.000, 13.330 and 133300.0.
            for (auto it = times.rbegin(); it != times.rend(); ++it)
                rows << QStringLiteral(R"(["%1","%2","%3","%4"])")
                            .arg(*it).arg(openInterestAt(*it), 0, 'f', 3).arg(openInterestAt(*it) / 100, 0, 'f', 3)
                            .arg(openInterestAt(*it) * 100, 0, 'f', 1);
            return json(QStringLiteral(R"({"code":"0","msg":"","data":[%1]})").arg(rows.join(u',')));
        });
        rest.route(QStringLiteral("/api/v5/public/funding-rate-history"), [now](const Request& r) {
            QStringList rows;
            for (qint64 t : samples(now(), 8 * 3'600'000, std::min(q(r, "limit").toInt(), 100)))
                rows << QStringLiteral(R"({"instId":"%1","fundingRate":"%2","realizedRate":"%2","fundingTime":"%3"})")
                            .arg(q(r, "instId"), fundingAt(t)).arg(t);
            return json(QStringLiteral(R"({"code":"0","msg":"","data":[%1]})").arg(rows.join(u',')));
        });
        rest.route(QStringLiteral("/api/v5/market/trades"), [now](const Request& r) {
            QStringList rows;
            for (const TradeRow& t : tradeRows(now(), std::clamp(q(r, "limit").toInt(), 1, 500)))
                rows << QStringLiteral(R"({"instId":"%1","tradeId":"%2","px":"%3","sz":"0.5","side":"%4","ts":"%5"})")
                            .arg(q(r, "instId")).arg(t.id).arg(t.price, 0, 'f', 2).arg(t.sell ? "sell" : "buy").arg(t.time);
            return json(QStringLiteral(R"({"code":"0","msg":"","data":[%1]})").arg(rows.join(u',')));
        });
        break;
    case FakeVenue::Bitget:
        rest.route(QStringLiteral("/api/v3/market/open-interest"), [now](const Request& r) {
            // Answers a single current value instead of a history. The clock is read once, so the
            // value and "ts" belong to the same moment, which needn't lie on a period boundary.
            const qint64 t = now();
            return json(QStringLiteral(R"({"code":"00000","msg":"success","data":{"list":[{"symbol":"%1","openInterest":"%2"}],"ts":"%3"}})")
                            .arg(q(r, "symbol")).arg(openInterestAt(t), 0, 'f', 3).arg(t));
        });
        rest.route(QStringLiteral("/api/v3/market/history-fund-rate"), [now](const Request& r) {
            QStringList rows;
            for (qint64 t : samples(now(), 8 * 3'600'000, std::min(q(r, "limit").toInt(), 100)))
                rows << QStringLiteral(R"({"symbol":"%1","fundingRate":"%2","fundingRateTimestamp":"%3"})")
                            .arg(q(r, "symbol"), fundingAt(t)).arg(t);
            return json(QStringLiteral(R"({"code":"00000","msg":"success","data":{"resultList":[%1]}})").arg(rows.join(u',')));
        });
        rest.route(QStringLiteral("/api/v3/market/fills"), [now](const Request& r) {
            QStringList rows;
            for (const TradeRow& t : tradeRows(now(), std::clamp(q(r, "limit").toInt(), 1, 100)))
                rows << QStringLiteral(R"({"category":"%1","symbol":"%2","execId":"%3","price":"%4","size":"0.5","side":"%5","ts":"%6"})")
                            .arg(q(r, "category"), q(r, "symbol")).arg(t.id).arg(t.price, 0, 'f', 2).arg(t.sell ? "sell" : "buy").arg(t.time);
            return json(QStringLiteral(R"({"code":"00000","msg":"success","data":[%1]})").arg(rows.join(u',')));
        });
        break;
    case FakeVenue::HTX: {
        rest.route(QStringLiteral("/linear-swap-api/v1/swap_his_open_interest"), [now](const Request& r) {
            QStringList rows;
            // This venue names its limit "size", and "page_size" for funding. The figures go out
            // as bare JSON numbers here, where the other venues quote theirs.
            const QList<qint64> times = samples(now(), periodMs(q(r, "period")), std::min(q(r, "size").toInt(), 200));
            for (auto it = times.rbegin(); it != times.rend(); ++it)
                rows << QStringLiteral(R"({"volume":%1,"amount_type":1,"value":%2,"ts":%3})")
                            .arg(openInterestAt(*it), 0, 'f', 3).arg(openInterestAt(*it) * 100, 0, 'f', 1).arg(*it);
            return json(QStringLiteral(R"({"status":"ok","data":{"contract_code":"%1","tick":[%2]},"ts":%3})")
                            .arg(q(r, "contract_code"), rows.join(u',')).arg(now()));
        });
        rest.route(QStringLiteral("/linear-swap-api/v1/swap_historical_funding_rate"), [now](const Request& r) {
            QStringList rows;
            for (qint64 t : samples(now(), 8 * 3'600'000, std::min(q(r, "page_size").toInt(), 50)))
                rows << QStringLiteral(R"({"contract_code":"%1","funding_rate":"%2","realized_rate":"%2","funding_time":"%3"})")
                            .arg(q(r, "contract_code"), fundingAt(t)).arg(t);
            // A total_page of 1 tells a paging client that there is nothing more to fetch,
            // whatever page it asked for.
            return json(QStringLiteral(R"({"status":"ok","data":{"data":[%1],"total_page":1}})").arg(rows.join(u',')));
        });
        auto trades = [now](const Request& r) {
            QStringList groups;
            // A trade is nested in a group of its own, with the same id and time on both levels,
            // so a client has to unpack the inner "data" array.
            for (const TradeRow& t : tradeRows(now(), std::clamp(q(r, "size").toInt(), 1, 2000)))
                groups << QStringLiteral(R"({"id":%1,"ts":%2,"data":[{"id":%1,"tradeId":%1,"price":%3,"amount":0.5,"quantity":0.5,"direction":"%4","ts":%2}]})")
                              .arg(t.id).arg(t.time).arg(t.price, 0, 'f', 2).arg(t.sell ? "sell" : "buy");
            return json(QStringLiteral(R"({"status":"ok","ch":"trade","data":[%1]})").arg(groups.join(u',')));
        };
        for (const char* p : {"/market/history/trade", "/linear-swap-ex/market/history/trade", "/swap-ex/market/history/trade"})
            rest.route(QString::fromLatin1(p), trades);
        break;
    }
    }
}

} // namespace morvi::test
