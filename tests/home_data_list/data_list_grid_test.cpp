#include <gtest/gtest.h>

#include <numeric>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "common/i18n/translation.h"
#include "pages/home/data_list/data_list_grid.h"
#include "pages/home/data_list/futures_order_history_table.h"
#include "pages/home/data_list/futures_position_history_table.h"
#include "pages/home/data_list/futures_positions_table.h"
#include "pages/home/data_list/orders/order_grid.h"
#include "pages/home/data_list/widgets/in_line_tp_sl_cell.h"
#include "support/qstring_printer.h"

using namespace morvi;

namespace {

std::vector<qreal> setWidths(const QList<DataListColumn>& columns)
{
    std::vector<qreal> out;
    for (const DataListColumn& c : columns)
        out.push_back(std::max(c.width, c.minWidth));
    return out;
}

qreal sum(const std::vector<qreal>& v)
{
    return std::accumulate(v.begin(), v.end(), 0.0);
}

} // namespace

// The columns take their set widths; a wider view stretches them in proportion, a narrower one scrolls
// sideways. Titles stay on one line, cut with an ellipsis when they do not fit.
TEST(DataListGridWidths, SetWidthsStretchedOrScrolled)
{
    Translation::ensureRegistered();
    FuturesPositionsTable positions(nullptr, nullptr);
    const QList<DataListColumn> columns = positions.findChild<DataListGrid*>()->columns();
    const std::vector<qreal> set = setWidths(columns);
    for (int width : {980, 2400}) {
        SCOPED_TRACE(width);
        DataListGrid grid;
        grid.setColumns(columns);
        grid.resize(width, 120);
        grid.show();
        QCoreApplication::processEvents();
        const std::vector<qreal> shown = grid.columnWidths();
        ASSERT_EQ(shown.size(), set.size());
        const qreal factor = width > sum(set) ? width / sum(set) : 1.0;
        for (std::size_t i = 0; i < set.size(); ++i)
            EXPECT_NEAR(shown[i], set[i] * factor, 1e-6) << columns[int(i)].key.toStdString();
        auto* scroll = grid.findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        if (width > sum(set)) {
            EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
        } else {
            EXPECT_GT(scroll->horizontalScrollBar()->maximum(), 0);
            // The thumb shows only while the view scrolls.
            EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
            const auto overlayShown = [&] {
                for (QScrollBar* bar : scroll->findChildren<QScrollBar*>(Qt::FindDirectChildrenOnly))
                    if (bar->orientation() == Qt::Horizontal && bar->isVisible())
                        return true;
                return false;
            };
            EXPECT_FALSE(overlayShown());
            scroll->horizontalScrollBar()->setValue(40);
            EXPECT_TRUE(overlayShown());
        }
        for (int i = 0; i < columns.size(); ++i)
            EXPECT_FALSE(grid.headerText(i).contains(u'\n'));
    }
}

// A drag on a title's right edge sets that column's width, never below its minimum; from then on the
// columns no longer stretch. The last column has no handle.
TEST(DataListGridWidths, DraggingAHandleResizesItsColumn)
{
    QList<DataListColumn> columns;
    for (const char* key : {"a", "b", "c"}) {
        DataListColumn c;
        c.key = QString::fromLatin1(key);
        c.titleKey = c.key;
        c.width = 100;
        columns.append(c);
    }
    DataListGrid grid;
    grid.setColumns(columns);
    grid.resize(600, 120);
    grid.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(grid.columnWidths(), (std::vector<qreal>{200, 200, 200}));
    EXPECT_TRUE(grid.resizeHandleRect(2).isNull());
    auto* header = grid.findChild<QWidget*>(QStringLiteral("data_list_grid_header"));
    ASSERT_TRUE(header);
    const QPoint at = grid.resizeHandleRect(0).center();
    QTest::mousePress(header, Qt::LeftButton, {}, at);
    QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(30, 0)), header->mapToGlobal(QPointF(at + QPoint(30, 0))),
                     Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(header, &move);
    QTest::mouseRelease(header, Qt::LeftButton, {}, at + QPoint(30, 0));
    EXPECT_EQ(grid.columnWidths(), (std::vector<qreal>{230, 200, 200}));
    EXPECT_TRUE(grid.hasManualWidths());
    grid.resize(900, 120);
    QCoreApplication::processEvents();
    EXPECT_EQ(grid.columnWidths(), (std::vector<qreal>{230, 200, 200})) << "no stretch after a drag";

    const QPoint again = grid.resizeHandleRect(1).center();
    QTest::mousePress(header, Qt::LeftButton, {}, again);
    QMouseEvent left(QEvent::MouseMove, QPointF(again - QPoint(500, 0)), header->mapToGlobal(QPointF(again - QPoint(500, 0))),
                     Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(header, &left);
    QTest::mouseRelease(header, Qt::LeftButton, {}, again - QPoint(500, 0));
    EXPECT_EQ(grid.columnWidths()[1], 48.0) << "stops at the minimum";

    // New columns of the same keys keep the widths; other keys drop them.
    grid.setColumns(columns);
    EXPECT_TRUE(grid.hasManualWidths());
    columns[2].key = QStringLiteral("d");
    grid.setColumns(columns);
    EXPECT_FALSE(grid.hasManualWidths());
}

// Rows are striped; any press on a row selects it, and a right press then opens the owner's menu.
TEST(DataListGridRows, PressSelectsAndRightPressThenOpensTheMenu)
{
    DataListColumn c;
    c.key = QStringLiteral("k");
    c.titleKey = c.key;
    c.cell = [](const JsonObject& row, QWidget*) {
        return new DataListCellText(QString::fromStdString(std::string(row.at("k").as_string())), 0xFFB2B2B2);
    };
    DataListGrid grid;
    grid.setColumns({c});
    grid.resize(400, 200);
    grid.setRows({JsonObject{{"k", "a"}}, JsonObject{{"k", "b"}}, JsonObject{{"k", "c"}}});
    QStringList menus;
    std::optional<int> selectedAtMenu;
    grid.onRowSecondaryTap = [&](const JsonObject& row, const QPoint&) {
        menus << QString::fromStdString(std::string(row.at("k").as_string()));
        selectedAtMenu = grid.selectedRow();
    };
    grid.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(grid.selectedRow());
    QTest::mousePress(grid.cellAt(1, 0), Qt::LeftButton);
    EXPECT_EQ(grid.selectedRow(), 1);
    QTest::mousePress(grid.cellAt(2, 0), Qt::RightButton);
    EXPECT_EQ(menus, QStringList{QStringLiteral("c")});
    EXPECT_EQ(selectedAtMenu, 2);
    // Fewer rows than the selected place: the selection goes.
    grid.setRows({JsonObject{{"k", "a"}}, JsonObject{{"k", "b"}}});
    EXPECT_FALSE(grid.selectedRow());
    EXPECT_EQ(TableColumnWidths::rowBackground(0, false), QColor::fromRgba(0xFF222222));
    EXPECT_EQ(TableColumnWidths::rowBackground(1, false).rgb(), QColor::fromRgba(0xFF303030).rgb());
    EXPECT_NEAR(TableColumnWidths::rowBackground(1, false).alphaF(), 0.45, 0.01);
    EXPECT_EQ(TableColumnWidths::rowBackground(1, true), QColor::fromRgba(0xFF3A3A3A));
}

// An empty open-order table says so in the middle of its body at its laid-out size, not under its
// header at the size it had before its first layout.
TEST(OrderGridEmptyText, CentredInTheBodyAfterAResize)
{
    Translation::ensureRegistered();
    OrderGrid grid;
    grid.setRows({});
    grid.resize(980, 100);
    grid.show();
    QCoreApplication::processEvents();
    QLabel* empty = nullptr;
    for (QLabel* label : grid.findChildren<QLabel*>())
        if (label->isVisible() && label->text() == lookUpText(QStringLiteral("no_data")))
            empty = label;
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->geometry(), QRect(0, 27, 980, 73));
}

// The inline TP/SL editor opens with the value's own digits in plain decimals: a trader edits them in
// place, and an exponent ("5.85e+04") edited there would send another price.
TEST(InlineTpSlCellText, EditorOpensWithThePlainValue)
{
    const std::vector<std::pair<double, QString>> cases{
        {58500, QStringLiteral("58500.0")},  {130.25, QStringLiteral("130.25")},
        {0.00000015, QStringLiteral("0.00000015")}, {123456789.5, QStringLiteral("123456789.5")},
        {0.1 + 0.2, QStringLiteral("0.30000000000000004")},
    };
    for (const auto& [value, text] : cases) {
        InlineTpSlCell::Options o;
        o.displayText = QStringLiteral("--");
        o.initialValue = value;
        InlineTpSlCell cell(std::move(o));
        EXPECT_EQ(cell.initialText(), text) << value;
        EXPECT_EQ(cell.initialText().toDouble(), value);
    }
}

// A tap outside never sends; a changed text that is no price is named and stays for correction, and a text
// that changes nothing (0 or below over no value) cancels.
TEST(InlineTpSlCellText, ATapOutsideCancelsOrNamesATextThatIsNoPrice)
{
    struct Case
    {
        const char* typed;
        std::optional<double> initial;
        bool keptWithMessage;
    };
    for (const Case& c : {Case{"abc", 100, true}, Case{"-5", 100, true}, Case{"0", 100, true}, Case{"120", 100, false},
                          Case{"", 100, false}, Case{"abc", std::nullopt, true}, Case{"0", std::nullopt, false},
                          Case{"-5", std::nullopt, false}}) {
        SCOPED_TRACE(std::string(c.typed) + (c.initial ? " over a value" : " over none"));
        QStringList errors;
        int sent = 0;
        InlineTpSlCell::Options o;
        o.displayText = c.initial ? QStringLiteral("100.0") : QStringLiteral("--");
        o.labelKey = QStringLiteral("take_profit");
        o.initialValue = c.initial;
        o.onConfirm = [&sent](double) -> QCoro::Task<bool> {
            ++sent;
            co_return true;
        };
        o.onClear = [&sent]() -> QCoro::Task<bool> {
            ++sent;
            co_return true;
        };
        o.onError = [&errors](const QString& m) { errors << m; };
        InlineTpSlCell cell(std::move(o));
        cell.startEditing();
        cell.editor()->setText(QString::fromLatin1(c.typed));
        cell.handleTapOutside();
        EXPECT_EQ(sent, 0);
        EXPECT_EQ(cell.isEditing(), c.keptWithMessage);
        EXPECT_EQ(errors.size(), c.keptWithMessage ? 1 : 0);
        if (c.keptWithMessage) {
            EXPECT_EQ(errors[0], lookUpTextWithParams(QStringLiteral("enter_price_greater_than_zero"),
                                                      {{QStringLiteral("label"), lookUpText(QStringLiteral("take_profit"))}}));
            EXPECT_EQ(cell.editor()->text(), QString::fromLatin1(c.typed));
        }
    }
}

// Keys other than Enter are the field's: Escape leaves the editor open.
TEST(InlineTpSlCellText, EscapeIsLeftToTheField)
{
    InlineTpSlCell::Options o;
    o.displayText = QStringLiteral("--");
    o.labelKey = QStringLiteral("take_profit");
    InlineTpSlCell cell(std::move(o));
    cell.show();
    cell.startEditing();
    cell.editor()->setText(QStringLiteral("12"));
    QTest::keyClick(cell.editor(), Qt::Key_Escape);
    EXPECT_TRUE(cell.isEditing());
    EXPECT_EQ(cell.editor()->text(), QStringLiteral("12"));
}
