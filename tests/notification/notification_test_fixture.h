/*
 * Builds a working notification centre in the global registry for each test and takes it down
 * afterwards. SetUp installs the manual clock and empties the registry before it puts in the audio
 * service and then the centre, whose toasts, cards and focus calls end up in the members below. A
 * fixture that derives from this one has to call this SetUp before it registers services of its
 * own, since the reset would drop them.
 */
#pragma once

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include "common/i18n/translation.h"
#include "common/services/audio_service.h"
#include "common/services/notification/app_notification_service.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "notification_fakes.h"

namespace morvi::test {

// A registered notification centre with recording fakes for sound, cards, toasts and focus.
class NotificationCentreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Translation::ensureRegistered();
        Clock::setInstance(&clock);
        ServiceRegistry::instance().reset();
        // Read once during SetUp, so a test without audio has to clear the flag earlier, for
        // example in a derived fixture's constructor.
        if (withAudio) {
            auto& audio = ServiceRegistry::instance().put<AudioService>(
                std::make_unique<AudioService>(std::make_unique<RecordingAudioBackend>(&sound)));
            QCoro::waitFor(audio.init());
        }
        auto backend = std::make_unique<SystemNotificationBackend>(
            [this] { return std::make_unique<FakeNotificationFacility>(&toasts); });
        service = &ServiceRegistry::instance().put<AppNotificationService>(
            std::make_unique<AppNotificationService>(std::move(backend)), true);
        service->presenter().setHost(std::make_unique<FakeCardHost>(&cards));
        service->clickRouter().setFocusWindow([this] { ++focusCalls; });
    }
    void TearDown() override
    {
        // The fakes point at the state members of this fixture, so the services that own them must
        // go while those members still exist.
        ServiceRegistry::instance().reset();
        Clock::setInstance(nullptr);
    }

    AppNotificationRecord notifyOpen(const QString& title = QStringLiteral("t"), const QString& body = QStringLiteral("b"))
    {
        // Designated initialisers must follow the order in which the fields are declared, so body
        // stays before title.
        return service->notifyOpenPosition({.body = body, .title = title});
    }
    AppNotificationRecord notifyAlert(const QString& key, const QString& title = QStringLiteral("alert"))
    {
        return service->notifyPriceAlert({.dedupeKey = key, .body = QStringLiteral("price reached"), .title = title});
    }

    bool withAudio = true;
    ManualClock clock;
    RecordingAudioBackend::Log sound;
    FakeNotificationFacility::State toasts;
    FakeCardHost::State cards;
    int focusCalls = 0;
    // Owned by the registry; dangling once TearDown has reset it.
    AppNotificationService* service = nullptr;
};

} // namespace morvi::test
