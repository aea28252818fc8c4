// Saves of the trade-mount editor against a real mount store ("mounts.json" in a temporary folder) and a runtime
// that records what it is asked: new mounts, replacing another mount, updating a running one, stopping, a mount on
// another exchange's account, and the refusals that must leave everything as it was.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include "blueprint_app/models/blueprint_trade_mount.h"
#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "blueprint_core/models/graph.h"
#include "common/i18n/translation.h"
#include "global/json.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_rules.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_save.h"

namespace morvi::test {
namespace {

using O = TradeMountSaveOutcome;

// Runs the editor's save against a real store in a temporary folder, with a scripted runtime and
// scripted dialogs around it. The save takes the editor's values, asks the dialogs for account and
// confirmations, writes through the operations object and then starts, updates or stops the mount.
// The fake runtime writes its status back to the same store, as a start or stop would, so the file
// shows the combined result. Tests compare the outcome, the stored mounts and the order of calls.
Json account(const char* platform, int id)
{
    return Json(JsonObject{{"platform", platform}, {"id", id}, {"name", "main"}, {"apiKey", "k"}, {"apiSecret", "s"}});
}

// The id is the same "bp_trend" that stored mounts refer to, so looking up a mount's blueprint by
// id finds this document.
BlueprintDocument document()
{
    return BlueprintDocument(QStringLiteral("bp_trend"), QStringLiteral("Trend"), QStringLiteral("1.2.0"), 1000, {}, {},
                             JsonObject{});
}

// Builds a mount as an earlier save might have left it. Its times are 1000 while the save's clock
// gives 5000, so a stored time shows which of the two wrote it.
BlueprintTradeMount stored(const QString& id, const QString& accountKey, const QString& symbol,
                           BlueprintTradeMountStatus status,
                           BlueprintTradeMountRuntimeMode mode = BlueprintTradeMountRuntimeMode::paper)
{
    BlueprintTradeMount::Fields f;
    f.id = id;
    f.accountKey = accountKey;
    f.accountPlatform = accountKey.section(u':', 0, 0);
    f.blueprintId = QStringLiteral("bp_trend");
    f.blueprintName = QStringLiteral("Old");
    f.symbol = symbol;
    f.status = status;
    f.runtimeMode = mode;
    // A live mount carries its confirmation in the risk settings; a paper mount has no such entry.
    if (mode == BlueprintTradeMountRuntimeMode::live)
        f.riskConfig = JsonObject{{"liveConfirmed", true}};
    f.createdAtMs = 1000;
    f.updatedAtMs = 1000;
    return BlueprintTradeMount(std::move(f));
}

// One save: what is stored and running before, what the editor changes, how the runtime and
// dialogs answer, and what must be left afterwards. The rows fill the members by position, so a
// new member in the middle shifts every row.
struct Case
{
    const char* name;
    std::vector<BlueprintTradeMount> before;
    // The mounts the runtime runs when the save begins.
    QStringList running;
    std::function<void(TradeMountEditorValues&)> edit;
    // The full name is needed because the member, also called account, hides the function inside
    // this struct.
    Json account = morvi::test::account("Binance", 1);
    // The trader's answer when another mount would be replaced.
    bool confirmReplace = true;
    // What the fake runtime answers to an update in place; false stands for a runtime that refuses
    // it.
    bool hotUpdates = true;
    // Whether a start succeeds; false makes the fake store an error with its reason.
    bool starts = true;
    O outcome = O::saved;
    // "mounts.json" afterwards: id and status of each mount, in order.
    QStringList after;
    // What the runtime was asked, in order.
    QStringList calls;
    // What the dialogs were asked, in order: "replace" with an id, "leverage" with its value, or a
    // warning.
    QStringList asked;
};

// Stands in for the runtime: it notes each request, keeps the set of running ids and writes status
// changes to the store. It starts no trading.
struct Runtime
{
    // Borrowed, not owned. It must be set before a start or stop is asked for, since both write
    // through it.
    BlueprintTradeMountService* store = nullptr;
    QStringList calls;
    QSet<QString> running;
    bool starts = true;
    bool hotUpdates = true;

    // The returned functions hold a pointer to this object, so it must stay in place and outlive
    // the operations that use them.
    LiveTradeMountOperations::Runtime ports()
    {
        LiveTradeMountOperations::Runtime r;
        // Document and mount are taken by value, so the coroutine keeps its own copies across the
        // store write.
        r.start = [this](BlueprintDocument, BlueprintTradeMount m) -> QCoro::Task<bool> {
            calls << QStringLiteral("start ") + m.id();
            BlueprintTradeMount::Changes c;
            // A failed start stores the error status and its reason before it returns false. The
            // save's warning carries that same reason, and the file then shows "m_new error".
            if (!starts) {
                c.status = BlueprintTradeMountStatus::error;
                c.lastError = QStringLiteral("no market data");
                co_await store->upsert(m.copyWith(c));
                co_return false;
            }
            c.status = BlueprintTradeMountStatus::running;
            // The id counts as running before the store write is awaited, so a question asked in
            // between already gets yes.
            running.insert(m.id());
            co_await store->upsert(m.copyWith(c));
            co_return true;
        };
        r.stop = [this](QString id) -> QCoro::Task<void> {
            // The request is noted even when the mount does not run. That is why replacing a
            // stopped mount still lists "stop m_old".
            calls << QStringLiteral("stop ") + id;
            // Only a mount that ran is written as stopped; for any other id the stop leaves the
            // store untouched.
            if (running.remove(id))
                co_await store->updateStatus(id, BlueprintTradeMountStatus::stopped);
        };
        // Writes nothing to the store, so what the file holds after an update in place comes from
        // the save itself.
        r.hotUpdate = [this](BlueprintDocument, BlueprintTradeMount m) -> QCoro::Task<bool> {
            calls << QStringLiteral("update ") + m.id();
            co_return hotUpdates;
        };
        r.isRunning = [this](const QString& id) { return running.contains(id); };
        return r;
    }
};

// Reads the file itself and not the service's list, so a change kept only in memory would not pass
// as saved. Each mount becomes "id status", in file order.
QStringList fileMounts(const QString& folder)
{
    QFile f(QDir(folder).filePath(QStringLiteral("mounts.json")));
    // A marker of its own tells "nothing was ever written" from a file with an empty list.
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("<no file>")};
    const std::optional<Json> doc = parseJson(f.readAll().toStdString());
    QStringList out;
    for (const Json& m : JsonRead::array(*doc, "mounts"))
        out << JsonRead::str(m, "id") + u' ' + JsonRead::str(m, "status");
    return out;
}

TEST(TradeMountSave, StoresStartsUpdatesReplacesAndStopsAsTheEditorSays)
{
    const QString binance1 = QStringLiteral("Binance:id:1");
    // Values follow the struct: name, mounts before, running ids, edit, account, the three answers
    // (replace, update, start), outcome, file afterwards, runtime calls, dialog questions.
    const std::vector<Case> cases = {
        {"a new paper mount is stored and started, nothing sent to the exchange first",
         {}, {}, [](TradeMountEditorValues&) {}, account("Binance", 1), true, true, true, O::saved,
         {"m_new running"}, {"start m_new"}, {}},
        {"a new live mount has its leverage set first, nothing else asked",
         {}, {}, [](TradeMountEditorValues& v) { v.runtimeMode = QStringLiteral("live"); }, account("Binance", 1), true,
         true, true, O::saved, {"m_new running"}, {"start m_new"}, {"leverage 10"}},
        {"another mount on the account, symbol and market is replaced after the new one is stored",
         {stored("m_old", binance1, "BTC-USDT", BlueprintTradeMountStatus::running)}, {"m_old"},
         [](TradeMountEditorValues&) {}, account("Binance", 1), true, true, true, O::saved,
         {"m_new running"}, {"stop m_old", "start m_new"}, {"replace m_old"}},
        {"a refused replacement keeps the other mount running",
         {stored("m_old", binance1, "BTCUSDT", BlueprintTradeMountStatus::running)}, {"m_old"},
         [](TradeMountEditorValues&) {}, account("Binance", 1), false, true, true, O::replaceCancelled,
         {"m_old running"}, {}, {"replace m_old"}},
        {"the same target on another exchange's account is another mount",
         {stored("m_old", QStringLiteral("ByBit:id:7"), "BTCUSDT", BlueprintTradeMountStatus::stopped)}, {},
         [](TradeMountEditorValues&) {}, account("Binance", 1), true, true, true, O::saved,
         {"m_old stopped", "m_new running"}, {"start m_new"}, {}},
        {"a mount stored without an account counts as one of this account: asked about and replaced",
         {stored("m_old", QString(), "BTCUSDT", BlueprintTradeMountStatus::stopped)}, {},
         [](TradeMountEditorValues&) {}, account("Binance", 1), true, true, true, O::saved,
         {"m_new running"}, {"stop m_old", "start m_new"}, {"replace m_old"}},
        {"a running mount edited with auto trading on is updated in place",
         {stored("m_new", binance1, "BTCUSDT", BlueprintTradeMountStatus::running)}, {"m_new"},
         [](TradeMountEditorValues& v) {
             // A set initial mount makes this an edit of an existing mount. It has the same id as
             // the one being saved, so it is not reported as another mount to replace.
             v.initialMount = stored("m_new", QStringLiteral("Binance:id:1"), "BTCUSDT", BlueprintTradeMountStatus::running);
         },
         account("Binance", 1), true, true, true, O::saved, {"m_new running"}, {"update m_new"}, {}},
        {"a hot update that fails stores the mount and starts it anew",
         {stored("m_new", binance1, "BTCUSDT", BlueprintTradeMountStatus::running)}, {"m_new"},
         [](TradeMountEditorValues& v) {
             // The same edit as in the row above; only the runtime's answer differs, so the start
             // after the failed update is the sole change in calls.
             v.initialMount = stored("m_new", QStringLiteral("Binance:id:1"), "BTCUSDT", BlueprintTradeMountStatus::running);
         },
         account("Binance", 1), true, false, true, O::saved, {"m_new running"}, {"update m_new", "start m_new"},
         {}},
        {"a running live mount saved live again is updated in place",
         {stored("m_new", binance1, "BTCUSDT", BlueprintTradeMountStatus::running, BlueprintTradeMountRuntimeMode::live)},
         {"m_new"},
         [](TradeMountEditorValues& v) {
             // The mode stays live, so the leverage is prepared again although the mount is only
             // updated in place.
             v.runtimeMode = QStringLiteral("live");
             v.initialMount = stored("m_new", QStringLiteral("Binance:id:1"), "BTCUSDT", BlueprintTradeMountStatus::running,
                                     BlueprintTradeMountRuntimeMode::live);
         },
         account("Binance", 1), true, true, true, O::saved, {"m_new running"}, {"update m_new"}, {"leverage 10"}},
        {"a running mount saved on another account: the runtime refuses the update, it is stored and started anew",
         {stored("m_new", binance1, "BTCUSDT", BlueprintTradeMountStatus::running, BlueprintTradeMountRuntimeMode::live)},
         {"m_new"},
         [](TradeMountEditorValues& v) {
             // Here the saved account is number 2 while the mount runs on number 1. The fake does
             // not compare accounts; the row sets its update answer to false to play the refusal.
             v.runtimeMode = QStringLiteral("live");
             v.initialMount = stored("m_new", QStringLiteral("Binance:id:1"), "BTCUSDT", BlueprintTradeMountStatus::running,
                                     BlueprintTradeMountRuntimeMode::live);
         },
         account("Binance", 2), true, false, true, O::saved, {"m_new running"}, {"update m_new", "start m_new"},
         {"leverage 10"}},
        {"auto trading cleared stops a mount that ran",
         {stored("m_new", binance1, "BTCUSDT", BlueprintTradeMountStatus::running)}, {"m_new"},
         [](TradeMountEditorValues& v) {
             // With auto trading off the save stops the running mount and does not start it again,
             // so "stop" is the only call.
             v.autoTradingEnabled = false;
             v.initialMount = stored("m_new", QStringLiteral("Binance:id:1"), "BTCUSDT", BlueprintTradeMountStatus::running);
         },
         account("Binance", 1), true, true, true, O::saved, {"m_new stopped"}, {"stop m_new"}, {}},
        {"a failed start leaves the mount stored and stopped with its reason",
         {}, {}, [](TradeMountEditorValues&) {}, account("Binance", 1), true, true, false, O::startFailed,
         {"m_new error"}, {"start m_new"}, {"warn no market data"}},
        {"letters in the order value store 0",
         {}, {}, [](TradeMountEditorValues& v) { v.maxOrderValueText = QStringLiteral("12a"); }, account("Binance", 1),
         true, true, true, O::saved, {"m_new running"}, {"start m_new"}, {}},
        {"a blank leverage is stored as 10",
         {}, {}, [](TradeMountEditorValues& v) { v.leverageText = QStringLiteral(" "); }, account("Binance", 1), true,
         true, true, O::saved, {"m_new running"}, {"start m_new"}, {}},
        {"a leverage over the symbol's maximum is stored at the maximum",
         {}, {}, [](TradeMountEditorValues& v) { v.leverageText = QStringLiteral("80"); v.maxLeverage = 50; },
         account("Binance", 1), true, true, true, O::saved, {"m_new running"}, {"start m_new"}, {}},
        {"a spot mount takes no leverage, whatever the field holds",
         {}, {}, [](TradeMountEditorValues& v) { v.leverageText = QString(); v.marketType = QStringLiteral("spot"); },
         account("Binance", 1), true, true, true, O::saved, {"m_new running"}, {"start m_new"}, {}},
        {"without an account nothing is stored",
         {}, {}, [](TradeMountEditorValues&) {}, Json(), true, true, true, O::noAccount, {"<no file>"}, {},
         {"warn"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so no mount leaks into the next. It is declared before
        // the store and therefore removed after it.
        QTemporaryDir dir;
        BlueprintTradeMountService store(dir.path());
        // The store is loaded before anything is put in it; the mounts from before are then
        // written as normal updates.
        QCoro::waitFor(store.load());
        for (const BlueprintTradeMount& m : c.before)
            QCoro::waitFor(store.upsert(m));
        Runtime runtime;
        runtime.store = &store;
        runtime.starts = c.starts;
        runtime.hotUpdates = c.hotUpdates;
        // Fills the running set directly, so the starting state leaves no entry in the call list.
        for (const QString& id : c.running)
            runtime.running.insert(id);
        const BlueprintDocument doc = document();
        // Finds the blueprint by id and gives nothing for other ids, so a mount with a wrong
        // blueprint id would have no document to run.
        LiveTradeMountOperations ops(&store, runtime.ports(), [doc](const QString& id) -> std::optional<BlueprintDocument> {
            return id == doc.id() ? std::optional<BlueprintDocument>(doc) : std::nullopt;
        });
        // Declared before the dialogs because their functions hold a reference to it.
        QStringList asked;
        TradeMountSaveDialogs d;
        d.passPermissionGate = []() -> QCoro::Task<bool> { co_return true; };
        const Json acc = c.account;
        // A null account in the row becomes "no account", the one case where the save must end
        // before the store writes a file.
        d.currentAccount = [acc]() -> QCoro::Task<std::optional<Json>> {
            co_return acc.is_null() ? std::nullopt : std::optional<Json>(acc);
        };
        d.warn = [&asked](QString, QString message) -> QCoro::Task<void> {
            // Only the runtime's own reason is kept as text; other messages shrink to "warn", so
            // the rows do not depend on wording or language.
            asked << (message == u"no market data" ? QStringLiteral("warn no market data") : QStringLiteral("warn"));
            co_return;
        };
        const bool replace = c.confirmReplace;
        // Notes which mount the question is about, then gives the row's answer.
        d.confirmReplace = [&asked, replace](BlueprintTradeMount m) -> QCoro::Task<bool> {
            asked << QStringLiteral("replace ") + m.id();
            co_return replace;
        };
        // Always agrees and notes the value. Paper rows must not reach it, so their expected
        // questions hold no leverage entry.
        d.prepareLeverage = [&asked](Json, int leverage, BlueprintTradeMountMarketType, QString) -> QCoro::Task<bool> {
            asked << QStringLiteral("leverage %1").arg(leverage);
            co_return true;
        };
        // A fixed clock makes the stored times predictable.
        d.nowMs = [] { return qint64(5000); };

        TradeMountEditorValues v;
        v.mountId = QStringLiteral("m_new");
        v.document = doc;
        v.blueprintName = QStringLiteral("Trend");
        // Written with a slash and in small letters on purpose: it must match stored mounts
        // written "BTC-USDT" and "BTCUSDT".
        v.symbol = QStringLiteral("btc/usdt");
        v.maxOrderValueText = QStringLiteral("250");
        v.maxDailyOrdersText = QStringLiteral("4");
        v.leverageText = QStringLiteral("10");
        // Runs after the common values are set, so a row states only what it changes.
        c.edit(v);
        // From here on the list holds only what the save asks for.
        runtime.calls.clear();
        const TradeMountSaveResult result = QCoro::waitFor(saveTradeMountFromEditor(v, ops, d));
        // Compared as numbers, which gives a readable message when an outcome differs.
        EXPECT_EQ(int(result.outcome), int(c.outcome));
        EXPECT_EQ(fileMounts(dir.path()), c.after);
        EXPECT_EQ(runtime.calls, c.calls);
        EXPECT_EQ(asked, c.asked);
    }
}

TEST(TradeMountSave, TheStoredMountCarriesTheEditorsValues)
{
    QTemporaryDir dir;
    BlueprintTradeMountService store(dir.path());
    QCoro::waitFor(store.load());
    Runtime runtime;
    runtime.store = &store;
    const BlueprintDocument doc = document();
    // This lookup returns the document for any id, since the test is about stored values and not
    // about finding blueprints.
    LiveTradeMountOperations ops(&store, runtime.ports(), [doc](const QString&) { return std::optional<BlueprintDocument>(doc); });
    // Only account and clock are given. The save must get through without the permission gate, a
    // warning, a replace question or a leverage step.
    TradeMountSaveDialogs d;
    d.currentAccount = []() -> QCoro::Task<std::optional<Json>> { co_return account("Binance", 1); };
    d.nowMs = [] { return qint64(5000); };
    TradeMountEditorValues v;
    v.mountId = QStringLiteral("m1");
    v.document = doc;
    v.blueprintName = QStringLiteral("Trend");
    // Another separator: "eth_usdt" must be stored as "ETHUSDT".
    v.symbol = QStringLiteral("eth_usdt");
    v.marketType = QStringLiteral("spot");
    v.orderDirectionMode = QStringLiteral("reverse");
    // With auto trading off the mount is stored as stopped and the runtime is left alone.
    v.autoTradingEnabled = false;
    v.maxOrderValueText = QStringLiteral("");
    v.maxDailyOrdersText = QStringLiteral("12");
    // A value above 1 on a spot mount shows that the market, not the field, decides the stored
    // leverage.
    v.leverageText = QStringLiteral("40");
    v.parameterValues = JsonObject{{"n1::period", 21}};
    // The rest reads the stored mount, so a save that fails ends the test here.
    ASSERT_EQ(int(QCoro::waitFor(saveTradeMountFromEditor(v, ops, d)).outcome), int(O::saved));
    const std::optional<BlueprintTradeMount> m = ops.mountById(QStringLiteral("m1"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->symbol(), QStringLiteral("ETHUSDT"));
    EXPECT_EQ(m->accountKey(), QStringLiteral("Binance:id:1"));
    EXPECT_EQ(m->marketType(), BlueprintTradeMountMarketType::spot);
    EXPECT_EQ(m->status(), BlueprintTradeMountStatus::stopped);
    // The stop time is the clock's 5000, even though this mount never ran.
    EXPECT_EQ(m->stoppedAtMs(), std::optional<qint64>(5000));
    // Spot trades without leverage whatever the field says; a blank limit is no limit.
    EXPECT_EQ(m->leverage(), 1);
    EXPECT_EQ(m->maxOrderValue(), 0);
    EXPECT_EQ(m->maxDailyOrders(), 12);
    EXPECT_TRUE(m->reverseOrderDirection());
    // The live mode was not chosen, so no confirmation may be recorded.
    EXPECT_FALSE(m->liveConfirmationStored());
    // Hash and version tie the mount to the exact blueprint it was saved with; both must come from
    // the document in the editor.
    EXPECT_EQ(m->blueprintHash(), trade_mount::blueprintHash(doc));
    EXPECT_EQ(m->blueprintVersion(), QStringLiteral("1.2.0"));
    // Unlike the row above that clears auto trading on a running mount, nothing ran here, so no
    // stop is asked for either.
    EXPECT_TRUE(runtime.calls.isEmpty());
}

// A save whose store write fails keeps the change in the list and the run as the list shows it: a new mount stays
// unsaved without running, and a running mount updated in place runs the new settings; the trader is told.
TEST(TradeMountSave, AFailedStoreStartsNothing)
{
    // The warning is compared as English text below, so the locale is fixed first.
    Translation::ensureRegistered();
    TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    struct Case
    {
        const char* name;
        bool running;
        QStringList calls;
    };
    // The two cases expect different calls: a new mount must not reach the runtime, while the
    // running one is updated before the failing write and gets no new start.
    for (const Case& c : {Case{"a new mount", false, {}}, Case{"a running mount updated in place", true, {"update m_new"}}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        BlueprintTradeMountService store(dir.path());
        QCoro::waitFor(store.load());
        const BlueprintTradeMount before = stored("m_new", QStringLiteral("Binance:id:1"), "BTCUSDT",
                                                  BlueprintTradeMountStatus::running);
        // The running case needs its mount in the store first; the new mount begins with an empty
        // list.
        if (c.running)
            QCoro::waitFor(store.upsert(before));
        // The file's place taken by a folder: no write can replace it.
        QFile::remove(QDir(dir.path()).filePath(QStringLiteral("mounts.json")));
        // The folder can only be made once a file of that name is gone, and the test has no
        // meaning unless it exists, so a failure here ends it.
        ASSERT_TRUE(QDir().mkpath(QDir(dir.path()).filePath(QStringLiteral("mounts.json"))));
        Runtime runtime;
        runtime.store = &store;
        if (c.running)
            runtime.running.insert(QStringLiteral("m_new"));
        const BlueprintDocument doc = document();
        LiveTradeMountOperations ops(&store, runtime.ports(), [doc](const QString&) { return std::optional<BlueprintDocument>(doc); });
        QStringList warnings;
        TradeMountSaveDialogs d;
        d.currentAccount = []() -> QCoro::Task<std::optional<Json>> { co_return account("Binance", 1); };
        d.warn = [&warnings](QString, QString message) -> QCoro::Task<void> {
            warnings << message;
            co_return;
        };
        TradeMountEditorValues v;
        v.mountId = QStringLiteral("m_new");
        v.document = doc;
        v.blueprintName = QStringLiteral("Trend");
        v.symbol = QStringLiteral("BTCUSDT");
        // Differs from the mount stored before, which has no order value set, so the check at the
        // end can tell the new settings from the old.
        v.maxOrderValueText = QStringLiteral("999");
        v.maxDailyOrdersText = QStringLiteral("4");
        v.leverageText = QStringLiteral("10");
        if (c.running)
            v.initialMount = before;
        // The dialogs have no clock, permission gate or leverage step here; a failed write must
        // still end in an outcome and one warning.
        const TradeMountSaveResult result = QCoro::waitFor(saveTradeMountFromEditor(v, ops, d));
        EXPECT_EQ(int(result.outcome), int(O::storeFailed));
        EXPECT_EQ(runtime.calls, c.calls);
        // Exactly one warning: the trader is told once, and the check below may read the first
        // entry.
        ASSERT_EQ(warnings.size(), 1);
        // The message must also carry the system's reason. "Is a directory" is the POSIX error
        // text, so this part depends on the platform.
        EXPECT_TRUE(warnings.first().startsWith(QStringLiteral("The mount could not be saved"))
                    && warnings.first().contains(QStringLiteral("Is a directory")))
            << warnings.first().toStdString();
        // Reads the list in memory, not the file, which cannot be written in this test.
        const std::vector<BlueprintTradeMount> now = ops.mounts();
        ASSERT_EQ(now.size(), 1u);
        if (c.running) {
            // The runtime accepted the new settings, so the list must show 999 as well; going back
            // to the old value would make it disagree with the run.
            EXPECT_EQ(now.front().maxOrderValue(), 999.0);
        } else {
            // The new mount stays in the list but may not claim to run, because no start was made.
            EXPECT_NE(now.front().status(), BlueprintTradeMountStatus::running);
        }
    }
}

// What a risk or leverage field holds is stored as it reads: a risk value that does not read is 0, the
// leverage is normalised to 1..the maximum (a blank one is 10); nothing is refused.
TEST(TradeMountSave, RiskAndLeverageFieldsAreStoredAsTheyRead)
{
    // Each row edits one or two fields and gives all three stored numbers, so a change that spills
    // into another field shows.
    struct Case
    {
        const char* name;
        std::function<void(TradeMountEditorValues&)> edit;
        double maxOrderValue;
        int maxDailyOrders;
        int leverage;
    };
    // 3000000000 is above the largest 32-bit integer, 2147483647, so it does not read and gives 0.
    // Leverage 126 is cut to 125 and 0 is raised to 1. Negative risk values are kept as typed.
    const Case cases[] = {
        {"letters", [](TradeMountEditorValues& v) { v.maxOrderValueText = QStringLiteral("abc"); }, 0, 0, 10},
        {"an order value", [](TradeMountEditorValues& v) { v.maxOrderValueText = QStringLiteral(" 250.5 "); }, 250.5, 0, 10},
        {"negative values as typed",
         [](TradeMountEditorValues& v) {
             v.maxOrderValueText = QStringLiteral("-5");
             v.maxDailyOrdersText = QStringLiteral("-2");
         },
         -5, -2, 10},
        {"too many daily orders", [](TradeMountEditorValues& v) { v.maxDailyOrdersText = QStringLiteral("3000000000"); },
         0, 0, 10},
        {"leverage over the maximum", [](TradeMountEditorValues& v) { v.leverageText = QStringLiteral("126"); }, 0, 0, 125},
        {"leverage zero", [](TradeMountEditorValues& v) { v.leverageText = QStringLiteral("0"); }, 0, 0, 1},
        {"blank leverage", [](TradeMountEditorValues& v) { v.leverageText = QString(); }, 0, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        BlueprintTradeMountService store(dir.path());
        QCoro::waitFor(store.load());
        const BlueprintDocument doc = document();
        // No runtime functions are given; with auto trading off and nothing running the save has
        // to work without them.
        LiveTradeMountOperations ops(&store, {}, [doc](const QString&) { return std::optional<BlueprintDocument>(doc); });
        QStringList warnings;
        TradeMountSaveDialogs d;
        d.currentAccount = []() -> QCoro::Task<std::optional<Json>> { co_return account("Binance", 1); };
        d.warn = [&warnings](QString, QString message) -> QCoro::Task<void> {
            warnings << message;
            co_return;
        };
        TradeMountEditorValues v;
        v.mountId = QStringLiteral("m1");
        v.document = doc;
        v.symbol = QStringLiteral("BTCUSDT");
        // The usual leverage, so rows that leave the field alone expect 10. The blank row also
        // ends at 10, but through the fallback.
        v.leverageText = QStringLiteral("10");
        v.maxLeverage = 125;
        v.autoTradingEnabled = false;
        c.edit(v);
        const TradeMountSaveResult r = QCoro::waitFor(saveTradeMountFromEditor(v, ops, d));
        // No field is named as refused and no warning is shown, even for letters: the value is
        // changed quietly instead of blocking the save.
        EXPECT_TRUE(r.refusedField.isEmpty());
        EXPECT_EQ(warnings, QStringList());
        // Checked first, because the lines below read the front of the list.
        ASSERT_EQ(ops.mounts().size(), 1u);
        EXPECT_EQ(ops.mounts().front().maxOrderValue(), c.maxOrderValue);
        EXPECT_EQ(ops.mounts().front().maxDailyOrders(), c.maxDailyOrders);
        EXPECT_EQ(ops.mounts().front().leverage(), c.leverage);
    }
}

} // namespace
} // namespace morvi::test
