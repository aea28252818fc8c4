/*
 * Exercises the per-mount log of JSON lines on a real temporary folder: file names, the exact text
 * and order of lines, reopening after a close, a folder that cannot be made, and the move of a
 * full file into the archive. Entries go in through append and are read back from disk without
 * closing the log first, so an entry must have reached its file when append returns. A hand-driven
 * clock makes the times in lines and archive names exact.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "blueprint_app/services/blueprint_mount_log.h"
#include "global/clock.h"

using namespace morvi;

namespace {

QList<QByteArray> linesOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Each entry ends in a newline, so the split leaves an empty piece after the last one:
    // "a\nb\n" gives three pieces for two lines.
    QList<QByteArray> out = f.readAll().split('\n');
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

class MountLog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Clock::setInstance(&clock);
    }
    // The clock is a member of the fixture, so the global pointer has to be cleared before the
    // fixture is gone.
    void TearDown() override { Clock::setInstance(nullptr); }
    // Declared before the log, which takes its path from it; members are destroyed in reverse, so
    // the log goes before the folder is deleted.
    QTemporaryDir dir;
    ManualClock clock{1'700'000'000'000};
    BlueprintMountLog log{dir.path()};
};

} // namespace

TEST_F(MountLog, FileNamesAreSafeAndLinesKeepTheirOrder)
{
    EXPECT_EQ(BlueprintMountLog::safeLogFileName(QStringLiteral("mount/01:a")), "mount_01_a");
    EXPECT_EQ(BlueprintMountLog::safeLogFileName(QString()), "unknown");
    EXPECT_TRUE(log.currentFile(QStringLiteral("mount/01:a")).endsWith("mount_logs/mount_01_a.jsonl"));

    // The first append makes the folder; three in a row stand in order.
    for (const char* type : {"mount_started", "execution", "mount_stopped"}) {
        // The first entry is written after one step of 5 ms, hence the 1700000000005 expected
        // below.
        clock.advance(5);
        ASSERT_TRUE(log.append(QStringLiteral("m1"), QString::fromLatin1(type), JsonObject{{"n", 1}}));
    }
    const QList<QByteArray> lines = linesOf(log.currentFile(QStringLiteral("m1")));
    ASSERT_EQ(lines.size(), 3);
    // Compared byte for byte, so the order of the keys is part of the format.
    EXPECT_EQ(lines[0], QByteArray(R"({"timeMs":1700000000005,"mountId":"m1","type":"mount_started","payload":{"n":1}})"));
    EXPECT_TRUE(lines[2].contains("\"type\":\"mount_stopped\""));

    // A line is the JSON writer's text of its map, whatever the payload holds; a closed file is opened again,
    // so a file removed in between is made anew.
    const JsonObject payload{{"text", "\"quoted\"\n\u00e9"}, {"list", JsonArray{1.0, 2.5, nullptr}}, {"map", JsonObject{{"b", true}}}};
    log.close(QStringLiteral("m1"));
    ASSERT_TRUE(QFile::remove(log.currentFile(QStringLiteral("m1"))));
    ASSERT_TRUE(log.append(QStringLiteral("m1"), QStringLiteral("execution"), payload));
    const QList<QByteArray> again = linesOf(log.currentFile(QStringLiteral("m1")));
    ASSERT_EQ(again.size(), 1);
    const JsonObject entry{{"timeMs", clock.epochMs()}, {"mountId", "m1"}, {"type", "execution"}, {"payload", payload}};
    EXPECT_EQ(again[0], writeJsonBytes(entry));

    // A folder that cannot be made loses that entry alone.
    BlueprintMountLog blocked(dir.filePath(QStringLiteral("file-not-folder")));
    // A plain file takes the path where the second log needs a folder. The append answers false
    // and does not throw.
    QFile plain(dir.filePath(QStringLiteral("file-not-folder")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_FALSE(blocked.append(QStringLiteral("m1"), QStringLiteral("execution"), JsonObject{}));
    EXPECT_TRUE(log.append(QStringLiteral("m1"), QStringLiteral("mount_stopped"), JsonObject{}));
    EXPECT_EQ(linesOf(log.currentFile(QStringLiteral("m1"))).size(), 2);
}

TEST_F(MountLog, AFileOfFiveMebibytesIsArchivedAndNoArchiveIsDeleted)
{
    const QString id = QStringLiteral("m2");
    // The length of one entry, from a mount whose id is as long.
    ASSERT_TRUE(log.append(QStringLiteral("s2"), QStringLiteral("execution"), JsonObject{}));
    const qint64 entry = QFileInfo(log.currentFile(QStringLiteral("s2"))).size();
    const auto fillTo = [&](qint64 bytes) {
        QDir().mkpath(QFileInfo(log.currentFile(id)).absolutePath());
        QFile f(log.currentFile(id));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(bytes, 'x'));
    };
    const auto archives = [&] {
        return QDir(log.archiveFolder()).entryList({QStringLiteral("m2_*.jsonl")}, QDir::Files, QDir::Name);
    };

    // Filled to one entry and one byte below the limit, the file ends at 5242879 bytes after the
    // append and stays; the next fill ends at exactly 5242880.
    fillTo(BlueprintMountLog::archiveBytes - entry - 1);
    ASSERT_TRUE(log.append(id, QStringLiteral("execution"), JsonObject{}));
    EXPECT_TRUE(archives().isEmpty()) << "one byte short stays";
    fillTo(BlueprintMountLog::archiveBytes - entry);
    ASSERT_TRUE(log.append(id, QStringLiteral("execution"), JsonObject{}));
    ASSERT_EQ(archives().size(), 1) << "exactly 5 MiB is archived";
    EXPECT_FALSE(QFile::exists(log.currentFile(id)));
    // The size is checked after the line is written: the archived file holds the entry that filled
    // it.
    EXPECT_EQ(QFileInfo(QDir(log.archiveFolder()).filePath(archives().first())).size(), BlueprintMountLog::archiveBytes);

    for (int i = 0; i < 12; ++i) {
        clock.advance(1000);
        fillTo(BlueprintMountLog::archiveBytes);
        ASSERT_TRUE(log.append(id, QStringLiteral("execution"), JsonObject{}));
    }
    const QStringList kept = archives();
    // Twelve rounds and the archive made before them; none has been dropped to make room.
    EXPECT_EQ(kept.size(), 13);
    // The stamp is local time down to the millisecond. Its fixed width makes the sort by name a
    // sort by time, so the last name is the newest.
    const QString newest = QDateTime::fromMSecsSinceEpoch(clock.epochMs()).toString(QStringLiteral("yyyy-MM-ddTHHmmsszzz"));
    EXPECT_EQ(kept.last(), "m2_" + newest + ".jsonl");
    // archiveStamp counts in microseconds: 456 beyond the whole millisecond adds three digits,
    // while the file name above, from a clock of whole milliseconds, has none.
    EXPECT_EQ(BlueprintMountLog::archiveStamp(qint64(clock.epochMs()) * 1000 + 456), newest + "456");
}
