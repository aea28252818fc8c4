#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <QByteArray>
#include <QMap>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "support/fake_exchange.h"
#include "support/fake_http_server.h"

class QWebSocket;
class QWebSocketServer;

namespace morvi::test {

// A loopback Bitget (unified account, v3) on the fake exchange base: its public market sockets and
// REST server, plus signed REST and the private socket on a socket server of its own. Every signed
// request is checked as Bitget checks it: the ACCESS-* headers, Content-Type and locale, the
// passphrase, the signature recomputed over timestamp + method + path (with the query as it
// arrived) + body as it arrived, and the timestamp within 30 s of the server's clock (else 40008).
// Socket logins are checked the same way over timestamp + "GET" + "/user/verify". Orders are kept
// in a truth ledger by clientOid; each placement is counted, so a test sees an order sent twice.
class FakeBitget : public QObject
{
    Q_OBJECT
public:
    struct Account
    {
        QString secret;
        QString passphrase;
        bool unified = true;  // false: a classic account (the v3 account info is refused)
        QString holdMode = QStringLiteral("one_way_mode");
        QByteArray permissions = R"(["uta_trade","read"])";
        // the "assets" list of /api/v3/account/assets
        QByteArray assets = R"([{"coin":"USDT","equity":"1520.75","balance":"1520.75"},{"coin":"BTC","equity":"0.5"}])";
        // records of /api/v3/position/current-position (all categories)
        QByteArray positions = "[]";
        // records of /api/v3/position/history-position (all categories)
        QByteArray positionHistory = "[]";
        // the "symbolConfigList" of /api/v3/account/settings; empty: not in the answer
        QByteArray symbolConfigList;
        // the leverage set per "<category>|<symbol>" through /api/v3/account/set-leverage
        QMap<QString, QString> leverage;
        // a set-leverage answer of this code instead of success ("" for success)
        QString refuseLeverageCode;
    };

    // One order as the exchange holds it.
    struct Order
    {
        QString orderId;
        QString clientOid;
        QString apiKey;
        QString category;  // "USDT-FUTURES", "SPOT", ...
        QString symbol;
        QString side;
        QString orderType;
        QString qty;
        QString price;
        QString status = QStringLiteral("live");  // live, partially_filled, filled, cancelled
        QString filledQty;  // the base quantity filled so far; empty: none, or all of qty once filled
        QString avgPrice;   // the fills' price, set at the first fill
        QString via;                             // "ws" or "rest"
        int placements = 1;                      // times this clientOid was placed
        bool strategy = false;
        QString strategyType;  // "trigger" or "tpsl"
        QString triggerPrice;
        QString takeProfit;
        QString stopLoss;
        int modifies = 0;  // changes taken in place (modify-order, modify-strategy-order)
        // Listed as the exchange lists them when set: the plan kind ("profit_loss", "loss_plan", ...), the
        // position side ("long"/"short") and reduce-only.
        QString planType;
        QString posSide;
        bool reduceOnly = false;
    };

    // One private socket the client opened.
    struct Connection
    {
        QString path;
        QWebSocket* socket = nullptr;
        QString apiKey;  // set once logged in
        std::set<QString> topics;
        QList<QByteArray> received;
    };

    // How the next trade operation on the private socket is answered (first in, first out).
    enum class TradeFault {
        closeBeforeAck,   // drop the connection without doing it
        closeAfterAck,    // do it, then drop the connection without answering
        silent,           // do it, never answer (a reply slower than the client waits)
        duplicateEvents,  // do it, answer, and push its order event twice
        reorderEvents,    // do it, answer, push the order event before the answer
    };
    enum class LoginFault { refuse, silent };

    explicit FakeBitget(QObject* parent = nullptr);
    ~FakeBitget() override;

    bool start(const QHostAddress& address = QHostAddress(QStringLiteral("127.0.0.2")));
    QString restUrl() const { return rest.baseUrl(); }
    QString wsUrl() const;  // "ws://127.0.0.2:<port>"

    // A JSON object of catalogue fields pointing every Bitget address at this fake.
    QByteArray endpointsJson() const;
    bool installEndpoints(const QString& path) const;

    void addAccount(const QString& apiKey, Account account) { m_accounts[apiKey] = std::move(account); }
    // The account as the exchange holds it now (it must have been added).
    Account& accountOf(const QString& apiKey) { return m_accounts.at(apiKey); }
    Account* account(const QString& apiKey);
    void setServerOffsetMs(qint64 offset) { m_serverOffsetMs = offset; }
    qint64 serverTimeMs() const;

    // Scripted answers for the next request to a path.
    void failWithCode(const QString& path, const QString& code, const QString& msg, int httpStatus = 200);
    void failWithStatus(const QString& path, int httpStatus, const QByteArray& body = {});
    void closeWithoutAnswer(const QString& path);
    void goSilent(const QString& path);
    // The next signed request to a path is carried out, then the connection closes without an answer.
    void dropAfterApplying(const QString& path) { m_dropAfterApplying.push_back(path); }
    // The next placement (socket or REST) is refused with this code and text, after the signature check;
    // over REST with this HTTP status.
    void refuseNextPlacement(const QString& code, const QString& msg, int httpStatus = 200)
    {
        m_placementRefusals.push_back({code, msg, httpStatus});
    }
    void clearPlacementRefusals() { m_placementRefusals.clear(); }
    void queueTradeFault(TradeFault f) { m_tradeFaults.push_back(f); }
    void queueLoginFault(LoginFault f) { m_loginFaults.push_back(f); }

    // REST market data. Candles lie around the reference price of a symbol when one is set.
    QList<FakeTicker> spotTickers{{"BTCUSDT", 43000.5, 42000, 44000, 41000, 120, 5160060},
                                  {"ETHUSDT", 2300.25, 2250, 2350, 2200, 900, 2070225}};
    QList<FakeTicker> usdtTickers{{"BTCUSDT", 43010, 42010, 44010, 41010, 300, 12903000},
                                  {"ETHUSDT", 2301, 2251, 2351, 2201, 800, 1840800}};
    QList<FakeTicker> usdcTickers;
    QList<FakeTicker> coinTickers{{"BTCUSD", 43020, 42020, 44020, 41020, 5000, 215000000}};
    std::function<double(const QString& symbol)> referencePrice;

    // The ledger.
    const std::map<QString, Order>& ordersByClientOid() const { return m_orders; }
    int placementsReceived() const { return m_placements; }
    // Live orders of an account.
    QList<Order> liveOrders(const QString& apiKey) const;
    // Seeds a live order as if placed over REST; its clientOid is returned.
    QString seedOrder(Order order);
    // Fills an order, all of what is left or `qty` of it (base units): its order event and a fill frame go
    // to the subscribed sockets, and the fill joins the account's trades.
    void fill(const QString& clientOid, const QString& qty = {});
    // The account's fills as /api/v3/trade/fills lists them.
    QList<QByteArray> fillsOf(const QString& apiKey) const;

    void dropPrivateSockets();
    const QList<std::shared_ptr<Connection>>& privateConnections() const { return m_connections; }
    QList<QByteArray> privateFramesReceived() const;
    int loginsReceived() const { return m_logins; }
    // Pushes {"arg": {"instType": "UTA", "topic"}, "data"} to every logged-in socket of the account subscribed to it.
    void pushPrivate(const QString& apiKey, const QString& topic, const QByteArray& dataJson);
    int timeRequests() const { return int(rest.requestsTo(QStringLiteral("/api/v2/public/time")).size()); }

    QList<FakeHttpServer::Request> requestsTo(const QString& path) const { return rest.requestsTo(path); }

    FakeExchange market{FakeVenue::Bitget};
    FakeHttpServer& rest;

signals:
    void privateFrame(const QByteArray& frame);

private:
    using Reply = FakeHttpServer::Reply;
    using Request = FakeHttpServer::Request;
    void installRoutes();
    std::optional<Reply> checkSigned(const Request& r, QString* apiKey) const;
    Reply candles(const Request& r) const;
    Reply orderbook(const Request& r) const;
    Reply tickers(const Request& r) const;
    // Places an order of a body; the answer's code, message and data.
    struct Outcome
    {
        QString code = QStringLiteral("00000");
        QString msg = QStringLiteral("success");
        QByteArray data = "{}";
        std::optional<Order> placed;
        int httpStatus = 0;  // 0: 200 for a success, else 400
    };
    Outcome placeOrder(const QString& apiKey, const QString& category, const QByteArray& bodyJson, const QString& via,
                       bool strategy);
    Outcome cancelOrder(const QString& apiKey, const QByteArray& bodyJson, bool strategy);
    // Changes a live order in place (price, qty, preset or strategy TP/SL, trigger); a plan order's change
    // without a qty is refused.
    Outcome modifyOrder(const QString& apiKey, const QByteArray& bodyJson, bool strategy);
    QByteArray orderRecord(const Order& o) const;
    QByteArray orderEventFrame(const Order& o) const;
    void pushOrderEvent(const Order& o);
    // The fills an order's filled quantity holds that no fill record has yet: recorded, and pushed when
    // `push`.
    void recordFills(const Order& o, bool push);
    double fillPriceOf(const Order& o) const;
    void onSocketFrame(const std::shared_ptr<Connection>& c, const QByteArray& data);
    void answerLogin(const std::shared_ptr<Connection>& c, const QByteArray& argJson);
    void answerTrade(const std::shared_ptr<Connection>& c, const QByteArray& frame);
    QByteArray accountFrame(const QString& apiKey) const;

    std::map<QString, Account> m_accounts;
    qint64 m_serverOffsetMs = 0;
    QWebSocketServer* m_ws = nullptr;
    QList<std::shared_ptr<Connection>> m_connections;
    QList<QByteArray> m_privateLog;
    std::deque<TradeFault> m_tradeFaults;
    std::deque<LoginFault> m_loginFaults;
    struct Refusal
    {
        QString code;
        QString msg;
        int httpStatus = 200;
    };
    std::deque<Refusal> m_placementRefusals;
    std::deque<QString> m_dropAfterApplying;
    bool takeDropAfterApplying(const QString& path);
    std::map<QString, Order> m_orders;
    std::map<QString, double> m_filledReported;  // by clientOid: the base quantity fill records hold
    std::map<QString, QList<QByteArray>> m_fills;  // by API key
    qint64 m_nextExecId = 5'000'000'000'000'000'001;
    int m_placements = 0;
    int m_logins = 0;
    qint64 m_nextOrderId = 1'200'000'000'000'000'001;
};

// The {"code","msg","requestTime","data"} envelope Bitget answers with.
QByteArray bitgetEnvelope(const QString& code, const QString& msg, const QByteArray& dataJson = "null");

} // namespace morvi::test
