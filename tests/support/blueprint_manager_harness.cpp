/*
 * Runs trade mounts through the live runtime manager on the manual clock and checks the outcome
 * from several sides. The constructor starts listening to the order service before the manager
 * exists, so m_published holds the events in the order they were published. start() and
 * restartManager() note in m_runStart where a mount's run begins in that list. violations()
 * settles first, then compares the records with the ledger, the published events with the mount's
 * queue, and parses the files on disk. The manager borrows the store and the gateway, so it has to
 * be destroyed before them.
 */
#include "support/blueprint_manager_harness.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSet>

#include "blueprint_app/services/blueprint_mount_log.h"
#include "blueprint_core/graph_builder.h"
#include "common/services/order_service.h"
#include "global/service_registry.h"
#include "support/async_wait.h"

namespace morvi::test {

namespace {

QString textOf(const JsonObject& o, std::string_view key)
{
    const Json* v = o.if_contains(key);
    return v && v->is_string() ? fromJsonString(v->get_string()) : QString();
}

// A missing key gives 0. For "_seq" that counts as not growing, because violations() starts its
// comparison from 0.
qint64 intOf(const JsonObject& o, std::string_view key)
{
    const Json* v = o.if_contains(key);
    return v ? JsonRead::asInt(*v) : 0;
}

QString clientIdOf(const JsonObject& o)
{
    // An order event may carry its client id under either key; the long name wins when both are
    // filled, and an event with neither gives an empty id that matches no mount prefix.
    for (const char* k : {"clientOrderId", "c"})
        if (const QString v = textOf(o, k); !v.isEmpty())
            return v;
    return {};
}

// The event as the exchange gave it, without the keys the app adds.
QString eventIdentity(JsonObject o)
{
    // Works on a copy and drops the same keys from both sides, so a published event and its queued
    // form can be compared as text. For example {"c":"x","_seq":4} and {"c":"x"} become equal.
    for (const char* k : {"eventKind", "eventTimeMs", "accountKey", "platform", "marketType", "mountId", "_seq"})
        eraseKey(o, k);
    return QString::fromStdString(writeJson(Json(o)));
}

} // namespace

// "mount_harness_0001" becomes "mountharness0001" and then "ness0001". Ids that agree in their
// last eight letters and digits share a key, and their orders and events cannot be told apart
// here, so mounts used together need different endings.
QString blueprintMountKey(const QString& mountId)
{
    QString plain;
    for (const QChar c : mountId)
        if (c.isLetterOrNumber() && c.unicode() < 128)
            plain.append(c.toLower());
    return plain.right(8);
}

BlueprintManagerHarness::BlueprintManagerHarness()
{
    m_live = std::make_unique<BlueprintLiveHarness>();
    if (!m_live->ready() || !m_folder.isValid())
        return;
    m_folderPath = m_folder.path();
    // The harness account is the one logged in.
    OrderService& orders = binance().orders();
    OrderService::AccountSource source = orders.accountSource();
    auto records = source.records;
    // Replaces one callback and keeps the rest of the account source. m_loggedIn is read on each
    // call, so setLoggedIn() takes effect without installing the source again.
    source.currentLoggedIn = [this, records]() -> std::optional<Json> {
        if (!m_loggedIn || !records)
            return std::nullopt;
        const QList<Json> list = records();
        if (list.isEmpty())
            return std::nullopt;
        return list.first();
    };
    orders.setAccountSource(source);
    // The connection has no receiver object that would end it together with this harness, so its
    // handle is kept for dropManager().
    m_events = QObject::connect(orders.runtimeEventStream(), &OrderRuntimeEventStream::event,
                                [this](const OrderServiceRuntimeEvent& e) { m_published.append(e); });
    m_store = std::make_unique<BlueprintTradeMountService>(m_folderPath);
    run(m_store->load());
    BlueprintLiveRuntimeManager::Options options;
    options.logFolder = m_folderPath;
    // An empty owner with a raw pointer makes a shared_ptr that does not own the gateway. The live
    // harness keeps the ownership, so m_live has to outlive the manager.
    options.gateway = std::shared_ptr<BlueprintRuntimeGateway>(std::shared_ptr<void>(), &m_live->gateway());
    m_manager = std::make_unique<BlueprintLiveRuntimeManager>(m_store.get(), options);
    m_manager->startLifecycle();

    GraphBuilder g;
    g.node("timer", "event.on_timer", R"({"intervalSec":1})")
        .node("long", "strategy.entry",
              R"({"direction":"long","orderType":"limit","limitOffsetPct":5,"qtyMode":"fixed","qty":100,"entryId":"L"})")
        .node("risk", "risk.kill_switch", R"({"enabled":false})");
    g.event("e1", "timer", "out", "long", "eventIn").data("r1", "risk", "intent", "long", "riskInputs");
    g.metadata(R"({"symbol":"BTCUSDT","interval":"1s","marketType":"futures"})");
    m_entry = g.doc();
    m_ready = true;
}

BlueprintManagerHarness::~BlueprintManagerHarness()
{
    // The order matters: the manager uses the store and the live harness's gateway through
    // pointers it does not own.
    dropManager();
    m_store.reset();
    m_live.reset();
}

BlueprintTradeMount BlueprintManagerHarness::liveMount(const QString& id) const
{
    BlueprintTradeMount::Fields f;
    f.id = id;
    f.accountKey = m_live->binance().account().accountKey;
    f.accountPlatform = QStringLiteral("Binance");
    // The id and name come from the entry document, also when the mount is later started with
    // another document.
    f.blueprintId = m_entry.id();
    f.blueprintName = m_entry.name();
    f.symbol = QStringLiteral("BTCUSDT");
    f.marketType = BlueprintTradeMountMarketType::futures;
    f.runtimeMode = BlueprintTradeMountRuntimeMode::live;
    f.createdAtMs = Clock::instance().epochMs();
    return BlueprintTradeMount(f);
}

BlueprintTradeMount BlueprintManagerHarness::paperMount(const QString& id, BlueprintTradeMountMarketType market) const
{
    // Starts from the live fields and clears the account, so a paper mount is tied to no account.
    BlueprintTradeMount::Fields f = liveMount(id).fields();
    f.runtimeMode = BlueprintTradeMountRuntimeMode::paper;
    f.marketType = market;
    f.accountKey.clear();
    f.accountPlatform.clear();
    return BlueprintTradeMount(f);
}

bool BlueprintManagerHarness::start(const BlueprintTradeMount& mount, bool executeImmediately)
{
    return start(m_entry, mount, executeImmediately);
}

bool BlueprintManagerHarness::start(const BlueprintDocument& document, const BlueprintTradeMount& mount,
                                    bool executeImmediately)
{
    bool ok = false;
    // Noted before startMount(), so events published during the first pass belong to this run.
    // With 12 events already in the list the run begins at index 12. Starting the same mount again
    // replaces the index.
    m_runStart.insert(mount.id(), m_published.size());
    run([](BlueprintLiveRuntimeManager* m, BlueprintDocument d, BlueprintTradeMount t, bool now, bool* out) -> QCoro::Task<void> {
        *out = co_await m->startMount(std::move(d), std::move(t), now);
    }(m_manager.get(), document, mount, executeImmediately, &ok));
    fake().releaseHeldReplies();
    settle();
    return ok;
}

void BlueprintManagerHarness::stop(const QString& mountId)
{
    run(m_manager->stopMount(mountId));
}

void BlueprintManagerHarness::settle()
{
    // An idle manager returns before the clock moves. Otherwise each round adds 200 ms, at most
    // 600 x 200 ms = 120 s, after which the method returns even if work is still open.
    for (int i = 0; i < 600; ++i) {
        if (spinUntil([&] { return m_manager->isIdle(); }, 30))
            return;
        binance().clock().advance(200);
    }
}

void BlueprintManagerHarness::advance(qint64 ms)
{
    while (ms > 0) {
        // 2500 ms become steps of 1000, 1000 and 500, so a one-second timer is not jumped over.
        // settle() may move the clock further, so the total can exceed ms.
        const qint64 step = std::min<qint64>(ms, 1000);
        binance().clock().advance(step);
        ms -= step;
        settle();
    }
}

bool BlueprintManagerHarness::advanceUntil(qint64 ms, const std::function<bool()>& until)
{
    // There is no settle() here, so a pass may still be in flight on return. The result tells
    // whether the condition was met in time.
    binance().clock().advance(ms);
    return spinUntil(until, 10000);
}

void BlueprintManagerHarness::restartManager(std::vector<BlueprintDocument> documents)
{
    // Work in flight ends before the old manager closes, so this models an orderly restart;
    // dropManager() is the abrupt one.
    settle();
    m_manager->closeLifecycle();
    m_manager.reset();
    BlueprintLiveRuntimeManager::Options options;
    options.logFolder = m_folderPath;
    options.gateway = std::shared_ptr<BlueprintRuntimeGateway>(std::shared_ptr<void>(), &m_live->gateway());
    m_manager = std::make_unique<BlueprintLiveRuntimeManager>(m_store.get(), options);
    m_manager->startLifecycle();
    // The event check compares with the new manager's queues, so each stored mount gets a new
    // starting index, set before restore() can cause events.
    for (const BlueprintTradeMount& m : m_store->mounts)
        m_runStart.insert(m.id(), m_published.size());
    run(m_manager->restore(std::move(documents)));
}

void BlueprintManagerHarness::dropManager()
{
    // Disconnected first, so events published while the manager closes are not recorded. A second
    // call does no harm, which the destructor relies on. settle() and violations() need a manager
    // and cannot be used afterwards.
    QObject::disconnect(m_events);
    if (m_manager)
        m_manager->closeLifecycle();
    m_manager.reset();
}

void BlueprintManagerHarness::setLoggedIn(bool loggedIn)
{
    m_loggedIn = loggedIn;
}

QStringList BlueprintManagerHarness::exchangeOrdersOf(const QString& mountId) const
{
    // The closing underscore keeps a short key from matching a longer one: "mrb_m1_" does not
    // match an id that starts with "mrb_m10_".
    const QString prefix = QStringLiteral("mrb_") + blueprintMountKey(mountId) + u'_';
    QStringList out;
    for (const auto& o : m_live->fake().ledger())
        if (o.clientOrderId.startsWith(prefix))
            out << o.clientOrderId;
    return out;
}

QList<JsonObject> BlueprintManagerHarness::publishedOrderEventsOf(const QString& mountId) const
{
    const QString prefix = QStringLiteral("mrb_") + blueprintMountKey(mountId) + u'_';
    QList<JsonObject> out;
    // Covers everything since the harness was built, not just the current run; violations()
    // applies the run's starting index itself.
    for (const OrderServiceRuntimeEvent& e : m_published)
        if (e.kind != OrderServiceRuntimeEventKind::positionUpdate && clientIdOf(e.payload).startsWith(prefix))
            out << e.payload;
    return out;
}

QList<JsonObject> BlueprintManagerHarness::queuedOrderEventsOf(const QString& mountId) const
{
    QList<JsonObject> out;
    const std::optional<BlueprintRuntimeState> state = m_manager->runtimeState(mountId);
    if (!state)
        return out;
    const Json& queue = state->value(QStringLiteral("event.queue.order_update"));
    // Entries that are not objects or have no "eventKind" are left out. A mount without a runtime
    // state gives an empty list.
    if (queue.is_array())
        for (const Json& e : queue.get_array())
            if (e.is_object() && e.get_object().contains("eventKind"))
                out << e.get_object();
    return out;
}

QStringList BlueprintManagerHarness::logTypes(const QString& mountId) const
{
    QStringList out;
    QFile f(BlueprintMountLog(m_folderPath).currentFile(mountId));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    // The empty piece after the last newline does not parse to an object and is skipped. A line
    // without a "type" string adds an empty entry.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (const auto v = parseJson(line); v && v->is_object())
            out << textOf(v->get_object(), "type");
    return out;
}

QStringList BlueprintManagerHarness::violations()
{
    // Events still on their way, or waiting for a pass, are not lost: let them land first.
    settle();
    QStringList out;
    // Every record of a mount agrees with the ledger, and every order of a mount at the exchange has its record.
    QSet<QString> mountIds;
    for (const BlueprintTradeMount& m : m_store->mounts)
        mountIds.insert(m.id());
    for (const QString& id : mountIds) {
        std::vector<Json> rows;
        run([](DatabaseService* db, QString mountId, std::vector<Json>* into) -> QCoro::Task<void> {
            *into = co_await db->getBlueprintLiveOrders(1000, mountId);
        }(&m_live->database(), id, &rows));
        QSet<QString> recorded;
        for (const Json& row : rows) {
            const QString cid = JsonRead::str(row, "clientOrderId");
            const QString status = JsonRead::str(row, "status");
            // Each row's id is collected whatever its status, because the check below asks whether
            // a record exists, not what it says.
            recorded.insert(cid);
            const FakeBinance::LedgerOrder* o = fake().orderByClientId(cid);
            if (status == u"LIVE_ACCEPTED" && !o)
                out << QStringLiteral("record %1 accepted but the exchange has no such order").arg(cid);
            if (status == u"LIVE_REJECTED" && o)
                out << QStringLiteral("record %1 rejected but the exchange holds it").arg(cid);
        }
        for (const QString& cid : exchangeOrdersOf(id))
            if (!recorded.contains(cid))
                out << QStringLiteral("order %1 on the exchange has no record").arg(cid);
    }
    // Every order at the exchange placed by any mount was sent once.
    for (const auto& o : fake().ledger())
        if (o.clientOrderId.startsWith(QLatin1String("mrb_")) && fake().submissionsOf(o.clientOrderId) > 1)
            out << QStringLiteral("client id %1 submitted %2 times").arg(o.clientOrderId).arg(fake().submissionsOf(o.clientOrderId));
    // The order events of each mount that runs: every one published since its run began is queued once, in the
    // order published, with a growing "_seq".
    for (auto it = m_runStart.cbegin(); it != m_runStart.cend(); ++it) {
        const QString& id = it.key();
        // A stopped mount keeps its entry in m_runStart but is not compared.
        if (!m_manager->isRunning(id))
            continue;
        const QString prefix = QStringLiteral("mrb_") + blueprintMountKey(id) + u'_';
        QStringList published, queued;
        for (qsizetype i = it.value(); i < m_published.size(); ++i) {
            const OrderServiceRuntimeEvent& e = m_published[i];
            if (e.kind != OrderServiceRuntimeEventKind::positionUpdate && clientIdOf(e.payload).startsWith(prefix))
                published << eventIdentity(e.payload);
        }
        // Numbers have to grow but may leave gaps: 1, 3 passes, while 1, 2, 2 is reported as "_seq
        // 2 after 2". Starting from 0 means the first number must be at least 1.
        qint64 lastSeq = 0;
        for (const JsonObject& q : queuedOrderEventsOf(id)) {
            const qint64 seq = intOf(q, "_seq");
            if (seq <= lastSeq)
                out << QStringLiteral("mount %1: _seq %2 after %3").arg(id).arg(seq).arg(lastSeq);
            lastSeq = seq;
            queued << eventIdentity(q);
        }
        // Prints the whole published list with the run's starting index beside each entry, to show
        // which events fall before the run.
        if (qEnvironmentVariableIsSet("MORVI_HARNESS_DEBUG"))
            for (qsizetype i = 0; i < m_published.size(); ++i)
                qWarning().noquote() << "published" << i << it.value() << orderEnumName(m_published[i].kind)
                                     << clientIdOf(m_published[i].payload);
        // Comparing the lists as a whole catches lost, doubled and reordered events alike: for
        // published A, B both a queue of B, A and one of A, A, B differ.
        if (queued != published)
            out << QStringLiteral("mount %1: queued events\n  %2\ndiffer from the published ones\n  %3")
                       .arg(id, queued.join(QStringLiteral("\n  ")), published.join(QStringLiteral("\n  ")));
    }
    // The files are whole.
    QFile mounts(m_store->mountFilePath());
    // A missing file is accepted; one that exists has to open and parse.
    if (mounts.exists()) {
        if (!mounts.open(QIODevice::ReadOnly) || !parseJson(mounts.readAll()))
            out << QStringLiteral("mounts.json does not parse");
    }
    QDir logs(QDir(m_folderPath).filePath(QStringLiteral("mount_logs")));
    for (const QString& name : logs.entryList({QStringLiteral("*.jsonl")}, QDir::Files)) {
        QFile f(logs.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray all = f.readAll();
        // A file that ends without a newline was cut off while a line was being written. If that
        // last piece does not parse either, the loop below reports it as well.
        if (!all.isEmpty() && !all.endsWith('\n'))
            out << QStringLiteral("log %1 ends inside a line").arg(name);
        for (const QByteArray& line : all.split('\n'))
            if (!line.isEmpty() && !parseJson(line))
                out << QStringLiteral("log %1 holds a broken line").arg(name);
    }
    return out;
}

} // namespace morvi::test
