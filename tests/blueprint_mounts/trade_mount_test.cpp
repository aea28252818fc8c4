/*
 * Tests the mount record and the store that keeps the records in mounts.json. The record tests
 * cover lenient reading, the risk getters and the markets a document allows. The store tests give
 * the service a folder of their own, wait for its coroutines and compare the list in memory with
 * the file on disk. A change enters the list before it is written, so a failed write does not undo
 * it; what cannot be read is kept in a file beside the store and reported in a notice. Notices,
 * locale and clock are process-wide, so the tests set or clear them before relying on them.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include "blueprint_app/models/blueprint_trade_mount.h"
#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "blueprint_core/models/graph.h"
#include "common/services/notification/app_notification_service.h"
#include "common/i18n/translation.h"
#include "global/clock.h"
#include "support/async_wait.h"

using namespace morvi;

namespace {

JsonObject objectOf(const char* text)
{
    const std::optional<Json> j = parseJson(text);
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. Bad
    // text marks the test as failed and it goes on with an empty object.
    EXPECT_TRUE(j && j->is_object()) << text;
    return j && j->is_object() ? j->get_object() : JsonObject();
}

BlueprintTradeMount mountOf(const char* text)
{
    // A field of the wrong type makes fromJson throw; the helper lets that through for the tests
    // that expect it.
    return BlueprintTradeMount::fromJson(objectOf(text));
}

BlueprintTradeMount namedMount(const QString& id)
{
    BlueprintTradeMount::Fields f;
    f.id = id;
    f.symbol = QStringLiteral("BTCUSDT");
    return BlueprintTradeMount(f);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A missing file and an empty one both read as empty bytes, so tests that need to tell them
    // apart ask QFile::exists.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A failure here leaves only this helper and not the test that called it.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file is closed when f goes out of scope, so the bytes are on disk once the helper
    // returns.
    f.write(bytes);
}

QStringList idsOf(const BlueprintTradeMountService& s)
{
    // Ids come in list order, so comparing them also checks that records kept their places.
    QStringList out;
    for (const BlueprintTradeMount& m : s.mounts)
        out << m.id();
    return out;
}

QStringList idsInFile(const QString& path)
{
    QStringList out;
    // Reads the file without the help of the store, so it shows what was really written. Text that
    // does not parse gives an empty list.
    const std::optional<Json> doc = parseJson(readFile(path));
    if (!doc || !doc->is_object())
        return out;
    for (const Json& m : JsonRead::array(*doc, "mounts"))
        out << JsonRead::str(m, "id");
    return out;
}

} // namespace

TEST(TradeMountRecord, FieldsReadLenientlyAndWriteBack)
{
    // Each field has its own way to recover: words are trimmed and read in any case, "1234" counts
    // as a number, "soon" becomes 0, a version that makes no sense becomes 0.1.0 and an empty
    // market type means futures. A null parameterValues is accepted, unlike the wrong types tested
    // at the end.
    const BlueprintTradeMount m = mountOf(R"({"id":" m1 ","accountKey":" acc ","symbol":" btc-usdt ","status":" RUNNING ",
        "runtimeMode":"LIVE","marketType":"","createdAtMs":"1234","updatedAtMs":"soon","blueprintVersion":"nope",
        "parameterValues":null})");
    EXPECT_EQ(m.id(), " m1 ");  // ids are kept as they stand
    EXPECT_EQ(m.accountKey(), "acc");
    EXPECT_EQ(m.symbol(), "BTCUSDT");
    EXPECT_EQ(m.status(), BlueprintTradeMountStatus::running);
    EXPECT_EQ(m.runtimeMode(), BlueprintTradeMountRuntimeMode::live);
    EXPECT_EQ(m.marketType(), BlueprintTradeMountMarketType::futures);
    EXPECT_EQ(m.createdAtMs(), 1234);
    EXPECT_EQ(m.updatedAtMs(), 0);
    EXPECT_EQ(m.blueprintVersion(), "0.1.0");
    // A start time that was never set is kept apart from zero: no value in memory, null in the
    // file.
    EXPECT_FALSE(m.startedAtMs().has_value());
    const JsonObject back = m.toJson();
    EXPECT_TRUE(back.at("startedAtMs").is_null());
    EXPECT_EQ(back.at("status").as_string(), "running");
    EXPECT_EQ(back.at("marketType").as_string(), "futures");
    EXPECT_EQ(BlueprintTradeMount::fromJson(back), m) << "what it writes it reads back";
    // Unknown words fall back to stopped and paper, so a damaged record does not come up as
    // running or live.
    EXPECT_EQ(mountOf(R"({"status":"busy","runtimeMode":"sim"})").status(), BlueprintTradeMountStatus::stopped);
    EXPECT_EQ(mountOf(R"({"runtimeMode":"sim"})").runtimeMode(), BlueprintTradeMountRuntimeMode::paper);

    // Objects are the exception to the lenient reading: a value of another type throws. The store
    // depends on this to reject a single record, as the table of file shapes below shows.
    for (const char* bad : {R"({"riskConfig":[1]})", R"({"parameterValues":"x"})", R"({"chartVisualScene":3})"})
        EXPECT_THROW(mountOf(bad), BlueprintTradeMountTypeError) << bad;
}

TEST(TradeMountRecord, RiskGettersReadTheirKeysAndOlderOnes)
{
    struct Case
    {
        const char* risk;
        int leverage;
        BlueprintTradeMountOrderDirectionMode direction;
    };
    using D = BlueprintTradeMountOrderDirectionMode;
    // Leverage is held between 1 and 125, so 0 gives 1 and 300 gives 125; text that is no number
    // gives the default of 10, and 10.5 is rounded to 11. The key lever is read when leverage is
    // missing or null. For the direction, orderDirectionMode comes before orderDirection, but an
    // allowReverse that is true wins even over an explicit "normal".
    const Case cases[] = {
        {R"({"leverage":0})", 1, D::normal},
        {R"({"leverage":300})", 125, D::normal},
        {R"({"leverage":"many"})", 10, D::normal},
        {R"({"leverage":10.5})", 11, D::normal},
        {R"({"lever":"20"})", 20, D::normal},
        {R"({"leverage":null,"lever":7})", 7, D::normal},
        {R"({"orderDirection":" Opposite "})", 10, D::reverse},
        {R"({"allowReverse":"TRUE"})", 10, D::reverse},
        {R"({"orderDirectionMode":"normal","allowReverse":true})", 10, D::reverse},
        {R"({"orderDirectionMode":"normal","orderDirection":"reverse"})", 10, D::normal},
        {R"({})", 10, D::normal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.risk);
        BlueprintTradeMount::Fields f;
        f.riskConfig = objectOf(c.risk);
        const BlueprintTradeMount m(f);
        EXPECT_EQ(m.leverage(), c.leverage);
        EXPECT_EQ(m.orderDirectionMode(), c.direction);
        EXPECT_EQ(m.reverseOrderDirection(), c.direction == D::reverse);
    }
    BlueprintTradeMount::Fields f;
    f.riskConfig = objectOf(R"({"maxOrderValue":"250.5","maxDailyOrders":7.9,"liveConfirmed":"true"})");
    const BlueprintTradeMount paper(f);
    EXPECT_DOUBLE_EQ(paper.maxOrderValue(), 250.5);
    // The daily limit is cut down to a whole number, 7.9 to 7, whereas leverage is rounded.
    EXPECT_EQ(paper.maxDailyOrders(), 7);
    EXPECT_FALSE(paper.liveOrdersAllowed()) << "only the boolean true confirms a paper mount";
    f.runtimeMode = BlueprintTradeMountRuntimeMode::live;
    // The same settings with the same text "true": being live is enough by itself, and the
    // confirmation matters for paper mounts.
    EXPECT_TRUE(BlueprintTradeMount(f).liveOrdersAllowed());
}

TEST(TradeMountRecord, MarketScopesOfADocument)
{
    using M = BlueprintTradeMountMarketType;
    struct Case
    {
        const char* metadata;
        QList<M> markets;
    };
    // Empty and null are not the same here. An empty projectMarketScope is taken as an answer, no
    // restriction, and the marketScope of "futures" beside it is not consulted; a null one counts
    // as absent and lets marketScope decide. The words contract and future both mean futures.
    const Case cases[] = {
        {R"({"projectMarketScope":"Spot"})", {M::spot}},
        {R"({"projectMarketScope":"contract"})", {M::futures}},
        {R"({"projectMarketScope":"","marketScope":"futures"})", {M::spot, M::futures}},
        {R"({"projectMarketScope":null,"marketScope":"future"})", {M::futures}},
        {R"({})", {M::spot, M::futures}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.metadata);
        const BlueprintDocument doc(QStringLiteral("bp"), QStringLiteral("bp"), QStringLiteral("0.1.0"), 0, {}, {},
                                    objectOf(c.metadata));
        EXPECT_EQ(blueprintTradeMountMarketOptionsForDocument(doc), c.markets);
        // The yes or no answer has to agree with the list of options.
        EXPECT_EQ(blueprintSupportsTradeMountMarket(doc, M::spot), c.markets.contains(M::spot));
    }
}

class TradeMountStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Clock::setInstance(&clock);
        Translation::ensureRegistered();
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    }
    // The global clock points into this fixture and must let go of it before the fixture is
    // destroyed.
    void TearDown() override { Clock::setInstance(nullptr); }
    // A subfolder that does not exist yet: tests that need a file there make the folder first, and
    // the others leave that to the store.
    QString folder() const { return dir.filePath(QStringLiteral("blueprint")); }
    QString file() const { return QDir(folder()).filePath(QStringLiteral("mounts.json")); }

    QTemporaryDir dir;
    ManualClock clock{1'700'000'000'000};
};

TEST_F(TradeMountStore, AMissingFileIsAnEmptyStoreUntilTheFirstChangeWritesIt)
{
    BlueprintTradeMountService store(folder());
    QCoro::waitFor(store.load());
    EXPECT_TRUE(store.mounts.isEmpty());
    // Loading alone must leave the disk as it was.
    EXPECT_FALSE(QFile::exists(file()));
    QCoro::waitFor(store.upsert(namedMount(QStringLiteral("m1"))));
    ASSERT_TRUE(QFile::exists(file()));
    const QByteArray text = readFile(file());
    // The start is compared as text, which fixes the indent of two spaces and the schema as the
    // first key.
    EXPECT_TRUE(text.startsWith("{\n  \"schema\": \"qixview-blueprint-trade-mounts-v1\",")) << text.left(80).toStdString();
    EXPECT_EQ(idsInFile(file()), QStringList{"m1"});
}

// The store notices of this process, newest first.
QStringList storeNotices()
{
    QStringList out;
    // The service holds notices of other kinds as well, and keeps them from one test to the next.
    // Hence the filter by type here, and the clear() in the tests before they count.
    for (const AppNotificationRecord& r : AppNotificationService::to().records.items())
        if (JsonRead::str(r.metadata, "type") == u"blueprint_mount_store")
            out << r.body;
    return out;
}

TEST_F(TradeMountStore, FilesOfEveryShapeLoadWhatTheyCan)
{
    struct Case
    {
        const char* name;
        QByteArray text;
        QStringList ids;
        // The file the unread part is kept in beside the store, "" when all was read.
        const char* aside = "";
        // The records kept in it, for records kept aside.
        int keptRecords = 0;
    };
    // There are two ways to fail. If the file as a whole makes sense, single bad records go to a
    // "rejected" file and the good ones load. If it does not, because it is no JSON or mounts is
    // not an array, the whole text goes to an "unreadable" file and the store starts empty. White
    // space alone and a null mounts count as empty stores, not as failures.
    const Case cases[] = {
        {"white space", "  \n\t ", {}},
        {"a bare array", R"([{"id":"a"},{"id":"b"}])", {"a", "b"}},
        {"blank ids and non-objects are kept aside", R"({"mounts":[{"id":"  "},3,{"id":"c"}]})", {"c"},
         "mounts.json.rejected-*", 2},
        {"a bad record costs only itself", R"({"mounts":[{"id":"d","riskConfig":[]},{"id":"e"}]})", {"e"},
         "mounts.json.rejected-*", 1},
        {"mounts is null", R"({"schema":"x","mounts":null})", {}},
        {"not JSON", "{oops", {}, "mounts.json.unreadable-*"},
        {"mounts is no array", R"({"mounts":{"id":"f"}})", {}, "mounts.json.unreadable-*"},
        {"a lone number", "42", {}, "mounts.json.unreadable-*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files set aside by the case before would be counted in this one.
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        writeFile(file(), c.text);
        AppNotificationService::to().clear();
        BlueprintTradeMountService store(folder());
        QCoro::waitFor(store.load());
        EXPECT_EQ(idsOf(store), c.ids);
        // The pattern asks for a dot after "json", so the store's own file is not in the list.
        const QStringList aside = QDir(folder()).entryList({QStringLiteral("mounts.json.*")}, QDir::Files);
        if (!*c.aside) {
            EXPECT_EQ(readFile(file()), c.text) << "reading all of it never touches the file";
            EXPECT_TRUE(aside.isEmpty());
            EXPECT_TRUE(storeNotices().isEmpty());
            continue;
        }
        // One file for each load, however many records were bad: the row with a blank id and a
        // bare 3 puts both in the same one.
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(QDir::match(QString::fromLatin1(c.aside), aside.first())) << aside.first().toStdString();
        ASSERT_EQ(storeNotices().size(), 1);
        // The notice has to name the file, or the user could not find what was set aside.
        EXPECT_TRUE(storeNotices().first().contains(aside.first())) << storeNotices().first().toStdString();
        if (c.keptRecords) {
            // The records read are still in the store; the others wait beside it, and a write keeps both.
            EXPECT_EQ(readFile(file()), c.text);
            const std::optional<Json> kept = parseJson(readFile(QDir(folder()).filePath(aside.first())));
            ASSERT_TRUE(kept);
            EXPECT_EQ(int(JsonRead::array(*kept, "mounts").size()), c.keptRecords);
        } else {
            // The unread text is kept byte for byte, so it can still be repaired by hand.
            EXPECT_EQ(readFile(QDir(folder()).filePath(aside.first())), c.text);
        }
    }
}

// What is not a regular file is not read: a link to a device would otherwise be read without end.
TEST_F(TradeMountStore, OnlyARegularFileIsReadAfterItsLinks)
{
    QDir().mkpath(folder());
    // This device path exists on Unix-like systems, so the test needs one.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), file()));
    AppNotificationService::to().clear();
    BlueprintTradeMountService store(folder());
    QCoro::waitFor(store.load());
    EXPECT_TRUE(store.mounts.isEmpty());
    ASSERT_EQ(storeNotices().size(), 1);
    EXPECT_TRUE(storeNotices().first().contains(QStringLiteral("not a regular file"))) << storeNotices().first().toStdString();
    // A link to a store is read through.
    QFile::remove(file());
    QDir(folder()).removeRecursively();
    QDir().mkpath(folder());
    const QString real = QDir(folder()).filePath(QStringLiteral("real.json"));
    writeFile(real, R"({"mounts":[{"id":"a"}]})");
    // The type of file is judged at the end of the link, so a link to a regular file passes where
    // the one to the device did not.
    ASSERT_TRUE(QFile::link(real, file()));
    BlueprintTradeMountService linked(folder());
    QCoro::waitFor(linked.load());
    EXPECT_EQ(idsOf(linked), QStringList{"a"});
}

TEST_F(TradeMountStore, AnUnreadableFileIsKeptAsideBeforeTheFirstWrite)
{
    QDir().mkpath(folder());
    writeFile(file(), "{\"mounts\": [ {\"id\": \"lost\"");
    BlueprintTradeMountService store(folder());
    // No load comes first: the upsert by itself has to meet the cut-off file and set it aside
    // before it writes. Otherwise the new list would overwrite the only copy of the old text.
    QCoro::waitFor(store.upsert(namedMount(QStringLiteral("new"))));
    EXPECT_EQ(idsInFile(file()), QStringList{"new"});
    const QStringList aside = QDir(folder()).entryList({QStringLiteral("mounts.json.unreadable-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readFile(QDir(folder()).filePath(aside.first())), QByteArray("{\"mounts\": [ {\"id\": \"lost\""));
}

// A write that fails keeps its change in the list, and the caller hears why.
TEST_F(TradeMountStore, AFailedWriteKeepsItsChangeInTheList)
{
    QDir().mkpath(folder());
    writeFile(file(), R"({"mounts":[{"id":"a","status":"running"},{"id":"b"}]})");
    BlueprintTradeMountService store(folder());
    QCoro::waitFor(store.load());
    // The file's place taken by a folder: no write can replace it.
    QFile::remove(file());
    ASSERT_TRUE(QDir().mkpath(file()));
    struct Change
    {
        const char* name;
        // A function and not a ready task: a QCoro task starts running as soon as it is made, so
        // tasks stored in the table would all have changed the list before the first row was
        // checked.
        std::function<QCoro::Task<void>()> run;
        QStringList ids;
        BlueprintTradeMountStatus firstStatus;
    };
    // The rows build on one another, as each change stays in the list although its write failed.
    // The mount c from the first row is still there in the second, and once a is removed the first
    // record is b, which is stopped because its record names no status.
    const Change changes[] = {
        {"a new mount", [&] { return store.upsert(namedMount(QStringLiteral("c"))); }, {"a", "b", "c"},
         BlueprintTradeMountStatus::running},
        {"a new status", [&] { return store.updateStatus(QStringLiteral("a"), BlueprintTradeMountStatus::stopped); },
         {"a", "b", "c"}, BlueprintTradeMountStatus::stopped},
        {"a removed mount", [&] { return store.remove(QStringLiteral("a")); }, {"b", "c"},
         BlueprintTradeMountStatus::stopped},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        // The suite's own wait: it hands on what the change threw.
        EXPECT_THROW(test::await(c.run()), std::runtime_error);
        EXPECT_EQ(idsOf(store), c.ids);
        EXPECT_EQ(store.mounts[0].status(), c.firstStatus);
    }
}

TEST_F(TradeMountStore, ChangesKeepPlacesStatusTimesAndWriteOnlyWhatTheySay)
{
    QDir().mkpath(folder());
    writeFile(file(), R"({"mounts":[{"id":"a"},{"id":"b","lastError":"old","stoppedAtMs":5}]})");
    BlueprintTradeMountService store(folder());
    QCoro::waitFor(store.load());

    // Same id as a record in the file, so this is a replacement; the id c in the next call is new.
    BlueprintTradeMount changedA = namedMount(QStringLiteral("a")).copyWith({.lastError = QStringLiteral("x")});
    QCoro::waitFor(store.upsert(changedA));
    QCoro::waitFor(store.upsert(namedMount(QStringLiteral("c"))));
    EXPECT_EQ(idsOf(store), (QStringList{"a", "b", "c"})) << "a replaced in place, c appended";
    EXPECT_EQ(store.mounts[0].lastError(), "x");

    // The clock moves before each status change, so each time can be told from the others: running
    // starts at 1700000001000, the pause is at 1700000002000 and the error at 1700000003000.
    clock.advance(1000);
    QCoro::waitFor(store.updateStatus(QStringLiteral("b"), BlueprintTradeMountStatus::running));
    const qint64 started = clock.epochMs();
    EXPECT_EQ(store.mounts[1].startedAtMs(), started);
    EXPECT_EQ(store.mounts[1].stoppedAtMs(), 5) << "running keeps the last stop";
    EXPECT_EQ(store.mounts[1].lastError(), "") << "no error given clears it";
    clock.advance(1000);
    QCoro::waitFor(store.updateStatus(QStringLiteral("b"), BlueprintTradeMountStatus::paused));
    // A pause touches neither time: the run is still the one that began a second ago, and the old
    // stop of 5 stays.
    EXPECT_EQ(store.mounts[1].startedAtMs(), started);
    EXPECT_EQ(store.mounts[1].stoppedAtMs(), 5);
    clock.advance(1000);
    QCoro::waitFor(store.updateStatus(QStringLiteral("b"), BlueprintTradeMountStatus::error, QStringLiteral("boom")));
    // An error ends the run, so it replaces the old stop time as a stop would.
    EXPECT_EQ(store.mounts[1].stoppedAtMs(), clock.epochMs());
    EXPECT_EQ(store.mounts[1].lastError(), "boom");
    EXPECT_EQ(store.mounts[1].updatedAtMs(), clock.epochMs());

    // An unknown id changes and writes nothing; a remove of one still writes.
    QFile::remove(file());
    QCoro::waitFor(store.updateStatus(QStringLiteral("nobody"), BlueprintTradeMountStatus::running));
    QCoro::waitFor(store.updateChartVisualScene(objectOf(R"({"layers":[]})"), QStringLiteral("nobody")));
    // The file was removed just before, so a write by either call would have brought it back.
    EXPECT_FALSE(QFile::exists(file()));
    QCoro::waitFor(store.remove(QStringLiteral("nobody")));
    // The whole list is written from memory each time, which is why all three records return
    // although the file was gone.
    EXPECT_EQ(idsInFile(file()), (QStringList{"a", "b", "c"}));

    // The mount c was added 3000 ms ago by this clock, so a fresh time stamp would show up in the
    // comparison below. A new chart scene is saved without counting as an update of the mount.
    const qint64 updated = store.mounts[2].updatedAtMs();
    QCoro::waitFor(store.updateChartVisualScene(objectOf(R"({"layers":[1]})"), QStringLiteral("c")));
    EXPECT_EQ(store.mounts[2].chartVisualScene(), objectOf(R"({"layers":[1]})"));
    EXPECT_EQ(store.mounts[2].updatedAtMs(), updated);
    QCoro::waitFor(store.remove(QStringLiteral("a")));
    EXPECT_EQ(idsInFile(file()), (QStringList{"b", "c"}));
}

TEST_F(TradeMountStore, SavesRequestedTogetherEndWithTheLatestList)
{
    BlueprintTradeMountService store(folder());
    QCoro::waitFor(store.load());
    // Three changes without waiting: the writes run one at a time and the last holds all three.
    auto first = store.upsert(namedMount(QStringLiteral("a")));
    auto second = store.upsert(namedMount(QStringLiteral("b")));
    // Relies on the first upsert having put a in the list already, though its write may not be
    // done: for an unknown id this call would change nothing and raise no error.
    auto third = store.updateChartVisualScene(objectOf(R"({"v":1})"), QStringLiteral("a"));
    // All three are waited for before the file is read; a write still under way could otherwise
    // show an older list.
    QCoro::waitFor(std::move(first));
    QCoro::waitFor(std::move(second));
    QCoro::waitFor(std::move(third));
    EXPECT_EQ(idsInFile(file()), (QStringList{"a", "b"}));
    const std::optional<Json> doc = parseJson(readFile(file()));
    ASSERT_TRUE(doc);
    // The scene was the last change asked for, so finding it in the file shows that the last write
    // held the latest list.
    EXPECT_EQ(JsonRead::array(*doc, "mounts").at(0).at("chartVisualScene"), Json(objectOf(R"({"v":1})")));
}
