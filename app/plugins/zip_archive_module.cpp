// The zip library's part of the program, loaded with the first archive read or written.
#include <QBuffer>
#include <QDateTime>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>
#include <quazip/quazipnewinfo.h>
#include <zlib.h>

#include "common/utils/zip_archive.h"

namespace morvi {

namespace {

// Reads through a cursor: first, next and select move it, and openCurrent, read and closeCurrent
// work on the entry it stands on. At most one entry is open at a time.
class QuaZipReader final : public ZipReader
{
public:
    explicit QuaZipReader(const QByteArray& bytes)
        : m_data(bytes)
        , m_buffer(&m_data)
        , m_zip(&m_buffer)
    {
    }

    // Must succeed before the other calls make sense; QuaZipArchives::open hands out only readers
    // for which it did.
    bool openZip() { return m_zip.open(QuaZip::mdUnzip); }

    int entryCount() override { return m_zip.getEntriesCount(); }

    QList<ZipEntryInfo> entries() override
    {
        QList<ZipEntryInfo> out;
        for (const QuaZipFileInfo64& info : m_zip.getFileInfoList64())
            out.append({info.name, info.uncompressedSize});
        return out;
    }

    // An entry left open is closed before the zip moves on.
    bool first() override
    {
        m_file.reset();
        return m_zip.goToFirstFile();
    }
    bool next() override
    {
        m_file.reset();
        return m_zip.goToNextFile();
    }
    bool select(const QString& name) override
    {
        m_file.reset();
        return m_zip.setCurrentFile(name);
    }
    QString currentName() override { return m_zip.getCurrentFileName(); }

    // Leaves *size untouched when it returns false.
    bool currentSize(quint64* size) override
    {
        QuaZipFileInfo64 info;
        if (!m_zip.getCurrentFileInfo(&info))
            return false;
        *size = info.uncompressedSize;
        return true;
    }

    bool openCurrent() override
    {
        m_file.reset();
        m_file = std::make_unique<QuaZipFile>(&m_zip);
        return m_file->open(QIODevice::ReadOnly);
    }

    // Returns -1, the usual QIODevice error value, when no entry is open.
    qint64 read(char* data, qint64 max) override { return m_file ? m_file->read(data, max) : -1; }

    bool closeCurrent() override
    {
        if (!m_file)
            return true;
        m_file->close();
        // The error is read after closing because the checksum of a fully read entry is compared
        // at that point. With nothing open the method returns true.
        const bool whole = m_file->getZipError() == UNZ_OK;
        m_file.reset();
        return whole;
    }

private:
    // The order matters: the buffer points to the data, the zip to the buffer and the file to the
    // zip. Destruction runs backwards, so each user goes before what it uses.
    QByteArray m_data;
    QBuffer m_buffer;
    QuaZip m_zip;
    std::unique_ptr<QuaZipFile> m_file;
};

// Collects the archive in memory. m_ok is sticky: after one failed add, later ones are refused and
// finish returns an empty array.
class QuaZipWriter final : public ZipWriter
{
public:
    QuaZipWriter()
        : m_buffer(&m_out)
        , m_zip(&m_buffer)
    {
        m_out.reserve(256 * 1024);
        m_zip.setUtf8Enabled(true);
        m_ok = m_zip.open(QuaZip::mdCreate);
    }

    bool add(const QString& name, const char* data, qint64 size) override
    {
        if (!m_ok)
            return false;
        // A fixed time keeps packing time out of the archive. 1980 is the first year that the zip
        // format's DOS date can hold.
        static const QDateTime fixedTime(QDate(1980, 1, 1), QTime(0, 0));
        QuaZipNewInfo info(name);
        info.dateTime = fixedTime;
        info.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                            | QFileDevice::ReadOther);
        QuaZipFile file(&m_zip);
        // Fast deflate: packages are small, and reading them back is what users wait for.
        if (!file.open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, 1))
            return m_ok = false;
        file.write(data, size);
        file.close();
        return m_ok = file.getZipError() == ZIP_OK;
    }

    QByteArray finish() override
    {
        // Closing writes the central directory, without which the bytes are no usable archive, so
        // it comes before both the error check and the hand-over.
        m_zip.close();
        if (!m_ok || m_zip.getZipError() != ZIP_OK)
            return {};
        // Moves the bytes out, so finish is meant to be called once, as the last step.
        return std::move(m_out);
    }

private:
    QByteArray m_out;
    QBuffer m_buffer;
    QuaZip m_zip;
    bool m_ok = false;
};

class QuaZipArchives final : public ZipArchives
{
public:
    // Null when the bytes cannot be opened as a zip. The reader holds its own QByteArray, so the
    // caller's may go away.
    std::unique_ptr<ZipReader> open(const QByteArray& bytes) override
    {
        auto reader = std::make_unique<QuaZipReader>(bytes);
        if (!reader->openZip())
            return nullptr;
        return reader;
    }

    std::unique_ptr<ZipWriter> create() override { return std::make_unique<QuaZipWriter>(); }
};

} // namespace

} // namespace morvi

// Every call returns the same static object, so the caller must not delete it.
extern "C" Q_DECL_EXPORT morvi::ZipArchives* morvi_create_zip_archives()
{
    static morvi::QuaZipArchives archives;
    return &archives;
}
