#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/bybit/bybit_service.h"
#include "common/services/config_service.h"
#include "common/services/http_service.h"
#include "common/services/web_socket_service.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/binance_fixture.h"
#include "support/fake_bybit.h"
#include "support/http_client_setup.h"
#include "support/qstring_printer.h"

namespace morvi::test {

inline constexpr const char* kBybitKey = "BYBITKEY123456789A";
inline constexpr const char* kBybitSecret = "9xFz3TqLmP0bYv7WcR2sNd8KeJh4UaGo5iQp";

// The real HTTP and socket services, the Bybit service as the active source, and a fake Bybit behind
// the catalogue.
class BybitFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Translation::ensureRegistered();
        ASSERT_TRUE(fake.start());
        FakeBybit::Account account;
        account.secret = QString::fromLatin1(kBybitSecret);
        fake.addAccount(QString::fromLatin1(kBybitKey), account);
        ASSERT_TRUE(fake.installEndpoints(m_dir.filePath(QStringLiteral("endpoints.json"))));
        TradePlatform::reload();
        auto& reg = ServiceRegistry::instance();
        m_config = &reg.put(std::make_unique<ConfigService>());
        m_config->defaultDataSource().set(QStringLiteral("ByBit"));
        reg.put(std::make_unique<WebSocketService>());
        putDirectHttpService();
        m_service = &reg.put(std::make_unique<BybitService>());
    }
    void TearDown() override
    {
        ServiceRegistry::instance().reset();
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
    BybitService& service() { return *m_service; }
    ConfigService& config() { return *m_config; }
    QString key() const { return QString::fromLatin1(kBybitKey); }
    QString secret() const { return QString::fromLatin1(kBybitSecret); }

    FakeBybit fake;
    LogCapture log;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ManualClock> m_clock;
    BybitService* m_service = nullptr;
    ConfigService* m_config = nullptr;
};

} // namespace morvi::test
