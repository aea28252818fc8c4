#include <gtest/gtest.h>

#include <stdexcept>

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include "pages/main/app_startup.h"
#include "pages/main/main_window.h"

using namespace morvi;

TEST(MainWindowFrame, SizesCentresAndMaximises)
{
    MainWindow w;
    w.showMainWindow();
    EXPECT_EQ(w.minimumSize(), QSize(800, 600));
    EXPECT_EQ(w.initialSize(), QSize(1330, 748));
    EXPECT_TRUE(w.isMaximized());
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Morvi Direzi"));
}

TEST(GuardedStartup, FailedInitialisationShowsNoWindowAndExitsNonZero)
{
    AppStartup startup({}, []() -> QCoro::Task<void> {
        throw std::runtime_error("database could not be opened");
        co_return;
    });
    int exitCode = -1;
    bool ok = true;
    QTimer::singleShot(0, [&] {
        [&]() -> QCoro::Task<void> { ok = co_await startup.run(); }();
    });
    exitCode = QApplication::exec();
    EXPECT_FALSE(ok);
    EXPECT_EQ(startup.mainWindow(), nullptr);
    EXPECT_NE(exitCode, 0);
}

// The real executable: starts, draws its first frame, closes cleanly.
TEST(AppProcess, OpensAndClosesCleanly)
{
    QTemporaryDir program;
    QTemporaryDir appData;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("MORVI_PROGRAM_DIR", program.path());
    env.insert("APPDATA", appData.path());
    env.insert("MORVI_REPORT_FIRST_FRAME", "1");
    env.insert("MORVI_EXIT_AFTER_FIRST_FRAME", "1");
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(MORVI_APP_BINARY), {});
    ASSERT_TRUE(p.waitForFinished(60000)) << p.errorString().toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_TRUE(p.readAllStandardOutput().contains("first-frame"));
}
