/*
 * Checks how RuntimeLogEntry reads levels and formats lines, and how LogService keeps, caps and
 * searches its list and stores rows. The fixture points the directories at temporary ones, stops
 * the clock at 09:05:03.007 and starts the database, but leaves the log service to startLogs(), so
 * that a test can record entries before it exists.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "common/services/database_service.h"
#include "common/services/log_service.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "support/async_wait.h"

using namespace morvi;
using namespace morvi::test;

namespace {

class LogFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qputenv("MORVI_PROGRAM_DIR", program.path().toUtf8());
        qputenv("APPDATA", appData.path().toUtf8());
        Clock::setInstance(&clock);
        // Waiting entries are static and outlive a service, so they are dropped before and after
        // each test; otherwise one test's lines would show up in the next.
        LogService::discardPending();
        auto& reg = ServiceRegistry::instance();
        db = &reg.put(std::make_unique<DatabaseService>());
        await(db->init());
    }
    void TearDown() override
    {
        ServiceRegistry::instance().reset();
        Clock::setInstance(nullptr);
        LogService::discardPending();
    }
    LogService& startLogs()
    {
        auto& logs = ServiceRegistry::instance().put(std::make_unique<LogService>());
        await(logs.init());
        return logs;
    }

    QTemporaryDir program;
    QTemporaryDir appData;
    ManualClock clock{QDateTime(QDate(2026, 12, 21), QTime(9, 5, 3, 7)).toMSecsSinceEpoch()};
    DatabaseService* db = nullptr;
};

} // namespace

TEST(RuntimeLogEntry, LevelsLabelsAndTexts)
{
    struct Case
    {
        const char* level;
        RuntimeLogType type;
        QString label;
    };
    // The type is found from the trimmed level in any letter case, while the label keeps the
    // writer's spelling: WARN stays WARN. An unknown level such as DEBUG becomes info under its
    // own label, and an empty one gets the default label.
    const Case cases[] = {
        {" warning ", RuntimeLogType::warning, "warning"},
        {"WARN", RuntimeLogType::warning, "WARN"},
        {"err", RuntimeLogType::error, "err"},
        {"错误", RuntimeLogType::error, "错误"},
        {"ok", RuntimeLogType::success, "ok"},
        {"", RuntimeLogType::info, "信息"},
        {"DEBUG", RuntimeLogType::info, "DEBUG"},
    };
    const QDateTime at(QDate(2026, 1, 2), QTime(9, 5, 3, 7));
    for (const auto& c : cases) {
        const auto e = RuntimeLogEntry::fromLevel(QString::fromUtf8(c.level), "m", at);
        EXPECT_EQ(e.type, c.type) << c.level;
        EXPECT_EQ(e.levelLabel, c.label) << c.level;
    }
    const auto e = RuntimeLogEntry::fromLevel("ERROR", "boom", at);
    EXPECT_EQ(e.timeLabel(), "09:05:03.007");
    EXPECT_EQ(e.displayText(), "[09:05:03.007][ERROR] boom");
    EXPECT_EQ(e.color, QColor::fromRgba(0xFFED201D));
}

TEST_F(LogFixture, EntriesBeforeInitAreKeptInOrderAndCapped)
{
    for (int i = 0; i < 1205; ++i)
        LogService::recordRuntimeLog(QStringLiteral("early %1").arg(i));
    LogService::recordRuntimeLog("   ");
    // Of 1205 entries the oldest five, early 0 to early 4, fall out at the cap of 1200. The blank
    // message was not queued, or early 5 would be gone too.
    EXPECT_EQ(LogService::pendingCount(), 1200);
    auto& logs = startLogs();
    ASSERT_EQ(logs.runtimeLogs.size(), 1200u);
    EXPECT_EQ(logs.runtimeLogs[0].message, "early 5");
    EXPECT_EQ(logs.runtimeLogs[1199].message, "early 1204");
    EXPECT_EQ(LogService::pendingCount(), 0);

    LogService::recordRuntimeLog("late  \n");
    // The list was full, so the new entry pushed out early 5.
    EXPECT_EQ(logs.runtimeLogs.size(), 1200u);
    EXPECT_EQ(logs.runtimeLogs[1199].message, "late");  // trailing white space dropped
    EXPECT_EQ(logs.runtimeLogs[0].message, "early 6");
}

TEST_F(LogFixture, SearchMatchesLevelTypeTimeAndMessage)
{
    auto& logs = startLogs();
    LogService::recordRuntimeLog("order rejected");
    clock.advance(60'000);
    LogService::recordRuntimeLog("socket closed");
    EXPECT_EQ(logs.buildRuntimeLogs("").size(), 2);
    // Both entries were recorded without a level and count as errors, so the level alone finds
    // them; the query is trimmed and its case ignored.
    EXPECT_EQ(logs.buildRuntimeLogs(" ERROR ").size(), 2);
    // The clock moved 60 s between the entries, from 09:05 to 09:06, so each time query finds one.
    EXPECT_EQ(logs.buildRuntimeLogs("09:05").size(), 1);
    EXPECT_EQ(logs.buildRuntimeLogs("09:06").size(), 1);
    EXPECT_EQ(logs.buildRuntimeLogs("Socket").value(0).message, "socket closed");
    EXPECT_TRUE(logs.buildRuntimeLogs("warning").isEmpty());
    logs.clearRuntimeLogs();
    EXPECT_TRUE(logs.runtimeLogs.isEmpty());
}

TEST_F(LogFixture, StoredRowsGoThroughTheDatabase)
{
    auto& logs = startLogs();
    await(logs.insert("stored line"));
    const DbResult r = await(db->execute("SELECT message FROM logs WHERE message = ?", {"stored line"}));
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(r.rows.size(), 1);
}
