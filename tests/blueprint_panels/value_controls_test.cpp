// The value controls' texts: the one colour rule, display texts of stored values, option labels and notes, help
// texts, the colour a colour field shows, and the quick replay date ranges.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimeZone>

#include "common/i18n/translation.h"
#include "pages/blueprint/panels/blueprint_value_controls.h"
#include "pages/blueprint/panels/my_blueprint_page.h"

using namespace morvi;
using namespace morvi::blueprint_panels;

namespace {

// Checks the texts and colours that the value controls derive from a parameter's schema and its
// stored value, then the turning of a select field's arrow, the cutting of option notes and the
// date range of a quick replay. The tests call the helpers directly and keep no state between
// them, except that those needing translated texts register the translations first. Expected
// sentences are put together from the same translation keys as the helpers' results, so a change
// of wording in a language does not break them.
Json text(const char* s)
{
    return Json(boost::json::string(s));
}

// Six digits get full alpha, so "#2F80ED" is read as 0xFF2F80ED; eight digits carry the alpha
// first, so "#80ff0000" is read as 0x80FF0000. The order of the prefixes counts: "0X#123456" is
// read, but "#0x123456" is refused, and so is a second "#".
TEST(BlueprintColorRule, ReadsEightOrSixHexDigitsAfterTrimCaseAndPrefixes)
{
    struct Row
    {
        const char* in;
        std::optional<QRgb> out;
    };
    const std::vector<Row> rows{
        {"#2F80ED", 0xFF2F80ED},    {"#80ff0000", 0x80FF0000}, {"  ff0000 ", 0xFFFF0000}, {"0x00112233", 0x00112233},
        {"0X#123456", 0xFF123456},  {"#fff", std::nullopt},    {"blue", std::nullopt},   {"", std::nullopt},
        {"#GG0000", std::nullopt},  {"#AABBCCDDEE", std::nullopt}, {"#0x123456", std::nullopt}, {"##123456", std::nullopt},
        {"1234567", std::nullopt},
    };
    for (const Row& r : rows) {
        const auto c = parseBlueprintColorText(QString::fromLatin1(r.in));
        // ASSERT and not EXPECT: when one side holds a colour and the other none, the row must end
        // here, as the comparison below dereferences both.
        ASSERT_EQ(c.has_value(), r.out.has_value()) << r.in;
        if (c) {
            EXPECT_EQ(c->rgba(), *r.out) << r.in;
        }
    }
    EXPECT_EQ(formatBlueprintColorValue(QColor(255, 0, 0)), QStringLiteral("#FFFF0000"));
    // fromRgba keeps the alpha of 0x0A; building a QColor straight from the number would drop it
    // and give FF in the text.
    EXPECT_EQ(formatBlueprintColorValue(QColor::fromRgba(0x0A0B0C0D)), QStringLiteral("#0A0B0C0D"));
}

TEST(BlueprintValueTexts, DisplayTextsHelpTextsAndTheColourFieldFollowTheSchema)
{
    Translation::ensureRegistered();
    BlueprintParamSchema number{.key = QStringLiteral("size"), .label = QStringLiteral("Size"), .type = BlueprintParamType::number};
    EXPECT_EQ(formatBlueprintParamDisplayText(number, Json(2.50)), QStringLiteral("2.5"));
    EXPECT_EQ(formatBlueprintParamDisplayText(number, Json(3.0)), QStringLiteral("3"));
    // Small numbers are written out in plain digits, without an exponent; a null value, as below,
    // gives an empty text.
    EXPECT_EQ(formatBlueprintParamDisplayText(number, Json(1e-7)), QStringLiteral("0.0000001"));
    EXPECT_EQ(formatBlueprintParamDisplayText(number, Json()), QString());
    BlueprintParamSchema flag{.key = QStringLiteral("on"), .type = BlueprintParamType::boolType};
    EXPECT_EQ(formatBlueprintParamDisplayText(flag, Json(true)), QStringLiteral("true"));

    EXPECT_EQ(resolveBlueprintParamHelpText(number, QStringLiteral("4")),
              lookUpTextWithParams(QStringLiteral("input_number_value"), {{QStringLiteral("label"), QStringLiteral("Size")}}));
    // The blanks and the capital in the key are meant: the pane wording must still be found, so
    // the key has to be compared trimmed and in any letter case.
    BlueprintParamSchema pane{.key = QStringLiteral(" Pane "), .type = BlueprintParamType::select,
                              .options = {QStringLiteral("main"), QStringLiteral("indicator:2")}};
    EXPECT_EQ(resolveBlueprintParamHelpText(pane, QStringLiteral("main")),
              lookUpText(QStringLiteral("assign_to_pane")) + u' '
                  + lookUpTextWithParams(QStringLiteral("current_value_note"),
                                         {{QStringLiteral("note"), lookUpText(QStringLiteral("show_on_main_price_pane"))}}));
    EXPECT_EQ(resolveBlueprintOptionNote(pane, QStringLiteral("indicator:2")), QString());
    // A stored value that is no longer among the options is shown as an option that exists, here
    // the first one.
    EXPECT_EQ(resolveShownSelectValue(pane, QStringLiteral("gone")), QStringLiteral("main"));

    BlueprintParamSchema shape{.key = QStringLiteral("shape"), .type = BlueprintParamType::select};
    EXPECT_EQ(resolveBlueprintOptionDisplayText(shape, QStringLiteral("circle")), QStringLiteral("circle ○"));
    EXPECT_EQ(resolveBlueprintOptionNote(shape, QStringLiteral("flag_sharp")), QString());

    BlueprintParamSchema color{.key = QStringLiteral("lineColor"), .type = BlueprintParamType::text, .defaultValue = text("#00FF00")};
    // A text parameter counts as a colour by its names. The key is enough here, and in the next
    // check the label alone, as the key "x" says nothing.
    EXPECT_TRUE(isBlueprintColorParam(color));
    EXPECT_TRUE(isBlueprintColorParam(BlueprintParamSchema{.key = QStringLiteral("x"), .label = QStringLiteral("线条颜色"),
                                                           .type = BlueprintParamType::text}));
    // The colour falls back in steps: the stored value if it can be read, then the schema's
    // default, then kAccent. "blue" is not readable, so green from the default shows; once the
    // default is "nope" and the value null, the accent is left.
    EXPECT_EQ(resolveBlueprintEditorColor(color, text("2f80ed")).rgba(), 0xFF2F80EDu);
    EXPECT_EQ(resolveBlueprintEditorColor(color, text("blue")).rgba(), 0xFF00FF00u);
    color.defaultValue = text("nope");
    EXPECT_EQ(resolveBlueprintEditorColor(color, Json()).rgba(), kAccent);
}

// The arrow of a select field turns over a short animation when its menu opens and back when it closes; a
// report that the menu is as it was starts nothing.
TEST(BlueprintValueTexts, TheDropdownArrowTurnsWithItsMenu)
{
    Translation::ensureRegistered();
    BlueprintParamSchema shape{.key = QStringLiteral("shape"), .type = BlueprintParamType::select,
                               .options = {QStringLiteral("flag_sharp"), QStringLiteral("circle")}};
    std::unique_ptr<QWidget> editor(buildBlueprintSelectEditor(shape, QStringLiteral("flag_sharp"), [](const QString&) {}));
    auto* field = qobject_cast<RuntimeDropdownField*>(editor.get());
    ASSERT_NE(field, nullptr);
    editor->resize(260, 32);
    editor->show();
    EXPECT_FALSE(field->arrowTurning());
    // The same call serves both rounds: openMenu opens the closed menu first and closes the open
    // one the second time. The turn is checked before events run, then waited for, and ends at 1.0
    // open or 0.0 closed.
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open ? "opening" : "closing");
        field->openMenu();
        ASSERT_EQ(field->isOpen(), open);
        EXPECT_TRUE(field->arrowTurning());
        QTRY_VERIFY_WITH_TIMEOUT(!field->arrowTurning(), 5000);
        EXPECT_EQ(field->arrowTurn(), open ? 1.0 : 0.0);
    }
}

// An option note longer than two lines shows two, the second cut with an ellipsis; a short one shows whole.
TEST(BlueprintValueTexts, AnOptionNoteShowsAtMostTwoLinesEndingInAnEllipsis)
{
    QFont font;
    font.setPixelSize(10);
    const QString longNote = QStringLiteral("Draws this output on the main price pane under every other layer of the chart, "
                                            "before the candles, the grid and the drawings the trader made by hand.");
    const QStringList lines = LinesLabel::layOut(longNote, font, 120, 2);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026))) << lines[1].toStdString();
    EXPECT_FALSE(lines[0].endsWith(QChar(0x2026)));
    // Half a pixel over the width of 120 is allowed, as text advances are fractions.
    for (const QString& line : lines)
        EXPECT_LE(QFontMetricsF(font).horizontalAdvance(line), 120.5) << line.toStdString();
    EXPECT_EQ(LinesLabel::layOut(QStringLiteral("Main pane"), font, 120, 2), QStringList{QStringLiteral("Main pane")});
}

TEST(QuickReplayRange, StartsTheRulesDistanceBeforeTheEndOfToday)
{
    const QTimeZone zone = QTimeZone::systemTimeZone();
    struct Row
    {
        const char* interval;
        QDate today;
        QDate start;
    };
    // The distance depends on the interval: three days for "1m", a month for "15m" and "1M", six
    // months for "1h", a year for "4h". A day the target month lacks becomes its last day: a month
    // before 31 March 2024 is 29 February. "1m" and "1M" differ by letter case alone.
    const std::vector<Row> rows{
        {"1m", QDate(2026, 3, 10), QDate(2026, 3, 7)},  {"15m", QDate(2024, 3, 31), QDate(2024, 2, 29)},
        {"1h", QDate(2026, 8, 31), QDate(2026, 2, 28)}, {"1M", QDate(2026, 5, 20), QDate(2026, 4, 20)},
        {"4h", QDate(2026, 1, 15), QDate(2025, 1, 15)},
    };
    for (const Row& r : rows) {
        // The time of day given, 09:30, must not show in the result: the range runs from midnight
        // of the first day to the last millisecond of today, both in the same zone.
        const auto [start, end] = resolveQuickReplayRange(QString::fromLatin1(r.interval), QDateTime(r.today, QTime(9, 30), zone));
        EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(start, zone), QDateTime(r.start, QTime(0, 0), zone)) << r.interval;
        EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(end, zone), QDateTime(r.today, QTime(23, 59, 59, 999), zone)) << r.interval;
    }
}

} // namespace
