// The strategy editor's controller on a 300-node, 800-connection document: an edit through the funnel with its
// file write, undo and redo, a workspace of 200 such documents loaded from disk, and a paste of 100 nodes.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include "blueprint_app/editor/blueprint_controller.h"
#include "common/i18n/translation.h"
#include "global/service_registry.h"

using namespace morvi;

namespace {

// The condition is tested before each wait, so one that already holds returns at once. It has to
// become true through an event handled on this thread; otherwise the wait does not end.
void runUntil(const std::function<bool()>& done)
{
    // Blocks until the next event: a spinning wait would take the core the writer's thread wants.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void flush(BlueprintController& editor)
{
    bool finished = false;
    // The coroutine takes its references as parameters, not captures: parameters live in the
    // coroutine's frame, while captures would go with the temporary lambda at the end of this
    // statement. The flag is a local, which holds because this function returns only once it is
    // set.
    auto task = [](BlueprintController& e, bool& f) -> QCoro::Task<void> {
        co_await e.fileWriter().flush();
        f = true;
    }(editor, finished);
    runUntil([&] { return finished; });
}

// 300 nodes in a grid, 800 connections between neighbours.
BlueprintDocument bigDocument(const QString& id)
{
    BlueprintNodeList nodes;
    // Rows of 20: the integer division i / 20 gives the row before it becomes a double, so n299
    // lies at column 19, row 14, which is (4940, 2240).
    for (int i = 0; i < 300; ++i)
        nodes.emplace_back(QStringLiteral("n%1").arg(i), QStringLiteral("math.add"),
                           BlueprintOffset{double(i % 20) * 260, double(i / 20) * 160}, QString(),
                           JsonObject{{"a", i}, {"b", 2.5}});
    BlueprintConnectionList connections;
    // Each pass over the 300 nodes reaches one node further and uses its own input name, so no
    // input gets two connections. For i = 650 the pass is 2: n50 goes to n53 at "in2". The third
    // pass stops after 200 connections, and targets wrap round at the end (c299 joins n299 to n0).
    for (int i = 0; connections.size() < 800; ++i) {
        const int from = i % 300;
        const int to = (from + 1 + i / 300) % 300;
        connections.emplace_back(QStringLiteral("c%1").arg(i), QStringLiteral("n%1").arg(from), QStringLiteral("out"),
                                 QStringLiteral("n%1").arg(to), QStringLiteral("in%1").arg(i / 300), BlueprintFlowKind::data);
    }
    return BlueprintDocument(id, id, QStringLiteral("0.1.0"), 1, std::move(nodes), std::move(connections), {});
}

struct Editor
{
    QTemporaryDir dir;
    // Not owned here: the service registry holds the controller, and this pointer is good until
    // the registry is reset.
    BlueprintController* editor = nullptr;

    Editor()
    {
        Translation::ensureRegistered();
        ServiceRegistry::instance().reset();
        editor = &ServiceRegistry::instance().put(std::make_unique<BlueprintController>(nullptr, nullptr, dir.path() + QStringLiteral("/blueprint")));
    }
    ~Editor()
    {
        // Pending writes end first, while the controller and the folder still exist; the temporary
        // folder is removed only after this body, when the members are destroyed.
        flush(*editor);
        ServiceRegistry::instance().reset();
    }

    // A created document replaced by the big one, active.
    void openBig()
    {
        bool done = false;
        auto task = [](BlueprintController& e, bool& f) -> QCoro::Task<void> {
            co_await e.createBlueprint(QStringLiteral("bench"));
            f = true;
        }(*editor, done);
        runUntil([&] { return done; });
        // The big document is built under the id of the one just created, and its write is waited
        // for so that it does not run into the timed loop.
        const BlueprintDocument big = bigDocument(editor->activeBlueprint()->id());
        editor->replaceDocument(big);
        flush(*editor);
    }
};

void BM_EditThroughFunnelWithWrite(benchmark::State& state)
{
    Editor e;
    e.openBig();
    int i = 0;
    for (auto _ : state) {
        switch (i++ % 3) {
        case 0: e.editor->moveNodes({QStringLiteral("n5")}, {1, 0}); break;
        case 1:
            // The undo puts c0 back, so the next round finds it there to remove again.
            e.editor->removeConnection(QStringLiteral("c0"));
            e.editor->undoGraphEdit();
            break;
        // The counter has already moved on, so the values written are 3, 6, 9 and so on: each
        // differs from the last and the edit is a real change.
        default: e.editor->updateNodeParamValue(QStringLiteral("a"), QStringLiteral("n7"), Json(i)); break;
        }
        // Waiting inside the loop counts the file write in each edit's time.
        flush(*e.editor);
    }
}
BENCHMARK(BM_EditThroughFunnelWithWrite)->Unit(benchmark::kMillisecond);

void BM_EditThroughFunnelOnTheUiThread(benchmark::State& state)
{
    Editor e;
    e.openBig();
    for (auto _ : state)
        e.editor->moveNodes({QStringLiteral("n5")}, {1, 0});
    // Waited for only after the loop, so the timed part is the call itself and not the end of its
    // write.
    flush(*e.editor);
}
BENCHMARK(BM_EditThroughFunnelOnTheUiThread)->Unit(benchmark::kMillisecond);

void BM_UndoRedo(benchmark::State& state)
{
    Editor e;
    e.openBig();
    // Gives the history steps to work on. Each round then undoes and redoes the newest one, which
    // leaves the document as it was for the next round.
    for (int i = 0; i < 10; ++i)
        e.editor->moveNodes({QStringLiteral("n5")}, {1, 0});
    for (auto _ : state) {
        e.editor->undoGraphEdit();
        e.editor->redoGraphEdit();
    }
    state.SetItemsProcessed(state.iterations() * 2);
    flush(*e.editor);
}
BENCHMARK(BM_UndoRedo)->Unit(benchmark::kMillisecond);

void BM_LoadWorkspaceOf200(benchmark::State& state)
{
    Editor e;
    const QString folder = e.dir.path() + QStringLiteral("/blueprint");
    // The files go where the controller was told to look, and opening a file for writing does not
    // create its folder.
    QDir().mkpath(folder);
    for (int i = 0; i < 200; ++i) {
        const BlueprintDocument d = bigDocument(QStringLiteral("bp_%1").arg(i));
        std::string text;
        d.appendJsonText(text, d.metadata(), 2);
        QFile f(folder + QStringLiteral("/%1_100000.blueprint").arg(1700000000000000LL + i));
        f.open(QIODevice::WriteOnly);
        f.write(text.data(), qint64(text.size()));
    }
    for (auto _ : state) {
        bool done = false;
        auto task = [](BlueprintController& c, bool& f) -> QCoro::Task<void> {
            co_await c.ensureBlueprintWorkspaceLoaded(true);
            f = true;
        }(*e.editor, done);
        runUntil([&] { return done; });
        // A load that dropped documents would look faster than it is, so the count is checked in
        // every round.
        if (e.editor->blueprints().size() != 200)
            state.SkipWithError("not all documents loaded");
    }
}
BENCHMARK(BM_LoadWorkspaceOf200)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Paste100Nodes(benchmark::State& state)
{
    Editor e;
    e.openBig();
    // Room for the paste: 200 nodes and the first 450 of their connections stay.
    const BlueprintDocument full = *e.editor->activeBlueprint();
    BlueprintDocument::Changes c;
    c.nodes = BlueprintNodeList(full.nodes().begin(), full.nodes().begin() + 200);
    BlueprintConnectionList kept;
    // Both ends must be among the nodes kept (the number follows the leading "n"). The three
    // passes offer 199, 198 and 197 such connections, so the limit of 450 is reached 53 into the
    // third.
    for (const BlueprintConnection& w : full.connections())
        if (w.fromNodeId().mid(1).toInt() < 200 && w.toNodeId().mid(1).toInt() < 200 && kept.size() < 450)
            kept.push_back(w);
    c.connections = kept;
    e.editor->replaceDocument(full.copyWith(std::move(c)));
    QStringList copy;
    for (int i = 0; i < 100; ++i)
        copy << QStringLiteral("n%1").arg(i);
    e.editor->setSelectedNodes(copy);
    e.editor->copySelectedNodes();
    for (auto _ : state) {
        if (!e.editor->pasteClipboardNodes()) {
            state.SkipWithError(e.editor->logRecords.isEmpty() ? "paste refused" : qPrintable(e.editor->logRecords[0].message));
            // Leaves before the undo below, which with no paste to take back would reach an
            // earlier edit.
            break;
        }
        state.PauseTiming();
        // Takes the paste back outside the timing, so each round starts from the same 200 nodes
        // and the document does not grow by 100 a time.
        e.editor->undoGraphEdit();
        state.ResumeTiming();
    }
    flush(*e.editor);
}
BENCHMARK(BM_Paste100Nodes)->Unit(benchmark::kMillisecond);

void BM_EncodeDocument(benchmark::State& state)
{
    const BlueprintDocument d = bigDocument(QStringLiteral("x"));
    for (auto _ : state) {
        std::string text;
        d.appendJsonText(text, d.metadata(), 2);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_EncodeDocument)->Unit(benchmark::kMillisecond);

// The encoding a write makes after a one-node move: every other item's text comes from the last write.
void BM_EncodeDocumentAfterAMove(benchmark::State& state)
{
    BlueprintDocument d = bigDocument(QStringLiteral("x"));
    const auto memo = makeBlueprintEncodingMemo();
    std::string text;
    // The first encoding fills the memo, so the timed ones already find the text of unchanged
    // items in it.
    d.appendJsonText(text, d.metadata(), 2, *memo);
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BlueprintNodeList nodes = d.nodes();
        // A reference into the copied list: one node is replaced, a different one each round, and
        // the other 299 stay as they were.
        BlueprintNodeInstance& n = nodes[std::size_t(i++ % 300)];
        n = n.copyWith({.position = BlueprintOffset{n.position().dx + 1, n.position().dy}});
        BlueprintDocument::Changes c;
        c.nodes = std::move(nodes);
        d = d.copyWith(std::move(c));
        // The encoder appends, so the last round's text has to go first.
        text.clear();
        state.ResumeTiming();
        d.appendJsonText(text, d.metadata(), 2, *memo);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_EncodeDocumentAfterAMove)->Unit(benchmark::kMillisecond);

void BM_WriteFileDurably(benchmark::State& state)
{
    QTemporaryDir dir;
    const BlueprintDocument d = bigDocument(QStringLiteral("x"));
    std::string text;
    d.appendJsonText(text, d.metadata(), 2);
    const QByteArray bytes = QByteArray::fromStdString(text);
    // The path stays the same, so from the second round on the write meets an existing file.
    for (auto _ : state)
        writeFileDurably(dir.path() + QStringLiteral("/f.blueprint"), bytes);
}
BENCHMARK(BM_WriteFileDurably)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
