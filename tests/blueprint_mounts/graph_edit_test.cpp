/*
 * Runs graph edit commands against a small fixed document and checks the resulting nodes, links,
 * timestamp and undo history. It also checks how a workspace sorts blueprints by file path and how
 * a runtime session returns to idle. The edit tests share a fixture that installs a hand-moved
 * clock, so an edit's timestamp can be compared exactly. The edit service is handed the current
 * document on each execute and returns the next one, while undo and redo return documents from the
 * history it keeps. The workspace and session tests use neither the fixture nor the sample
 * document.
 */
#include <gtest/gtest.h>

#include "blueprint_app/services/blueprint_graph_edit_service.h"
#include "blueprint_app/services/blueprint_workspace_service.h"
#include "global/clock.h"

using namespace morvi;

namespace {

BlueprintNodeInstance node(const char* id, double x = 0, const char* note = "")
{
    return BlueprintNodeInstance(QString::fromLatin1(id), QStringLiteral("math.add"), BlueprintOffset{x, 0},
                                 QString::fromLatin1(note));
}

// The link's own id is separate from its ends, so a test can offer a new id over the same ends, or
// one id over different ends.
BlueprintConnection link(const char* id, const char* from, const char* to)
{
    return BlueprintConnection(QString::fromLatin1(id), QString::fromLatin1(from), QStringLiteral("out"),
                               QString::fromLatin1(to), QStringLiteral("in"), BlueprintFlowKind::data);
}

// The links form the cycle a to b to c to a, plus b back to a, so a has links in both directions
// and shares two with b. The edit cases rely on b's note "memo" and on the metadata keys standing
// in the order x, y.
BlueprintDocument document()
{
    return BlueprintDocument(QStringLiteral("bp"), QStringLiteral("bp"), QStringLiteral("0.1.0"), 1,
                             {node("a"), node("b", 10, "memo"), node("c")},
                             {link("ab", "a", "b"), link("bc", "b", "c"), link("ca", "c", "a"), link("ba", "b", "a")},
                             JsonObject{{"x", 1}, {"y", 2}});
}

// Ids come out in document order, so comparing these lists checks order as well as membership.
QStringList nodeIds(const BlueprintDocument& d)
{
    QStringList out;
    for (const auto& n : d.nodes())
        out << n.id();
    return out;
}

QStringList connectionIds(const BlueprintDocument& d)
{
    QStringList out;
    for (const auto& c : d.connections())
        out << c.id();
    return out;
}

// The global clock holds a pointer to this fixture's member, so TearDown has to take it back
// before the fixture is destroyed.
class GraphEdit : public ::testing::Test
{
protected:
    void SetUp() override { Clock::setInstance(&clock); }
    void TearDown() override { Clock::setInstance(nullptr); }
    ManualClock clock{1'700'000'000'000};
};

} // namespace

TEST_F(GraphEdit, CommandsChangeWhatTheyNameOrNothing)
{
    using Cmd = std::shared_ptr<const BlueprintGraphEditCommand>;
    struct Case
    {
        const char* name;
        Cmd command;
        // Decides three expectations at once: whether an undo step is recorded, whether the
        // timestamp moves, and whether undo is tried.
        bool changes;
        QStringList nodes;
        QStringList connections;
    };
    const QStringList allNodes{"a", "b", "c"};
    const QStringList allLinks{"ab", "bc", "ca", "ba"};
    // What counts as a change differs by command: setting an equal note records nothing, while
    // setting equal params does. Some rows that change keep every id, such as the metadata ones,
    // so only the undo depth and the timestamp show that the edit took place.
    const Case cases[] = {
        {"remove an unknown node", std::make_shared<BlueprintRemoveNodesCommand>(QSet<QString>{"z"}, "x"), false, allNodes, allLinks},
        {"remove a: its links both ways go, the rest keep order",
         std::make_shared<BlueprintRemoveNodesCommand>(QSet<QString>{"a"}, "x"), true, {"b", "c"}, {"bc"}},
        {"move by zero", std::make_shared<BlueprintMoveNodesCommand>(QSet<QString>{"a"}, BlueprintOffset{0, 0}, "x"), false, allNodes, allLinks},
        {"move an unknown node", std::make_shared<BlueprintMoveNodesCommand>(QSet<QString>{"z"}, BlueprintOffset{1, 0}, "x"), false, allNodes, allLinks},
        {"same note", std::make_shared<BlueprintSetNodeNoteCommand>("b", "memo", "x"), false, allNodes, allLinks},
        {"equal params still an edit", std::make_shared<BlueprintSetNodeParamsCommand>("a", JsonObject{}, "x"), true, allNodes, allLinks},
        {"params of nobody", std::make_shared<BlueprintSetNodeParamsCommand>("z", JsonObject{}, "x"), false, allNodes, allLinks},
        {"two new links with one id: the first only",
         std::make_shared<BlueprintAddConnectionsCommand>(BlueprintConnectionList{link("n", "a", "c"), link("n", "c", "b")}, "x"),
         true, allNodes, {"ab", "bc", "ca", "ba", "n"}},
        {"a link already there", std::make_shared<BlueprintAddConnectionsCommand>(BlueprintConnectionList{link("ab", "a", "b")}, "x"), false, allNodes, allLinks},
        {"replace with the same ends", std::make_shared<BlueprintReplaceConnectionCommand>("ab", link("q", "a", "b"), "x"), false, allNodes, allLinks},
        {"paste: known ids skipped",
         std::make_shared<BlueprintAddSubgraphCommand>(BlueprintNodeList{node("a"), node("d")}, BlueprintConnectionList{link("ab", "a", "b"), link("da", "d", "a")}, "x"),
         true, {"a", "b", "c", "d"}, {"ab", "bc", "ca", "ba", "da"}},
        {"paste of nothing new", std::make_shared<BlueprintAddSubgraphCommand>(BlueprintNodeList{node("a")}, BlueprintConnectionList{}, "x"), false, allNodes, allLinks},
        {"disconnect", std::make_shared<BlueprintRemoveConnectionsCommand>(QStringList{"bc", "zz"}, "x"), true, allNodes, {"ab", "ca", "ba"}},
        {"equal metadata", std::make_shared<BlueprintSetDocumentMetadataCommand>(JsonObject{{"x", 1}, {"y", 2}}, "x"), false, allNodes, allLinks},
        {"metadata in another key order is an edit",
         std::make_shared<BlueprintSetDocumentMetadataCommand>(JsonObject{{"y", 2}, {"x", 1}}, "x"), true, allNodes, allLinks},
        {"composite of a no-op move and a metadata change",
         std::make_shared<BlueprintCompositeGraphCommand>(
             std::vector<Cmd>{std::make_shared<BlueprintMoveNodesCommand>(QSet<QString>{"a"}, BlueprintOffset{0, 0}, "m"),
                              std::make_shared<BlueprintSetDocumentMetadataCommand>(JsonObject{{"z", 3}}, "s")},
             "c"),
         true, allNodes, allLinks},
        {"empty composite", std::make_shared<BlueprintCompositeGraphCommand>(std::vector<Cmd>{}, "c"), false, allNodes, allLinks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh service for each case makes the depth exactly 0 or 1. The composite row thus
        // also shows that its two commands make a single undo step.
        BlueprintGraphEditService edits;
        const BlueprintDocument before = document();
        // Time moves after the document is built, so a timestamp written by execute can be told
        // from the one the document already had.
        clock.advance(1000);
        const BlueprintDocument after = edits.execute(*c.command, before);
        EXPECT_EQ(edits.history().undoDepth.value(), c.changes ? 1 : 0);
        EXPECT_EQ(after.updatedAtMs(), c.changes ? clock.epochMs() : before.updatedAtMs());
        EXPECT_EQ(nodeIds(after), c.nodes);
        EXPECT_EQ(connectionIds(after), c.connections);
        if (c.changes) {
            // Only node ids are compared here; for the row that removes a, undo must bring back a,
            // b, c in their first order.
            EXPECT_EQ(nodeIds(*edits.undo()), nodeIds(before));
        }
    }
}

TEST_F(GraphEdit, HistoryKeepsTheLast200AndANewEditEndsRedo)
{
    BlueprintGraphEditService edits;
    BlueprintDocument doc = document();
    std::vector<BlueprintDocument> afterEach;
    // Each edit moves a by 1, so its x equals the number of edits applied: 1 after the first, 201
    // after the last. The clock stands still throughout, and the moves must still be recorded as
    // separate steps.
    for (int i = 0; i < 201; ++i) {
        doc = edits.execute(BlueprintMoveNodesCommand({"a"}, BlueprintOffset{1, 0}, QStringLiteral("move")), doc);
        afterEach.push_back(doc);
    }
    EXPECT_EQ(edits.history().undoDepth.value(), 200);
    std::optional<BlueprintDocument> back;
    // From x = 201, 200 steps back end at x = 1. The starting document with x = 0 can't be
    // reached, because the oldest step was dropped at the limit.
    for (int i = 0; i < 200; ++i)
        back = edits.undo();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->nodes()[0].position().dx, afterEach.front().nodes()[0].position().dx) << "as after the first edit";
    // With the history used up, undo returns an empty optional, and the redo depth checked next
    // stays at 200.
    EXPECT_FALSE(edits.undo());
    EXPECT_EQ(edits.history().redoDepth.value(), 200);
    // One redo leads to the second edit's result, x = 2, and leaves other redo steps for the next
    // edit to discard.
    EXPECT_EQ(edits.redo()->nodes()[0].position().dx, afterEach[1].nodes()[0].position().dx);
    edits.execute(BlueprintSetNodeNoteCommand(QStringLiteral("c"), QStringLiteral("new"), QStringLiteral("note")), *back);
    EXPECT_EQ(edits.history().redoDepth.value(), 0);
    EXPECT_FALSE(edits.redo());
    edits.clearHistory();
    EXPECT_EQ(edits.history().undoDepth.value(), 0);
}

TEST(BlueprintWorkspace, MarketAndLocalBlueprintsByTheirFiles)
{
    BlueprintWorkspaceService ws;
    const auto doc = [](const char* id) {
        return BlueprintDocument(QString::fromLatin1(id), QString::fromLatin1(id), QStringLiteral("0.1.0"), 0, {}, {}, {});
    };
    // n is given no path at all. The folders market2 and template2 begin with the names of the
    // real ones, so a plain text prefix test without a folder boundary would wrongly accept them.
    ws.replaceAll({doc("m"), doc("l"), doc("n"), doc("caps"), doc("m2"), doc("t"), doc("t2")},
                  {{"m", "/data/blueprint/market/abc.blueprint"},
                   {"l", "/data/blueprint/mine.blueprint"},
                   {"caps", "/data/Blueprint/Market/x.blueprint"},
                   {"m2", "/data/blueprint/market2/x.blueprint"},
                   {"t", "/data/blueprint/template/Grid Trading.qsvb"},
                   {"t2", "/data/blueprint/template2/x.qsvb"}});
    // Replacing the whole set counts as one version step, however many documents it brings.
    EXPECT_EQ(ws.version(), 1);
    EXPECT_TRUE(ws.isMarketBlueprint(QStringLiteral("m"))) << "by the folder pair before the folder is set";
    // Letter case matters in the folder names, even for this match made without a set folder.
    EXPECT_FALSE(ws.isMarketBlueprint(QStringLiteral("caps")));
    EXPECT_FALSE(ws.isMarketBlueprint(QStringLiteral("m2")));
    EXPECT_TRUE(ws.isLocalBlueprint(QStringLiteral("n"))) << "no file: local";
    // An id the workspace doesn't hold is not local, unlike a held document that merely has no
    // file.
    EXPECT_FALSE(ws.isLocalBlueprint(QStringLiteral("ghost")));
    EXPECT_FALSE(ws.isTemplateBlueprint(QStringLiteral("t"))) << "a template only once its folder is set";
    ws.setMarketDirectory(QStringLiteral("/data/blueprint/market"));
    ws.setTemplateDirectory(QStringLiteral("/data/blueprint/template"));
    EXPECT_FALSE(ws.isPathInsideMarketDirectory(QStringLiteral("/data/blueprint/market2/x.blueprint")));
    // The folder itself counts as inside.
    EXPECT_TRUE(ws.isPathInsideMarketDirectory(QStringLiteral("/data/blueprint/market")));
    EXPECT_TRUE(ws.isTemplateBlueprint(QStringLiteral("t")));
    EXPECT_FALSE(ws.isTemplateBlueprint(QStringLiteral("t2")));
    EXPECT_FALSE(ws.isTemplateBlueprint(QStringLiteral("n")));
    // Only m is in the market folder. Of the seven documents, taking away m and the template t
    // leaves l, n, caps, m2 and t2 as local.
    EXPECT_EQ(ws.marketBlueprints().size(), 1u);
    // Templates are in neither list.
    EXPECT_EQ(ws.localBlueprints().size(), 5u);

    // Setting the path a document already has reports false and leaves the version alone. The
    // version still being 1 also shows that setting the two folders did not raise it.
    EXPECT_FALSE(ws.setFilePath(QStringLiteral("l"), QStringLiteral("/data/blueprint/mine.blueprint")));
    EXPECT_EQ(ws.version(), 1);
    // A removal that matches nothing must not raise the version; the next one, which takes out n,
    // raises it to 2.
    ws.removeDocumentsWhere([](const BlueprintDocument&) { return false; });
    EXPECT_EQ(ws.version(), 1);
    ws.removeDocumentsWhere([](const BlueprintDocument& d) { return d.id() == "n"; });
    EXPECT_EQ(ws.version(), 2);
    EXPECT_EQ(ws.removeFilePath(QStringLiteral("m")), QStringLiteral("/data/blueprint/market/abc.blueprint"));
    // The answer follows the path held now, so m stops being a market blueprint once its path is
    // gone.
    EXPECT_FALSE(ws.isMarketBlueprint(QStringLiteral("m")));
    EXPECT_EQ(ws.version(), 2) << "removing a path does not notify";
}

TEST(BlueprintRuntimeSession, StopsOnlyWhatIsNotIdleAndResets)
{
    BlueprintRuntimeSessionService s;
    // Stopping an idle session must leave the whole snapshot equal to the idle one, not just its
    // status.
    s.stopSession();
    EXPECT_EQ(s.snapshot(), BlueprintRuntimeSessionSnapshot::idleSnapshot());
    BlueprintRuntimeSessionSnapshot running;
    // The snapshot put in place has the status stopped, so the reset below is checked from a state
    // that is already ended but not idle.
    running.status = BlueprintRuntimeSessionStatus::stopped;
    s.session.set(running);
    s.resetSession();
    EXPECT_EQ(s.snapshot().status, BlueprintRuntimeSessionStatus::idle);
    EXPECT_EQ(blueprintRuntimeSessionStatusText(BlueprintRuntimeSessionStatus::stopped),
              "BlueprintRuntimeSessionStatus.stopped");
}
