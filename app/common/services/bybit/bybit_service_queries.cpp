// Account queries of a Bybit account: futures orders and positions per category, spot orders and trades.
#include <functional>
#include <stdexcept>

#include <QDebug>

#include "common/services/bybit/bybit_account_rows.h"
#include "common/services/bybit/bybit_service.h"
#include "global/clock.h"

namespace morvi {

using namespace bybit;

namespace {

// Reads an account's orders, positions and trades page by page over signed GET requests and
// returns them as one list of mapped rows. Each public fetch supplies a path, a query and a row
// mapper; the futures ones go through sweepFutures, which repeats the same read for the entries of
// futuresQueries, while the spot ones call readPages directly. The mapper decides both the shape
// of a row and whether it is kept. Pages append to one list owned by the outer coroutine, and a
// failed page throws, which ends the whole fetch instead of returning the rows read so far.
constexpr qint64 kSevenDaysMs = 604'800'000;
// Bounds the requests of one query, so a cursor that keeps coming cannot loop forever: at 50 rows
// a page, 20 pages give at most 1000 rows.
constexpr int kMaxPages = 20;

struct SweepQuery
{
    QString category;
    QString settleCoin;  // empty for inverse
};

// Linear USDT, linear USDC, inverse.
QList<SweepQuery> futuresQueries()
{
    return {{QStringLiteral("linear"), QStringLiteral("USDT")},
            {QStringLiteral("linear"), QStringLiteral("USDC")},
            {QStringLiteral("inverse"), QString()}};
}

using RowMapper = std::function<void(const bj::object& item, const SweepQuery& q, QList<Json>& rows)>;

QString nextCursor(const BybitReply& r)
{
    return text(r.result(), "nextPageCursor");
}

} // namespace

// One query's pages: a full page is followed by its cursor. Throws when any page failed, so a
// failure never reads as fewer rows.
static QCoro::Task<void> readPages(BybitService& svc, QString apiKey, QString apiSecret, QString path, QueryParams query,
                                   int pageSize, SweepQuery q, RowMapper map, QList<Json>* rows, QString label)
{
    for (int page = 0; page < kMaxPages; ++page) {
        const BybitReply r = co_await svc.signedGet(apiKey, apiSecret, path, query);
        // Tested on every page: a failure on page 3 also discards pages 1 and 2, since the
        // exception passes through the caller before it can return its list.
        if (!r.ok()) {
            qDebug().noquote() << "Bybit fetch " + label + " error: " + r.message();
            throw std::runtime_error(("Bybit " + label + ": " + r.message()).toStdString());
        }
        const bj::array list = extractList(*r.body);
        for (const bj::value& item : list)
            map(item.get_object(), q, *rows);
        const QString cursor = nextCursor(r);
        // A page size of 0 means one page, which is how the history queries use it. Otherwise a
        // short page is taken as the last: with a size of 50, a list of 50 goes on to its cursor
        // and one of 37 ends the read. The count is of the raw list, so rows dropped by the mapper
        // do not end the paging early. The size must equal the limit in the query.
        if (pageSize <= 0 || int(list.size()) < pageSize || cursor.isEmpty())
            co_return;
        query[QStringLiteral("cursor")] = cursor;
    }
}

namespace {

QCoro::Task<QList<Json>> sweepFutures(BybitService& svc, QString apiKey, QString apiSecret, QString path,
                                      QueryParams extra, int pageSize, RowMapper map, QString label)
{
    QList<Json> rows;
    for (const SweepQuery& q : futuresQueries()) {
        // A fresh copy per entry keeps the settleCoin of the USDC query out of the inverse one,
        // which sends none.
        QueryParams query = extra;
        query[QStringLiteral("category")] = q.category;
        if (!q.settleCoin.isEmpty())
            query[QStringLiteral("settleCoin")] = q.settleCoin;
        // Awaited one after the other, so rows come out as USDT, USDC, inverse, and the list
        // behind the pointer outlives each read.
        co_await readPages(svc, apiKey, apiSecret, path, query, pageSize, q, map, &rows, label);
    }
    co_return rows;
}

QueryParams lastSevenDays(int limit)
{
    // The clock is read once, so both ends lie exactly seven days apart: an end of
    // 1,700,000,000,000 gives a start of 1,699,395,200,000.
    const qint64 now = Clock::instance().epochMs();
    QueryParams p;
    p[QStringLiteral("startTime")] = QString::number(now - kSevenDaysMs);
    p[QStringLiteral("endTime")] = QString::number(now);
    p[QStringLiteral("limit")] = QString::number(limit);
    return p;
}

QueryParams limitOnly(int limit)
{
    QueryParams p;
    p[QStringLiteral("limit")] = QString::number(limit);
    return p;
}

} // namespace

QCoro::Task<QList<Json>> BybitService::fetchFuturesOpenOrders(QString apiKey, QString, QString apiSecret)
{
    RowMapper map = [](const bj::object& item, const SweepQuery& q, QList<Json>& rows) {
        bj::object row = mapFuturesOrder(item, q.category, false);
        const QString status = text(row, "status");
        // A row without a status is kept; one is dropped when its status is present and not
        // active.
        if (status.isEmpty() || isActiveOrderStatus(status))
            rows.append(Json(std::move(row)));
    };
    co_return co_await sweepFutures(*this, apiKey, apiSecret, QStringLiteral("/v5/order/realtime"), limitOnly(50), 50,
                                    map, QStringLiteral("open orders"));
}

QCoro::Task<QList<Json>> BybitService::fetchFuturesOrderHistory(QString apiKey, QString, QString apiSecret)
{
    RowMapper map = [](const bj::object& item, const SweepQuery& q, QList<Json>& rows) {
        rows.append(Json(mapFuturesOrder(item, q.category, true)));
    };
    co_return co_await sweepFutures(*this, apiKey, apiSecret, QStringLiteral("/v5/order/history"), lastSevenDays(50), 0,
                                    map, QStringLiteral("order history"));
}

QCoro::Task<QList<Json>> BybitService::fetchFuturesPositions(QString apiKey, QString, QString apiSecret)
{
    RowMapper map = [](const bj::object& item, const SweepQuery& q, QList<Json>& rows) {
        bj::object row = mapFuturesPosition(item, q.category);
        // Tests for non-zero instead of positive, so a quantity with a minus sign would be kept
        // too.
        if (num(field(row, "qty")) != 0)
            rows.append(Json(std::move(row)));
    };
    co_return co_await sweepFutures(*this, apiKey, apiSecret, QStringLiteral("/v5/position/list"), limitOnly(200), 200,
                                    map, QStringLiteral("positions"));
}

QCoro::Task<QList<Json>> BybitService::fetchFuturesPositionHistory(QString apiKey, QString, QString apiSecret)
{
    RowMapper map = [](const bj::object& item, const SweepQuery& q, QList<Json>& rows) {
        rows.append(Json(mapFuturesPositionHistory(item, q.category, q.settleCoin)));
    };
    co_return co_await sweepFutures(*this, apiKey, apiSecret, QStringLiteral("/v5/position/closed-pnl"),
                                    lastSevenDays(50), 0, map, QStringLiteral("position history"));
}

QCoro::Task<QList<Json>> BybitService::fetchSpotOpenOrders(QString apiKey, QString, QString apiSecret)
{
    QueryParams query = limitOnly(100);
    query[QStringLiteral("openOnly")] = QStringLiteral("0");
    query[QStringLiteral("category")] = QStringLiteral("spot");
    RowMapper map = [](const bj::object& item, const SweepQuery&, QList<Json>& rows) {
        bj::object row = mapSpotOrder(item);
        // Unlike the futures query, an empty status gets no exemption here: the status test alone
        // decides.
        if (isActiveSpotStatus(text(row, "status")))
            rows.append(Json(std::move(row)));
    };
    QList<Json> rows;
    co_await readPages(*this, apiKey, apiSecret, QStringLiteral("/v5/order/realtime"), query, 100,
                       {QStringLiteral("spot"), {}}, map, &rows, QStringLiteral("spot open orders"));
    co_return rows;
}

QCoro::Task<QList<Json>> BybitService::fetchSpotOrderHistory(QString apiKey, QString, QString apiSecret)
{
    // Sends no time range, unlike the futures history, and the page size of 0 below makes it a
    // single request of at most 100 orders.
    QueryParams query = limitOnly(100);
    query[QStringLiteral("category")] = QStringLiteral("spot");
    RowMapper map = [](const bj::object& item, const SweepQuery&, QList<Json>& rows) {
        rows.append(Json(mapSpotOrder(item)));
    };
    QList<Json> rows;
    co_await readPages(*this, apiKey, apiSecret, QStringLiteral("/v5/order/history"), query, 0,
                       {QStringLiteral("spot"), {}}, map, &rows, QStringLiteral("spot order history"));
    co_return rows;
}

QCoro::Task<QList<Json>> BybitService::fetchSpotTradeHistory(QString apiKey, QString, QString apiSecret)
{
    QueryParams query = limitOnly(100);
    query[QStringLiteral("category")] = QStringLiteral("spot");
    RowMapper map = [](const bj::object& item, const SweepQuery&, QList<Json>& rows) {
        rows.append(Json(mapSpotTrade(item)));
    };
    QList<Json> rows;
    co_await readPages(*this, apiKey, apiSecret, QStringLiteral("/v5/execution/list"), query, 0,
                       {QStringLiteral("spot"), {}}, map, &rows, QStringLiteral("spot trade history"));
    co_return rows;
}

} // namespace morvi
