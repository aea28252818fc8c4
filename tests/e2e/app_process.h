#pragma once

#include <memory>

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "e2e/e2e_wait.h"

class QTemporaryDir;

namespace morvi::test {
class FakeHttpServer;
}

namespace morvi::e2e {

class XvfbDisplay;

// The folders one app start uses: program folder (config.toml, data/database.db), user data
// folder and a private runtime folder. Two processes that share them act as two instances.
struct AppFolders
{
    AppFolders();
    ~AppFolders();

    QString programDir() const;
    QString appDataDir() const;
    QString runtimeDir() const;

    std::unique_ptr<QTemporaryDir> program;
    std::unique_ptr<QTemporaryDir> appData;
    std::unique_ptr<QTemporaryDir> runtime;
};

// The real morvi executable, started offscreen in temporary folders, against loopback fakes
// that run in the test process. Waits spin this process's event loop, so the fakes answer
// while the app runs. Every wait is bounded.
class AppProcess
{
public:
    AppProcess();
    // Shares the folders of another start (a restart, or a second instance).
    explicit AppProcess(std::shared_ptr<AppFolders> folders);
    ~AppProcess();

    std::shared_ptr<AppFolders> folders() const { return m_folders; }
    QString programDir() const { return m_folders->programDir(); }
    QString configPath() const;
    QString databasePath() const;

    // MORVI_BACKEND_URL: the fake's base URL plus "/api". Without one the app gets a loopback
    // port that refuses; start() refuses a URL whose host is not loopback.
    void useBackend(const test::FakeHttpServer& backend);
    void setBackendUrl(const QString& url);
    // MORVI_ENDPOINTS_FILE: exchange value -> fields (spot_http, futures_usdt_ws, ...). Whatever a
    // case gives (here or as its own file through setEnv) is laid over a complete set that points
    // every endpoint of the five exchanges at a loopback port that refuses, so a field the case
    // leaves out never reaches the exchange's real host.
    void setEndpoints(const QJsonObject& endpoints);
    // The complete refusing set: each URL of the built-in catalogue moved to refusingHost(), scheme made
    // plain, path and query kept.
    static QJsonObject refusingEndpoints();
    // A loopback address and port where nothing listens.
    static QString refusingHost();
    // The endpoints file the last start() gave the app.
    QString endpointsFile() const { return m_endpointsFile; }
    // Points the HTTP endpoints of all five exchanges at one fake.
    void useExchanges(const test::FakeHttpServer& exchanges);
    void setEnv(const QString& name, const QString& value);
    void unsetEnv(const QString& name);
    // Runs the app on a private X server (the xcb platform) instead of offscreen, so it takes real
    // pointer and key events. The display must outlive the start.
    void useDisplay(const XvfbDisplay& display);

    // Starts the binary; false when it could not be started at all, or (with a test failure) when
    // an endpoint or the backend would lead off the machine.
    bool start(const QStringList& arguments = {});
    // The app prints "first-frame" once its main window has drawn.
    bool waitForFirstFrame(int timeoutMs = 60000);
    // Waits until stdout or stderr contains the text.
    bool waitForOutput(const QString& text, int timeoutMs = 15000);
    bool waitForExit(int timeoutMs = 60000);

    template <class Pred>
    bool waitUntil(Pred pred, int timeoutMs = 15000)
    {
        return e2e::waitUntil(pred, timeoutMs);
    }

    // Asks the app to quit (SIGTERM) and waits; true when it ended normally with exit code 0.
    bool stop(int timeoutMs = 60000);
    bool isRunning() const;
    qint64 pid() const;
    int exitCode() const;
    QProcess::ExitStatus exitStatus() const;

    // Everything the app wrote so far on stdout and stderr, in arrival order.
    QString output() const;
    QString standardOutput() const;

    // Rows of a query on data/database.db (read-only connection); empty when the file is absent.
    QList<QVariantMap> queryDatabase(const QString& sql) const;
    // The first column of the first row, or an invalid value.
    QVariant queryValue(const QString& sql) const;

private:
    void collect();
    bool pinEndpointsToLoopback();

    std::shared_ptr<AppFolders> m_folders;
    QProcessEnvironment m_env;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_stdout;
    QByteArray m_all;
    QString m_endpointsFile;
};

// The app looked an order of unknown outcome up by its client id, and the order is settled: found by a look-up,
// or by its event or a listed row, which may come first on a busy machine.
inline bool unknownOutcomeLookedUpAndSettled(const QString& output)
{
    return output.contains(QStringLiteral("[OrderService][submit][unknown-outcome]"))
        && (output.contains(QStringLiteral("state=0")) || output.contains(QStringLiteral("[submit][outcome-resolved]")));
}

} // namespace morvi::e2e
