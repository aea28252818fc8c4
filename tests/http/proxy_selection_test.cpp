#include "http/http_test_fixture.h"

#include "support/refused_port.h"

#include "global/clock.h"

#include <QTcpServer>
#include <QTcpSocket>

using namespace morvi;
using namespace morvi::test;
using namespace morvi::ProxySelection;

TEST(ProxySelection, DirectivesFromProxyUrls)
{
    struct Case
    {
        QString url;
        std::optional<QString> directive;
    };
    const Case cases[] = {
        {"http://127.0.0.1:7890", QString("PROXY 127.0.0.1:7890; DIRECT")},
        {"socks5://10.0.0.5", QString("SOCKS5 10.0.0.5:1080; DIRECT")},
        {"https://proxy.example:8443", QString("PROXY proxy.example:8443; DIRECT")},
        {"https://proxy.example", QString("PROXY proxy.example:443; DIRECT")},
        {"proxy.example", QString("PROXY proxy.example:80; DIRECT")},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(buildFindProxyDirective(c.url), c.directive) << c.url.toStdString();
    EXPECT_EQ(buildFindProxyDirective(std::nullopt), std::nullopt);
}

TEST(ProxySelection, NormalisingAndLocalUrls)
{
    EXPECT_EQ(normalizeProxyUrl("127.0.0.1:7890"), QString("http://127.0.0.1:7890"));
    EXPECT_EQ(normalizeProxyUrl("socks5://h:1"), QString("socks5://h:1"));
    EXPECT_EQ(normalizeProxyUrl(""), std::nullopt);
    for (const char* local : {"127.0.0.1:7890", "http://localhost:8080", "http://[::1]:1080"})
        EXPECT_TRUE(isLocalProxyUrl(local)) << local;
    for (const char* remote : {"10.0.0.5:8080", "http://proxy.example", ""})
        EXPECT_FALSE(isLocalProxyUrl(remote)) << remote;
}

TEST(ProxySelection, WindowsRegistryOutput)
{
    const QString header = "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n"
                           "    DisableCachingOfSSLPages    REG_DWORD    0x0\r\n";
    struct Case
    {
        QString body;
        std::optional<QString> url;
        bool automatic;
        bool none;
    };
    const Case cases[] = {
        {"    ProxyEnable    REG_DWORD    0x1\r\n    ProxyServer    REG_SZ    http=10.0.0.1:8080;https=10.0.0.2:8443\r\n",
         QString("http://10.0.0.2:8443"), false, false},
        {"    ProxyEnable    REG_DWORD    0x1\r\n    ProxyServer    REG_SZ    socks=10.0.0.3:1080\r\n", std::nullopt,
         false, true},
        {"    ProxyEnable    REG_DWORD    0x1\r\n    ProxyServer    REG_SZ    \"127.0.0.1:7890\"\r\n",
         QString("http://127.0.0.1:7890"), false, false},
        {"    ProxyEnable    REG_DWORD    0x1\r\n    ProxyServer    REG_SZ    10.0.0.1:80\r\n"
         "    AutoConfigURL    REG_SZ    http://wpad/proxy.pac\r\n",
         std::nullopt, true, false},
        {"    AutoDetect    REG_DWORD    0x1\r\n", std::nullopt, true, false},
        {"    ProxyEnable    REG_DWORD    0x0\r\n    ProxyServer    REG_SZ    10.0.0.1:80\r\n", std::nullopt, false,
         true},
    };
    for (const auto& c : cases) {
        const auto info = systemProxyInfoFromRegOutput(header + c.body);
        EXPECT_EQ(!info.has_value(), c.none) << c.body.toStdString();
        if (!info)
            continue;
        EXPECT_EQ(info->automatic, c.automatic);
        EXPECT_EQ(info->proxyUrl, c.url);
    }
    EXPECT_EQ(readWindowsRegValue("    ProxyServer    REG_SZ\r\n", "ProxyServer"), QString());
    EXPECT_EQ(readWindowsRegValue("  ProxyOverride  REG_SZ  'a b' \r\n", "ProxyOverride"), QString("a b"));
}

TEST_F(HttpFixture, SettingKeysFollowTheSourcesInOrder)
{
    qputenv("HTTPS_PROXY", "127.0.0.1:7890");
    EXPECT_EQ(http->resolveProxySetting().cacheKey(), "proxy:http://127.0.0.1:7890");
    prefs.proxyUrl = "socks5://10.0.0.5";  // the manual setting comes first
    EXPECT_EQ(http->resolveProxySetting().cacheKey(), "proxy:socks5://10.0.0.5");
    prefs.proxyUrl.clear();
    qunsetenv("HTTPS_PROXY");
    qputenv("all_proxy", "10.0.0.9:3128");
    EXPECT_EQ(http->resolveProxySetting().cacheKey(), "proxy:http://10.0.0.9:3128");
    qunsetenv("all_proxy");
    EXPECT_EQ(http->resolveProxySetting().cacheKey(), "direct");  // system proxy off

    int reads = 0;
    http->setSystemProxyReader([&](bool* ok) {
        ++reads;
        *ok = true;
        return std::optional<SystemProxyInfo>(SystemProxyInfo::automaticConfig());
    });
    prefs.useSystemProxy = true;
    ManualClock clock;
    Clock::setInstance(&clock);
    EXPECT_EQ(http->resolveProxySetting().cacheKey(), "system");
    clock.advance(59'000);
    EXPECT_EQ(http->resolveProxySetting().cacheKey(), "system");
    EXPECT_EQ(reads, 1);  // cached for 60 s
    clock.advance(1'000);
    http->resolveProxySetting();
    EXPECT_EQ(reads, 2);
    Clock::setInstance(nullptr);
}

TEST_F(HttpFixture, LocalProxyRefusalBypassesLocalProxiesForTwentySeconds)
{
    ManualClock clock;
    Clock::setInstance(&clock);
    qputenv("HTTPS_PROXY", "127.0.0.1:7890");
    http->handleRetriableNetworkError("SocketException: Connection refused, address = 127.0.0.1, port = 7890", false);
    EXPECT_EQ(http->transportKey(), "");
    EXPECT_EQ(http->resolveProxySetting().cacheKey(), "direct");
    prefs.proxyUrl = "10.0.0.5:8080";  // a remote proxy is still used during the bypass
    EXPECT_EQ(http->resolveProxySetting().cacheKey(), "proxy:http://10.0.0.5:8080");
    prefs.proxyUrl.clear();
    clock.advance(20'000);
    EXPECT_EQ(http->resolveProxySetting().cacheKey(), "proxy:http://127.0.0.1:7890");
    qunsetenv("HTTPS_PROXY");
    Clock::setInstance(nullptr);
}

TEST_F(HttpFixture, TimeoutThroughARemoteProxyCausesNoReset)
{
    prefs.proxyUrl = "10.0.0.5:8080";
    await(http->init());
    ASSERT_EQ(http->transportKey(), "proxy:http://10.0.0.5:8080");
    http->handleRetriableNetworkError("connection timed out", true);
    EXPECT_EQ(http->transportKey(), "proxy:http://10.0.0.5:8080");
    EXPECT_FALSE(http->isLocalProxyBypassActive());
}

TEST_F(HttpFixture, RefusingLocalProxyFallsBackToDirectOnTheNextAttempt)
{
    const test::RefusedPort closed(QHostAddress::LocalHost);
    const quint16 deadPort = closed.port();
    qputenv("HTTPS_PROXY", QByteArray("127.0.0.1:") + QByteArray::number(deadPort));
    qputenv("HTTP_PROXY", QByteArray("127.0.0.1:") + QByteArray::number(deadPort));
    server.route("/ping", [](const auto&) { return FakeHttpServer::Reply::json("{}"); });
    auto r = await(http->get(url("/ping")));
    EXPECT_EQ(r.statusCode, 200) << r.error.value_or("").toStdString();
    EXPECT_TRUE(http->isLocalProxyBypassActive());
    // The next request does not try the local proxy again.
    r = await(http->get(url("/ping")));
    qunsetenv("HTTPS_PROXY");
    qunsetenv("HTTP_PROXY");
    EXPECT_EQ(r.statusCode, 200);
    EXPECT_EQ(http->transportKey(), "direct");
}

TEST_F(HttpFixture, UnreachableProxyIsPassedOverForADirectConnection)
{
    const test::RefusedPort closed(QHostAddress(QStringLiteral("127.0.0.3")));
    const quint16 deadPort = closed.port();
    prefs.proxyUrl = QStringLiteral("127.0.0.3:%1").arg(deadPort);
    server.route("/ping", [](const auto&) { return FakeHttpServer::Reply::json("{}"); });
    auto r = await(http->get(url("/ping")));
    EXPECT_EQ(r.statusCode, 200) << r.error.value_or("").toStdString();
    EXPECT_EQ(server.requestsTo("/ping").size(), 1);
    // The proxy setting itself stays: the next request tries the proxy first again.
    EXPECT_EQ(http->transportKey(), QStringLiteral("proxy:http://127.0.0.3:%1").arg(deadPort));
}

namespace {

// A proxy that takes every connection, reads what arrives and never answers.
class SilentProxy
{
public:
    SilentProxy()
    {
        m_server.listen(QHostAddress(QStringLiteral("127.0.0.3")));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { m_received += socket->readAll(); });
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    const QByteArray& received() const { return m_received; }

private:
    QTcpServer m_server;
    QByteArray m_received;
};

} // namespace

TEST_F(HttpFixture, AWriteAProxyTookAndNeverAnsweredIsNotSentAgainDirectly)
{
    SilentProxy proxy;
    prefs.proxyUrl = QStringLiteral("127.0.0.3:%1").arg(proxy.port());
    http->setTimeouts(1000, 300);
    server.route("/order", [](const auto&) { return FakeHttpServer::Reply::json("{}"); });
    for (const QByteArray& method : {QByteArray("POST"), QByteArray("DELETE")}) {
        SCOPED_TRACE(method.toStdString());
        const auto r = method == "POST" ? await(http->post(url("/order"), JsonObject())) : await(http->del(url("/order")));
        EXPECT_TRUE(proxy.received().contains(method + ' ')) << proxy.received().toStdString();
        EXPECT_EQ(r.statusCode, 0);
        EXPECT_TRUE(server.requestsTo("/order").isEmpty());
    }
}
