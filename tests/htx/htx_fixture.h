#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/config_service.h"
#include "common/services/http_service.h"
#include "common/services/htx/htx_service.h"
#include "common/services/web_socket_service.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/binance_fixture.h"
#include "support/fake_htx.h"
#include "support/http_client_setup.h"
#include "support/qstring_printer.h"

namespace morvi::test {

inline constexpr const char* kHtxKey = "e2xxxxxx-99xxxxxx-84xxxxxx-7xxxx";
inline constexpr const char* kHtxSecret = "b0xxxxxx-c6xxxxxx-94xxxxxx-dxxxx";

// The real HTTP and socket services, the HTX service as the active source, and a fake HTX behind
// the catalogue.
class HtxFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Translation::ensureRegistered();
        ASSERT_TRUE(fake.start());
        FakeHtx::Account account;
        account.secret = QString::fromLatin1(kHtxSecret);
        fake.addAccount(QString::fromLatin1(kHtxKey), account);
        ASSERT_TRUE(fake.installEndpoints(m_dir.filePath(QStringLiteral("endpoints.json"))));
        TradePlatform::reload();
        auto& reg = ServiceRegistry::instance();
        m_config = &reg.put(std::make_unique<ConfigService>());
        m_config->defaultDataSource().set(QStringLiteral("HTX"));
        reg.put(std::make_unique<WebSocketService>());
        putDirectHttpService();
        m_service = &reg.put(std::make_unique<HtxService>());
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
    HtxService& service() { return *m_service; }
    ConfigService& config() { return *m_config; }
    QString key() const { return QString::fromLatin1(kHtxKey); }
    QString secret() const { return QString::fromLatin1(kHtxSecret); }

    FakeHtx fake;
    LogCapture log;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ManualClock> m_clock;
    HtxService* m_service = nullptr;
    ConfigService* m_config = nullptr;
};

} // namespace morvi::test
