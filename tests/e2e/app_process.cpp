/*
 * Starts the app as a child process in temporary folders and keeps its network endpoints on
 * loopback. Setters only change the environment held by the object; start() merges and checks the
 * endpoints, writes them to a file and then launches the binary with that environment, so settings
 * must be made before it. Output reaches two buffers through the process's signals while a wait
 * spins the event loop, and the waits search those buffers. Database queries open their own short
 * read-only connection, so they work while the app runs and after it ends.
 */
#include "e2e/app_process.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

#include "e2e/xvfb_display.h"
#include "support/fake_http_server.h"

namespace morvi::e2e {

namespace {

// Endpoint fields the app reads with a built-in fallback host when the catalogue lacks them.
const char* const kFieldsBeyondTheCatalogue[] = {
    "futures_ws_api", "futures_user_stream_ws", "spot_user_stream_ws", "spot_order_ws", "futures_order_ws",
};

bool isLoopbackUrl(const QString& text)
{
    const QUrl url(text.trimmed());
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// Any text with a scheme is a URL here; empty fields and plain words (names, logos) are not.
bool looksLikeUrl(const QString& text)
{
    return text.contains(QLatin1String("://"));
}

// An unreadable file, broken JSON and a top-level array all give an empty object, which the caller
// reports as a failure.
QJsonObject readJsonObject(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace

AppFolders::AppFolders()
    : program(std::make_unique<QTemporaryDir>())
    , appData(std::make_unique<QTemporaryDir>())
    , runtime(std::make_unique<QTemporaryDir>())
{
}

// Defined here because the header only forward-declares QTemporaryDir, and unique_ptr needs the
// complete type to delete it. The folders vanish with the last process object that shares them.
AppFolders::~AppFolders() = default;

QString AppFolders::programDir() const { return program->path(); }
QString AppFolders::appDataDir() const { return appData->path(); }
QString AppFolders::runtimeDir() const { return runtime->path(); }

AppProcess::AppProcess()
    : AppProcess(std::make_shared<AppFolders>())
{
}

// Only the folders are shared. The environment is built afresh for each object, so a restart must
// be given its backend, endpoints and variables again.
AppProcess::AppProcess(std::shared_ptr<AppFolders> folders)
    : m_folders(std::move(folders))
    , m_env(QProcessEnvironment::systemEnvironment())
{
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_env.insert(QStringLiteral("MORVI_PROGRAM_DIR"), m_folders->programDir());
    m_env.insert(QStringLiteral("APPDATA"), m_folders->appDataDir());
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folders->runtimeDir());
    // The user's own home, keyring and preferences stay untouched: everything goes to the temporary folders.
    const QString home = m_folders->appDataDir() + QStringLiteral("/home");
    m_env.insert(QStringLiteral("HOME"), home);
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    m_env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    m_env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    m_env.insert(QStringLiteral("MORVI_SECRET_STORE"), QStringLiteral("file"));
    m_env.insert(QStringLiteral("MORVI_SECRET_STORE_DIR"), home + QStringLiteral("/secure"));
    m_env.insert(QStringLiteral("MORVI_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    m_env.insert(QStringLiteral("MORVI_NO_DIALOGS"), QStringLiteral("1"));
    // Nothing may leave the machine: no proxy of the test host, and no real backend.
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        m_env.remove(QString::fromLatin1(name));
    m_env.insert(QStringLiteral("MORVI_BACKEND_URL"), refusingHost() + QStringLiteral("/api"));
    m_env.insert(QStringLiteral("MORVI_IP_ECHO_URL"), refusingHost() + QStringLiteral("/ip"));
}

QString AppProcess::refusingHost()
{
    // The discard port: nothing on the test machine listens there.
    return QStringLiteral("http://127.0.0.2:9");
}

QJsonObject AppProcess::refusingEndpoints()
{
    const QUrl refusing(refusingHost());
    auto moved = [&refusing](const QString& text) {
        QUrl url(text.trimmed());
        const QString scheme = url.scheme().toLower();
        url.setScheme(scheme == QLatin1String("wss") || scheme == QLatin1String("ws") ? QStringLiteral("ws")
                                                                                         : QStringLiteral("http"));
        url.setHost(refusing.host());
        url.setPort(refusing.port());
        url.setUserInfo({});
        return url.toString();
    };
    QFile f(QStringLiteral(":/config/trade_platforms.json"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << "the built-in exchange catalogue is not linked in";
    const QJsonArray catalogue = QJsonDocument::fromJson(f.readAll()).array();
    QJsonObject all;
    for (const QJsonValue& entry : catalogue) {
        const QJsonObject e = entry.toObject();
        QJsonObject fields;
        for (auto it = e.begin(); it != e.end(); ++it)
            if (looksLikeUrl(it.value().toString()))
                fields.insert(it.key(), moved(it.value().toString()));
        // A field the catalogue does have keeps its own path; only a missing one gets the bare
        // refusing address.
        for (const char* name : kFieldsBeyondTheCatalogue)
            if (!fields.contains(QLatin1String(name)))
                fields.insert(QLatin1String(name), moved(QStringLiteral("ws://host/")));
        all.insert(e.value(QStringLiteral("value")).toString(), fields);
    }
    // Entries are keyed by their "value" text, so a missing or repeated one lowers the count and
    // shows here, as does a catalogue that does not parse.
    EXPECT_EQ(all.size(), 5) << "every exchange of the catalogue gets refusing endpoints";
    return all;
}

// Runs at each start, after all setters, so it also covers values that came in through setEnv().
bool AppProcess::pinEndpointsToLoopback()
{
    // The case's own fields over the complete refusing set, in a file of the harness.
    QJsonObject all = refusingEndpoints();
    // On a second start() of the same object this names the file written by the first one, so
    // earlier overrides carry over unless setEndpoints() or setEnv() replaced the variable.
    const QString own = m_env.value(QStringLiteral("MORVI_ENDPOINTS_FILE"));
    if (!own.isEmpty()) {
        const QJsonObject given = readJsonObject(own);
        EXPECT_FALSE(given.isEmpty()) << "endpoints file unreadable or empty: " << own.toStdString();
        for (auto exchange = given.begin(); exchange != given.end(); ++exchange) {
            // The merge goes field by field: a case that gives Binance only spot_http changes that
            // one field, and its other endpoints still refuse. An exchange outside the catalogue
            // begins with no fields and is added, so the check below sees it as well.
            QJsonObject fields = all.value(exchange.key()).toObject();
            const QJsonObject overrides = exchange.value().toObject();
            for (auto it = overrides.begin(); it != overrides.end(); ++it)
                fields.insert(it.key(), it.value());
            all.insert(exchange.key(), fields);
        }
    }
    // A bad endpoint does not end the loop, so one run reports all of them; the result still makes
    // start() return false.
    bool ok = true;
    for (auto exchange = all.begin(); exchange != all.end(); ++exchange) {
        const QJsonObject fields = exchange.value().toObject();
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            const QString value = it.value().toString();
            if (looksLikeUrl(value) && !isLoopbackUrl(value)) {
                ADD_FAILURE() << "endpoint leaves the machine: " << exchange.key().toStdString() << "."
                              << it.key().toStdString() << " = " << value.toStdString();
                ok = false;
            }
        }
    }
    const QString backend = m_env.value(QStringLiteral("MORVI_BACKEND_URL"));
    for (const QString& url : {backend, m_env.value(QStringLiteral("MORVI_IP_ECHO_URL"))}) {
        if (!isLoopbackUrl(url)) {
            ADD_FAILURE() << "backend or echo URL leaves the machine: '" << url.toStdString() << "'";
            ok = false;
        }
    }
    // One file per start: instances on shared folders may each have their own fields.
    const QString path = QDir(m_folders->runtimeDir())
                             .filePath(QStringLiteral("loopback-endpoints-%1.json")
                                           .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    // The file is closed when this function returns, which flushes it before start() launches the
    // process that reads it.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(QJsonDocument(all).toJson()) <= 0) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return false;
    }
    m_env.insert(QStringLiteral("MORVI_ENDPOINTS_FILE"), path);
    m_endpointsFile = path;
    return ok;
}

// Ends the child while the buffers still exist, because waiting for it can still deliver output to
// collect().
AppProcess::~AppProcess()
{
    if (isRunning()) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

QString AppProcess::configPath() const
{
    return QDir(programDir()).filePath(QStringLiteral("config.toml"));
}

QString AppProcess::databasePath() const
{
    return QDir(programDir()).filePath(QStringLiteral("data/database.db"));
}

void AppProcess::useBackend(const test::FakeHttpServer& backend)
{
    setBackendUrl(backend.baseUrl() + QStringLiteral("/api"));
}

void AppProcess::setBackendUrl(const QString& url)
{
    m_env.insert(QStringLiteral("MORVI_BACKEND_URL"), url);
}

// The app does not read this file itself: start() merges it into a file of its own. The name is
// fixed, so a later call on shared folders overwrites it. Each call replaces the former set as a
// whole.
void AppProcess::setEndpoints(const QJsonObject& endpoints)
{
    const QString path = QDir(m_folders->appDataDir()).filePath(QStringLiteral("endpoints.json"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(QJsonDocument(endpoints).toJson());
    m_env.insert(QStringLiteral("MORVI_ENDPOINTS_FILE"), path);
}

// Only the three HTTP fields are given; the WebSocket endpoints stay on the refusing address.
void AppProcess::useExchanges(const test::FakeHttpServer& exchanges)
{
    QJsonObject all;
    for (const char* name : {"Binance", "ByBit", "OKX", "Bitget", "HTX"}) {
        QJsonObject fields;
        for (const char* field : {"spot_http", "futures_usdt_http", "futures_coin_http"})
            fields.insert(QLatin1String(field), exchanges.baseUrl());
        all.insert(QString::fromLatin1(name), fields);
    }
    setEndpoints(all);
}

void AppProcess::setEnv(const QString& name, const QString& value)
{
    m_env.insert(name, value);
}

void AppProcess::unsetEnv(const QString& name)
{
    m_env.remove(name);
}

void AppProcess::useDisplay(const XvfbDisplay& display)
{
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_env.insert(QStringLiteral("DISPLAY"), display.name());
    // These host settings could draw the app to another display server, supply the wrong X
    // credentials or scale the window, which would shift the pixel positions that clicks rely on.
    for (const char* name : {"WAYLAND_DISPLAY", "XAUTHORITY", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS"})
        m_env.remove(QString::fromLatin1(name));
}

bool AppProcess::start(const QStringList& arguments)
{
    if (!pinEndpointsToLoopback())
        return false;
    // Text of an earlier run would otherwise satisfy waitForFirstFrame() at once.
    m_stdout.clear();
    m_all.clear();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(m_env);
    m_process->setWorkingDirectory(m_folders->appDataDir());
    // With the process as context object, the connections end together with it.
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, m_process.get(), [this] { collect(); });
    QObject::connect(m_process.get(), &QProcess::readyReadStandardError, m_process.get(), [this] { collect(); });
    endsWithThisProgram(*m_process);
    m_process->start(QStringLiteral(MORVI_APP_BINARY), arguments);
    return m_process->waitForStarted(10000);
}

// Reads both channels whichever one signalled; within one read, stdout is stored before stderr.
void AppProcess::collect()
{
    if (!m_process)
        return;
    const QByteArray out = m_process->readAllStandardOutput();
    const QByteArray err = m_process->readAllStandardError();
    m_stdout += out;
    m_all += out;
    m_all += err;
}

bool AppProcess::waitForFirstFrame(int timeoutMs)
{
    return waitUntil([this] { return m_stdout.contains("first-frame"); }, timeoutMs);
}

bool AppProcess::waitForOutput(const QString& text, int timeoutMs)
{
    // Searches everything since the start and consumes nothing, so text that came before the call
    // counts and a repeated message cannot be awaited twice.
    const QByteArray needle = text.toUtf8();
    return waitUntil([this, &needle] { return m_all.contains(needle); }, timeoutMs);
}

bool AppProcess::waitForExit(int timeoutMs)
{
    const bool ended = waitUntil([this] { return !isRunning(); }, timeoutMs);
    // Fetches what the app wrote just before it ended, so a caller that inspects the output next
    // sees its last lines.
    collect();
    return ended;
}

// An app that already ended by itself is still judged by its exit, so a crash before this call
// gives false. With no start at all the result is false as well.
bool AppProcess::stop(int timeoutMs)
{
    if (!m_process)
        return false;
    if (isRunning()) {
        m_process->terminate();
        if (!waitForExit(timeoutMs)) {
            m_process->kill();
            m_process->waitForFinished(5000);
            m_all += "\n[e2e] the app did not end on SIGTERM and was killed\n";
            return false;
        }
    }
    collect();
    const bool clean = exitStatus() == QProcess::NormalExit && exitCode() == 0;
    // The note goes into the same buffer as the app's output, so tests that print output() on
    // failure show how it ended, for example "with exit code 3".
    if (!clean)
        m_all += "\n[e2e] the app ended " + QByteArray(exitStatus() == QProcess::NormalExit ? "with exit code " : "by signal ")
            + QByteArray::number(exitCode()) + "\n";
    return clean;
}

bool AppProcess::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

qint64 AppProcess::pid() const
{
    return m_process ? m_process->processId() : 0;
}

int AppProcess::exitCode() const
{
    return m_process ? m_process->exitCode() : -1;
}

// Before any start this reports a crash, and exitCode() gives -1, so a process that never ran
// cannot pass for a normal end.
QProcess::ExitStatus AppProcess::exitStatus() const
{
    return m_process ? m_process->exitStatus() : QProcess::CrashExit;
}

QString AppProcess::output() const
{
    // Decodes the whole buffer each time, so a UTF-8 character split between two reads still comes
    // out right.
    return QString::fromUtf8(m_all);
}

QString AppProcess::standardOutput() const
{
    return QString::fromUtf8(m_stdout);
}

QList<QVariantMap> AppProcess::queryDatabase(const QString& sql) const
{
    QList<QVariantMap> rows;
    if (!QFile::exists(databasePath()))
        return rows;
    // Qt keeps connections in a global list by name; a unique name keeps this one apart from other
    // connections in the test process.
    const QString name = QStringLiteral("e2e-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        // The inner block destroys the query and the handle before removeDatabase(), which needs
        // the connection to be out of use. The busy timeout lets a read wait up to 5 seconds for a
        // lock held by the running app.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(databasePath());
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery query(db);
            // A failed open or statement yields no rows, just like an empty result, so a poll can
            // simply try again while the table does not exist yet.
            if (query.exec(sql)) {
                while (query.next()) {
                    QVariantMap row;
                    const QSqlRecord record = query.record();
                    for (int i = 0; i < record.count(); ++i)
                        row.insert(record.fieldName(i), query.value(i));
                    rows.append(row);
                }
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

// Give it a query with one column: a row is a map ordered by column name.
QVariant AppProcess::queryValue(const QString& sql) const
{
    const QList<QVariantMap> rows = queryDatabase(sql);
    if (rows.isEmpty() || rows.front().isEmpty())
        return {};
    return rows.front().first();
}

} // namespace morvi::e2e
