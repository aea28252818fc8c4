#include <gtest/gtest.h>

#include <QCoreApplication>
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

QFontMetrics headerMetrics()
{
    DataListGrid grid;
    return QFontMetrics(grid.headerFont(true));
}

} // namespace

TEST(DataListGridTitles, OneLineTwoLinesOrCut)
{
    const QFontMetrics fm = headerMetrics();
    const QString liquidation = QStringLiteral("Estimated liquidation price");
    const QString chinese = QStringLiteral("预估强平价格");
    struct Case
    {
        QString title;
        int width;
        QStringList want;  // empty: cut, checked below
    };
    const Case cases[] = {
        {liquidation, fm.horizontalAdvance(liquidation), {liquidation}},
        // The break that leaves the wider line narrowest.
        {liquidation, DataListGrid::titleWidth(liquidation, fm),
         {QStringLiteral("Estimated"), QStringLiteral("liquidation price")}},
        {chinese, DataListGrid::titleWidth(chinese, fm), {QStringLiteral("预估强"), QStringLiteral("平价格")}},
        {QStringLiteral("Margin"), 200, {QStringLiteral("Margin")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DataListGrid::titleLines(c.title, fm, c.width), c.want) << c.title.toStdString() << " " << c.width;

    // Narrower than the best break: the lines are cut with an ellipsis; a single word never breaks.
    const QStringList narrow = DataListGrid::titleLines(liquidation, fm, DataListGrid::titleWidth(liquidation, fm) - 10);
    ASSERT_EQ(narrow.size(), 2);
    EXPECT_TRUE(narrow[1].endsWith(QChar(0x2026))) << narrow[1].toStdString();
    const QStringList word = DataListGrid::titleLines(QStringLiteral("Currency"), fm, 20);
    ASSERT_EQ(word.size(), 1);
    EXPECT_TRUE(word[0].isEmpty() || word[0].endsWith(QChar(0x2026))) << word[0].toStdString();
}

// At the main window's restored width every positions and history title is read in full, in English
// and in Chinese, without the body scrolling sideways (a sideways scroll bar hid a row).
TEST(DataListGridTitles, EveryTitleReadableAtTheRestoredWidthInBothLanguages)
{
    Translation::ensureRegistered();
    const auto restore = TranslationHost::current().locale();
    for (const AppLocale& locale : {AppLocale{QStringLiteral("en"), QStringLiteral("US")},
                                    AppLocale{QStringLiteral("zh"), QStringLiteral("CN")}}) {
        TranslationHost::current().setLocale(locale);
        FuturesPositionsTable positions(nullptr, nullptr);
        FuturesPositionHistoryTable history(nullptr);
        FuturesOrderHistoryTable orders(nullptr);
        // The block's width inside a 1330 px window (the order history's grid beside its kind tabs).
        for (QWidget* table : {static_cast<QWidget*>(&positions), static_cast<QWidget*>(&history),
                               static_cast<QWidget*>(&orders)}) {
            // Sized before it is shown, as in the window: the scroll area's viewport is not sized yet.
            table->resize(980, 100);
            table->show();
            QCoreApplication::processEvents();
            auto* grid = table->findChild<DataListGrid*>();
            ASSERT_TRUE(grid);
            for (int i = 0; i < grid->columns().size(); ++i) {
                EXPECT_FALSE(grid->headerCut(i)) << table->objectName().toStdString() << " " << locale.languageCode.toStdString() << " "
                                                 << grid->headerLines(i).join(u'|').toStdString();
                // Short Chinese titles have the room for one line each.
                if (locale.languageCode == QLatin1String("zh")) {
                    EXPECT_EQ(grid->headerLines(i).size(), 1) << grid->headerLines(i).join(u'|').toStdString();
                }
            }
            auto* scroll = grid->findChild<QScrollArea*>();
            ASSERT_TRUE(scroll);
            EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << table->objectName().toStdString();
            for (int i = 0; i < grid->columns().size(); ++i)
                EXPECT_LE(grid->headerLines(i).size() * QFontMetrics(grid->headerFont()).height(),
                          DataListGrid::kHeaderHeight);
        }
    }
    TranslationHost::current().setLocale(restore);
}

// Cells wider than the room give up their width before any title is cut.
TEST(DataListGridTitles, WideCellsNeverCutTheTitles)
{
    Translation::ensureRegistered();
    const auto restore = TranslationHost::current().locale();
    TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    FuturesPositionsTable positions(nullptr, nullptr);
    QList<DataListColumn> columns = positions.findChild<DataListGrid*>()->columns();
    for (DataListColumn& c : columns)
        c.cell = [](const JsonObject&, QWidget*) { return new DataListCellText(QStringLiteral("123,456,789.12345678"), 0); };
    DataListGrid grid;
    grid.setColumns(columns);
    grid.resize(980, 100);
    grid.setRows({JsonObject{}});
    grid.show();
    QCoreApplication::processEvents();
    for (int i = 0; i < grid.columns().size(); ++i)
        EXPECT_FALSE(grid.headerCut(i)) << grid.headerLines(i).join(u'|').toStdString();
    TranslationHost::current().setLocale(restore);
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
    EXPECT_EQ(empty->geometry(), QRect(0, 26, 980, 74));
}

// A position row in full at the restored width and at a wide one, in English and Chinese: every cell
// gets the width it asks for (nothing is cut), no title is cut, and with room enough nothing scrolls
// sideways. The body scrolls sideways only when the cells do not fit.
TEST(DataListGridCells, NoPositionCellIsCutInEitherLanguage)
{
    Translation::ensureRegistered();
    const auto restore = TranslationHost::current().locale();
    const JsonObject row = parseJson(R"({"account":"main","accountKey":"k","platform":"BINANCE","symbol":"BTCUSDT",
        "side":"SELL","positionSide":"BOTH","isPerpetual":true,"marginType":"CROSS","leverage":20,"qty":0.02,
        "notional":786.22,"openAvgPrice":39311.5,"closePrice":19655.5,"tp":41000.5,"sl":38000.5,"margin":39.311,
        "marginRatio":0.0126,"currentPrice":39342.5,"unrealizedPnl":-12.3456,"pnlRatio":-1.57})")
                              ->get_object();
    struct Case
    {
        const char* language;
        const char* country;
        int width;
        bool mayScroll;
    };
    const Case cases[] = {{"en", "US", 980, true}, {"zh", "CN", 980, true}, {"en", "US", 1560, false}, {"zh", "CN", 1560, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.width));
        TranslationHost::current().setLocale(AppLocale{QString::fromLatin1(c.language), QString::fromLatin1(c.country)});
        FuturesPositionsTable positions(nullptr, nullptr);
        DataListGrid grid;
        grid.setColumns(positions.findChild<DataListGrid*>()->columns());
        grid.resize(c.width, 120);
        grid.setRows({row});
        grid.show();
        QCoreApplication::processEvents();
        for (int i = 0; i < grid.columns().size(); ++i) {
            EXPECT_FALSE(grid.headerCut(i)) << grid.headerLines(i).join(u'|').toStdString();
            QWidget* cell = grid.cellAt(0, i);
            ASSERT_TRUE(cell) << i;
            EXPECT_GE(cell->width(), cell->sizeHint().width()) << grid.columns()[i].key.toStdString();
        }
        auto* scroll = grid.findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        if (!c.mayScroll) {
            EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
        }
    }
    TranslationHost::current().setLocale(restore);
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
