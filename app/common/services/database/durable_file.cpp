#include "common/services/database/durable_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QThreadPool>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace morvi {

namespace {

DurableWriteResult failure(const char* step, const QString& reason)
{
    return {false, QStringLiteral("%1 failed: %2").arg(QLatin1String(step), reason)};
}

#ifdef Q_OS_UNIX
QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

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

} // namespace

DurableWriteResult writeFileDurably(const QString& path, QByteArrayView bytes)
{
#ifdef Q_OS_UNIX
    const QByteArray target = QFile::encodeName(path);
    QByteArray pattern = target + ".tmp-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return failure("create", systemError(errno));
    auto abandon = [&](const char* step, int code) {
        ::close(fd);
        ::unlink(pattern.constData());
        return failure(step, systemError(code));
    };
    struct stat existing = {};
    const mode_t mode = ::stat(target.constData(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
    if (::fchmod(fd, mode) != 0)
        return abandon("chmod", errno);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon("write", errno);
        }
        if (n == 0)
            return abandon("write", ENOSPC);
        done += n;
    }
    if (::fsync(fd) != 0)
        return abandon("sync", errno);
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(pattern.constData());
        return failure("close", systemError(code));
    }
    // Held open across the rename, the old file's blocks are freed when it is closed, off the writer's path,
    // instead of inside the rename.
    const int old = ::open(target.constData(), O_RDONLY | O_CLOEXEC);
    if (::rename(pattern.constData(), target.constData()) != 0) {
        const int code = errno;
        ::unlink(pattern.constData());
        if (old >= 0)
            ::close(old);
        return failure("rename", systemError(code));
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
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failure("create", file.errorString());
    if (file.write(bytes.data(), bytes.size()) != bytes.size() || !file.flush()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return failure("write", error);
    }
    if (!file.commit())
        return failure("commit", file.errorString());
    return {};
#endif
}

} // namespace morvi
