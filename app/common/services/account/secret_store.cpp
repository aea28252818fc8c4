/*
 * Stores secrets in the system keyring and, where no keyring exists, in owner-only files.
 * FallbackSecretStore asks the keyring first and moves to the file store for good once a call
 * fails because the backend is missing; a keyring that refuses stays in charge and its error
 * reaches the caller. Writes and removals report an empty string for success, while reads tell
 * "not found" apart from "failed". The switch is passed to SecretStoreNotice, which holds it until
 * the interface can show it.
 */
#include "common/services/account/secret_store.h"

#include <filesystem>
#include <system_error>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "common/i18n/translation.h"
#include "common/services/account/keychain_jobs.h"
#include "common/services/database/durable_file.h"
#include "common/services/notification/app_notification_record.h"
#include "common/utils/session_bus.h"
#include "global/async_completer.h"
#include "global/module_loader.h"

namespace morvi {

SecretStore::~SecretStore() = default;

namespace {

constexpr auto kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// A folder needs the execute bit, or its owner could not open the files in it.
constexpr auto kPrivateFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// No keyring at all: no backend, or (on Linux) no session bus to reach one on. A keyring that
// answers but refuses (locked, access denied) is an error, never a reason to switch stores.
bool noBackend(KeychainOutcome outcome)
{
    if (outcome == KeychainOutcome::noBackend)
        return true;
#ifdef Q_OS_LINUX
    // The catch-all error is ambiguous, so the bus decides: if it is connected, the error came
    // from a keyring that is there, and the stores are not switched.
    if (outcome == KeychainOutcome::otherError)
        return !QDBusConnection::sessionBus().isConnected();
#endif
    return false;
}

QString noSessionBus()
{
    return QStringLiteral("no session bus to reach a keyring on");
}

// The keyring module, beside the executable or where the build put it; loaded once and kept.
KeychainJobs* keychainJobs()
{
    // The initialiser runs once, so a failed load is remembered too: the result stays null until
    // the program is restarted, and the module is not searched for again.
    static KeychainJobs* const jobs = []() -> KeychainJobs* {
        static QLibrary module;
        if (const auto factory = loadModuleFactory<KeychainJobs* (*)()>(module, QStringLiteral("morvi_keychain"),
                                                                         "morvi_create_keychain_jobs",
                                                                         QStringLiteral(MORVI_KEYCHAIN_MODULE_DIR)))
            return factory();
        qWarning().noquote() << "[secret-store] keyring module not found";
        return nullptr;
    }();
    return jobs;
}

// Makes the callback-based job awaitable. A missing module is reported as noBackend, which lets
// the caller fall back to files just as with a missing keyring. The strings are taken by value
// because a coroutine can outlive its caller's arguments.
QCoro::Task<KeychainReply> runJob(KeychainJobs::Kind kind, QString service, QString key, QString value = {})
{
    KeychainJobs* jobs = keychainJobs();
    if (!jobs)
        co_return KeychainReply{KeychainOutcome::noBackend, {}, QStringLiteral("keyring module missing")};
    // The callback shares ownership of both objects, so it still has a valid place to write if
    // this coroutine is gone when the job ends.
    auto finished = std::make_shared<AsyncCompleter>();
    auto reply = std::make_shared<KeychainReply>();
    jobs->start(kind, service, key, value, [finished, reply](KeychainReply r) {
        *reply = std::move(r);
        // The reply has to be stored before this call, because completing lets the waiting
        // coroutine go on and read it.
        finished->complete();
    });
    co_await finished->wait();
    co_return std::move(*reply);
}

} // namespace

// --- keyring -----------------------------------------------------------------------------------

KeychainSecretStore::KeychainSecretStore(QString service)
    : m_service(std::move(service))
{
}

QCoro::Task<SecretStore::ReadResult> KeychainSecretStore::read(QString key)
{
    // With no session bus possible, the job is not started at all and the store reports its
    // backend as missing.
    if (!sessionBusPossible()) {
        m_backendMissing = true;
        co_return ReadResult{.error = noSessionBus()};
    }
    const KeychainReply reply = co_await runJob(KeychainJobs::Kind::read, m_service, key);
    ReadResult r;
    if (reply.outcome == KeychainOutcome::done) {
        r.ok = true;
        r.value = reply.text;
        // An empty stored value counts as not found, though the read itself succeeded.
        r.found = !r.value.isEmpty();
    } else if (reply.outcome == KeychainOutcome::entryNotFound) {
        r.ok = true;
    } else {
        // FallbackSecretStore reads this flag after a failed call to tell a missing keyring from
        // one that refuses.
        m_backendMissing = noBackend(reply.outcome);
        r.error = reply.errorString;
    }
    co_return r;
}

QCoro::Task<QString> KeychainSecretStore::write(QString key, QString value)
{
    if (!sessionBusPossible()) {
        m_backendMissing = true;
        co_return noSessionBus();
    }
    const KeychainReply reply = co_await runJob(KeychainJobs::Kind::write, m_service, key, value);
    if (reply.outcome == KeychainOutcome::done)
        co_return QString();
    m_backendMissing = noBackend(reply.outcome);
    // An empty return means success, so a failure without a text of its own must be given one.
    co_return reply.errorString.isEmpty() ? QStringLiteral("keyring write failed") : reply.errorString;
}

QCoro::Task<QString> KeychainSecretStore::remove(QString key)
{
    if (!sessionBusPossible()) {
        m_backendMissing = true;
        co_return noSessionBus();
    }
    const KeychainReply reply = co_await runJob(KeychainJobs::Kind::remove, m_service, key);
    // An entry that was not there is as good as removed, so removing twice succeeds.
    if (reply.outcome == KeychainOutcome::done || reply.outcome == KeychainOutcome::entryNotFound)
        co_return QString();
    m_backendMissing = noBackend(reply.outcome);
    co_return reply.errorString.isEmpty() ? QStringLiteral("keyring delete failed") : reply.errorString;
}

// --- private file ------------------------------------------------------------------------------

FileSecretStore::FileSecretStore(QString folder)
    : m_folder(std::move(folder))
{
}

QString FileSecretStore::pathOf(const QString& key) const
{
    // Each character outside [A-Za-z0-9_.-] (a surrogate pair is one) becomes "_".
    QString safe;
    safe.reserve(key.size());
    for (qsizetype i = 0; i < key.size(); ++i) {
        const char16_t c = key.at(i).unicode();
        const bool kept = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
            || c == u'_' || c == u'.' || c == u'-';
        if (QChar::isHighSurrogate(c) && i + 1 < key.size() && key.at(i + 1).isLowSurrogate())
            ++i;
        safe.append(kept ? QChar(c) : QChar(u'_'));
    }
    // A leading dot would make the file hidden on Unix. The key ".x" becomes "_.x.secret", and
    // "a/b" becomes "a_b.secret", which also keeps the path inside the folder.
    if (safe.startsWith(u'.'))
        safe.prepend(u'_');
    return QDir(m_folder).filePath(safe + QStringLiteral(".secret"));
}

QCoro::Task<SecretStore::ReadResult> FileSecretStore::read(QString key)
{
    ReadResult r;
    QFile file(pathOf(key));
    // A missing file is a valid answer, ok but not found, unlike a file that exists and cannot be
    // opened.
    if (!file.exists()) {
        r.ok = true;
        co_return r;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        r.error = file.errorString();
        co_return r;
    }
    r.ok = true;
    r.value = QString::fromUtf8(file.readAll());
    // Same rule as in the keyring store: an empty value is not found, so both stores look alike to
    // the fallback.
    r.found = !r.value.isEmpty();
    co_return r;
}

QCoro::Task<QString> FileSecretStore::write(QString key, QString value)
{
    QDir dir(m_folder);
    if (!dir.mkpath(QStringLiteral(".")))
        co_return QStringLiteral("cannot create the secret folder");
    // mkpath leaves the permissions of an existing folder alone and creates a new one with the
    // process defaults, so they are narrowed on each write.
    QFile::setPermissions(m_folder, kPrivateFolder);
    const QString target = pathOf(key);
    // Owner-only from the first byte; one step replaces the old file, so at no moment is neither the old
    // nor the new secret on disk.
    if (const DurableWriteResult written = writePrivateFileDurably(target, value.toUtf8()); !written.ok) {
        qWarning().noquote() << "[secret-store] secret file not written error=" + written.error;
        co_return QStringLiteral("cannot write the secret file");
    }
    co_return QString();
}

QCoro::Task<QString> FileSecretStore::remove(QString key)
{
    const QString path = pathOf(key);
    // A file that does not exist counts as removed; only one that is there and stays is an error.
    if (QFile::exists(path) && !QFile::remove(path))
        co_return QStringLiteral("cannot remove the secret file");
    co_return QString();
}

// --- keyring with file fallback ----------------------------------------------------------------

FallbackSecretStore::FallbackSecretStore(std::unique_ptr<KeychainSecretStore> primary,
                                         std::unique_ptr<FileSecretStore> fallback, FallbackListener onFallback)
    : m_primary(std::move(primary))
    , m_fallback(std::move(fallback))
    , m_onFallback(std::move(onFallback))
{
}

QString FallbackSecretStore::describe() const
{
    // Names the store in use now, so the answer changes after the switch.
    return m_usingFallback ? m_fallback->describe() : m_primary->describe();
}

// The switch is one-way for the life of this object, and the early return keeps the warning and
// the listener to a single run.
void FallbackSecretStore::noteFallback(const QString& why)
{
    if (m_usingFallback)
        return;
    // Set before the listener runs, so a call made from within it already goes to the file store.
    m_usingFallback = true;
    qWarning().noquote() << "[secret-store][fallback] no keyring answers; using the private file store folder="
                         << m_fallback->folder() << "reason=" << why;
    if (m_onFallback)
        m_onFallback(m_fallback->folder(), why);
}

// The file store is consulted in two cases: the keyring is missing, which also makes the switch,
// or it answered but has no such entry.
QCoro::Task<SecretStore::ReadResult> FallbackSecretStore::read(QString key)
{
    if (!m_usingFallback) {
        ReadResult r = co_await m_primary->read(key);
        if (r.ok && r.found)
            co_return r;
        if (!r.ok && !m_primary->backendMissing())
            co_return r; // locked or refused: an error, never a silent switch
        if (!r.ok)
            noteFallback(r.error);
        else {
            // Written while no keyring answered: still ours.
            ReadResult f = co_await m_fallback->read(key);
            // If the file has nothing either, or cannot be read, the keyring's own "not found" is
            // returned.
            co_return f.ok && f.found ? f : r;
        }
    }
    // Reached after the switch, including one made a few lines above, so the call that discovers
    // the missing keyring is still served.
    co_return co_await m_fallback->read(key);
}

// A value goes to one store only. If the keyring refuses, its error is returned and nothing is put
// in a file; if it succeeds, an older copy in a file does no harm, because read asks the keyring
// first.
QCoro::Task<QString> FallbackSecretStore::write(QString key, QString value)
{
    if (!m_usingFallback) {
        const QString error = co_await m_primary->write(key, value);
        if (error.isEmpty() || !m_primary->backendMissing())
            co_return error;
        noteFallback(error);
    }
    co_return co_await m_fallback->write(key, value);
}

QCoro::Task<QString> FallbackSecretStore::remove(QString key)
{
    if (!m_usingFallback) {
        const QString error = co_await m_primary->remove(key);
        if (!m_primary->backendMissing()) {
            // The file copy has to go as well, or the next read would miss in the keyring and
            // bring the removed secret back from the file. The result returned is the keyring's.
            co_await m_fallback->remove(key);
            co_return error;
        }
        noteFallback(error);
    }
    co_return co_await m_fallback->remove(key);
}

QString SecretStore::defaultFileStoreFolder()
{
    // The variable replaces the whole path; "secure" is not appended to it.
    const QString overridden = qEnvironmentVariable("MORVI_SECRET_STORE_DIR");
    if (!overridden.isEmpty())
        return overridden;
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (base.isEmpty())
        base = QDir::home().filePath(QStringLiteral(".config/morvi"));
    return QDir(base).filePath(QStringLiteral("secure"));
}

std::unique_ptr<SecretStore> SecretStore::createDefault()
{
    auto file = std::make_unique<FileSecretStore>(defaultFileStoreFolder());
    // Only the exact value "file" selects this. The keyring is then never tried, so no fallback
    // notice arises.
    if (qEnvironmentVariable("MORVI_SECRET_STORE") == QStringLiteral("file"))
        return file;
    // The listener can fire before any window exists, so it reports to the notice object, which
    // waits for a presenter.
    return std::make_unique<FallbackSecretStore>(
        std::make_unique<KeychainSecretStore>(QStringLiteral("Morvi Direzi")), std::move(file),
        [](const QString& folder, const QString& reason) { SecretStoreNotice::instance().report({folder, reason}); });
}

// --- the user's notice -------------------------------------------------------------------------

SecretStoreNotice& SecretStoreNotice::instance()
{
    static SecretStoreNotice notice;
    return notice;
}

void SecretStoreNotice::report(Note note)
{
    // Only the first note counts; later ones are dropped whether it is still waiting or has been
    // shown.
    if (m_told || m_pending)
        return;
    m_pending = std::move(note);
    tell();
}

// report and attach may come in either order, since both end in tell, which acts once a note and a
// presenter are there.
void SecretStoreNotice::attach(Presenter presenter)
{
    m_presenter = std::move(presenter);
    tell();
}

void SecretStoreNotice::tell()
{
    if (m_told || !m_pending || !m_presenter)
        return;
    // Marked as told before the presenter is called, so a report or attach made from inside it
    // cannot show the notice twice.
    m_told = true;
    const Note note = *std::exchange(m_pending, std::nullopt);
    m_presenter(note);
}

AppNotificationRequest SecretStoreNotice::request(const Note& note)
{
    AppNotificationRequest r;
    r.type = AppNotificationType::system;
    r.level = AppNotificationLevel::warning;
    r.title = lookUpText(QStringLiteral("secret_store_fallback_title"));
    // The text names the folder only; the technical reason goes into the metadata.
    r.body = lookUpTextWithParams(QStringLiteral("secret_store_fallback_message"),
                                  {{QStringLiteral("folder"), QDir::toNativeSeparators(note.folder)}});
    r.source = QStringLiteral("secret_store");
    r.metadata = JsonObject{{"folder", note.folder.toStdString()}, {"reason", note.reason.toStdString()}};
    // Keys and parameters must stay the same as those used for the title and body above, or the
    // two forms of the text would differ.
    attachNotificationTextKeys(r.textKeys, QStringLiteral("secret_store_fallback_title"),
                               QStringLiteral("secret_store_fallback_message"),
                               {{QStringLiteral("folder"), QDir::toNativeSeparators(note.folder)}});
    return r;
}

} // namespace morvi
