#pragma once

#include <functional>

#include <QString>

namespace morvi {

// How a keyring job ended, in the terms the secret store acts on.
enum class KeychainOutcome
{
    done,
    entryNotFound,
    noBackend,   // no keyring service at all
    otherError,  // the keyring library's catch-all (on Linux also a bus that cannot be reached)
    failed,      // refused, locked or any other error
};

struct KeychainReply
{
    KeychainOutcome outcome = KeychainOutcome::failed;
    QString text;  // the secret read
    QString errorString;
};

// The keyring library's jobs, run by the keyring module: the program loads that module (and the
// library with it) when the first job starts, not at every start.
class KeychainJobs
{
public:
    enum class Kind
    {
        read,
        write,
        remove,
    };
    virtual ~KeychainJobs() = default;
    // done is called on the calling thread's event loop once the job ends.
    virtual void start(Kind kind, const QString& service, const QString& key, const QString& value,
                       std::function<void(KeychainReply)> done) = 0;
};

} // namespace morvi
