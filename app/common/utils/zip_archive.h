#pragma once

#include <memory>

#include <QByteArray>
#include <QList>
#include <QString>

namespace morvi {

struct ZipEntryInfo
{
    QString name;
    quint64 uncompressedSize = 0;  // as the entry's header declares it
};

// A zip held in memory, read entry by entry.
class ZipReader
{
public:
    virtual ~ZipReader() = default;
    virtual int entryCount() = 0;
    virtual QList<ZipEntryInfo> entries() = 0;
    // Moves to the first or next entry (false past the last), or to the entry of that name.
    virtual bool first() = 0;
    virtual bool next() = 0;
    virtual bool select(const QString& name) = 0;
    virtual QString currentName() = 0;
    // The current entry's declared size; false when its header cannot be read.
    virtual bool currentSize(quint64* size) = 0;
    // Opens the current entry for reading; read gives up to max bytes (0 at its end, -1 on an error);
    // closing it says whether the entry was whole (its checksum matched).
    virtual bool openCurrent() = 0;
    virtual qint64 read(char* data, qint64 max) = 0;
    virtual bool closeCurrent() = 0;
};

// A zip written into memory: entries deflated at level 1 with UTF-8 names, the time and the
// permissions given to every entry alike, so equal input gives equal bytes.
class ZipWriter
{
public:
    virtual ~ZipWriter() = default;
    virtual bool add(const QString& name, const char* data, qint64 size) = 0;
    // The zip's bytes, or empty when an entry or the central directory could not be written.
    virtual QByteArray finish() = 0;
};

// The zip library's part, from the zip module: the program loads it (and the library with it) when
// the first archive is read or written, not at every start.
class ZipArchives
{
public:
    virtual ~ZipArchives() = default;
    // Null when the bytes are no zip the library can open.
    virtual std::unique_ptr<ZipReader> open(const QByteArray& bytes) = 0;
    virtual std::unique_ptr<ZipWriter> create() = 0;
};

// The loaded module's archives, or null when the module cannot be found (said once in the log).
ZipArchives* zipArchives();

} // namespace morvi
