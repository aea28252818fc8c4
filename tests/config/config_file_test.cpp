/*
 * Runs a real ConfigService on a real config.toml and checks what the start and later updates
 * leave on disk. Cases put a file or an obstacle in place, start the service through the fixture,
 * and then compare bytes, folder contents, service values and the settingsNotSaved signal. The
 * order matters: folders and files are prepared before init(), because that is when the service
 * picks its path and reads the file. Two rules run through the cases: a failed write leaves the
 * changed value in memory, and a file that cannot be understood is kept under another name.
 */
#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QSignalSpy>

#include "config_fixture.h"
#include "common/services/database/storage_notice.h"
#include "support/full_disk.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// Lists plain files only, hidden ones included, so a leftover temporary or probe file shows up
// even with a dot name. Folders are skipped, and a folder named config.toml therefore gives an
// empty list. Sorting by name fixes the order for comparisons: config.invalid.… comes before
// config.toml.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The keys stand in the order in which they must appear below [chart]. Both this order and the
// number of entries are checked, so a new chart setting has to be added here at the place where it
// is written.
const char* const kChartKeys[] = {
    "chart_style", "pointer_mode", "show_grid", "show_current_price", "show_trade_lines", "show_ohlc",
    "show_price_axis", "price_axis_alignment", "price_precision", "show_time_axis", "show_kline_countdown",
    "base_color", "background_color", "chart_background_image_path", "chart_background_image_opacity",
    "chart_background_image_mode", "chart_background_image_position", "up_color", "down_color", "grid_color",
    "axis_text_color", "entry_trade_line_color", "take_profit_trade_line_color", "stop_loss_trade_line_color",
    "limit_order_trade_line_color"};

} // namespace

TEST_F(ConfigFixture, AFullDiskNeverEmptiesTheFileAndTellsTheUserOnce)
{
    // The service starts while there is still room, so a complete default file exists for the
    // failed saves to be measured against.
    auto service = startService();
    QSignalSpy notSaved(service.get(), &ConfigService::settingsNotSaved);
    const QByteArray before = readFile(configPath());
    {
        // The inner scope limits the shortage to the two updates. It has to end before the later
        // save, which needs room to succeed.
        FullDisk disk(64);
        EXPECT_THROW(await(service->updateTimeFormatId(QStringLiteral("english_date"))), ConfigFileError);
        // A second failure in a row: the caller gets the exception both times, while the signal
        // count further down must stay at one.
        EXPECT_THROW(await(service->updateTimeZoneId(QStringLiteral("UTC"))), ConfigFileError);
    }
    // The old file stands whole, no temporary file is left, and the user heard it once.
    EXPECT_EQ(readFile(configPath()), before);
    EXPECT_EQ(filesIn(programDir), QStringList{QStringLiteral("config.toml")});
    EXPECT_EQ(notSaved.count(), 1);
    // The new value stays in memory although its save threw. That is what allows a later save to
    // carry it to disk.
    EXPECT_EQ(service->timeFormatId().value(), QStringLiteral("english_date"));

    // With room again the next save writes every change.
    await(service->updateAutoTradingEnabled(false));
    const Json file = parsedFile(configPath());
    EXPECT_EQ(file.at("general").at("time_format"), "english_date");
    EXPECT_EQ(file.at("general").at("time_zone"), "UTC");
    EXPECT_EQ(notSaved.count(), 1);
}

TEST_F(ConfigFixture, AFullDiskAtStartUpKeepsAFileThatWouldBeRewritten)
{
    // Readable but not in the written form: a start normally rewrites it.
    const QByteArray mine = "[general]\ntime_zone = \"UTC\"\n";
    writeFile(configPath(), mine);
    std::unique_ptr<ConfigService> service;
    {
        FullDisk disk(16);
        // Nothing is expected to throw here: init() has to finish even when the rewrite fails, and
        // the service must still use the time zone read from the old file.
        service = startService();
    }
    EXPECT_EQ(readFile(configPath()), mine);
    EXPECT_EQ(filesIn(programDir), QStringList{QStringLiteral("config.toml")});
    EXPECT_EQ(service->timeZoneId().value(), QStringLiteral("UTC"));
}

TEST_F(ConfigFixture, FirstStartWritesDefaultsInOrderWithoutSwitchingLanguage)
{
    auto service = startService();
    const QByteArray text = readFile(configPath());
    ASSERT_FALSE(text.isEmpty());
    // The file sits in the program folder, joined with the platform separator.
    EXPECT_EQ(await(service->resolveConfigTomlPath()),
              programDir + QDir::separator() + QStringLiteral("config.toml"));

    // Starting at -1 lets the first key sit at index 0. A key that is missing gives -1 from
    // indexOf, which is not greater than any position found before it, so the single comparison
    // catches both absent and misplaced keys.
    qsizetype last = -1;
    for (const char* key : {"[general]", "default_data_source", "app_locale", "time_zone", "time_format",
                            "[trading]", "auto_trading_enabled", "spot_quick_trade_default_amount",
                            "futures_quick_trade_default_amount", "[chart]"}) {
        const qsizetype at = text.indexOf(key);
        EXPECT_GT(at, last) << key;
        last = at;
    }
    for (const char* key : kChartKeys) {
        // The line break in front and the " = " behind make the search match a whole key at the
        // start of a line, not the same letters inside another key or a value. The value of last
        // carries over from [chart], so these keys must also follow that header.
        const qsizetype at = text.indexOf(QByteArray("\n") + key + " = ");
        EXPECT_GT(at, last) << key;
        last = at;
    }

    const Json file = parsedFile(configPath());
    EXPECT_EQ(file.at("general").at("app_locale"), "system");
    EXPECT_EQ(file.at("general").at("default_data_source"), "Binance");
    EXPECT_EQ(file.at("general").at("time_zone"), "Asia/Shanghai");
    EXPECT_EQ(file.at("trading").at("auto_trading_enabled"), true);
    // The default is the whole number 300.0, so the type is checked as well: it has to be written
    // in a form that reads back as a floating-point number and not as an integer.
    EXPECT_TRUE(file.at("trading").at("futures_quick_trade_default_amount").is_double());
    EXPECT_EQ(file.at("chart").at("axis_text_color"), "#6AFFFFFF");
    EXPECT_EQ(file.at("chart").at("price_precision"), 2);
    // Together with the loop above, the equal count shows that the table holds the listed keys and
    // no others.
    EXPECT_EQ(file.at("chart").as_object().size(), std::size(kChartKeys));
    // SetUp cleared the locale, and a start without an existing file must leave it that way,
    // although the written setting is "system".
    EXPECT_FALSE(TranslationHost::current().locale().has_value());
}

TEST_F(ConfigFixture, PartialFileIsCompletedAndUnknownKeysVanish)
{
    // The given text has no [trading] or [chart] table, one key and one table that are not known,
    // and a locale in a foreign spelling. Since a file exists, the start also applies its locale,
    // which a first start does not do.
    auto service = startWith("# my settings\n[general]\napp_locale = \"zh-Hant-HK\"\nfavourite = 3\n"
                             "[extra]\nx = 1\n");
    EXPECT_EQ(service->appLocaleId().value(), QStringLiteral("zh_TW"));
    ASSERT_TRUE(TranslationHost::current().locale().has_value());
    EXPECT_EQ(TranslationHost::current().locale()->id(), QStringLiteral("zh_TW"));

    const QByteArray text = readFile(configPath());
    // The file is written anew from the known settings, so foreign keys, foreign tables and
    // comments do not survive a start.
    EXPECT_FALSE(text.contains("favourite"));
    EXPECT_FALSE(text.contains("extra"));
    EXPECT_FALSE(text.contains("my settings"));
    const Json file = parsedFile(configPath());
    // The normalised id replaces the spelling in the file: "zh-Hant-HK" comes back as "zh_TW".
    EXPECT_EQ(file.at("general").at("app_locale"), "zh_TW");
    EXPECT_EQ(file.at("trading").at("spot_quick_trade_default_amount"), 0.15);
    EXPECT_EQ(file.at("chart").at("chart_style"), "hollowCandles");
    EXPECT_EQ(filesIn(programDir), QStringList{QStringLiteral("config.toml")});
}

// The file is normalised at every start; one that already is stays as it is, without a new write
// (and its disk sync) at every start.
TEST_F(ConfigFixture, NormalisedFileIsLeftAsItIsAtTheNextStart)
{
    // The returned pointer is not kept, so the service is destroyed at the end of the statement
    // and only its file remains.
    startService();
    const QByteArray normalised = readFile(configPath());
    // A fixed time in the past reveals a write even when the bytes end up the same, because any
    // new write would give the file a current time.
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1'600'000'000);
    struct Case
    {
        const char* name;
        QByteArray bytes;
        bool rewritten;
    };
    const Case cases[] = {
        {"normalised", normalised, false},
        {"with a comment", "# mine\n" + normalised, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(configPath(), c.bytes);
        {
            QFile f(configPath());
            // The file must be open for its time to be set, and ReadWrite opens it without cutting
            // the contents. The surrounding scope closes it again before the service starts.
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
        }
        startService();
        // The first case must keep the old time. The second has one comment line too many, so it
        // is written again, and the next check shows that it ends in the same normalised bytes.
        EXPECT_EQ(QFileInfo(configPath()).lastModified() != old, c.rewritten);
        EXPECT_EQ(readFile(configPath()), normalised);
    }
}

TEST_F(ConfigFixture, WhitespaceFileGetsDefaultsWithoutInvalidCopy)
{
    // Blank text counts as an empty file, not as a broken one: defaults are written, and no
    // config.invalid copy may appear beside them.
    auto service = startWith(" \n\t\r\n  ");
    EXPECT_EQ(parsedFile(configPath()).at("general").at("default_data_source"), "Binance");
    EXPECT_EQ(filesIn(programDir), QStringList{QStringLiteral("config.toml")});
}

TEST_F(ConfigFixture, SyntaxErrorIsMovedAsideWithItsBytesAndReplacedByDefaults)
{
    QList<AppNotificationRequest> told;
    // The handler refers to the local list, so it is detached right after the start and cannot be
    // called once the list is gone.
    FileStorageNotice::instance().attach([&told](const AppNotificationRequest& r) { told << r; });
    // The text has an unclosed table header and a byte that is not valid UTF-8. The backup can
    // match it only if the bytes are kept as they are; a trip through decoded text would change
    // the last value.
    const QByteArray broken = "[general]\napp_locale = \"ko_KR\"\n[chart\nup_color = \xff\n";
    auto service = startWith(broken);
    FileStorageNotice::instance().attach({});

    // The number in the name is the time of the fixture's clock, which stands still here, so the
    // exact name is known: config.invalid.1718000000000.toml.
    const QString backupName = QStringLiteral("config.invalid.%1.toml").arg(kEpochMs);
    EXPECT_EQ(filesIn(programDir), (QStringList{backupName, QStringLiteral("config.toml")}));
    EXPECT_EQ(readFile(QDir(programDir).filePath(backupName)), broken);
    const Json file = parsedFile(configPath());
    // The line with ko_KR stands before the error and is valid by itself, but nothing is rescued
    // from a broken file: the setting goes back to "system".
    EXPECT_EQ(file.at("general").at("app_locale"), "system");
    EXPECT_EQ(service->appLocaleId().value(), QStringLiteral("system"));
    // The user hears where the unreadable settings were kept (reports held from earlier cases may come first).
    const auto aside = std::count_if(told.begin(), told.end(), [&](const AppNotificationRequest& r) {
        return JsonRead::str(r.metadata, "aside") == QDir(programDir).filePath(backupName);
    });
    EXPECT_EQ(aside, 1);
}

TEST_F(ConfigFixture, UnreadableFileIsMovedAsideAndReplacedByDefaults)
{
    // A folder where the file should be: it exists but cannot be read as a file.
    ASSERT_TRUE(QDir().mkpath(configPath()));
    writeFile(QDir(configPath()).filePath(QStringLiteral("keep.txt")), "mine");
    auto service = startService();

    const QString backupName = QStringLiteral("config.invalid.%1.toml").arg(kEpochMs);
    const QString backup = QDir(programDir).filePath(backupName);
    // Finding the inner file below the backup name shows that the folder was moved with its
    // contents and not emptied to make room.
    EXPECT_EQ(readFile(QDir(backup).filePath(QStringLiteral("keep.txt"))), "mine");
    EXPECT_TRUE(QFileInfo(configPath()).isFile());
    EXPECT_EQ(parsedFile(configPath()).at("general").at("time_zone"), "Asia/Shanghai");

    // Later updates are written as usual.
    QSignalSpy notSaved(service.get(), &ConfigService::settingsNotSaved);
    await(service->updateTimeZoneId(QStringLiteral("UTC")));
    EXPECT_EQ(parsedFile(configPath()).at("general").at("time_zone"), "UTC");
    EXPECT_EQ(notSaved.count(), 0);
}

TEST_F(ConfigFixture, UnwritableProgramFolderUsesUserFolderAndTakesOverLegacyFile)
{
    // A program folder below a plain file can never be created.
    writeFile(QDir(programDir).filePath(QStringLiteral("blocker")), "x");
    // Replaces the value from SetUp and must come before the start, since the service settles its
    // folder then. TearDown removes the variable.
    qputenv("MORVI_PROGRAM_DIR", QDir(programDir).filePath(QStringLiteral("blocker/app")).toUtf8());
    const QString legacy = QDir(appDataDir).filePath(QStringLiteral("qixview/config.toml"));
    writeFile(legacy, "[general]\ntime_format = \"dd_mm_yyyy\"\n");

    auto service = startService();
    const QString userConfig = QDir(appDataDir).filePath(QStringLiteral("morvi-crypto/config.toml"));
    EXPECT_EQ(await(service->resolveConfigTomlPath()), QDir::toNativeSeparators(userConfig));
    // Taking over means moving: the old file is gone, and its time format is found both in the
    // service and in the new file.
    EXPECT_FALSE(QFileInfo::exists(legacy));
    EXPECT_EQ(service->timeFormatId().value(), QStringLiteral("dd_mm_yyyy"));
    EXPECT_EQ(parsedFile(userConfig).at("general").at("time_format"), "dd_mm_yyyy");
    // The probe file is removed again.
    EXPECT_FALSE(QFileInfo::exists(QDir(appDataDir).filePath(QStringLiteral("morvi-crypto/.morvi_direzi_write_probe"))));
}

TEST_F(ConfigFixture, LegacyFileInCurrentFolderComesFirst)
{
    // The two old files hold opposite values, so the result tells which one was read: false can
    // only come from the current folder. Only the file that was used disappears; the other stays
    // where it is.
    writeFile(QDir(currentDir).filePath(QStringLiteral("config.toml")), "[trading]\nauto_trading_enabled = false\n");
    writeFile(QDir(appDataDir).filePath(QStringLiteral("qixview/config.toml")), "[trading]\nauto_trading_enabled = true\n");
    auto service = startService();
    EXPECT_FALSE(service->autoTradingEnabled().value());
    EXPECT_FALSE(QFileInfo::exists(QDir(currentDir).filePath(QStringLiteral("config.toml"))));
    EXPECT_TRUE(QFileInfo::exists(QDir(appDataDir).filePath(QStringLiteral("qixview/config.toml"))));
}

TEST_F(ConfigFixture, ExistingFileIsNotReplacedByLegacyFile)
{
    writeFile(QDir(currentDir).filePath(QStringLiteral("config.toml")), "[general]\ntime_zone = \"UTC\"\n");
    // Each file names a different zone. As the program folder already has its config.toml, that
    // one wins, and the old file is neither read in its place nor removed.
    auto service = startWith("[general]\ntime_zone = \"Europe/Paris\"\n");
    EXPECT_EQ(service->timeZoneId().value(), QStringLiteral("Europe/Paris"));
    EXPECT_TRUE(QFileInfo::exists(QDir(currentDir).filePath(QStringLiteral("config.toml"))));
}

TEST_F(ConfigFixture, BurstOfUpdatesLeavesTheLastStateAndNoTemporaryFiles)
{
    auto service = startService();
    // Started without awaiting in between, as a settings window firing changes would.
    std::vector<QCoro::Task<void>> writes;
    writes.push_back(service->updateTimeZoneId(QStringLiteral("Europe/Berlin")));
    writes.push_back(service->updateTimeFormatId(QStringLiteral("mm_dd_yyyy")));
    writes.push_back(service->updateAutoTradingEnabled(false));
    writes.push_back(service->updateQuickTradeDefaultAmounts({.futures = 120.0, .spot = 3.0}));
    // The time zone is set twice in the burst, first to Europe/Berlin and then to UTC. The file
    // must end with UTC, so an earlier save may not overwrite a later one.
    writes.push_back(service->updateTimeZoneId(QStringLiteral("UTC")));
    for (auto& w : writes)
        await(std::move(w));

    const Json file = parsedFile(configPath());
    EXPECT_EQ(file.at("general").at("time_zone"), "UTC");
    EXPECT_EQ(file.at("general").at("time_format"), "mm_dd_yyyy");
    EXPECT_EQ(file.at("trading").at("auto_trading_enabled"), false);
    EXPECT_EQ(file.at("trading").at("futures_quick_trade_default_amount"), 120.0);
    EXPECT_EQ(file.at("trading").at("spot_quick_trade_default_amount"), 3.0);
    EXPECT_EQ(filesIn(programDir), QStringList{QStringLiteral("config.toml")});

    // The file is read only at start-up: a new service sees exactly what was written.
    auto again = startService();
    EXPECT_EQ(again->timeZoneId().value(), QStringLiteral("UTC"));
    EXPECT_DOUBLE_EQ(again->futuresQuickTradeDefaultAmount().value(), 120.0);
}

TEST_F(ConfigFixture, WriteFailureReachesTheCallerAndKeepsTheNewValue)
{
    auto service = startService();
    QSignalSpy notSaved(service.get(), &ConfigService::settingsNotSaved);
    const QByteArray before = readFile(configPath());
    // Replace the file by a non-empty folder: the rename at the end of the write cannot succeed.
    ASSERT_TRUE(QFile::remove(configPath()));
    ASSERT_TRUE(QDir().mkpath(configPath()));
    writeFile(QDir(configPath()).filePath(QStringLiteral("x")), "x");

    // A folder in the file's place is moved aside only at a start. During an update it is an error
    // that the caller receives, while the new value stays in memory.
    EXPECT_THROW(await(service->updateTimeFormatId(QStringLiteral("english_date"))), ConfigFileError);
    EXPECT_EQ(service->timeFormatId().value(), QStringLiteral("english_date"));
    // The folder named config.toml is not listed, so an empty list means that the failed write
    // left no temporary file.
    EXPECT_EQ(filesIn(programDir), QStringList{});
    EXPECT_EQ(notSaved.count(), 1);
}

TEST_F(ConfigFixture, GlobalRegistersAndInitialisesConfigService)
{
    // The registry is shared by the whole process. It is emptied here so that the service found
    // below was made by this init(), and again at the end so that later cases do not meet it.
    ServiceRegistry::instance().reset();
    await(Global::init());
    auto* service = ServiceRegistry::instance().tryFind<ConfigService>();
    ASSERT_NE(service, nullptr);
    EXPECT_TRUE(QFileInfo(configPath()).isFile());
    ServiceRegistry::instance().reset();
}
