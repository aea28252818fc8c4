// Binance request signing and the server-time path under a burst of stale callers.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include "common/models/trade_platform.h"
#include "common/services/binance/binance_rest.h"
#include "common/services/binance/binance_time_sync.h"
#include "common/services/http_service.h"
#include "global/clock.h"
#include "global/service_registry.h"

using namespace morvi;

namespace {

const QByteArray kSecret = "NhqMdurVZNhDcYAxH3XZu3Mcz5G0HFvS2l1XCnSvHtJF41MWplbaD0D1H7pFTf7v";
// The same nine parameters that BM_BuildAndSignOrderQuery builds, here already joined in ascending
// key order, so BM_SignOrderQuery measures the signature alone. Change both together, or the two
// timings no longer differ just by sorting, joining and the string conversions.
const QByteArray kOrderQuery = "newClientOrderId=x-9f3c2a71b4&price=43250.10&quantity=0.015&recvWindow=60000&side=BUY"
                               "&symbol=BTCUSDT&timeInForce=GTC&timestamp=1766800000000&type=LIMIT";

void BM_SignOrderQuery(benchmark::State& state)
{
    // Room for the 64 hex digits of a 32-byte HMAC-SHA256 and nothing more: there is no
    // terminating zero, so the buffer must not be read as a C string.
    char out[64];
    for (auto _ : state) {
        binance::signQueryUtf8(kOrderQuery, kSecret, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignOrderQuery);

void BM_BuildAndSignOrderQuery(benchmark::State& state)
{
    // Listed out of key order on purpose of the measurement: symbol stands first here but sixth in
    // the sorted query, which gives buildSortedQuery real sorting to do.
    const binance::SignedParams params{{"symbol", "BTCUSDT"},       {"side", "BUY"},
                                       {"type", "LIMIT"},           {"timeInForce", "GTC"},
                                       {"quantity", "0.015"},       {"price", "43250.10"},
                                       {"newClientOrderId", "x-9f3c2a71b4"}, {"recvWindow", "60000"},
                                       {"timestamp", "1766800000000"}};
    // Converted once before the loop, so the Latin-1 decoding of the key is not part of the
    // timing.
    const QString secret = QString::fromLatin1(kSecret);
    for (auto _ : state) {
        const QString query = binance::buildSortedQuery(params);
        benchmark::DoNotOptimize(binance::signQuery(query, secret));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildAndSignOrderQuery);

// A loopback server answering every request with a Binance time reply; counts the requests.
class TimeServer : public QObject
{
public:
    TimeServer()
    {
        // One signal can stand for several waiting connections, so the loop takes them until none
        // is left.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    if (!s->readAll().contains("\r\n\r\n"))
                        return;
                    // Counted before the reply is written, so a caller that has its answer has
                    // already been counted.
                    ++requests;
                    const QByteArray body = "{\"serverTime\":" + QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + "}";
                    // Connection: close makes the client open a new connection for a further
                    // request, and Content-Length is taken from the finished body so the two
                    // always agree.
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                             + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    // Closes only after the bytes still waiting have been written, so the reply is
                    // not cut off.
                    s->disconnectFromHost();
                });
                // The server is the parent of its sockets; without this they would pile up until
                // the server itself is destroyed.
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        // No port is given, so the system picks a free one. url() reads it back and is useful only
        // after this call.
        m_server.listen(QHostAddress(QStringLiteral("127.0.0.2")));
    }
    QString url() const { return QStringLiteral("http://127.0.0.2:%1").arg(m_server.serverPort()); }
    int requests = 0;

private:
    QTcpServer m_server;
};

// Starts 100 coroutines that all ask for the server time before the event loop can deliver an
// answer, and checks that they share one request. The benchmark library may call the function
// several times with growing iteration counts, so all it sets up globally is undone at the end.
void BM_TimeSync100StaleCallers(benchmark::State& state)
{
    TimeServer server;
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("endpoints.json")));
    f.open(QIODevice::WriteOnly);
    f.write(("{\"Binance\":{\"futures_usdt_http\":\"" + server.url() + "\"}}").toUtf8());
    f.close();
    // Set before the reload, which is what makes the platform take its address from the file just
    // closed.
    qputenv("MORVI_ENDPOINTS_FILE", f.fileName().toUtf8());
    TradePlatform::reload();
    auto& http = ServiceRegistry::instance().put(std::make_unique<HttpService>());
    http.setProxyPreferencesSource([] { return ProxyPreferences{QString(), false}; });
    {
        // main never runs an event loop, so the coroutine can only finish while this block pumps
        // events by hand. Both references outlive it because the block does not end before ready
        // is true.
        bool ready = false;
        auto init = [](HttpService& h, bool& done) -> QCoro::Task<void> {
            co_await h.init();
            done = true;
        }(http, ready);
        while (!ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    const QString key = QStringLiteral("futures_usdt_http");
    int maxRequests = 0;
    for (auto _ : state) {
        // Each burst starts from a reset sync and a zero count; otherwise maxRequests would hold a
        // running total instead of the count of one burst.
        BinanceTimeSync::resetForTests();
        server.requests = 0;
        int done = 0;
        std::vector<QCoro::Task<void>> callers;
        callers.reserve(100);
        for (int i = 0; i < 100; ++i) {
            // The lambda object dies at the end of this statement while its coroutine may still be
            // suspended, so it captures nothing: the key is copied into the coroutine frame and
            // the counter is a reference to a local that outlives the wait below.
            callers.push_back([](QString k, int& n) -> QCoro::Task<void> {
                co_await BinanceTimeSync::ensureSynchronized(k);
                ++n;
            }(key, done));
        }
        while (done < 100)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        // Keeps the worst burst, so a single burst with 2 requests among many with 1 still shows.
        maxRequests = std::max(maxRequests, server.requests);
    }
    state.counters["time_requests_per_burst"] = maxRequests;
    if (maxRequests != 1)
        state.SkipWithError("a burst of stale callers made more than one time request");
    ServiceRegistry::instance().reset();
    // Removed before the second reload, so the platform stops pointing at the server that goes
    // away when this function returns.
    qunsetenv("MORVI_ENDPOINTS_FILE");
    TradePlatform::reload();
}
BENCHMARK(BM_TimeSync100StaleCallers)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Sockets and event processing need the application object, so it is created before a
    // benchmark runs.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
