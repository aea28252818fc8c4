#pragma once

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

#include "common/models/trade_platform.h"
#include "common/services/binance/binance_service.h"
#include "common/services/binance/binance_time_sync.h"
#include "common/services/config_service.h"
#include "common/services/http_service.h"
#include "common/services/web_socket_service.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/fake_binance.h"
#include "common/i18n/translation.h"
#include "support/qstring_printer.h"

namespace morvi::test {

inline constexpr const char* kKey = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A";
inline constexpr const char* kSecret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";

// Every line the code under test writes through qDebug and friends.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    static QStringList& lines();
    bool contains(const QString& needle) const;

private:
    QtMessageHandler m_previous;
};

// The real HTTP and socket services, the Binance service and a fake Binance behind the catalogue.
class BinanceFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    // Installs a manual clock (before any request is made).
    ManualClock& manualClock();
    BinanceService& service() { return *m_service; }
    ConfigService& config() { return *m_config; }
    HttpService& http() { return *m_http; }

    FakeBinance fake;
    LogCapture log;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ManualClock> m_clock;
    BinanceService* m_service = nullptr;
    ConfigService* m_config = nullptr;
    HttpService* m_http = nullptr;
};

} // namespace morvi::test
