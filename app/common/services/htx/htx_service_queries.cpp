// Account lists of HTX: open orders, histories and positions.
#include <stdexcept>

#include <QDebug>

#include "common/services/htx/htx_service.h"

namespace morvi {

using namespace htx;

namespace {

// Always throws, so callers get an error and never an empty list. notServed("futures positions")
// gives "HTX futures positions: not available".
[[noreturn]] void notServed(const char* what)
{
    throw std::runtime_error(std::string("HTX ") + what + ": not available");
}

} // namespace

QCoro::Task<QList<Json>> HtxService::fetchSpotOpenOrders(QString, QString, QString)
{
    notServed("spot open orders");
    // Never reached, but the co_return makes this function a coroutine: the exception is stored in
    // the task and surfaces when the caller awaits it, not at the call itself. The functions below
    // rely on the same thing.
    co_return {};
}

QCoro::Task<QList<Json>> HtxService::fetchSpotOrderHistory(QString, QString, QString)
{
    notServed("spot order history");
    co_return {};
}

QCoro::Task<QList<Json>> HtxService::fetchSpotTradeHistory(QString, QString, QString)
{
    notServed("spot trade history");
    co_return {};
}

QCoro::Task<QList<Json>> HtxService::fetchFuturesOpenOrders(QString, QString, QString)
{
    notServed("futures open orders");
    co_return {};
}

QCoro::Task<QList<Json>> HtxService::fetchFuturesOrderHistory(QString, QString, QString)
{
    notServed("futures order history");
    co_return {};
}

QCoro::Task<QList<Json>> HtxService::fetchFuturesPositions(QString, QString, QString)
{
    notServed("futures positions");
    co_return {};
}

QCoro::Task<QList<Json>> HtxService::fetchFuturesPositionHistory(QString, QString, QString)
{
    notServed("futures position history");
    co_return {};
}

} // namespace morvi
