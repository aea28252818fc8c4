#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <QApplication>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Pictures the tests save go below the build folder unless the environment says otherwise.
    if (qEnvironmentVariableIsEmpty("MORVI_TEST_OUTPUT"))
        qputenv("MORVI_TEST_OUTPUT", MORVI_TEST_BUILD_DIR "/test-output");
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
