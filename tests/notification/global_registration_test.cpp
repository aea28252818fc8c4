/*
 * Checks what Global puts into the process-wide ServiceRegistry and in which step. The registry is
 * a singleton shared by the tests of the process, so each test empties it at its start and end.
 */
#include "common/services/market/web_socket_stream_service.h"
#include "pages/main/global.h"
#include "notification_test_fixture.h"

using namespace morvi;

namespace {

TEST(NotificationRegistration, CentreIsPermanentAndAudioOnlyWhenAbsent)
{
    ServiceRegistry::instance().reset();
    morvi::test::RecordingAudioBackend::Log log;
    // The recording backend keeps a raw pointer to log, so the registry has to be reset before log
    // goes out of scope.
    auto& preset = ServiceRegistry::instance().put<AudioService>(
        std::make_unique<AudioService>(std::make_unique<morvi::test::RecordingAudioBackend>(&log)));
    Global::registerServices();
    // Comparing addresses proves that the instance put in beforehand was kept, not replaced by an
    // equal one.
    EXPECT_EQ(&ServiceRegistry::instance().find<AudioService>(), &preset);
    EXPECT_TRUE(ServiceRegistry::instance().isRegistered<AppNotificationService>());
    EXPECT_FALSE(ServiceRegistry::instance().remove<AppNotificationService>());  // permanent
    ServiceRegistry::instance().reset();
}

// The market data hub comes last, after the initialisations: a failed one leaves it unregistered.
TEST(GlobalRegistration, MarketDataHubWaitsForTheInitialisations)
{
    ServiceRegistry::instance().reset();
    Global::registerServices();
    EXPECT_FALSE(ServiceRegistry::instance().isRegistered<WebSocketStreamService>());
    Global::registerMarketDataHub();
    EXPECT_TRUE(ServiceRegistry::instance().isRegistered<WebSocketStreamService>());
    ServiceRegistry::instance().reset();
}

} // namespace
