#include "pages/main/global.h"
#include "notification_test_fixture.h"

using namespace morvi;

namespace {

TEST(NotificationRegistration, CentreIsPermanentAndAudioOnlyWhenAbsent)
{
    ServiceRegistry::instance().reset();
    morvi::test::RecordingAudioBackend::Log log;
    auto& preset = ServiceRegistry::instance().put<AudioService>(
        std::make_unique<AudioService>(std::make_unique<morvi::test::RecordingAudioBackend>(&log)));
    Global::registerServices();
    EXPECT_EQ(&ServiceRegistry::instance().find<AudioService>(), &preset);
    EXPECT_TRUE(ServiceRegistry::instance().isRegistered<AppNotificationService>());
    EXPECT_FALSE(ServiceRegistry::instance().remove<AppNotificationService>());  // permanent
    ServiceRegistry::instance().reset();
}

} // namespace
