/*
 * Runs one exchange service against its own fake, with real HTTP and socket services in between.
 * SetUp starts the fake, publishes its endpoints, then fills the service registry, with the
 * exchange service last so that whatever it looks up is already there. TearDown undoes this in
 * reverse: services, clock, endpoint override. The catalogue, clock and registry are process-wide,
 * so anything left behind would reach the next test.
 */
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/config_service.h"
#include "common/services/http_service.h"
#include "common/services/web_socket_service.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/binance_fixture.h"
#include "support/http_client_setup.h"
#include "support/qstring_printer.h"

namespace morvi::test {

// The real HTTP and socket services, one exchange's service as the active source, and that exchange's
// fake behind the catalogue, holding one account with the given credentials.
template <class Service, class Fake>
class ExchangeFixture : public ::testing::Test
{
protected:
    ExchangeFixture(const char* source, const char* key, const char* secret, const char* passphrase = "")
        : m_source(source), m_key(key), m_secret(secret), m_passphrase(passphrase)
    {
    }
    // A failed ASSERT leaves early; gtest then skips the test body but still runs TearDown, with
    // m_service possibly null.
    void SetUp() override
    {
        Translation::ensureRegistered();
        ASSERT_TRUE(fake.start());
        typename Fake::Account account;
        account.secret = secret();
        // Compiles the assignment just for fakes whose Account has a passphrase field.
        if constexpr (requires { account.passphrase; })
            account.passphrase = passphrase();
        fake.addAccount(key(), account);
        ASSERT_TRUE(fake.installEndpoints(m_dir.filePath(QStringLiteral("endpoints.json"))));
        // Must follow installEndpoints and precede the services, so they see the fake's addresses.
        TradePlatform::reload();
        auto& reg = ServiceRegistry::instance();
        m_config = &reg.put(std::make_unique<ConfigService>());
        m_config->defaultDataSource().set(QString::fromLatin1(m_source));
        reg.put(std::make_unique<WebSocketService>());
        putDirectHttpService();
        m_service = &reg.put(std::make_unique<Service>());
    }
    void TearDown() override
    {
        ServiceRegistry::instance().reset();
        // Detach the clock before destroying it, or the global pointer would dangle.
        Clock::setInstance(nullptr);
        m_clock.reset();
        qunsetenv("MORVI_ENDPOINTS_FILE");
        TradePlatform::reload();
    }
    // Installs a manual clock (before any request is made).
    ManualClock& manualClock()
    {
        if (!m_clock) {
            m_clock = std::make_unique<ManualClock>(QDateTime::currentMSecsSinceEpoch());
            Clock::setInstance(m_clock.get());
        }
        return *m_clock;
    }
    bool hasManualClock() const { return m_clock != nullptr; }
    Service& service() { return *m_service; }
    ConfigService& config() { return *m_config; }
    QString key() const { return QString::fromLatin1(m_key); }
    QString secret() const { return QString::fromLatin1(m_secret); }
    QString passphrase() const { return QString::fromLatin1(m_passphrase); }

    Fake fake;
    LogCapture log;

private:
    const char* m_source;
    const char* m_key;
    const char* m_secret;
    const char* m_passphrase;
    QTemporaryDir m_dir;
    std::unique_ptr<ManualClock> m_clock;
    // Owned by the registry: null before SetUp, dangling once TearDown resets it.
    Service* m_service = nullptr;
    ConfigService* m_config = nullptr;
};

} // namespace morvi::test
