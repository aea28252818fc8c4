#pragma once

#include <deque>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include "common/i18n/translation.h"
#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/services/config_service.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/market/web_socket_stream_service.h"
#include "common/trading/chart_window_model.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "pages/home/home_chart_data.h"
#include "pages/home/home_controller.h"
#include "support/async_wait.h"
#include "support/fake_exchange_service.h"
#include "support/test_candles.h"

namespace morvi::test {

// An exchange whose candle answers the test scripts, each after its own delay on the manual clock.
class ScriptedKlineExchange final : public NullExchangeService
{
public:
    struct Request
    {
        QString symbol;
        QString interval;
        int limit = 0;
        QString contractType;
        QString marketMode;
        std::optional<qint64> endTime;
    };
    struct Reply
    {
        qix::KLineList candles;
        qint64 delayMs = 0;
        QString error;  // not empty: the request fails
    };

    QCoro::Task<QList<KLineEntity>> fetchKline(QString symbol, QString interval, int limit, QString contractType,
                                               QString marketMode, KlineRange range) override
    {
        requests.append({symbol, interval, limit, contractType, marketMode, range.endTime});
        Reply reply;
        if (!replies.empty()) {
            reply = replies.front();
            replies.pop_front();
        } else if (defaultReply) {
            reply = defaultReply(requests.back());
        }
        if (reply.delayMs > 0)
            co_await sleepFor(reply.delayMs);
        if (!reply.error.isEmpty())
            throw std::runtime_error(reply.error.toStdString());
        co_return reply.candles;
    }
    std::optional<QString> getContractTagText(const QString&) override { return QStringLiteral("Perpetual"); }

    QList<Request> requests;
    std::deque<Reply> replies;
    std::function<Reply(const Request&)> defaultReply = [](const Request&) { return Reply{bars(600'000, 3), 0, {}}; };
};

class HomeControllerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Settings written by a case stay in a folder of its own.
        ASSERT_TRUE(root.isValid());
        qputenv("MORVI_PROGRAM_DIR", root.filePath("program").toUtf8());
        qputenv("APPDATA", root.filePath("appdata").toUtf8());
        QDir().mkpath(root.filePath("program"));
        QDir().mkpath(root.filePath("appdata"));
        Translation::ensureRegistered();
        Clock::setInstance(&clock);
        auto& reg = ServiceRegistry::instance();
        config = &reg.put(std::make_unique<ConfigService>());
        config->marketMode().set("Futures");
        config->defaultDataSource().set("Binance");
        config->chartSymbols().set({"BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT"});
        QList<QMap<QString, QString>> futures;
        for (const char* s : {"BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT"})
            futures.append({{"symbol", s}, {"mode", "USDT"}});
        config->futuresChartSymbols().set(futures);
        bridge = &reg.put(std::make_unique<HomePresentationBridgeService>());
        TradePlatformRouter::bindService("Binance", [this] { return &exchange; });
        hub = &reg.put(std::make_unique<WebSocketStreamService>());
        savedHooks = HomeController::hooks();
        HomeControllerHooks hooks;
        hooks.showAlert = [this](const QString& kind, const QString& title, const QString& message) {
            alerts.append({kind, title, message});
        };
        HomeController::setHooks(hooks);
        HomeChartData::setRuntimeHooks({});
    }
    void TearDown() override
    {
        // Hooks a test installed may hold its locals: gone before the controller closes.
        HomeChartData::setRuntimeHooks({});
        ServiceRegistry::instance().reset();
        QCoreApplication::processEvents();
        TradePlatformRouter::unbindService("Binance");
        HomeController::setHooks(savedHooks);
        HomeChartData::setRuntimeHooks({});
        Clock::setInstance(nullptr);
        qunsetenv("MORVI_PROGRAM_DIR");
        qunsetenv("APPDATA");
    }

    // The controller as the main binding makes it; with `ready` the default charts are opened.
    HomeController& makeController(bool ready = true)
    {
        controller = &ServiceRegistry::instance().put(std::make_unique<HomeController>());
        if (ready)
            QCoreApplication::processEvents();
        settle();
        return *controller;
    }
    // Lets retries, delayed answers and queued hub calls finish.
    void settle(qint64 ms = 3000)
    {
        for (qint64 done = 0; done <= ms; done += 50) {
            QCoreApplication::processEvents();
            clock.advance(50);
        }
        QCoreApplication::processEvents();
    }
    OpenChartWindowArgs args(const QString& symbol, const QString& type = "Spot", const QString& interval = "15m",
                             const QString& mode = {})
    {
        OpenChartWindowArgs a;
        a.symbol = symbol;
        a.prefix = symbol.left(symbol.size() - 4);
        a.suffix = symbol.right(4);
        a.type = type;
        a.interval = interval;
        a.mode = mode;
        return a;
    }
    ChartWindowModelPtr chart(int i) const { return controller->chartWindows[std::size_t(i)]; }
    QStringList ids() const
    {
        QStringList out;
        for (const auto& m : controller->chartWindows)
            out << m->id();
        return out;
    }
    int refs(const QString& symbol, const QString& interval) const
    {
        return hub->klineRefCount(WebSocketStreamService::buildKlineStream(symbol, interval));
    }

    struct Alert
    {
        QString kind, title, message;
    };

    QTemporaryDir root;
    ManualClock clock;
    ConfigService* config = nullptr;
    HomePresentationBridgeService* bridge = nullptr;
    WebSocketStreamService* hub = nullptr;
    HomeController* controller = nullptr;
    ScriptedKlineExchange exchange;
    QList<Alert> alerts;
    HomeControllerHooks savedHooks;
};

} // namespace morvi::test
