#include <gtest/gtest.h>
#include <QToolTip>
#include <QHelpEvent>
#include <QApplication>

#include <cmath>

#include <QVariantAnimation>

#include "common/i18n/translation.h"
#include "pages/extension/widgets/extension_score_dialog.h"
#include "pages/extension/widgets/market_controls.h"
#include "pages/extension/widgets/market_list_view.h"
#include "support/test_support.h"

using namespace morvi;

// A rating reads with one decimal; a value that is no number reads "--".
TEST(MarketLooks, RatingTextHasOneDecimal)
{
    const std::pair<double, const char*> cases[] = {
        {4.25, "4.3"}, {0, "0.0"}, {5, "5.0"}, {7.5, "7.5"}, {-1, "-1.0"}, {std::nan(""), "--"}, {INFINITY, "--"},
    };
    for (const auto& [score, text] : cases)
        EXPECT_EQ(MarketPaint::ratingText(score), QString::fromLatin1(text)) << score;
}

// A tap on another chip moves the accent look from the old chip to the new one over the chip animation, not at once;
// a rebuilt list with other chips shows its selection at once.
TEST(MarketLooks, ChipSelectionMovesOverItsAnimation)
{
    MarketChipFlow chips;
    const auto label = [](const QString& v) { return v; };
    chips.setChips({"all", "trend", "grid"}, label, "all", {});
    EXPECT_EQ(chips.selectionAmount(0), 1.0);
    EXPECT_EQ(chips.selectionAnimation()->duration(), MarketChipFlow::kSelectionMs);
    chips.setChips({"all", "trend", "grid"}, label, "trend", {});
    EXPECT_EQ(chips.selectionAmount(1), 0.0) << "the new chip starts from the grey look";
    EXPECT_EQ(chips.selectionAmount(0), 1.0) << "the old chip starts from the accent look";
    chips.selectionAnimation()->setCurrentTime(MarketChipFlow::kSelectionMs / 2);
    EXPECT_GT(chips.selectionAmount(1), 0.0);
    EXPECT_LT(chips.selectionAmount(1), 1.0);
    EXPECT_NEAR(chips.selectionAmount(0) + chips.selectionAmount(1), 1.0, 1e-9);
    chips.selectionAnimation()->setCurrentTime(MarketChipFlow::kSelectionMs);
    EXPECT_EQ(chips.selectionAmount(1), 1.0);
    EXPECT_EQ(chips.selectionAmount(0), 0.0);
    EXPECT_EQ(chips.selectionAmount(2), 0.0);
    chips.setChips({"spot", "futures"}, label, "futures", {});
    EXPECT_EQ(chips.selectionAmount(1), 1.0);
}

// The rating dialog's stars light and go out over the star animation, each from where it stands.
TEST(MarketLooks, StarsTurnOverTheirAnimation)
{
    Translation::ensureRegistered();
    ExtensionScoreDialog dialog(nullptr, MarketExtension{});
    for (int k = 1; k <= 5; ++k)
        EXPECT_EQ(dialog.starLitAmount(k), 0.0);
    dialog.tapStar(3);
    EXPECT_EQ(dialog.starLitAmount(3), 0.0) << "lighting starts from unlit";
    auto* turn = dialog.findChildren<QVariantAnimation*>().value(2);
    ASSERT_TRUE(turn);
    EXPECT_EQ(turn->duration(), ExtensionScoreDialog::kStarMs);
    for (QVariantAnimation* a : dialog.findChildren<QVariantAnimation*>())
        a->setCurrentTime(ExtensionScoreDialog::kStarMs);
    for (int k = 1; k <= 5; ++k)
        EXPECT_EQ(dialog.starLitAmount(k), k <= 3 ? 1.0 : 0.0) << k;
    dialog.tapStar(1);
    EXPECT_EQ(dialog.starLitAmount(2), 1.0) << "going out starts from lit";
    for (QVariantAnimation* a : dialog.findChildren<QVariantAnimation*>())
        a->setCurrentTime(ExtensionScoreDialog::kStarMs);
    EXPECT_EQ(dialog.starLitAmount(1), 1.0);
    EXPECT_EQ(dialog.starLitAmount(2), 0.0);

    // The score text cross-fades to the new score; each star names its value in a tooltip.
    dialog.tapStar(4);
    EXPECT_EQ(dialog.scoreText(), "4 pts");
    ASSERT_TRUE(dialog.scoreFade());
    EXPECT_EQ(dialog.scoreFade()->duration(), ExtensionScoreDialog::kScoreFadeMs);
    EXPECT_EQ(dialog.scoreFade()->state(), QAbstractAnimation::Running);
    dialog.resize(420, 300);
    dialog.QWidget::show();
    for (int k = 1; k <= 5; ++k) {
        const QPoint at = dialog.starRect(k).center();
        QHelpEvent help(QEvent::ToolTip, at, dialog.mapToGlobal(at));
        QApplication::sendEvent(&dialog, &help);
        EXPECT_EQ(QToolTip::text(), QStringLiteral("%1 stars").arg(k)) << k;
    }
    QToolTip::hideText();
}

// Classification pills that do not fit one row wrap onto more, and the card grows to hold them, compact or not.
TEST(MarketLooks, ClassificationPillsWrapAndTheCardGrows)
{
    Translation::ensureRegistered();
    MarketExtension one;
    one.id = QStringLiteral("a");
    one.categoryInfos = {{QStringLiteral("1"), QStringLiteral("Trend")}};
    MarketExtension many = one;
    many.id = QStringLiteral("b");
    for (int i = 0; i < 14; ++i)
        many.categoryInfos.push_back({QString::number(i + 2), QStringLiteral("Category %1").arg(i)});
    MarketListView list(MarketListView::Kind::market);
    list.show();
    for (const int width : {480, 900}) {
        list.resize(width, 600);
        list.setItems({one, many});
        const int base = list.isCompact() ? 72 + 28 : 96 + 28;
        EXPECT_GE(list.rowHeight(0), base) << width;
        EXPECT_GT(list.rowHeight(1), list.rowHeight(0)) << width;
        EXPECT_EQ(list.itemRect(1).top(), list.itemRect(0).bottom() + 1 + 8) << width;
        EXPECT_EQ(list.itemRect(1).height(), list.rowHeight(1)) << width;
        list.grab().save(morvi::test::outputDir(QStringLiteral("extension")) + QStringLiteral("/wrapped_pills_%1.png").arg(width));
    }
    // Market-type pills that do not fit after the version go to a row of their own, 18 + 6 lower.
    list.resize(480, 600);
    MarketExtension plain = one;
    plain.authorName = QStringLiteral("Author");
    MarketExtension both = plain;
    both.market = QStringLiteral("all");
    bool wrapped = false;
    for (int n = 0; n < 40; ++n) {
        plain.version = both.version = QStringLiteral("1.") + QString(n, u'0');
        list.setItems({plain, both});
        const int grown = list.rowHeight(1) - list.rowHeight(0);
        EXPECT_TRUE(grown == 0 || grown == 24) << n << " " << grown;
        wrapped = wrapped || grown == 24;
    }
    EXPECT_TRUE(wrapped);
}

// The selected installed row takes the accent look over 140 ms, the one left goes back to grey.
TEST(MarketLooks, InstalledHighlightMovesOverItsAnimation)
{
    MarketExtension a;
    a.id = QStringLiteral("a");
    MarketExtension b;
    b.id = QStringLiteral("b");
    MarketListView list(MarketListView::Kind::installed);
    list.setItems({a, b});
    list.setSelectedId(QStringLiteral("a"));
    auto* turn = list.findChild<QVariantAnimation*>();
    ASSERT_TRUE(turn);
    EXPECT_EQ(turn->duration(), 140);
    turn->setCurrentTime(140);
    EXPECT_EQ(list.highlightAmount(0), 1.0);
    list.setSelectedId(QStringLiteral("b"));
    EXPECT_EQ(list.highlightAmount(1), 0.0);
    EXPECT_EQ(list.highlightAmount(0), 1.0);
    turn->setCurrentTime(70);
    EXPECT_NEAR(list.highlightAmount(0) + list.highlightAmount(1), 1.0, 1e-9);
    EXPECT_GT(list.highlightAmount(1), 0.0);
    turn->setCurrentTime(140);
    EXPECT_EQ(list.highlightAmount(1), 1.0);
    EXPECT_EQ(list.highlightAmount(0), 0.0);
}
