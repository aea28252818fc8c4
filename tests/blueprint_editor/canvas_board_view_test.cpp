// Where boards are drawn and where their edges take a resize: rectangles from frames, members and the resize
// preview, collapsed blocks, hot zones, hit tests and colour texts.
#include <gtest/gtest.h>

#include "pages/blueprint/blueprint_canvas_board_view.h"

using namespace morvi;
using namespace morvi::board_view;
using H = BlueprintCanvasGroupResizeHandle;

namespace {

// Without a frame the four frame fields stay as the constructor left them, so the rectangle has to
// come from the members.
BlueprintCanvasGroup board(const QString& id, std::optional<QRectF> frame, QStringList members = {}, bool collapsed = false)
{
    BlueprintCanvasGroup g(id, QStringLiteral("t"), QStringLiteral("#27AE60"), std::move(members));
    if (frame) {
        g.frameLeft = frame->left();
        g.frameTop = frame->top();
        g.frameWidth = frame->width();
        g.frameHeight = frame->height();
    }
    g.collapsed = collapsed;
    return g;
}

// The culling rows are measured against the right edge of this view: a board at 2139 starts 139
// beyond it and stays, one at 2141 starts 141 beyond it and is dropped.
const QRectF kView(0, 0, 2000, 2000);

TEST(BoardView, RectanglesFollowFramesMembersThePreviewAndCollapsing)
{
    // Together the cards span 100 to 628 across and 100 to 380 down. The padded row expects 80,
    // 58, 648 and 400, which is 20 more on the left, right and bottom and 42 more on top.
    const QHash<QString, QRectF> cards{{QStringLiteral("a"), QRectF(100, 100, 228, 80)},
                                       {QStringLiteral("b"), QRectF(400, 300, 228, 80)}};
    // The same numbers mean two things. For a framed board they are edge positions, so the left
    // edge goes to 50 and the right one to 700. For a board around its members they are paddings:
    // around card a, left is 100 - 50 = 50 and right is 328 + 700 = 1028.
    const QHash<QString, double> preview{{QStringLiteral("left"), 50}, {QStringLiteral("right"), 700}};
    struct Row
    {
        const char* what;
        BlueprintCanvasGroup group;
        std::optional<QString> resizing;
        // No value means that buildVisuals leaves the board out altogether.
        std::optional<QRectF> rect;
    };
    // The collapsed block of a board without a frame is centred on the bare cards, not on the
    // padded rectangle: their centre is (364, 240), which puts the block at (264, 210). The padded
    // rectangle has its centre at y 229 and would put it at 199.
    const std::vector<Row> rows{
        {"frame", board("f", QRectF(10, 20, 300, 200)), {}, QRectF(10, 20, 300, 200)},
        {"frame under its preview, missing edges from the frame", board("f", QRectF(10, 20, 300, 200)), QStringLiteral("f"),
         QRectF(QPointF(50, 20), QPointF(700, 220))},
        {"another board's preview changes nothing", board("f", QRectF(10, 20, 300, 200)), QStringLiteral("x"),
         QRectF(10, 20, 300, 200)},
        {"collapsed: a 200 x 60 block about the frame's centre", board("c", QRectF(100, 100, 400, 300), {}, true), {},
         QRectF(200, 220, 200, 60)},
        {"around its members by its paddings", board("m", std::nullopt, {QStringLiteral("a"), QStringLiteral("b")}), {},
         QRectF(QPointF(80, 58), QPointF(648, 400))},
        {"around its members, the preview's paddings", board("m", std::nullopt, {QStringLiteral("a")}), QStringLiteral("m"),
         QRectF(QPointF(50, 58), QPointF(1028, 200))},
        {"around its members, collapsed about their centre", board("m", std::nullopt, {QStringLiteral("a"), QStringLiteral("b")}, true),
         {}, QRectF(264, 210, 200, 60)},
        {"no frame and no member with a card", board("n", std::nullopt, {QStringLiteral("gone")}), {}, std::nullopt},
        {"farther than 140 outside the view", board("far", QRectF(2141, 0, 100, 100)), {}, std::nullopt},
        {"within 140 of the view", board("near", QRectF(2139, 0, 100, 100)), {}, QRectF(2139, 0, 100, 100)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto visuals = buildVisuals({row.group}, cards, row.resizing, preview, kView);
        // Each row passes a single board, so the result holds one visual or none, and index 0
        // below is that board.
        ASSERT_EQ(visuals.size(), row.rect ? 1u : 0u);
        if (row.rect) {
            EXPECT_EQ(visuals[0].rect, *row.rect);
        }
    }
}

TEST(BoardView, HotZonesBandsAndTitles)
{
    // These visuals are put together by hand, so the zones are tested apart from the rectangles
    // that buildVisuals works out.
    const Visual wide{board("w", QRectF(0, 0, 400, 300)), QRectF(0, 0, 400, 300)};
    const Visual narrow{board("n", QRectF(0, 0, 20, 100)), QRectF(0, 0, 20, 100)};
    const Visual flat{board("f", QRectF(0, 0, 200, 20)), QRectF(0, 0, 200, 20)};
    const Visual collapsed{board("c", QRectF(0, 0, 200, 60), {}, true), QRectF(0, 0, 200, 60)};
    const auto zones = resizeHotzones(wide);
    ASSERT_EQ(zones.size(), 8u);
    // Corners are 14 square and edges 8 thick, and an edge runs between its two corners: 400 - 2 *
    // 14 = 372 across and 300 - 2 * 14 = 272 down. Index 1 is the top, 3 the right edge and 6 the
    // bottom left corner.
    EXPECT_EQ(zones[1].rect, QRectF(14, 0, 372, 8));
    EXPECT_EQ(zones[3].rect, QRectF(392, 14, 8, 272));
    EXPECT_EQ(zones[6].rect, QRectF(0, 286, 14, 14));
    // A board 20 wide has top and bottom zones of no width and overlapping corners.
    const auto thin = resizeHotzones(narrow);
    // 20 - 2 * 14 is negative, and the width is held at 0 instead of turning the rectangle inside
    // out.
    EXPECT_EQ(thin[1].rect.width(), 0);
    EXPECT_EQ(thin[5].rect.width(), 0);
    EXPECT_TRUE(thin[0].rect.intersects(thin[2].rect));
    EXPECT_TRUE(resizeHotzones(collapsed).empty());

    struct Row
    {
        QPointF point;
        std::optional<H> handle;
        // Compared only where a handle is expected; the arrow in the last two rows is a filler.
        Qt::CursorShape cursor;
    };
    const std::vector<Row> rows{
        {{3, 3}, H::topLeft, Qt::SizeFDiagCursor},     {{200, 4}, H::top, Qt::SizeVerCursor},
        {{398, 2}, H::topRight, Qt::SizeBDiagCursor},  {{396, 150}, H::right, Qt::SizeHorCursor},
        {{399, 299}, H::bottomRight, Qt::SizeFDiagCursor}, {{200, 296}, H::bottom, Qt::SizeVerCursor},
        {{5, 290}, H::bottomLeft, Qt::SizeBDiagCursor}, {{5, 150}, H::left, Qt::SizeHorCursor},
        {{20, 150}, std::nullopt, Qt::ArrowCursor},     {{200, 150}, std::nullopt, Qt::ArrowCursor},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QStringLiteral("%1,%2").arg(row.point.x()).arg(row.point.y()).toStdString());
        const auto zone = hotzoneAt(row.point, wide);
        ASSERT_EQ(zone.has_value(), row.handle.has_value());
        if (zone) {
            EXPECT_EQ(zone->handle, *row.handle);
            EXPECT_EQ(zone->cursor, row.cursor);
        }
    }
    // The narrow board's overlapping corners: the later one in the stack takes the point.
    EXPECT_EQ(hotzoneAt({10, 5}, narrow)->handle, H::topRight);
    EXPECT_FALSE(hotzoneAt({5, 5}, collapsed));

    EXPECT_TRUE(isPointOnResizeBand({5, 150}, wide));
    EXPECT_FALSE(isPointOnResizeBand({20, 150}, wide));
    // The band also reaches outside the board: this point is 8 left of it and 10 below it, where
    // none of the zones lies.
    EXPECT_TRUE(isPointOnResizeBand({-8, 310}, wide));
    EXPECT_FALSE(isPointOnResizeBand({5, 30}, collapsed));
    EXPECT_TRUE(isPointOnTitle({50, 10}, wide));
    // The title does not reach past its board: y 25 is already below one that is 20 high.
    EXPECT_FALSE(isPointOnTitle({50, 25}, flat));
    // The later board lies on top; a rectangle holds its left and top edges, not its right and bottom ones.
    const std::vector<Visual> stack{wide, flat};
    // hitTest answers with a pointer into the vector it was given, so the vector must outlive the
    // result, and the addresses tell which board was hit.
    EXPECT_EQ(hitTest({50, 10}, stack), &stack[1]);
    EXPECT_EQ(hitTest({300, 100}, stack), &stack[0]);
    EXPECT_EQ(hitTest({400, 100}, stack), nullptr);
    EXPECT_EQ(hitTest({0, 0}, stack), &stack[1]);
}

// Dropped nodes join the expanded board they overlap most, however little; a tie goes to the earlier board.
TEST(BoardView, DroppedNodesJoinTheBoardTheyOverlapMost)
{
    const Visual lower{board("lower", QRectF(0, 0, 400, 300)), QRectF(0, 0, 400, 300)};
    const Visual upper{board("upper", QRectF(300, 0, 400, 300)), QRectF(300, 0, 400, 300)};
    const Visual twin{board("twin", QRectF(0, 0, 400, 300)), QRectF(0, 0, 400, 300)};
    const Visual folded{board("folded", QRectF(0, 0, 400, 300), {}, true), QRectF(0, 0, 400, 300)};
    struct Row
    {
        const char* what;
        std::vector<Visual> visuals;
        QRectF bounds;
        std::optional<QString> drop;
    };
    // Overlap is compared by area. The corner row shares only 20 x 20 with its board and still
    // joins it. In the two-board rows the nodes span 100 to 328, which is 228 over the lower board
    // and 28 over the upper, and then 350 to 578, which is 50 over the lower and 228 over the
    // upper.
    const std::vector<Row> rows{
        {"inside one board", {lower}, QRectF(50, 50, 228, 80), QStringLiteral("lower")},
        {"only its corner over the board, its centre outside", {lower}, QRectF(380, 280, 228, 80), QStringLiteral("lower")},
        {"touching the edge: no area", {lower}, QRectF(400, 50, 228, 80), std::nullopt},
        {"more over the lower board than over the upper", {lower, upper}, QRectF(100, 50, 228, 80), QStringLiteral("lower")},
        {"more over the upper board", {lower, upper}, QRectF(350, 50, 228, 80), QStringLiteral("upper")},
        {"equal overlap: the earlier board", {lower, twin}, QRectF(50, 50, 228, 80), QStringLiteral("lower")},
        {"a collapsed board takes nothing", {folded}, QRectF(50, 50, 228, 80), std::nullopt},
        {"a collapsed board above another", {lower, folded}, QRectF(50, 50, 228, 80), QStringLiteral("lower")},
    };
    for (const Row& row : rows)
        EXPECT_EQ(dropBoardFor(row.visuals, row.bounds), row.drop) << row.what;
}

// A board dragged by its title carries the cards inside its frame less a 6 margin: by their centre, or by 0.6 of
// their area.
TEST(BoardView, ADraggedBoardCarriesTheCardsInsideItsDeflatedFrame)
{
    struct Row
    {
        const char* what;
        QRectF board;
        QRectF card;
        bool inside;
    };
    // A 400 x 300 board shrinks to 6 to 394 across and 6 to 294 down. Centres at x 10 and 4 fall
    // on either side of its left edge, and the latter card has only 48% of its width inside. A
    // centre at exactly 394 is out, as the right edge does not belong to the rectangle. Boards 12
    // and 10 wide shrink to a width of 0 and -2 and hold nothing.
    const Row rows[] = {
        {"well inside", QRectF(0, 0, 400, 300), QRectF(50, 50, 228, 80), true},
        {"70% outside, centre outside", QRectF(0, 0, 400, 300), QRectF(334, 50, 228, 80), false},
        {"centre just inside the margin", QRectF(0, 0, 400, 300), QRectF(-40, 50, 100, 80), true},
        {"centre in the margin", QRectF(0, 0, 400, 300), QRectF(-46, 50, 100, 80), false},
        {"centre on the deflated right edge", QRectF(0, 0, 400, 300), QRectF(244, 0, 300, 300), false},
        {"a card filling a board 12 wide", QRectF(0, 0, 12, 300), QRectF(0, 0, 12, 300), false},
        {"a card filling a board 10 wide", QRectF(0, 0, 10, 300), QRectF(0, 0, 10, 300), false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(isNodeRectInsideCanvasGroup(row.board, row.card), row.inside) << row.what;
}

// Six digits get a full alpha, while eight carry the alpha in front. Case and surrounding spaces
// do not matter. Any other text in the table gives the same fallback colour, including a sign or a
// 0x prefix, which hexadecimal number parsing often accepts.
TEST(BoardView, ColourTexts)
{
    struct Row
    {
        const char* text;
        QRgb rgba;
    };
    const std::vector<Row> rows{
        {"#27AE60", 0xFF27AE60}, {"27AE60", 0xFF27AE60}, {"  #27ae60 ", 0xFF27AE60}, {"#8027AE60", 0x8027AE60},
        {"#27AE6G", 0xFFFF5714}, {"#27AE6", 0xFFFF5714},  {"", 0xFFFF5714},          {"0x27AE60", 0xFFFF5714},
        {"+27AE60", 0xFFFF5714},
    };
    for (const Row& row : rows)
        EXPECT_EQ(parseColor(QString::fromLatin1(row.text)).rgba(), row.rgba) << row.text;
    // The alpha is written first and leading zeros are kept, so the text has the eight-digit form
    // that parseColor reads.
    EXPECT_EQ(colorToHex(QColor::fromRgba(0xFFFF0000)), QStringLiteral("#FFFF0000"));
    EXPECT_EQ(colorToHex(QColor::fromRgba(0x0000000A)), QStringLiteral("#0000000A"));
}

} // namespace
