#pragma once

#include <memory>
#include <random>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "common/services/binance/binance_futures_orders.h"
#include "common/services/binance/binance_spot_orders.h"
#include "common/services/order_service.h"
#include "global/clock.h"
#include "support/fake_binance.h"

namespace morvi::test {

// The real Binance service, order adapters and order service against the fake Binance on a manual
// clock. Runs scripted or seeded random sequences of orders, fills, cancels and faults, lets the
// system settle (crossing the service's time windows, then a REST snapshot), and checks the app's
// rows against the fake's ledger.
class BinanceOrderHarness
{
public:
    BinanceOrderHarness();
    ~BinanceOrderHarness();
    bool ready() const { return m_ready; }

    FakeBinance& fake() { return *m_fake; }
    OrderService& orders() { return *m_orders; }
    ManualClock& clock() { return *m_clock; }
    const OrderAccount& account() const { return m_account; }
    BinanceFuturesAdapter& futures() { return m_futures; }
    BinanceSpotAdapter& spot() { return m_spot; }

    // Another stored, usable account on the fake exchange (the main account is not stored).
    OrderAccount addAccount();
    // One step of each kind; each returns a short description for failure messages. The limit
    // order goes to the main account unless another is given.
    QString placeLimit(bool isFutures, std::optional<FakeBinance::WsOrderFault> fault,
                       const OrderAccount* account = nullptr);
    // The unknown-outcome faults: 0 an answer after 10 s with the order placed late, 1 a 503 with
    // -1007 and the order live (socket), 2 a dropped REST write whose order appears 2 s later, 3 a
    // REST 503 with -1007 and the order live (both conditional orders over REST).
    QString placeUnknown(bool isFutures, int kind);
    // Three orders in flight on a trading socket that closes.
    QString placeThreeThenDrop(bool isFutures);
    // A socket cancel whose answer comes after the 8 s wait.
    QString cancelLateAnswer(bool isFutures, int pick);
    QString cancelOne(bool isFutures, int pick, int cancelFault);
    QString fillOne(bool isFutures, int pick);
    QString cancelOnExchange(bool isFutures, int pick);
    // A close-position stop-loss (a conditional order) under the account's futures position.
    QString protectPosition(int pick);
    void setEventFault(FakeBinance::EventFault f) { m_fake->eventFault = f; }
    // A fault on the next REST snapshot answer: 0 none, 1 stale, 2 non-JSON, 3 5xx, 4 dropped connection.
    void snapshotFault(int kind);

    // Opens the account's trading socket (or finds it open), waiting in real time with the clock held,
    // so that a step that follows writes on an open socket however loaded the machine is.
    bool connectTradingSocket(bool isFutures);
    // Runs one task of the app to its end, letting time pass only while it waits.
    OrderResult run(QCoro::Task<OrderResult> task) { return runOrder(std::move(task)); }
    void run(QCoro::Task<void> task) { runVoid(std::move(task)); }
    // Places a request for the main account through the order service, as an order of the harness.
    OrderResult submitRequest(const OrderRequest& request);

    // A random sequence of steps from the seed; returns its description.
    QStringList runRandom(quint32 seed, int steps);
    // Ends faults, crosses the time windows, takes REST snapshots until they succeed.
    void settle();
    // Violations of the invariants; empty when the rows agree with the exchange.
    QStringList violations();
    // The same for one account's orders (positions and their stops only for the main account).
    QStringList violations(const OrderAccount& account);

private:
    struct Intent
    {
        QString clientOrderId;
        bool futures = false;
        bool unknown = false;  // reported as "outcome unknown"
    };
    OrderRequest limitRequest(bool isFutures);
    QString submit(const OrderRequest& r, const OrderAccount& into, const QString& label);
    OrderResult runOrder(QCoro::Task<OrderResult> task);
    template <class T>
    T runTask(QCoro::Task<T> task);
    void runVoid(QCoro::Task<void> task);
    QList<FakeBinance::LedgerOrder> live(bool isFutures) const;

    bool m_ready = false;
    QTemporaryDir m_dir;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<FakeBinance> m_fake;
    OrderService* m_orders = nullptr;
    BinanceService* m_service = nullptr;
    OrderAccount m_account;
    BinanceFuturesAdapter m_futures;
    BinanceSpotAdapter m_spot;
    int m_seq = 0;
    QList<Json> m_records;
    QList<Intent> m_intents;
    std::vector<std::pair<QString, QString>> m_addedAccounts;  // API key, account key
};

} // namespace morvi::test
