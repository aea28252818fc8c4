// The keyring library's part of the secret store, loaded when the first keyring job starts.
#include <qt6keychain/keychain.h>

#include "common/services/account/keychain_jobs.h"

namespace morvi {

namespace {

KeychainOutcome outcomeOf(QKeychain::Error e)
{
    switch (e) {
    case QKeychain::NoError: return KeychainOutcome::done;
    case QKeychain::EntryNotFound: return KeychainOutcome::entryNotFound;
    case QKeychain::NoBackendAvailable: return KeychainOutcome::noBackend;
    case QKeychain::OtherError: return KeychainOutcome::otherError;
    // Errors without an outcome of their own, such as denied access, end up here.
    default: return KeychainOutcome::failed;
    }
}

class QtKeychainJobs final : public KeychainJobs
{
public:
    // Returns at once; the reply arrives through done when the job finishes. The value matters
    // only for a write.
    void start(Kind kind, const QString& service, const QString& key, const QString& value,
               std::function<void(KeychainReply)> done) override
    {
        QKeychain::Job* job = nullptr;
        switch (kind) {
        case Kind::read: job = new QKeychain::ReadPasswordJob(service); break;
        case Kind::write: {
            auto* write = new QKeychain::WritePasswordJob(service);
            write->setTextData(value);
            job = write;
            break;
        }
        case Kind::remove: job = new QKeychain::DeletePasswordJob(service); break;
        }
        job->setKey(key);
        // The job deletes itself after finishing, so the handler uses it only during the signal.
        job->setAutoDelete(true);
        // Without a secure store the job fails instead of saving the secret as plain text.
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, [done = std::move(done)](QKeychain::Job* finished) {
            KeychainReply reply;
            reply.outcome = outcomeOf(finished->error());
            reply.errorString = finished->errorString();
            // Only a read job passes this cast; for write and remove the text keeps its default.
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
                reply.text = read->textData();
            done(std::move(reply));
        });
        job->start();
    }
};

} // namespace

} // namespace morvi

// C linkage keeps the exported name unmangled, so it can be looked up by name in the loaded
// library. Each call creates a new object.
extern "C" Q_DECL_EXPORT morvi::KeychainJobs* morvi_create_keychain_jobs()
{
    return new morvi::QtKeychainJobs;
}
