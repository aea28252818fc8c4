/*
 * Writes files so that a crash or a full disk leaves either the former content or the complete new
 * one under the name. On Unix, writeDurably fills a temporary file beside the target, syncs it,
 * moves it to the final name and then syncs the folder; elsewhere QSaveFile does the writing and
 * replacing. The public writers differ only in whether they may replace a file and whether it is
 * private to its owner. A process-wide fault setting lets tests make a chosen step fail for
 * matching paths.
 */
#include "common/services/database/durable_file.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QThreadPool>

#include <atomic>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace morvi {

namespace {

// One fault for the whole process. The lock guards the fields, while armed is atomic so that
// ordinary writes skip the lock.
struct Fault
{
    QMutex lock;
    std::atomic<bool> armed = false;
    DurableWriteStep step = DurableWriteStep::none;
    QString pathPart;
    int code = 0;
};

Fault& fault()
{
    static Fault f;
    return f;
}

// The system error a test put on this step of this path, else 0.
int faultAt(DurableWriteStep step, const QString& path)
{
    Fault& f = fault();
    // Pairs with the release store in setDurableWriteFaultForTests: whoever sees armed as true
    // also sees the fields written before it.
    if (!f.armed.load(std::memory_order_acquire))
        return 0;
    QMutexLocker hold(&f.lock);
    return f.step == step && path.contains(f.pathPart) ? f.code : 0;
}

DurableWriteResult failure(const char* step, const QString& reason)
{
    return {false, QStringLiteral("%1 failed: %2").arg(QLatin1String(step), reason)};
}

#ifdef Q_OS_UNIX
QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Closing the last descriptor of a replaced large file can take long, so one background thread
// does it. The pool is never deleted and so is not torn down with the other statics.
void releaseLater(int fd)
{
    static QThreadPool* const closer = [] {
        auto* pool = new QThreadPool;
        pool->setMaxThreadCount(1);
        return pool;
    }();
    closer->start([fd] { ::close(fd); });
}
#endif

DurableWriteResult writeDurably(const QString& path, QByteArrayView bytes, bool replace, bool ownerOnly = false)
{
#ifdef Q_OS_UNIX
    const QByteArray target = QFile::encodeName(path);
    // The temporary file is in the target's own folder because rename and link work only within
    // one file system.
    QByteArray pattern = target + ".tmp-XXXXXX";
    struct stat existing = {};
    // lstat does not follow links, so even a symbolic link that points nowhere counts as a taken
    // name.
    const bool exists = ::lstat(target.constData(), &existing) == 0;
    if (exists && !replace) {
        DurableWriteResult failed = failure("create", systemError(EEXIST));
        failed.nameTaken = true;
        return failed;
    }
    if (const int code = faultAt(DurableWriteStep::create, path))
        return failure("create", systemError(code));
    // mkstemp replaces the X's in pattern, which from here on holds the real name of the temporary
    // file.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return failure("create", systemError(errno));
    // Takes the error code as a value, since close and unlink may change errno before the message
    // is built.
    auto abandon = [&](const char* step, int code) {
        ::close(fd);
        ::unlink(pattern.constData());
        return failure(step, systemError(code));
    };
    // mkstemp made the file owner-only: a private file never has another mode, not even for a moment.
    const mode_t mode = ownerOnly                                                  ? 0600
                        : exists && ::stat(target.constData(), &existing) == 0 ? (existing.st_mode & 07777)
                                                                                : 0644;
    // fchmod is not subject to the umask, so the mode is exact: a replaced file with 0640 keeps
    // 0640.
    if (::fchmod(fd, mode) != 0)
        return abandon("chmod", errno);
    qsizetype done = 0;
    const int writeFault = faultAt(DurableWriteStep::write, path);
    // A write fault strikes halfway, leaving a truly partial temporary file: of 10 bytes, 5 are
    // written and the next round abandons the rest.
    const qsizetype room = writeFault ? bytes.size() / 2 : bytes.size();
    while (done < bytes.size()) {
        if (done >= room)
            return abandon("write", writeFault);
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(room - done));
        if (n < 0) {
            // Interrupted by a signal before anything was written, so the same part is tried
            // again. A short write just advances done.
            if (errno == EINTR)
                continue;
            return abandon("write", errno);
        }
        // Without this, a write that makes no progress would loop forever.
        if (n == 0)
            return abandon("write", ENOSPC);
        done += n;
    }
    if (const int code = faultAt(DurableWriteStep::sync, path))
        return abandon("sync", code);
    // Has to come before the rename; otherwise a power cut could leave the final name on a file
    // whose data never reached the disk.
    if (::fsync(fd) != 0)
        return abandon("sync", errno);
    // Does not go through abandon, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(pattern.constData());
        return failure("close", systemError(code));
    }
    // Held open across the rename, the old file's blocks are freed when it is closed, off the writer's path,
    // instead of inside the rename.
    const int old = replace ? ::open(target.constData(), O_RDONLY | O_CLOEXEC) : -1;
    int code = faultAt(DurableWriteStep::rename, path);
    if (code == 0 && replace && ::rename(pattern.constData(), target.constData()) != 0)
        code = errno;
    if (code == 0 && !replace) {
        // A link never replaces: a file that took the name meanwhile is kept. Where the file system has no
        // links, the name is checked and the file renamed.
        if (::link(pattern.constData(), target.constData()) == 0) {
            ::unlink(pattern.constData());
        } else if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EMLINK) {
            struct stat taken = {};
            if (::lstat(target.constData(), &taken) == 0)
                code = EEXIST;
            else if (::rename(pattern.constData(), target.constData()) != 0)
                code = errno;
        } else {
            code = errno;
        }
    }
    if (code != 0) {
        ::unlink(pattern.constData());
        // The old file still has its name after a failure, so closing it here frees no blocks and
        // need not be deferred.
        if (old >= 0)
            ::close(old);
        DurableWriteResult failed = failure("rename", systemError(code));
        failed.nameTaken = !replace && code == EEXIST;
        return failed;
    }
    // The rename itself reaches the disk with the folder; a file system that cannot sync a folder
    // still holds a whole file.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    if (old >= 0)
        releaseLater(old);
    return {};
#else
    if (faultAt(DurableWriteStep::create, path))
        return failure("create", QStringLiteral("no space left on device"));
    if (!replace && QFileInfo::exists(path)) {
        DurableWriteResult failed = failure("rename", QStringLiteral("file exists"));
        failed.nameTaken = true;
        return failed;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failure("create", file.errorString());
    if (ownerOnly)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A fault ends the condition before file.write is called, and cancelWriting then discards the
    // temporary file, leaving the target untouched.
    if (faultAt(DurableWriteStep::write, path) || faultAt(DurableWriteStep::sync, path)
        || file.write(bytes.data(), bytes.size()) != bytes.size() || !file.flush()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return failure("write", error);
    }
    if (faultAt(DurableWriteStep::rename, path)) {
        file.cancelWriting();
        return failure("commit", QStringLiteral("no space left on device"));
    }
    if (!file.commit())
        return failure("commit", file.errorString());
    return {};
#endif
}

} // namespace

DurableWriteResult writeFileDurably(const QString& path, QByteArrayView bytes)
{
    return writeDurably(path, bytes, true);
}

DurableWriteResult writeNewFileDurably(const QString& path, QByteArrayView bytes)
{
    return writeDurably(path, bytes, false);
}

// The result has mode 0600 on Unix even if the file it replaces was open to others.
DurableWriteResult writePrivateFileDurably(const QString& path, QByteArrayView bytes)
{
    return writeDurably(path, bytes, true, true);
}

// Tries a rename, then a durable copy. After a copy the original is still at path, so a caller
// that needs the name free must check; an empty string means neither worked.
QString keepUnreadableFileAside(const QString& path)
{
    const QString stamped = path + QStringLiteral(".unreadable-%1").arg(QDateTime::currentMSecsSinceEpoch());
    QString aside = stamped;
    // If the name ending in .unreadable-1000 is taken, the next tried are .unreadable-1000-2 and
    // .unreadable-1000-3.
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = stamped + u'-' + QString::number(n);
    if (QFile::rename(path, aside))
        return aside;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && writeFileDurably(aside, file.readAll()).ok)
        return aside;
    return {};
}

void setDurableWriteFaultForTests(DurableWriteStep step, const QString& pathPart, int code)
{
    Fault& f = fault();
    QMutexLocker hold(&f.lock);
    f.step = step;
    f.pathPart = pathPart;
    f.code = code ? code : ENOSPC;
    // Stored last, so that a writer on another thread cannot see the fault armed before its fields
    // are set. The step none disarms it.
    f.armed.store(step != DurableWriteStep::none, std::memory_order_release);
}

} // namespace morvi
