/*
 * Runs single live passes of two small compiled blueprints, then compares what the passes reported
 * with the database records and the fake exchange's ledger. The constructor builds the chain from
 * the exchange harness up to the engine, and a failure on the way leaves ready() false. pass()
 * moves the clock, runs the engine once, keeps the returned state for the next pass and notes each
 * intent in m_seen. violations() reads m_seen, the records and the ledger side by side, so
 * settle() has to come before it.
 */
#include "support/blueprint_live_harness.h"

#include <QDateTime>
#include <QDebug>

#include "blueprint_core/services/compiler.h"
#include "common/services/config_service.h"
#include "global/service_registry.h"
#include "support/async_wait.h"

namespace morvi::test {

namespace {

// Params that do not parse to a JSON object give the node an empty parameter set, so a mistyped
// literal does not stop the node from being built.
BlueprintNodeInstance node(const char* id, const char* schema, const char* params)
{
    const std::optional<Json> p = parseJson(params);
    return BlueprintNodeInstance(QString::fromLatin1(id), QString::fromLatin1(schema), BlueprintOffset{0, 0}, QString(),
                                 p && p->is_object() ? p->get_object() : JsonObject{});
}

// Returns null when compiling fails, after logging each issue; the constructor turns that null
// into ready() == false.
std::shared_ptr<const CompiledBlueprint> compile(std::vector<BlueprintNodeInstance> nodes,
                                                 std::vector<BlueprintConnection> connections)
{
    const JsonObject meta = parseJson(R"({"symbol":"BTCUSDT","interval":"1m","marketType":"futures"})")->get_object();
    const BlueprintDocument doc(QStringLiteral("live_harness"), QStringLiteral("Live harness"), QStringLiteral("1.0.0"),
                                1700000000000, std::move(nodes), std::move(connections), meta);
    const BlueprintCompileResult r = BlueprintCompilerService().compile(doc);
    if (!r.success || !r.compiled) {
        for (const auto& i : r.issues)
            qWarning().noquote() << "[live-harness] compile issue:" << i.message;
        return nullptr;
    }
    return std::make_shared<const CompiledBlueprint>(*r.compiled);
}

// A missing key, a value that is not a string and a row that is not an object all give an empty
// string, so callers can compare the result without checking first.
QString text(const Json& row, std::string_view key)
{
    const Json* v = row.is_object() ? row.get_object().if_contains(key) : nullptr;
    return v && v->is_string() ? fromJsonString(v->get_string()) : QString();
}

} // namespace

BlueprintLiveHarness::BlueprintLiveHarness()
{
    // Set before the exchange harness and the services are created, so that code reading these
    // variables at construction sees the temporary folders. They belong to the whole process, so
    // two harnesses alive at once would share them.
    qputenv("MORVI_PROGRAM_DIR", m_program.path().toUtf8());
    qputenv("APPDATA", m_appData.path().toUtf8());
    m_binance = std::make_unique<BinanceOrderHarness>();
    if (!m_binance->ready())
        return;
    // The registry takes ownership and m_db is a borrowed pointer. init() has to finish before a
    // pass can write or read live-order records.
    m_db = &ServiceRegistry::instance().put(std::make_unique<DatabaseService>());
    m_binance->run([](DatabaseService* db) -> QCoro::Task<void> { co_await db->init(); }(m_db));
    m_gateway = std::make_shared<BlueprintRuntimeGatewayService>();
    BlueprintRuntimeService::Options options;
    options.gateway = m_gateway;
    m_engine = std::make_unique<BlueprintRuntimeService>(options);

    using K = BlueprintFlowKind;
    // Both edges end at the order node: the timer triggers it and the kill switch, which is
    // disabled, feeds its risk input. The id is copied out first because the node is moved away
    // before the connections are built.
    auto graph = [](BlueprintNodeInstance order) {
        const QString id = order.id();
        return compile({node("timer", "event.on_timer", R"({"intervalSec":1})"), std::move(order),
                        node("risk", "risk.kill_switch", R"({"enabled":false})")},
                       {BlueprintConnection(QStringLiteral("e1"), QStringLiteral("timer"), QStringLiteral("out"), id,
                                            QStringLiteral("eventIn"), K::event),
                        BlueprintConnection(QStringLiteral("r1"), QStringLiteral("risk"), QStringLiteral("intent"), id,
                                            QStringLiteral("riskInputs"), K::data)});
    };
    m_entry = graph(node("long", "strategy.entry",
                         R"({"direction":"long","orderType":"limit","limitOffsetPct":5,"qtyMode":"fixed","qty":100,"entryId":"L"})"));
    m_cancelAll = graph(node("cancel", "strategy.cancel_all", "{}"));
    if (!m_entry || !m_cancelAll)
        return;
    // The starting state repeats the mount, symbol and account that context() and the exchange
    // harness use. Change them together, or a pass runs with a state that names another mount or
    // account.
    const BlueprintRuntimeGatewayContext c = context();
    m_state.set(QStringLiteral("context.mountId"), Json(boost::json::string_view(kMountId)));
    m_state.set(QStringLiteral("context.symbol"), Json(boost::json::string_view(kSymbol)));
    m_state.set(QStringLiteral("context.accountKey"), Json(boost::json::string_view(c.accountKey.toStdString())));
    m_state.set(QStringLiteral("runtime.liveConfirmed"), true);
    m_ready = true;
}

BlueprintLiveHarness::~BlueprintLiveHarness()
{
    // The engine holds a share of the gateway, so it goes first and the gateway's shared state is
    // reset after both are released. The exchange harness they worked against follows. The
    // temporary folders are members and are removed after this body.
    m_engine.reset();
    m_gateway.reset();
    BlueprintRuntimeGatewayService::resetSharedStateForTests();
    m_binance.reset();
    qunsetenv("MORVI_PROGRAM_DIR");
    qunsetenv("APPDATA");
}

BlueprintRuntimeGatewayContext BlueprintLiveHarness::context() const
{
    BlueprintRuntimeGatewayContext c;
    c.runtimeMode = QStringLiteral("live");
    c.accountKey = m_binance->account().accountKey;
    c.platform = QStringLiteral("BINANCE");
    c.marketType = QStringLiteral("futures");
    c.backtestInterval = QStringLiteral("1m");
    c.mountId = QString::fromLatin1(kMountId);
    return c;
}

QStringList BlueprintLiveHarness::pass(const std::shared_ptr<const CompiledBlueprint>& blueprint)
{
    // One second matches the timer's intervalSec of 1 in both graphs.
    m_binance->clock().advance(1000);
    std::optional<BlueprintRuntimeExecuteResult> result;
    // The coroutine gets its inputs as parameters, which are kept in its own frame, and hands the
    // result back through a pointer because run() takes a task without a value. m_state is copied
    // in, so it stays as it was if no result arrives.
    m_binance->run([](BlueprintRuntimeService* engine, std::shared_ptr<const CompiledBlueprint> bp,
                      BlueprintRuntimeState state, qint64 now,
                      std::optional<BlueprintRuntimeExecuteResult>* out) -> QCoro::Task<void> {
        *out = co_await engine->executeOnce(std::move(bp), false, QStringLiteral("live"), std::move(state), now);
    }(m_engine.get(), blueprint, m_state, Clock::instance().epochMs(), &result));
    fake().releaseHeldReplies();
    QStringList lines;
    if (!result)
        return lines;
    m_state = result->nextRuntimeState;
    const std::vector<Json> rows = records();
    for (const BlueprintRuntimeOrderIntent& i : result->orderIntents) {
        // The id recorded for the intent; none when nothing was recorded (and so nothing sent).
        QString cid;
        // The client id is looked up by intent id in the records just read. Without a matching row
        // it stays empty, and violations() then skips the intent in its submission checks.
        for (const Json& row : rows)
            if (text(row, "intentId") == i.intentId)
                cid = text(row, "clientOrderId");
        // The auto trading switch is stored as it stood during this pass, since a test may flip it
        // before violations() runs.
        m_seen.append({i.intentId, cid, i.status, i.orderType, !m_autoTrading});
        lines << i.status + u' ' + i.reason + u' ' + cid;
    }
    return lines;
}

void BlueprintLiveHarness::setAutoTrading(bool on)
{
    m_autoTrading = on;
    auto* config = tryFind<ConfigService>();
    if (config)
        m_binance->run(config->updateAutoTradingEnabled(on));
}

QString BlueprintLiveHarness::placeManualOrder()
{
    OrderRequest r;
    r.platform = QStringLiteral("Binance");
    r.symbol = QString::fromLatin1(kSymbol);
    r.marketType = OrderMarketType::futures;
    r.side = OrderSide::buy;
    r.type = OrderTypeKind::limit;
    r.quantity = 0.02;
    r.price = 1000;
    // Ids run "manual_1", "manual_2" and so on. Without the "mrb_" prefix these orders stay out of
    // the record checks, and m_manual keeps them for the cancel-all check.
    r.clientOrderId = QStringLiteral("manual_%1").arg(++m_manualSeq);
    m_binance->submitRequest(r);
    m_manual << *r.clientOrderId;
    return *r.clientOrderId;
}

std::vector<Json> BlueprintLiveHarness::records()
{
    std::vector<Json> rows;
    m_binance->run([](DatabaseService* db, std::vector<Json>* out) -> QCoro::Task<void> {
        *out = co_await db->getBlueprintLiveOrders(1000, QString::fromLatin1(kMountId));
    }(m_db, &rows));
    return rows;
}

QStringList BlueprintLiveHarness::violations()
{
    QStringList out;
    FakeBinance& f = fake();
    // No client id submitted twice.
    QSet<QString> ids;
    // The set folds repeated ids together, so an id seen in several passes is reported once.
    for (const Seen& s : m_seen)
        if (!s.clientOrderId.isEmpty())
            ids.insert(s.clientOrderId);
    for (const QString& cid : ids)
        if (f.submissionsOf(cid) > 1)
            out << QStringLiteral("client id %1 submitted %2 times").arg(cid).arg(f.submissionsOf(cid));
    // Nothing sent while auto trading was off, and no order for an intent that waited on an unknown outcome.
    for (const Seen& s : m_seen) {
        const bool mustNotSend = s.autoTradingOff || s.status == u"LIVE_SKIPPED";
        if (mustNotSend && !s.clientOrderId.isEmpty() && f.submissionsOf(s.clientOrderId) > 0)
            out << QStringLiteral("intent %1 (%2) reached the exchange").arg(s.intentId, s.status);
    }
    // Every record agrees with the ledger.
    for (const Json& row : records()) {
        const QString cid = text(row, "clientOrderId");
        const QString status = text(row, "status");
        // Rows whose client id lacks the mount prefix, including rows without an id, are not
        // compared with the ledger.
        if (!cid.startsWith(QLatin1String("mrb_")))
            continue;
        const FakeBinance::LedgerOrder* o = f.orderByClientId(cid);
        if (status == u"LIVE_ACCEPTED" && !o)
            out << QStringLiteral("record %1 accepted but the exchange has no such order").arg(cid);
        if (status == u"LIVE_REJECTED" && o)
            out << QStringLiteral("record %1 rejected but the exchange holds order %2").arg(cid).arg(o->orderId);
        // An order that is no longer live() passes whatever its final status; an absent order or
        // one still live is reported.
        if (status == u"LIVE_CANCELLED" && (!o || o->live()))
            out << QStringLiteral("record %1 cancelled but the exchange order is %2").arg(cid, o ? o->status : QStringLiteral("absent"));
        if (status == u"LIVE_PENDING") {
            // A pending record is accepted if some pass reported LIVE_PENDING for the same client
            // id. If the pass said LIVE_ACCEPTED and the row still says LIVE_PENDING, the record
            // was not brought up to date and is reported.
            bool reportedPending = false;
            for (const Seen& s : m_seen)
                reportedPending = reportedPending || (s.clientOrderId == cid && s.status == u"LIVE_PENDING");
            if (!reportedPending)
                out << QStringLiteral("record %1 left pending though its pass reported %2").arg(cid, [&] {
                    // Gives the status from the first pass that saw this id, or "nothing" when the
                    // id is in no noted intent.
                    for (const Seen& s : m_seen)
                        if (s.clientOrderId == cid)
                            return s.status;
                    return QStringLiteral("nothing");
                }());
        }
    }
    // Every order placed on the exchange by the mount has its record.
    QSet<QString> recorded;
    for (const Json& row : records())
        recorded.insert(text(row, "clientOrderId"));
    for (const auto& o : f.ledger())
        if (o.clientOrderId.startsWith(QLatin1String("mrb_")) && !recorded.contains(o.clientOrderId))
            out << QStringLiteral("order %1 on the exchange has no record").arg(o.clientOrderId);
    // Cancel-all never touches what the mount did not place.
    for (const QString& cid : m_manual) {
        const FakeBinance::LedgerOrder* o = f.orderByClientId(cid);
        // A manual order missing from the ledger counts as a violation too, with the same message.
        if (!o || o->status == u"CANCELED")
            out << QStringLiteral("manual order %1 was cancelled").arg(cid);
    }
    return out;
}

} // namespace morvi::test
