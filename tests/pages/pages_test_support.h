/*
 * Gives the page tests a common base: it fills the global service registry with fresh services,
 * puts a manual clock in place of the process clock and undoes both after each test. Tests move
 * time through the clock member, let queued Qt work run with settle() and add notifications with
 * raise(). The raw service pointers refer to objects held by the registry, so they must not be
 * used after TearDown() has reset it.
 */
#pragma once

#include <QApplication>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "common/services/app_info_service.h"
#include "common/services/app_update_service.h"
#include "common/services/config_service.h"
#include "common/services/kline_ping_service.h"
#include "common/services/notification/app_notification_service.h"
#include "common/widgets/private/svg_asset_cache.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "pages/shell/main_shell_links.h"
#include "support/qstring_printer.h"
#include "support/test_support.h"

namespace morvi::test {

// The services the shell reads, a manual clock and the English tables.
class ShellFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Translation::ensureRegistered();
        // Tests compare shown texts with English strings, so the locale must not depend on the
        // machine.
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
        clock.setEpochMs(1767225600000);  // 2026-01-01 00:00:00 UTC
        // Installed before the services are built, so one that reads the time while starting
        // already gets the fixed value.
        Clock::setInstance(&clock);
        ServiceRegistry& registry = ServiceRegistry::instance();
        registry.reset();
        MainShellLinks::instance().reset();
        config = &registry.put<ConfigService>(std::make_unique<ConfigService>(), true);
        // The factory yields null, so the backend is given no desktop facility.
        auto backend = std::make_unique<SystemNotificationBackend>(
            []() -> std::unique_ptr<LocalNotificationFacility> { return nullptr; });
        notifications = &registry.put<AppNotificationService>(std::make_unique<AppNotificationService>(std::move(backend)),
                                                               true);
        ping = &registry.put<KlinePingService>(std::make_unique<KlinePingService>(), true);
        info = &registry.put<AppInfoService>(std::make_unique<AppInfoService>(), true);
        updates = &registry.put<AppUpdateService>(std::make_unique<AppUpdateService>(), true);
        info->applyVersionInfo(QStringLiteral("Morvi Direzi"), QStringLiteral("1.4.2"), QStringLiteral("142"));
    }
    void TearDown() override
    {
        ServiceRegistry::instance().reset();
        MainShellLinks::instance().reset();
        flush();
        SvgAssetCache::setLoader({});
        SvgAssetCache::resetForTests();
        // The clock is a member of this fixture, so the global pointer has to be cleared before
        // the fixture goes.
        Clock::setInstance(nullptr);
    }

    // Repeats because work done in one round can queue more for the next.
    void settle(int rounds = 4)
    {
        for (int i = 0; i < rounds; ++i) {
            clock.advance0();
            QApplication::processEvents();
        }
    }
    static void flush()
    {
        // Outside a running event loop processEvents() does not deliver deleteLater() requests, so
        // they are sent explicitly first.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }

    // The title is also the dedupe key, so records meant to stay apart need different titles.
    AppNotificationRecord raise(const QString& title, AppNotificationLevel level, const QString& source = {},
                                qint64 at = 1767225600000)
    {
        AppNotificationRequest request;
        request.title = title;
        request.body = title + QStringLiteral(" body line one\nline two");
        request.level = level;
        request.source = source;
        request.createdAtMs = at;
        request.dedupeKey = title;
        return notifications->notify(request);
    }

    ManualClock clock;
    ConfigService* config = nullptr;
    AppNotificationService* notifications = nullptr;
    KlinePingService* ping = nullptr;
    AppInfoService* info = nullptr;
    AppUpdateService* updates = nullptr;
};

inline QString savePng(QWidget* w, const QString& name)
{
    return saveWidgetPng(w, QStringLiteral("pages"), name);
}

} // namespace morvi::test
