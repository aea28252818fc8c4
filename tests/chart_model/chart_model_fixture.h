/*
 * Puts chart window models into a self-contained environment, with process-wide state set up
 * before each test and cleared after it. SetUp points the program directory at a temporary one,
 * fills the service registry and installs hooks whose lambdas write into the fixture's own fields.
 * Tests then create models with makeModel, drive them, and read the recorded alerts, masks and
 * notification records. The hooks and the clock refer to this object, so TearDown has to detach
 * them before the fixture's fields are destroyed.
 */
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include "../notification/notification_fakes.h"
#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/config_service.h"
#include "common/services/market/web_socket_stream_service.h"
#include "common/services/notification/app_notification_service.h"
#include "common/trading/chart_window_model.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi::test {

// A registry with the settings service, the market data hub and a notification centre with
// recording fakes, on a manual clock; alert dialogs and masks are recorded through the model hooks.
class ChartModelTest : public ::testing::Test
{
protected:
    struct Alert
    {
        QObject* context = nullptr;
        ChartAlertKind kind = ChartAlertKind::success;
        QString title;
        QString message;
    };

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Set before any service is constructed, so a service that resolves the program directory
        // while starting already gets the temporary one.
        qputenv("MORVI_PROGRAM_DIR", m_dir.path().toUtf8());
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
        Translation::ensureRegistered();
        Clock::setInstance(&clock);
        auto& registry = ServiceRegistry::instance();
        // The registry is a process-wide singleton; without the reset, services of an earlier test
        // would still be registered.
        registry.reset();
        // The registry owns the services. The raw pointers kept here end with its reset in
        // TearDown.
        config = &registry.put<ConfigService>(std::make_unique<ConfigService>());
        stream = &registry.put<WebSocketStreamService>(std::make_unique<WebSocketStreamService>());
        // The backend gets a factory, not a facility. What the facility records goes into toasts,
        // which belongs to the fixture and stays readable whoever owns the facility.
        auto backend = std::make_unique<SystemNotificationBackend>(
            [this] { return std::make_unique<FakeNotificationFacility>(&toasts); });
        notifications =
            &registry.put<AppNotificationService>(std::make_unique<AppNotificationService>(std::move(backend)), true);
        notifications->presenter().setHost(std::make_unique<FakeCardHost>(&cards));
        // The data source hook looks the settings service up at call time, so it needs a
        // registered ConfigService whenever it runs.
        GeneralUtils::setHooks({
            .timeZoneId = {},
            .timeFormatId = {},
            .defaultDataSource = [] { return find<ConfigService>().defaultDataSource().value(); },
            .platformCatalogue = [] {
                const std::vector<Json>& entries = TradePlatform::entries();
                return Json(JsonArray(entries.begin(), entries.end()));
            },
        });
        ChartWindowModel::setHooks({
            .currentDialogContext = [this] { return dialogContext; },
            .showAlert = [this](QObject* context, ChartAlertKind kind, QString title,
                                QString message) -> QCoro::Task<void> {
                // A QCoro task starts running when it is called, so the alert is recorded before
                // the caller awaits anything.
                alerts.push_back({context, kind, title, message});
                co_return;
            },
            .showLoadingMask = [this](const QString& text) { masks.push_back(text); },
            .hideLoadingMask = [this] { masks.push_back(QStringLiteral("<hide>")); },
            .defaultChartStyle = {},
        });
    }

    void TearDown() override
    {
        // Hooks go first because their lambdas use this object and the registry. The clock goes
        // after the services, so code in their destructors can still ask it for the time.
        ChartWindowModel::setHooks({});
        GeneralUtils::setHooks({});
        ServiceRegistry::instance().reset();
        Clock::setInstance(nullptr);
        qunsetenv("MORVI_PROGRAM_DIR");
    }

    static ChartWindowModelArgs btcFutures(std::optional<QString> mode = QStringLiteral("USDT"))
    {
        return {.symbol = QStringLiteral("BTCUSDT"),
                .prefix = QStringLiteral("BTC"),
                .suffix = QStringLiteral("USDT"),
                .marketType = QStringLiteral("Futures"),
                .mode = std::move(mode),
                .interval = QStringLiteral("15m"),
                .position = {},
                .size = QSizeF(560, 360),
                .tag = {},
                .extra = std::nullopt,
                .windowId = std::nullopt};
    }

    std::unique_ptr<ChartWindowModel> makeModel(ChartWindowModelArgs args = btcFutures())
    {
        return std::make_unique<ChartWindowModel>(std::move(args));
    }

    // Fills just these four fields; the others keep the payload's defaults.
    static AggTradePayload trade(double price, bool buyerMaker, ContractMode mode = QStringLiteral("USDT"),
                                 const QString& symbol = QStringLiteral("BTCUSDT"))
    {
        AggTradePayload p;
        p.symbol = symbol;
        p.mode = std::move(mode);
        p.price = price;
        p.isBuyerMaker = buyerMaker;
        return p;
    }

    QList<AppNotificationRecord> priceAlertRecords() const
    {
        QList<AppNotificationRecord> out;
        for (const auto& r : notifications->records.items())
            if (r.type == AppNotificationType::priceAlert)
                out.append(r);
        return out;
    }

    ManualClock clock;
    ConfigService* config = nullptr;
    WebSocketStreamService* stream = nullptr;
    AppNotificationService* notifications = nullptr;
    FakeNotificationFacility::State toasts;
    FakeCardHost::State cards;
    // Read by the hook at each call, so a test may set it after SetUp.
    QObject* dialogContext = nullptr;
    std::vector<Alert> alerts;
    // Mask texts in call order, with "<hide>" standing for a hide call.
    std::vector<QString> masks;

private:
    QTemporaryDir m_dir;
};

} // namespace morvi::test
