/*
 * Exercises the application start, from the main window alone up to the whole executable. The
 * guarded-start tests queue AppStartup::run on a zero timer and then enter the Qt event loop, so a
 * failed start is seen twice: as the awaited result and as the loop's exit code. The endpoints
 * test works through a process-wide environment variable and unsets it at the end, so that later
 * tests don't inherit it.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include "common/models/trade_platform.h"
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
        // Never reached, but it makes the lambda a coroutine: the exception is stored in the task
        // and surfaces when the task is awaited, not when the lambda is called.
        co_return;
    });
    int exitCode = -1;
    bool ok = true;
    // Qt ignores an exit request made before exec() is running, so the start is queued and begins
    // inside the loop.
    QTimer::singleShot(0, [&] {
        [&]() -> QCoro::Task<void> { ok = co_await startup.run(); }();
    });
    exitCode = QApplication::exec();
    EXPECT_FALSE(ok);
    EXPECT_EQ(startup.mainWindow(), nullptr);
    EXPECT_NE(exitCode, 0);
}

// An endpoints file named by MORVI_ENDPOINTS_FILE that is missing, a folder, not JSON or not an object stops
// the start before any service runs: nothing falls back to the exchanges' real hosts.
TEST(GuardedStartup, UnusableEndpointsFileStopsTheStartBeforeAnyService)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    // A folder and an empty path count as missing, like an absent file. The array is valid JSON
    // but is still refused, because the top level has to be an object.
    const struct
    {
        QString path;
        const char* key;
    } cases[] = {
        {dir.filePath(QStringLiteral("absent.json")), "endpoints_file_missing"},
        {dir.path(), "endpoints_file_missing"},
        {QString(), "endpoints_file_missing"},
        {write(QStringLiteral("text.json"), "not json"), "endpoints_file_unreadable"},
        {write(QStringLiteral("array.json"), R"([{"Binance":{}}])"), "endpoints_file_unreadable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        qputenv("MORVI_ENDPOINTS_FILE", c.path.toUtf8());
        const auto problem = TradePlatform::endpointsFileProblem();
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->textKey, QLatin1String(c.key));
        EXPECT_EQ(problem->path, c.path);
        bool initRan = false;
        // The initialiser only records that it ran, which shows that the endpoints check comes
        // before it.
        AppStartup startup({}, [&]() -> QCoro::Task<void> {
            initRan = true;
            co_return;
        });
        bool ok = true;
        QTimer::singleShot(0, [&] {
            [&]() -> QCoro::Task<void> { ok = co_await startup.run(); }();
        });
        EXPECT_NE(QApplication::exec(), 0);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(initRan);
        EXPECT_EQ(startup.mainWindow(), nullptr);
    }
    // A JSON object is used; no variable, no file.
    qputenv("MORVI_ENDPOINTS_FILE", write(QStringLiteral("ok.json"), R"({"Binance":{}})").toUtf8());
    EXPECT_FALSE(TradePlatform::endpointsFileProblem());
    qunsetenv("MORVI_ENDPOINTS_FILE");
    EXPECT_FALSE(TradePlatform::endpointsFileProblem());
}

// The real executable: starts, draws its first frame, closes cleanly.
TEST(AppProcess, OpensAndClosesCleanly)
{
    QTemporaryDir program;
    QTemporaryDir appData;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // insert() replaces inherited values, so the child gets these settings whatever the caller's
    // environment holds.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("MORVI_PROGRAM_DIR", program.path());
    env.insert("APPDATA", appData.path());
    env.insert("MORVI_REPORT_FIRST_FRAME", "1");
    env.insert("MORVI_EXIT_AFTER_FIRST_FRAME", "1");
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(MORVI_APP_BINARY), {});
    // Allows 60 s. On a timeout the test stops here, and the QProcess destructor kills the child.
    ASSERT_TRUE(p.waitForFinished(60000)) << p.errorString().toStdString();
    // Checked before the exit code, which means nothing after a crash.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_TRUE(p.readAllStandardOutput().contains("first-frame"));
}
