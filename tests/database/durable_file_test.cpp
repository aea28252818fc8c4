// The one writer of files the app replaces: whole new bytes or the old file, never a part, on every failing step;
// the notice that tells the user of a file not stored or kept aside.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include "common/i18n/translation.h"
#include "common/services/database/durable_file.h"
#include "common/services/database/storage_notice.h"
#include "support/full_disk.h"
#include "support/qstring_printer.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// The marker keeps a missing file apart from an empty one, which would otherwise both read as no
// bytes.
QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Hidden files are listed too, so a temporary file left behind under a dotted name would show up.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

// Runs each failing step twice, once replacing store.json and once creating new.json. In both
// rounds the folder must end with store.json alone, still holding "old".
TEST(DurableFile, AFailingStepKeepsTheOldFileAndLeavesNothingBeside)
{
    const QByteArray bigger(64 * 1024, 'n');
    struct Case
    {
        const char* what;
        DurableWriteStep step;
        const char* error;
    };
    const Case cases[] = {
        {"create", DurableWriteStep::create, "create failed: No space left on device"},
        {"write", DurableWriteStep::write, "write failed: No space left on device"},
        {"sync", DurableWriteStep::sync, "sync failed: No space left on device"},
        {"rename", DurableWriteStep::rename, "rename failed: No space left on device"},
    };
    // The fault outlives the call that sets it, so the guard takes it off even when an ASSERT
    // leaves the test early.
    const auto cleared = qScopeGuard([] { setDurableWriteFaultForTests(DurableWriteStep::none); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("store.json");
        ASSERT_TRUE(writeFileDurably(path, "old").ok);
        for (bool fresh : {false, true}) {
            const QString target = fresh ? dir.filePath("new.json") : path;
            // The path filter matches both targets, since both names end in .json.
            setDurableWriteFaultForTests(c.step, QStringLiteral(".json"));
            const DurableWriteResult r = fresh ? writeNewFileDurably(target, bigger) : writeFileDurably(target, bigger);
            // Taken off right after the write, so that the setup write of the next case is not hit
            // by it.
            setDurableWriteFaultForTests(DurableWriteStep::none);
            EXPECT_FALSE(r.ok);
            // A failing disk must not be reported as a name already in use; a caller could
            // otherwise try other names in vain.
            EXPECT_FALSE(r.nameTaken);
            EXPECT_EQ(r.error, QString::fromLatin1(c.error));
            EXPECT_EQ(filesIn(dir.path()), QStringList{"store.json"}) << "fresh=" << fresh;
            EXPECT_EQ(contentOf(path), QByteArray("old"));
        }
    }
    // A fault on another path leaves this one alone.
    QTemporaryDir dir;
    setDurableWriteFaultForTests(DurableWriteStep::write, QStringLiteral("elsewhere"));
    EXPECT_TRUE(writeFileDurably(dir.filePath("store.json"), bigger).ok);
    EXPECT_EQ(contentOf(dir.filePath("store.json")), bigger);
}

// The kernel's own refusal (a file size limit stands in for a full disk): the same answer, no fault put on.
TEST(DurableFile, AFullDiskKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("store.json");
    ASSERT_TRUE(writeFileDurably(path, "old").ok);
    DurableWriteResult r;
    {
        // The 8192 bytes run past the limit of 1024 partway through the write. The block ends the
        // limit before the checks, and "old" was stored before it began.
        FullDisk full(1024);
        r = writeFileDurably(path, QByteArray(8192, 'n'));
    }
    EXPECT_FALSE(r.ok);
    // Only the start is compared, because the system words a size limit differently from a full
    // disk.
    EXPECT_TRUE(r.error.startsWith("write failed")) << r.error.toStdString();
    EXPECT_EQ(contentOf(path), QByteArray("old"));
    EXPECT_EQ(filesIn(dir.path()), QStringList{"store.json"});
}

TEST(DurableFile, ANewFileNeverReplacesOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("image.png");
    ASSERT_TRUE(writeNewFileDurably(path, "first").ok);
    // Masks out the two bits for other users and expects read without write.
    EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::WriteOther), QFileDevice::ReadOther);
    // The refusal is told through nameTaken, which sets it apart from a failed write; the first
    // bytes stay and no second file is left.
    const DurableWriteResult again = writeNewFileDurably(path, "second");
    EXPECT_FALSE(again.ok);
    EXPECT_TRUE(again.nameTaken);
    EXPECT_EQ(contentOf(path), QByteArray("first"));
    EXPECT_EQ(filesIn(dir.path()), QStringList{"image.png"});
    // Replacing keeps the file's own mode.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_TRUE(writeFileDurably(path, "third").ok);
    EXPECT_EQ(contentOf(path), QByteArray("third"));
    // A newly created file is readable by others, as checked above, so finding both bits clear
    // shows that the owner-only mode was carried over to the replacement.
    EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
}

// Moves a file aside twice from the same path, once with garbled bytes and once empty. The two
// must get different names and keep their bytes, and a path without a file gives an empty name.
TEST(DurableFile, AnUnreadableFileIsKeptAsideUnderAFreeName)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("store.json");
    QStringList asides;
    for (const char* bytes : {"{garbled", ""}) {
        ASSERT_TRUE(writeFileDurably(path, bytes).ok);
        const QString aside = keepUnreadableFileAside(path);
        ASSERT_FALSE(aside.isEmpty());
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_EQ(contentOf(aside), QByteArray(bytes));
        asides << aside;
    }
    EXPECT_TRUE(asides[0].startsWith(path + ".unreadable-")) << asides[0].toStdString();
    EXPECT_NE(asides[1], asides[0]) << "an earlier one is never replaced";
    // Two files in all: the copies kept aside, with store.json itself gone.
    EXPECT_EQ(filesIn(dir.path()).size(), 2);
    EXPECT_TRUE(keepUnreadableFileAside(dir.filePath("absent.json")).isEmpty());
}

// Told once per file while its writes fail, again after one succeeded; reports made before the presenter is
// attached wait for it.
TEST(FileStorageNoticeTest, ToldOncePerFileUntilStoredAgain)
{
    Translation::ensureRegistered();
    // The notice is one shared instance, so what this test reports to it would carry over into
    // later tests.
    FileStorageNotice& notice = FileStorageNotice::instance();
    std::vector<AppNotificationRequest> told;
    // The presenter writes into the local vector. The guard is declared after it and so runs
    // before the vector is destroyed.
    const auto detached = qScopeGuard([&] { notice.attach({}); });
    notice.notSaved("/data/a.json", "write failed: No space left on device");
    notice.setAside("/data/b.json", "/data/b.json.unreadable");
    EXPECT_TRUE(told.empty());
    notice.attach([&](const AppNotificationRequest& r) { told.push_back(r); });
    // Both early reports arrive on attaching, in the order they were made.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].title, lookUpText("file_not_saved_title"));
    EXPECT_TRUE(told[0].body.contains(QDir::toNativeSeparators("/data/a.json")));
    EXPECT_TRUE(told[0].body.contains("No space left on device"));
    EXPECT_EQ(told[0].level, AppNotificationLevel::warning);
    EXPECT_TRUE(told[1].body.contains(QDir::toNativeSeparators("/data/b.json.unreadable")));

    // a.json is still counted as failing, so a second report stays silent even with another error
    // text. c.json is a different file and brings the count to 3.
    notice.notSaved("/data/a.json", "write failed");
    EXPECT_EQ(told.size(), 2u);
    notice.notSaved("/data/c.json", "write failed");
    EXPECT_EQ(told.size(), 3u);
    // A successful write ends the silence for a.json, so its next failure is told again as the
    // fourth notice.
    notice.saved("/data/a.json");
    notice.notSaved("/data/a.json", "sync failed");
    EXPECT_EQ(told.size(), 4u);
    // Marks both files as stored, so that no failing file is left in the shared instance.
    notice.saved("/data/a.json");
    notice.saved("/data/c.json");
}
