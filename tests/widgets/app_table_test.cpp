#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollBar>
#include <QTest>

#include "common/widgets/app_table.h"
#include "common/widgets/loading_indicators.h"
#include "widget_test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

class AppTableTest : public ::testing::Test, public WidgetFixtureBase
{
};

AppTableRows makeRows(int n)
{
    auto rows = std::make_shared<std::vector<Json>>();
    for (int i = 0; i < n; ++i)
        rows->push_back(Json{{"id", i}, {"symbol", "S" + std::to_string(i)}, {"price", 100.0 - i}});
    return rows;
}

QList<AppTableColumn> twoColumns(qreal a = 100, qreal b = 300)
{
    return {{.title = QStringLiteral("Symbol"), .key = QStringLiteral("symbol"), .width = a, .sortable = true},
            {.title = QStringLiteral("Price"), .key = QStringLiteral("price"), .width = b, .sortable = true}};
}

TEST(AppTableWidths, StretchAndMinimum)
{
    auto w = AppTable::resolveColumnWidths(twoColumns(), 800, std::nullopt);
    EXPECT_DOUBLE_EQ(w[0], 200);
    EXPECT_DOUBLE_EQ(w[1], 600);
    w = AppTable::resolveColumnWidths(twoColumns(), 300, std::nullopt);
    EXPECT_DOUBLE_EQ(w[0], 100);
    EXPECT_DOUBLE_EQ(w[1], 300);
    QList<AppTableColumn> narrow = {{.title = QStringLiteral("x"), .key = QStringLiteral("x"), .width = 30}};
    EXPECT_DOUBLE_EQ(AppTable::resolveColumnWidths(narrow, 0, std::nullopt)[0], 48);
}

TEST(AppTableCompare, DefaultCompare)
{
    EXPECT_EQ(AppTable::defaultCompare(Json(), Json()), 0);
    EXPECT_EQ(AppTable::defaultCompare(Json(), Json(1)), 1);
    EXPECT_EQ(AppTable::defaultCompare(Json(1), Json()), -1);
    EXPECT_EQ(AppTable::defaultCompare(Json(2), Json(10.5)), -1);
    EXPECT_EQ(AppTable::defaultCompare(Json("10"), Json(9)), -1);  // text order
    EXPECT_EQ(AppTable::defaultCompare(Json("a"), Json("B")), 1);  // case-sensitive
}

TEST_F(AppTableTest, SortTogglesAndAbsentValuesLast)
{
    auto rows = std::make_shared<std::vector<Json>>(std::vector<Json>{
        Json{{"id", 1}, {"price", 3}}, Json{{"id", 2}}, Json{{"id", 3}, {"price", 1}}});
    AppTable table({.columns = twoColumns(), .rows = rows});
    table.resize(400, 300);
    auto order = [&] {
        std::vector<int> ids;
        for (int i : table.visibleRows())
            ids.push_back((*rows)[static_cast<std::size_t>(i)].at("id").to_number<int>());
        return ids;
    };
    EXPECT_EQ(order(), (std::vector<int>{1, 2, 3}));
    table.toggleSort(1);
    EXPECT_EQ(order(), (std::vector<int>{3, 1, 2}));
    table.toggleSort(1);
    EXPECT_EQ(order(), (std::vector<int>{2, 1, 3}));
    table.toggleSort(1);
    EXPECT_TRUE(table.sortAscending());
    table.toggleSort(0);
    EXPECT_EQ(table.sortColumnKey(), "symbol");
    EXPECT_TRUE(table.sortAscending());
    // An update that drops the sort column restores the owner's order.
    table.toggleSort(0);
    table.setConfig({.columns = {{.title = QStringLiteral("Price"), .key = QStringLiteral("price"), .width = 100}}, .rows = rows});
    EXPECT_FALSE(table.sortColumnKey().has_value());
    EXPECT_TRUE(table.sortAscending());
    EXPECT_EQ(order(), (std::vector<int>{1, 2, 3}));
}

TEST_F(AppTableTest, PagingFooterAndPlaceholder)
{
    AppTable table({.columns = twoColumns(), .rows = makeRows(41), .paginated = true});
    table.resize(400, 300);
    EXPECT_EQ(table.pageCount(), 3);
    EXPECT_EQ(table.pageBadgeText(), "1 / 3");
    EXPECT_FALSE(table.previousEnabled());
    table.goToNextPage();
    table.goToNextPage();
    EXPECT_EQ(table.visibleRows().size(), 1u);
    EXPECT_FALSE(table.nextEnabled());
    EXPECT_EQ(table.footerCountText(), "41 records");

    AppTable empty({.columns = twoColumns(), .rows = makeRows(0),
                    .emptyPlaceholder = [] { return new QLabel(QStringLiteral("No data")); }, .paginated = true});
    empty.resize(400, 300);
    empty.show();
    EXPECT_EQ(empty.pageBadgeText(), "1 / 1");
    EXPECT_FALSE(empty.previousEnabled());
    EXPECT_FALSE(empty.nextEnabled());
    EXPECT_TRUE(empty.placeholderShown());
    EXPECT_EQ(empty.footerCountText(), "0 records");

    AppTable shrink({.columns = twoColumns(), .rows = makeRows(45), .paginated = true});
    shrink.goToNextPage();
    shrink.goToNextPage();
    EXPECT_EQ(shrink.currentPage(), 3);
    shrink.setConfig({.columns = twoColumns(), .rows = makeRows(15), .paginated = true});
    EXPECT_EQ(shrink.currentPage(), 1);
}

TEST_F(AppTableTest, SelectionFollowsTheRowAcrossSortsAndUpdates)
{
    auto rows = makeRows(10);
    AppTable table({.columns = twoColumns(), .rows = rows});
    table.resize(400, 400);
    table.selectPageRow(2);  // id 2
    table.toggleSort(1);     // by price ascending: id 9 first ... id 2 at index 7
    ASSERT_TRUE(table.selectedRowIndex().has_value());
    EXPECT_EQ((*rows)[static_cast<std::size_t>(table.visibleRows()[*table.selectedRowIndex()])].at("id"), 2);
    // New data with the row moved and changed keeps the selection on it (same id).
    auto updated = std::make_shared<std::vector<Json>>(*rows);
    (*updated)[2].as_object()["price"] = 1000.0;
    std::swap((*updated)[0], (*updated)[5]);
    table.setConfig({.columns = twoColumns(), .rows = updated});
    ASSERT_TRUE(table.selectedRowIndex().has_value());
    EXPECT_EQ((*updated)[static_cast<std::size_t>(table.visibleRows()[*table.selectedRowIndex()])].at("id"), 2);
    EXPECT_EQ(*table.selectedRowIndex(), 9);  // highest price now
    // The row going away clears the selection.
    auto without = std::make_shared<std::vector<Json>>();
    for (const Json& r : *updated)
        if (r.at("id") != 2)
            without->push_back(r);
    table.setConfig({.columns = twoColumns(), .rows = without});
    EXPECT_FALSE(table.selectedRowIndex().has_value());
}

TEST_F(AppTableTest, RightClickSelectsThenReports)
{
    auto rows = makeRows(5);
    Json reported;
    AppTable table({.columns = twoColumns(), .rows = rows, .headerHeight = 26, .rowHeight = 34,
                    .onRowSecondaryTapDown = [&](const Json& row, const QPoint&, const QPoint&) {
                        reported = row;
                    }});
    table.resize(400, 300);
    table.show();
    QTest::mousePress(&table, Qt::RightButton, {}, QPoint(50, 27 + 34 + 10));
    QTest::mouseRelease(&table, Qt::RightButton, {}, QPoint(50, 27 + 34 + 10));
    EXPECT_EQ(table.selectedRowIndex(), 1);
    EXPECT_EQ(reported.at("id"), 1);
    // Moving to another page clears the selection.
    AppTable paged({.columns = twoColumns(), .rows = makeRows(30), .paginated = true});
    paged.selectPageRow(3);
    paged.goToNextPage();
    EXPECT_FALSE(paged.selectedRowIndex().has_value());
}

TEST_F(AppTableTest, ResizeRules)
{
    AppTable table({.columns = twoColumns(), .rows = makeRows(3)});
    table.resize(800, 200);
    EXPECT_EQ(table.resizeHandleRect(1), QRect());  // the last column has no handle
    table.beginResize(0);
    EXPECT_TRUE(table.hasManualWidths());
    EXPECT_DOUBLE_EQ(table.columnWidths()[0], 200);
    table.resizeColumn(0, -500);
    EXPECT_DOUBLE_EQ(table.columnWidths()[0], 48);
    table.finishResize(0);
    // Widening the window no longer widens the columns; the content still spans the view.
    table.resize(1200, 200);
    EXPECT_DOUBLE_EQ(table.columnWidths()[1], 600);
    EXPECT_DOUBLE_EQ(table.contentWidth(), 1200);
    // Same keys with a higher minimum widen the manual width; renamed keys drop it.
    auto cols = twoColumns();
    cols[0].minWidth = 90;
    table.setConfig({.columns = cols, .rows = makeRows(3)});
    EXPECT_DOUBLE_EQ(table.columnWidths()[0], 90);
    cols[0].key = QStringLiteral("renamed");
    table.setConfig({.columns = cols, .rows = makeRows(3)});
    EXPECT_FALSE(table.hasManualWidths());
}

TEST_F(AppTableTest, RenderTable)
{
    Stage stage(640, 330);
    auto rows = std::make_shared<std::vector<Json>>();
    const char* symbols[] = {"BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT", "DOGEUSDT", "ADAUSDT", "LINKUSDT"};
    for (int i = 0; i < 25; ++i)
        rows->push_back(Json{{"id", i}, {"symbol", symbols[i % 7]}, {"side", i % 3 ? "Long" : "Short"},
                             {"price", 64250.5 - i * 37.25}, {"qty", 0.01 * (i + 1)}});
    QList<AppTableColumn> cols = {
        {.title = QStringLiteral("Symbol"), .key = QStringLiteral("symbol"), .width = 120, .sortable = true},
        {.title = QStringLiteral("Side"), .key = QStringLiteral("side"), .width = 80,
         .cellPainter = [](QPainter& p, const QRect& r, const Json&, const Json& v, bool) {
             p.setPen(v == "Long" ? QColor::fromRgba(0xFF2EBD85) : QColor::fromRgba(0xFFF6465D));
             p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, fromJsonString(v.get_string()));
         }},
        {.title = QStringLiteral("Price"), .key = QStringLiteral("price"), .width = 120,
         .cellAlignment = Qt::AlignRight | Qt::AlignVCenter, .headerAlignment = Qt::AlignRight | Qt::AlignVCenter,
         .sortable = true},
        {.title = QStringLiteral("Quantity"), .key = QStringLiteral("qty"), .width = 100, .sortable = true},
    };
    auto* table = new AppTable({.columns = cols, .rows = rows, .headerHeight = 28, .rowHeight = 36,
                                .showHeaderLoadingBar = true, .backgroundColor = QColor::fromRgba(0xFF222222),
                                .showBorder = true, .borderColor = QColor::fromRgba(0xFF121212), .paginated = true,
                                .pageSize = 6, .showFooterTopBorder = true,
                                .footerBorderColor = QColor::fromRgba(0xFF121212)},
                               &stage);
    table->setGeometry(10, 10, 620, 310);
    stage.show();
    table->toggleSort(2);
    table->selectPageRow(1);
    table->loadingBar()->setProgress(0.4);
    settle();
    savePng(&stage, QStringLiteral("app_table"));
}

} // namespace

namespace {

// Header cells and resize handles carry their identities; a title sorts on tap, not on press; the scrollbars
// show only while the body scrolls.
TEST_F(AppTableTest, HeaderIdentitiesTapSortingAndScrollbarsWhileScrolling)
{
    AppTable table({.columns = twoColumns(), .rows = makeRows(40), .headerHeight = 26, .rowHeight = 34});
    table.resize(800, 300);
    table.show();
    QApplication::processEvents();
    auto* header = table.findChild<QWidget*>(QStringLiteral("app_table_header_price_1"));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->geometry(), table.headerCellRect(1));
    ASSERT_NE(table.findChild<QWidget*>(QStringLiteral("app_table_header_symbol_0")), nullptr);
    auto* handle = table.findChild<QWidget*>(QStringLiteral("app_table_resize_handle_symbol_0"));
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->accessibleName(), QStringLiteral("拖动调整 Symbol 列宽"));
    EXPECT_EQ(handle->geometry(), table.resizeHandleRect(0));
    EXPECT_NE(table.findChild<QWidget*>(QStringLiteral("app_table_resize_line_symbol_0")), nullptr);
    EXPECT_EQ(table.findChild<QWidget*>(QStringLiteral("app_table_resize_handle_price_1")), nullptr);

    const QPoint title = table.headerCellRect(1).center() - QPoint(40, 0);
    QTest::mousePress(&table, Qt::LeftButton, {}, title);
    EXPECT_FALSE(table.sortColumnKey().has_value()) << "a press alone does not sort";
    QTest::mouseRelease(&table, Qt::LeftButton, {}, title);
    EXPECT_EQ(table.sortColumnKey(), QStringLiteral("price"));
    // A press released away from the title is no tap.
    QTest::mousePress(&table, Qt::LeftButton, {}, title);
    QTest::mouseRelease(&table, Qt::LeftButton, {}, QPoint(title.x(), 200));
    EXPECT_TRUE(table.sortAscending());

    auto* vbar = table.findChildren<QScrollBar*>().last();
    for (QScrollBar* bar : table.findChildren<QScrollBar*>())
        if (bar->orientation() == Qt::Vertical)
            vbar = bar;
    EXPECT_FALSE(vbar->isVisible()) << "no thumb before any scrolling";
    table.setVerticalOffset(100);
    EXPECT_TRUE(vbar->isVisible());
    clock.advance(AppTable::kScrollbarFadeMs);
    EXPECT_FALSE(vbar->isVisible());
}

} // namespace
