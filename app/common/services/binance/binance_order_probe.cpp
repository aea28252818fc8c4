/*
 * Runs one futures limit buy through the order service when an environment variable asks for it:
 * place, wait until it shows among the open orders, cancel, wait until it is gone. The run is a
 * single coroutine that waits on timers, so it needs a running event loop and does not block it.
 * It follows the order by the client id from the spec, which should therefore not belong to
 * another open order. Results go to stdout as tagged lines; an order that is refused or not found
 * ends the run early.
 */
#include "common/services/binance/binance_order_probe.h"

#include <QDebug>
#include <QTextStream>
#include <QTimer>

#include <QCoro/QCoroTask>

#include "common/services/account/account_key_utils.h"
#include "common/services/account/api_account_service.h"
#include "common/services/binance/binance_service.h"
#include "common/services/order_service.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

void say(const QString& line)
{
    // Qt::endl flushes, so a process reading the output sees each line at once.
    QTextStream out(stdout);
    out << line << Qt::endl;
}

// Suspends the coroutine and resumes it from a single-shot timer, so the refreshes and socket
// events of the service go on meanwhile.
QCoro::Task<void> sleepMs(int ms)
{
    struct Awaiter
    {
        int ms;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) const
        {
            QTimer::singleShot(ms, [h] { h.resume(); });
        }
        void await_resume() const noexcept {}
    };
    co_await Awaiter{ms};
}

// Returns a copy, which stays valid when a later refresh changes the list.
std::optional<OrderRow> findRow(const OrderRowList& list, const QString& accountKey, const QString& clientOrderId)
{
    for (const OrderRow& row : list)
        if (JsonRead::str(Json(row), "accountKey") == accountKey
            && JsonRead::str(Json(row), "clientOrderId") == clientOrderId)
            return row;
    return std::nullopt;
}

int rowsOf(const OrderRowList& list, const QString& clientOrderId)
{
    int n = 0;
    for (const OrderRow& row : list)
        n += JsonRead::str(Json(row), "clientOrderId") == clientOrderId;
    return n;
}

// The service's own refresh, then its events, until the row's presence is as wanted (bounded).
QCoro::Task<void> refreshOpenOrders(OrderAccount account, QString clientOrderId, bool wantRow)
{
    OrderService& orders = OrderService::to();
    // At most 20 rounds with 500 ms pauses, about 10 s plus the refreshes. Running out is not
    // reported, so callers look at the list again.
    for (int i = 0; i < 20; ++i) {
        co_await orders.refreshOrdersForAccount(account, false, true);
        if (bool(findRow(orders.futuresOpenOrders, account.accountKey, clientOrderId)) == wantRow)
            co_return;
        co_await sleepMs(500);
    }
}

QCoro::Task<void> runProbe(QString spec)
{
    // symbol:price:quantity:clientOrderId[:account name]; without a name the logged-in account.
    const QStringList parts = spec.split(u':');
    // A colon inside the account name would make a sixth part and be refused here.
    if (parts.size() != 4 && parts.size() != 5) {
        say(QStringLiteral("[e2e][binance-order][error] bad spec"));
        co_return;
    }
    ApiAccountService* accounts = nullptr;
    std::optional<Json> record;
    const QString name = parts.value(4);
    // Up to 120 waits of 250 ms give the account service and the login about 30 s to be ready; the
    // service is looked up anew in each round because it may not be registered yet.
    for (int i = 0; i < 120 && !record; ++i) {
        accounts = tryFind<ApiAccountService>();
        if (accounts && accounts->currentLoggedInAccount()) {
            std::optional<Json> stored = accounts->currentLoggedInAccount();
            // A named account replaces the logged-in one; a name that matches none leaves the
            // logged-in account in use. Someone must be logged in either way.
            for (const Json& r : accounts->accounts())
                if (!name.isEmpty() && JsonRead::str(r, "name") == name)
                    stored = r;
            record = co_await accounts->ensureAccountCredentialsLoaded(*stored);
        }
        if (!record)
            co_await sleepMs(250);
    }
    if (!record) {
        say(QStringLiteral("[e2e][binance-order][error] no logged-in account"));
        co_return;
    }
    const QString accountKey = AccountKeyUtils::resolve(*record);
    const OrderAccount account = OrderService::toOrderAccount(*record, accountKey);
    OrderRequest request;
    request.platform = QStringLiteral("Binance");
    request.symbol = parts[0];
    request.marketType = OrderMarketType::futures;
    request.side = OrderSide::buy;
    request.type = OrderTypeKind::limit;
    request.price = parts[1].toDouble();
    request.quantity = parts[2].toDouble();
    request.clientOrderId = parts[3];
    OrderService& orders = OrderService::to();
    const OrderResult placed = co_await orders.submitOrderByAccountKey(accountKey, request);
    say(QStringLiteral("[e2e][binance-order][placed] success=%1 message=%2")
            .arg(placed.success ? QStringLiteral("true") : QStringLiteral("false"), placed.message.value_or(QString())));
    if (!placed.success)
        co_return;
    // The cancel below takes the order's row, so the row has to reach the open orders first.
    co_await refreshOpenOrders(account, parts[3], true);
    const std::optional<OrderRow> row = findRow(orders.futuresOpenOrders, accountKey, parts[3]);
    // Rows of that client id under any account key: the order is shown once.
    say(QStringLiteral("[e2e][binance-order][open] found=%1 orderId=%2 rows=%3")
            .arg(row ? QStringLiteral("true") : QStringLiteral("false"),
                 row ? JsonRead::str(Json(*row), "orderId") : QString(),
                 QString::number(rowsOf(orders.futuresOpenOrders, parts[3]))));
    if (!row)
        co_return;
    OrderResult cancelled = co_await orders.cancelFuturesOrderByAccountKey(accountKey, *row);
    // Names the last route tried, whether or not it succeeded; the final line prints it as "via".
    QString path = QStringLiteral("service");
    if (!cancelled.success) {
        // The adapter's cancel by order row, as the service's futures cancel calls it.
        path = QStringLiteral("adapter");
        if (OrderPlatformAdapter* adapter = orders.adapterOf(account.platform, OrderMarketType::futures)) {
            const JsonObject map = co_await adapter->cancelOrderByContext(account, *row, &BinanceService::to());
            cancelled.success = JsonRead::boolean(Json(map), "success");
        }
    }
    co_await refreshOpenOrders(account, parts[3], false);
    // Taken from the list and not from the cancel's answer, so the last line shows both what was
    // answered and what became of the row.
    const bool gone = !findRow(orders.futuresOpenOrders, accountKey, parts[3]);
    say(QStringLiteral("[e2e][binance-order][cancelled] success=%1 via=%2 gone=%3")
            .arg(cancelled.success ? QStringLiteral("true") : QStringLiteral("false"), path,
                 gone ? QStringLiteral("true") : QStringLiteral("false")));
}

} // namespace

// Must be called after OrderService is registered; before that, or with the variable unset, it
// does nothing.
void BinanceOrderProbe::startIfRequested()
{
    const QString spec = qEnvironmentVariable("MORVI_E2E_BINANCE_ORDER");
    if (spec.isEmpty() || !tryFind<OrderService>())
        return;
    // The run is not awaited. It reports through its printed lines, so the completion callback,
    // tied to OrderService as its context, has nothing to do.
    QCoro::connect(runProbe(spec), &OrderService::to(), [] {});
}

} // namespace morvi
