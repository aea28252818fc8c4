#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <QCoro/QCoroTask>

#include "common/services/http_service.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/fake_http_server.h"

namespace morvi::test {

class HttpFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* v : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"})
            qunsetenv(v);
        ASSERT_TRUE(server.listen());
        qputenv("MORVI_BACKEND_URL", (server.baseUrl() + QStringLiteral("/api")).toUtf8());
        http = &ServiceRegistry::instance().put(std::make_unique<HttpService>());
        http->setProxyPreferencesSource([this] { return prefs; });
        http->setSystemProxyReader([](bool* ok) {
            *ok = true;
            return std::optional<SystemProxyInfo>();
        });
        await(http->init());
    }
    void TearDown() override
    {
        ServiceRegistry::instance().reset();
        qunsetenv("MORVI_BACKEND_URL");
    }

    QString url(const QString& path) const { return server.baseUrl() + path; }

    FakeHttpServer server;
    HttpService* http = nullptr;
    ProxyPreferences prefs{QString(), false};
};

} // namespace morvi::test
