#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/config_service.h"
#include "common/services/http_service.h"
#include "common/services/order/order_row_list.h"
#include "common/services/order/order_types.h"
#include "common/services/okx/okx_contract_values.h"
#include "common/services/okx/okx_service.h"
#include "common/services/web_socket_service.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/binance_fixture.h"
#include "support/fake_okx.h"
#include "support/http_client_setup.h"
#include "support/qstring_printer.h"

namespace morvi {
class OrderService;
}

namespace morvi::test {

inline constexpr const char* kOkxKey = "OKXKEY-5d1b7c2e";
inline constexpr const char* kOkxSecret = "22582BD0CFF14C41EDBF1AB98506286D";
inline constexpr const char* kOkxPassphrase = "Pass phrase&1";

// The real HTTP and socket services, the OKX service as the active source, and a fake OKX behind
// the catalogue.
class OkxFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Translation::ensureRegistered();
        okx::forgetContractValues();
        ASSERT_TRUE(fake.start());
        FakeOkx::Account account;
        account.secret = QString::fromLatin1(kOkxSecret);
        account.passphrase = QString::fromLatin1(kOkxPassphrase);
        fake.addAccount(QString::fromLatin1(kOkxKey), account);
        ASSERT_TRUE(fake.installEndpoints(m_dir.filePath(QStringLiteral("endpoints.json"))));
        TradePlatform::reload();
        auto& reg = ServiceRegistry::instance();
        m_config = &reg.put(std::make_unique<ConfigService>());
        m_config->defaultDataSource().set(QStringLiteral("OKX"));
        reg.put(std::make_unique<WebSocketService>());
        putDirectHttpService();
        m_service = &reg.put(std::make_unique<OkxService>());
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
    OkxService& service() { return *m_service; }
    ConfigService& config() { return *m_config; }
    QString key() const { return QString::fromLatin1(kOkxKey); }
    QString secret() const { return QString::fromLatin1(kOkxSecret); }
    QString passphrase() const { return QString::fromLatin1(kOkxPassphrase); }

    FakeOkx fake;
    LogCapture log;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ManualClock> m_clock;
    OkxService* m_service = nullptr;
    ConfigService* m_config = nullptr;
};

// OKX's own replacement of a spot trigger order at a new trigger (okx_trade_lines_access.cpp; the test
// suite named after the class keeps its header out of the test files).
QCoro::Task<OrderResult> replaceOkxSpotTriggerPrice(OrderService& orders, QString accountKey, OrderRow row, QString symbol,
                                                    double newTriggerPrice);

} // namespace morvi::test
