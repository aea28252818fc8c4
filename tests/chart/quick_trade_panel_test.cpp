/*
 * Checks a small buy/sell panel in two ways: static helpers for amounts, prices and captions are
 * called with plain values, and live panels are driven with simulated keys and clicks. The live
 * tests go through PanelRig, whose callbacks log what the panel reports, so the text on show and
 * the amounts sent out can be checked against each other. The last two tests grab the panel as an
 * image and compare pixels after price changes. A QApplication has to exist before the widget
 * tests run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QApplication>
#include <QTest>

#include "chart_test_support.h"
#include "localization/qix_chart_localizations.h"
#include "renderer/chart_text.h"
#include "widget/quick_trade_panel.h"

using qix::QuickTradePanel;

TEST(QuickTradePanel, AmountFormatAndParse)
{
    // Amounts are rounded to two decimals, lose trailing zeros and get grouped thousands: 0.156
    // becomes 0.16, while 0.1 is not padded to 0.10.
    const std::pair<double, const char*> formats[] = {
        {0.15, "0.15"}, {0.1, "0.1"}, {0, "0"}, {0.156, "0.16"}, {1000, "1,000"}, {1234.5, "1,234.5"}, {100, "100"}};
    for (const auto& [v, text] : formats)
        EXPECT_EQ(QuickTradePanel::formatAmount(v), text) << v;

    EXPECT_EQ(QuickTradePanel::parseAmount("1,000"), 1000);
    EXPECT_EQ(QuickTradePanel::parseAmount(" 0.5 "), 0.5);
    // Zero must come back as a value. The result can also be empty, and an empty result would not
    // equal 0.
    EXPECT_EQ(QuickTradePanel::parseAmount("0"), 0);
    EXPECT_EQ(QuickTradePanel::parseAmount("-1"), -1);  // the field turns it into 0
    // Text that holds no finite number gives an empty result. "1e400" is well formed but beyond
    // the largest double, about 1.8e308, so it is refused like "inf".
    for (const char* bad : {"abc", "", "inf", "-inf", "nan", "1e400"})
        EXPECT_FALSE(QuickTradePanel::parseAmount(bad)) << bad;
}

TEST(QuickTradePanel, PriceParts)
{
    // The tail takes the last two decimals and the lead everything before them: 0.001234 splits
    // into 0.0012 and 34. Shorter prices are padded to two decimals first, so 5.1 gives 5. and 10.
    // Text that is not a number stays whole in the lead.
    const std::tuple<const char*, const char*, const char*> cases[] = {{"43,210.57", "43,210.", "57"},
        {"0.001234", "0.0012", "34"}, {"5.1", "5.", "10"}, {"100", "100.", "00"}, {"--", "--", ""}};
    for (const auto& [text, lead, tail] : cases) {
        const auto parts = QuickTradePanel::splitPriceParts(text);
        EXPECT_EQ(parts.lead, lead) << text;
        EXPECT_EQ(parts.tail, tail) << text;
        EXPECT_TRUE(parts.rest.isEmpty());
    }
}

// Every language's captions fit their part of the top strip (longer words were cut at both ends).
TEST(QuickTradePanel, CaptionsFitInEveryLanguage)
{
    constexpr double kPart = (QuickTradePanel::kWidth - 1) / 2.0 - 49.5;
    for (const char* locale : {"en_US", "zh_CN", "zh_TW", "vi_VN", "pt_PT", "ko_KR"}) {
        const auto& texts = qix::QixChartLocalizations::forLocale(QString::fromLatin1(locale));
        for (const QString& caption : {texts.buy(), texts.sell()}) {
            const auto fit = QuickTradePanel::fitCaption(caption, kPart);
            // The padding counts on both sides, so the word measured at the chosen size must leave
            // room for it twice. The lower bound below rules out a fit won by giving up nearly all
            // the padding.
            EXPECT_LE(qix::ChartText::measure(caption, fit.pixelSize).width(), kPart - 2 * fit.padding)
                << locale << " " << caption.toStdString();
            EXPECT_GE(fit.padding, 3);
        }
    }
    // A word that fits keeps the 11 px size and the 8 px padding.
    const auto english = QuickTradePanel::fitCaption(QStringLiteral("Buy"), kPart);
    EXPECT_EQ(english.pixelSize, 11);
    EXPECT_EQ(english.padding, 8);
}

namespace {
// A panel in a shown window, with counters for taps and a log of reported amounts. The window is
// the panel's parent and deletes it, so the plain pointer needs no cleanup. The callbacks capture
// this, which ties them to the rig's address.
struct PanelRig
{
    QWidget window;
    QuickTradePanel* panel = nullptr;
    QList<double> reported;
    int buys = 0;
    int sells = 0;
    PanelRig()
    {
        // The amount is left at its default, which the field shows as 0.15; the step and focus
        // tests count on that start value.
        QuickTradePanel::Inputs in;
        in.unit = "usdt";
        in.buyPrice = 101.25;
        in.onAmountChanged = [this](double v) { reported << v; };
        in.onBuyTap = [this] { ++buys; };
        in.onSellTap = [this] { ++sells; };
        panel = new QuickTradePanel(in, &window);
        window.resize(300, 100);
        window.show();
        // Qt gives keyboard focus to widgets of the active window, so without this the field's
        // hasFocus() could stay false and leaving it would trigger nothing.
        QApplication::setActiveWindow(&window);
    }
    // Replaces the whole content key by key, as a user would. Selecting everything first makes the
    // first key overwrite the old amount; for an empty text, Backspace deletes the selection
    // instead.
    void type(const QString& text)
    {
        panel->amountField()->setFocus();
        panel->amountField()->selectAll();
        if (text.isEmpty())
            QTest::keyClick(panel->amountField(), Qt::Key_Backspace);
        else
            QTest::keyClicks(panel->amountField(), text);
    }
    void blur()
    {
        panel->amountField()->clearFocus();
        QApplication::processEvents();
    }
};
} // namespace

TEST(QuickTradePanel, TypingReportsAndLeavingNormalises)
{
    struct Case
    {
        const char* typed;
        QList<double> reported;
        const char* shownAfterBlur;
    };
    // A cleared field reports 0 although parseAmount refuses an empty string, whereas "abc"
    // reports nothing and turns into 0 on leaving. For "-5" the parsed -5 is raised to 0 before it
    // is reported.
    const Case cases[] = {{"1,000", {1, 10, 100, 1000}, "1,000"}, {"abc", {}, "0"}, {"", {0}, "0"},
        {"-5", {0}, "0"}, {"0", {0}, "0"}};
    for (const Case& c : cases) {
        // A new rig for each case keeps reports and text of the previous case out of this one.
        PanelRig rig;
        rig.type(c.typed);
        // Only the last report matters for one-character prefixes; compare the tail.
        if (c.reported.isEmpty())
            EXPECT_TRUE(rig.reported.isEmpty()) << c.typed;
        else
            EXPECT_EQ(rig.reported.last(), c.reported.last()) << c.typed;
        // Leaving may rewrite the text, for instance from "abc" to "0", but that rewrite must not
        // count as an edit, so the number of reports is compared before and after.
        const qsizetype before = rig.reported.size();
        rig.blur();
        EXPECT_EQ(rig.panel->amountField()->text(), c.shownAfterBlur) << c.typed;
        EXPECT_EQ(rig.reported.size(), before) << "leaving reports nothing";
    }
}

TEST(QuickTradePanel, StepButtonsAndSurfaces)
{
    PanelRig rig;
    QTest::mouseClick(rig.panel, Qt::LeftButton, {}, rig.panel->stepUpRect().center());
    ASSERT_FALSE(rig.reported.isEmpty());
    // The step adds 0.01 to 0.15 in binary floating point, hence the tolerance; the text below is
    // rounded and can be compared exactly.
    EXPECT_NEAR(rig.reported.last(), 0.16, 1e-9);
    EXPECT_EQ(rig.panel->amountField()->text(), "0.16");
    // At 0.01 a click, 16 clicks bring 0.16 down to zero. The other four check that the amount
    // stops there instead of going negative.
    for (int i = 0; i < 20; ++i)
        QTest::mouseClick(rig.panel, Qt::LeftButton, {}, rig.panel->stepDownRect().center());
    EXPECT_EQ(rig.reported.last(), 0);
    EXPECT_EQ(rig.panel->amountField()->text(), "0");

    QTest::mouseClick(rig.panel, Qt::LeftButton, {}, QPoint(20, 45));
    QTest::mouseClick(rig.panel, Qt::LeftButton, {}, QPoint(170, 45));
    EXPECT_EQ(rig.buys, 1);
    EXPECT_EQ(rig.sells, 1);
    // The notch at the top centre belongs to neither surface.
    QTest::mouseClick(rig.panel, Qt::LeftButton, {}, QPoint(60, 5));
    EXPECT_EQ(rig.buys, 1);
    EXPECT_EQ(rig.sells, 1);
    // Pressing darkens only that surface until release.
    QTest::mousePress(rig.panel, Qt::LeftButton, {}, QPoint(20, 45));
    EXPECT_TRUE(rig.panel->isBuyPressed());
    EXPECT_FALSE(rig.panel->isSellPressed());
    QTest::mouseRelease(rig.panel, Qt::LeftButton, {}, QPoint(20, 45));
    EXPECT_FALSE(rig.panel->isBuyPressed());
}

TEST(QuickTradePanel, NewInputAmountIgnoredWhileFocused)
{
    PanelRig rig;
    QuickTradePanel::Inputs in;
    in.amount = 2;
    rig.panel->amountField()->setFocus();
    // Without focus the panel would be free to take the new amount, and the checks below would
    // test the wrong case.
    ASSERT_TRUE(rig.panel->amountField()->hasFocus());
    rig.panel->setInputs(in);
    EXPECT_EQ(rig.panel->amountField()->text(), "0.15");
    rig.blur();
    // The 2 that arrived during editing is dropped, not held back until the field is left. The
    // next inputs, with 3, are applied as usual.
    EXPECT_EQ(rig.panel->amountField()->text(), "0.15");
    in.amount = 3;
    rig.panel->setInputs(in);
    EXPECT_EQ(rig.panel->amountField()->text(), "3");
}

// New prices are drawn on the pads as kept without prices: the picture is that of pads drawn at once with those
// prices, also after a press changed the surfaces in between (the amount row with its field aside).
TEST(QuickTradePanel, NewPricesOnTheKeptPadsGiveThePadsDrawnAtOnce)
{
    PanelRig rig;
    // QRect::bottom() is the last row inside the field, so adding 2 starts the compared area one
    // row clear of it.
    const int below = rig.panel->amountField()->geometry().bottom() + 2;
    const QRect pads(0, below, QuickTradePanel::kWidth, QuickTradePanel::kHeight - below);
    // Grabs the pad area by one of two paths: with reuse, an existing panel just gets the new
    // prices; without it, a new panel is built with them from the start. Both images are converted
    // to one format so that they compare pixel by pixel.
    auto picture = [&pads](std::optional<double> buy, std::optional<double> sell, QuickTradePanel* reuse = nullptr) {
        QuickTradePanel::Inputs in;
        in.unit = "usdt";
        in.buyPrice = buy;
        in.sellPrice = sell;
        if (reuse) {
            reuse->setPrices(buy, sell);
            return reuse->grab(pads).toImage().convertToFormat(QImage::Format_ARGB32);
        }
        QuickTradePanel fresh(in);
        fresh.resize(QuickTradePanel::kWidth, QuickTradePanel::kHeight);
        return fresh.grab(pads).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    rig.panel->resize(QuickTradePanel::kWidth, QuickTradePanel::kHeight);
    rig.panel->setPrices(60123.4, 60123.1);
    // Paints once before the comparisons, so that the steps work on pads already drawn instead of
    // on a first paint.
    rig.panel->grab();
    // The steps cover a missing price, a very small one and equal ones. The last repeats the
    // first, so leftovers from the prices in between would show.
    const std::pair<std::optional<double>, std::optional<double>> steps[] = {
        {60125.8, 60120.2}, {std::nullopt, 0.000123}, {1.5, 1.5}, {60125.8, 60120.2}};
    for (const auto& [buy, sell] : steps) {
        SCOPED_TRACE(::testing::Message() << buy.value_or(-1) << " / " << sell.value_or(-1));
        EXPECT_EQ(picture(buy, sell, rig.panel), picture(buy, sell));
        // A press redraws the surfaces; the prices stay.
        QTest::mousePress(rig.panel, Qt::LeftButton, {}, QPoint(20, 45));
        // Grabbing between press and release forces a paint in the pressed state, which the next
        // step must not carry over.
        rig.panel->grab();
        QTest::mouseRelease(rig.panel, Qt::LeftButton, {}, QPoint(20, 45));
    }
}

// Each pad's price lies in its well, an opaque child over the pads: a new price changes pixels of its own well only,
// whatever its length, and the well shows opaque pixels, so nothing beneath the panel needs a repaint.
TEST(QuickTradePanel, ANewPriceChangesOnlyItsOwnWell)
{
    PanelRig rig;
    rig.panel->setPrices(60123.4, 60123.1);
    const QImage first = rig.panel->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QRect buyWell = rig.panel->buyPriceWell(), sellWell = rig.panel->sellPriceWell();
    ASSERT_FALSE(buyWell.isEmpty());
    ASSERT_FALSE(sellWell.isEmpty());
    EXPECT_FALSE(buyWell.intersects(sellWell));
    // The bounds are inclusive because bottom() and right() name the last pixel inside. Widget
    // coordinates index the image directly, which takes one image pixel per widget pixel.
    for (const QRect& well : {buyWell, sellWell})
        for (int y = well.top(); y <= well.bottom(); ++y)
            for (int x = well.left(); x <= well.right(); ++x)
                ASSERT_EQ(qAlpha(first.pixel(x, y)), 255) << x << "," << y;

    // What changed within one half of the panel.
    const auto changedBox = [](const QImage& a, const QImage& b, const QRect& half) {
        QRect box;
        for (int y = half.top(); y <= half.bottom(); ++y)
            for (int x = half.left(); x <= half.right(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y))
                    box |= QRect(x, y, 1, 1);
        return box;
    };
    // The flags are relative to the step before, not to the first picture: in the second step the
    // buy price stays at 60125.8, so just the sell side may change.
    const struct
    {
        std::optional<double> buy, sell;
        bool buyChanges, sellChanges;
    } steps[] = {
        {60125.8, 60123.1, true, false},
        {60125.8, 0.000123, false, true},
        {std::nullopt, 0.000123, true, false},
        {123456789.25, 987654321.75, true, true},
        {1.5, 1.5, true, true},
    };
    QImage before = first;
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::Message() << step.buy.value_or(-1) << " / " << step.sell.value_or(-1));
        rig.panel->setPrices(step.buy, step.sell);
        const QImage after = rig.panel->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const int half = QuickTradePanel::kWidth / 2;
        const QRect buyPart = changedBox(before, after, QRect(0, 0, half, QuickTradePanel::kHeight));
        const QRect sellPart = changedBox(before, after, QRect(half, 0, QuickTradePanel::kWidth - half, QuickTradePanel::kHeight));
        EXPECT_EQ(!buyPart.isEmpty(), step.buyChanges);
        EXPECT_EQ(!sellPart.isEmpty(), step.sellChanges);
        // The emptiness test comes first because contains() is false for a null rectangle, which
        // is what an unchanged half yields.
        EXPECT_TRUE(buyPart.isEmpty() || buyWell.contains(buyPart)) << "buy " << buyPart.x() << "," << buyPart.y() << " "
                                                                    << buyPart.width() << "x" << buyPart.height();
        EXPECT_TRUE(sellPart.isEmpty() || sellWell.contains(sellPart)) << "sell " << sellPart.x() << "," << sellPart.y()
                                                                       << " " << sellPart.width() << "x" << sellPart.height();
        before = after;
    }
}
