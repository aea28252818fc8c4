// The node canvas over the controller: hit tests of ports and cards at the zooms a trader uses, the body built
// once per document version, and the picture it draws.
#include <QImage>
#include <QTest>

#include "blueprint_app/editor/blueprint_canvas_controller.h"
#include "common/widgets/context_menu_host.h"
#include "blueprint_editor/editor_fixture.h"
#include "pages/blueprint/blueprint_canvas_view.h"
#include "support/test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

class CanvasView : public EditorCase
{
protected:
    void SetUp() override
    {
        EditorCase::SetUp();
        ServiceRegistry::instance().put(std::make_unique<BlueprintCanvasController>());
        createBlank();
        source = addNode(QStringLiteral("market.symbol_selector"), {100, 100});
        target = addNode(QStringLiteral("market.get_ohlcv"), {500, 100});
        editor->startConnectionFromPort(source, QStringLiteral("symbol"));
        editor->completeConnectionToInput(target, QStringLiteral("symbol"));
        ASSERT_EQ(active().connections().size(), 1u);
        view = std::make_unique<BlueprintCanvasView>();
        view->resize(1200, 800);
        view->show();
        editor->updateCanvasViewportSize({1200, 800});
        editor->setCanvasOffset({40, 20});
    }
    void TearDown() override
    {
        view.reset();
        EditorCase::TearDown();
    }

    QPointF anchorOf(const QString& node, const QString& key, bool output)
    {
        const auto* card = view->bodyCache().card(node);
        for (const auto& p : output ? card->outputs : card->inputs)
            if (p.key == key)
                return p.anchor;
        ADD_FAILURE() << "no port " << key.toStdString();
        return {};
    }

    std::unique_ptr<BlueprintCanvasView> view;
    QString source;
    QString target;
};

TEST_F(CanvasView, PortsAndCardsAreHitWithinTheirReachAtEveryZoom)
{
    for (const double zoom : {0.4, 1.0, 2.0}) {
        editor->setCanvasZoom(zoom);
        const QPointF out = editor->canvasToView(anchorOf(source, QStringLiteral("symbol"), true));
        const QPointF in = editor->canvasToView(anchorOf(target, QStringLiteral("symbol"), false));
        struct Row
        {
            QPointF at;
            std::optional<QString> node;
            const char* what;
        };
        const std::vector<Row> rows{
            {out, source, "output dot"},
            {out + QPointF(11.5, 0), source, "output, 11.5 px right"},
            {out + QPointF(12.5, 0), std::nullopt, "output, 12.5 px right"},
            {in + QPointF(-11, -3), target, "input, up-left within reach"},
            {in + QPointF(-13, 0), std::nullopt, "input, 13 px left"},
        };
        for (const Row& row : rows) {
            const auto hit = view->portAt(row.at);
            EXPECT_EQ(hit ? std::optional<QString>(hit->nodeId) : std::nullopt, row.node) << row.what << " at zoom " << zoom;
        }
        const QRectF card = view->bodyCache().card(target)->rect;
        EXPECT_EQ(view->cardAt(editor->canvasToView(card.center())), target) << zoom;
        EXPECT_FALSE(view->cardAt(editor->canvasToView(card.topRight() + QPointF(1, -1)))) << zoom;
        const QPointF middle = editor->canvasToView((anchorOf(source, QStringLiteral("symbol"), true)
                                                     + anchorOf(target, QStringLiteral("symbol"), false)) / 2);
        EXPECT_TRUE(view->connectionAt(middle)) << "the wire's middle at zoom " << zoom;
    }
}

TEST_F(CanvasView, KeysDeleteTheSelectedWireNudgeNodesAndUndo)
{
    const QPointF middle = editor->canvasToView((anchorOf(source, QStringLiteral("symbol"), true)
                                                 + anchorOf(target, QStringLiteral("symbol"), false)) / 2);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, middle.toPoint());
    ASSERT_EQ(editor->state.selectedConnectionId.value(), active().connections()[0].id());
    QTest::keyClick(view.get(), Qt::Key_Delete);
    EXPECT_TRUE(active().connections().empty());
    editor->selectNode(source);
    const QPointF before(editor->nodeById(source)->position().dx, editor->nodeById(source)->position().dy);
    QTest::keyClick(view.get(), Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(view.get(), Qt::Key_Up);
    EXPECT_EQ(QPointF(editor->nodeById(source)->position().dx, editor->nodeById(source)->position().dy), before + QPointF(10, -1));
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(active().connections().size(), 1u);
}

TEST_F(CanvasView, TheBodyIsBuiltOncePerDocumentVersionAndAgainAfterEveryEdit)
{
    view->bodyCache();
    const int built = view->cacheBuilds();
    view->bodyCache();
    editor->setCanvasOffset({300, 200});
    editor->zoomCanvasAt({600, 400}, 1.7);
    view->bodyCache();
    EXPECT_EQ(view->cacheBuilds(), built) << "pan and zoom only transform the body";
    // Two edits in one millisecond (the manual clock stands still) are two versions.
    editor->moveNodes({source}, {5, 0});
    view->bodyCache();
    editor->moveNodes({source}, {5, 0});
    view->bodyCache();
    EXPECT_EQ(view->cacheBuilds(), built + 2);
}

TEST_F(CanvasView, DrawsTheSelectedCardInTheAccentAndACollapsedBoardAtEachZoom)
{
    const QString third = addNode(QStringLiteral("event.on_bar"), {150, 420});
    editor->setSelectedNodes({third});
    ASSERT_TRUE(editor->createCanvasGroupFromSelection());
    editor->exitAllCanvasGroupViews();
    editor->selectNode(target);
    for (const double zoom : {0.4, 1.0, 2.0}) {
        editor->setCanvasZoom(zoom);
        editor->setCanvasOffset({40 - 200 * (zoom - 0.4), 20});
        const QImage picture = view->grab().toImage();
        saveWidgetPng(view.get(), QStringLiteral("blueprint_canvas"), QStringLiteral("zoom_%1").arg(int(zoom * 10)));
        // The selected card's border in the accent colour 0xFFFF5714.
        const QRectF card = view->bodyCache().card(target)->rect;
        const QPoint edge = editor->canvasToView(QPointF(card.center().x(), card.top())).toPoint();
        bool accent = false;
        for (int dy = -2; dy <= 2 && !accent; ++dy) {
            const QRgb c = picture.pixel(edge + QPoint(0, dy));
            accent = qRed(c) > 230 && qGreen(c) > 60 && qGreen(c) < 120 && qBlue(c) < 60;
        }
        EXPECT_TRUE(accent) << zoom;
        // The minor grid shows from zoom 0.6.
        bool minor = false;
        for (int x = 0; x < 80 && !minor; ++x)
            minor = picture.pixel(x, 700) == 0xFF2E2E2E;
        EXPECT_EQ(minor, zoom >= 0.6) << zoom;
    }
}

} // namespace

#include "pages/blueprint/blueprint_page.h"

namespace {

TEST(BlueprintPageColumns, TheCentreKeepsFourHundredTwentyPixelsWhileTheWindowAllows)
{
    struct Row
    {
        int width;
        int left;
        int right;
        BlueprintPage::Columns want;
    };
    const std::vector<Row> rows{
        {900, 300, 320, {250, 420, 228}},
        {1600, 300, 320, {300, 978, 320}},
        {600, 300, 320, {250, 128, 220}},
        {1600, 100, 5000, {250, 420, 928}},
    };
    for (const Row& r : rows) {
        const BlueprintPage::Columns c = BlueprintPage::columnsFor(r.width, r.left, r.right);
        EXPECT_EQ(c.left, r.want.left) << r.width;
        EXPECT_EQ(c.centre, r.want.centre) << r.width;
        EXPECT_EQ(c.right, r.want.right) << r.width;
    }
}

} // namespace
