/*
 * Pins down the behaviour of indicator renderers, the instances built from them and the controller
 * that lists those instances, without drawing anything. A stub renderer goes through
 * IndicatorInstance::fromRenderer into an IndicatorController, and the outcome is read back
 * through items(). Tests usually take a copy out of the list and hand it back, so the controller
 * has to find the listed entry from a copy. A QSignalSpy on changed counts notifications, because
 * a call that must stay silent matters as much as one that must report. The signature tests stand
 * apart and work on plain candle lists.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "chart_test_support.h"
#include "core/indicator_renderer.h"
#include "fake_indicators.h"

namespace qix {
namespace {

// The smallest concrete renderer: drawing does nothing, so what the tests see comes from the base
// class or from the three constructor arguments.
class NamedPane final : public IndicatorRenderer
{
public:
    // Leaving the name out matters: an instance made without any name falls back on one derived
    // from the type, as NameIdAndCopies checks with donchian.
    explicit NamedPane(std::optional<QString> name = std::nullopt, bool main = false,
        IndicatorRendererType t = IndicatorRendererType::rsi)
        : IndicatorRenderer(main, std::move(name), QStringLiteral("Long"))
        , m_type(t)
    {
    }
    IndicatorRendererType type() const override { return m_type; }
    void draw(QPainter&, const QRectF&, KLineSpan, const QixBounds&, int, double, double) override {}

private:
    IndicatorRendererType m_type;
};

// Builds a new renderer and instance at each call, so pane("X") stands for an instance that a
// controller does not list.
IndicatorInstance pane(const QString& name)
{
    return IndicatorInstance::fromRenderer(std::make_shared<NamedPane>(), name);
}

IndicatorInstance overlay(const QString& name)
{
    return IndicatorInstance::fromRenderer(std::make_shared<NamedPane>(std::nullopt, true), name);
}

// Keeps list order, so one comparison checks both membership and position.
QStringList names(const QList<IndicatorInstance>& list)
{
    QStringList out;
    for (const auto& i : list)
        out << i.name;
    return out;
}

// The signatures look at the candle count and the two end candles, not at the ones between. Volume
// has its own signature, so a change of volume alone leaves the data signature as it was.
TEST(IndicatorSignature, SeesCountFirstAndLastCandle)
{
    const KLineList base = test::makeCandles(20);
    EXPECT_EQ(indicatorDataSignature({}), 0u);
    EXPECT_EQ(indicatorVolumeSignature({}), 0u);
    const quint64 sig = indicatorDataSignature(base);
    const quint64 vsig = indicatorVolumeSignature(base);

    struct Case
    {
        const char* what;
        std::function<void(KLineList&)> edit;
        bool dataChanges;
        bool volumeChanges;
    };
    // The prepend case restores the count of 20 and the original last candle, leaving just the
    // first candle to reveal the change. The sliding case also keeps the count but replaces both
    // ends. The edit of l[3] must go unnoticed by both signatures.
    const Case cases[] = {
        {"forming close", [](KLineList& l) { l.last().close += 0.01; }, true, true},
        {"forming high", [](KLineList& l) { l.last().high += 1; }, true, true},
        {"forming volume only", [](KLineList& l) { l.last().volume += 1; }, false, true},
        {"new candle", [](KLineList& l) { l.push_back(test::makeCandles(21).last()); }, true, true},
        {"capped window slides", [](KLineList& l) { l.removeFirst(); l.push_back(test::makeCandles(21).last()); },
            true, true},
        {"interval change", [](KLineList& l) { l.last().timestamp += 240'000; }, true, true},
        {"older page prepended under the cap", [](KLineList& l) { l.removeLast(); l.prepend(test::makeCandles(1, 1).first()); l.last() = test::makeCandles(20).last(); },
            true, true},
        {"older candle edited", [](KLineList& l) { l[3].close += 5; }, false, false},
    };
    for (const Case& c : cases) {
        // A new copy per case keeps the edits from adding up.
        KLineList edited = base;
        c.edit(edited);
        // Comparing the inequality with a flag tests both directions: a false flag demands an
        // equal signature.
        EXPECT_EQ(indicatorDataSignature(edited) != sig, c.dataChanges) << c.what;
        EXPECT_EQ(indicatorVolumeSignature(edited) != vsig, c.volumeChanges) << c.what;
    }
}

TEST(IndicatorRendererBase, DefaultsAndHelpers)
{
    NamedPane paneRenderer;
    NamedPane mainRenderer(QStringLiteral("VOL"), true);
    EXPECT_FALSE(paneRenderer.isMainChart());
    EXPECT_EQ(paneRenderer.paneHeight(), 80);
    EXPECT_TRUE(mainRenderer.isMainChart());
    EXPECT_EQ(mainRenderer.paneHeight(), 0);
    const KLineList candles = test::makeCandles(3);
    EXPECT_TRUE(paneRenderer.mainBadges(candles, 0, true, 2).isEmpty());
    EXPECT_TRUE(paneRenderer.paneBadges(candles, 0, true, 2).isEmpty());
    EXPECT_FALSE(paneRenderer.computeBounds(KLineSpan(candles.constData(), 3)));
    EXPECT_FALSE(paneRenderer.crosshairValue(2, {10, 0}, QRectF(0, 0, 10, 100), 50));

    // Value at a height: clamped to the rect, none without height or with a broken range.
    const QRectF rect(0, 100, 50, 200);
    // The rect spans heights 100 to 300 and the bounds are given as maximum, then minimum. Height
    // 100 is the top and reads 100.00; 200 is halfway and reads 50.0; 900 lies below the rect, is
    // clamped to 300 and reads the minimum, -100. The first argument sets the number of decimals.
    EXPECT_EQ(IndicatorRenderer::valueAtHeight(2, {100, 0}, rect, 100)->text, "100.00");
    EXPECT_EQ(IndicatorRenderer::valueAtHeight(1, {100, 0}, rect, 200)->text, "50.0");
    EXPECT_EQ(IndicatorRenderer::valueAtHeight(0, {100, -100}, rect, 900)->text, "-100");
    EXPECT_FALSE(IndicatorRenderer::valueAtHeight(2, {100, 0}, QRectF(0, 0, 10, 0), 0));
    EXPECT_FALSE(IndicatorRenderer::valueAtHeight(2, {qQNaN(), 0}, rect, 150));

    EXPECT_EQ(IndicatorRenderer::badgeText("MA7", 1.23456, 2), "MA7 1.23");
    EXPECT_EQ(IndicatorRenderer::badgeText("MA7", std::nullopt, 2), "MA7 --");
    EXPECT_EQ(IndicatorRenderer::badgeText("MA7", qInf(), 2), "MA7 --");
    // With true, a half transparent colour (alpha 0x80) is made opaque; with false, an opaque one
    // drops to 0.45.
    EXPECT_FLOAT_EQ(IndicatorRenderer::badgeColor(QColor(0x80FF0000), true).alphaF(), 1.0f);
    EXPECT_NEAR(IndicatorRenderer::badgeColor(QColor(0xFFFF0000), false).alphaF(), 0.45, 0.01);
}

TEST(IndicatorInstance, NameIdAndCopies)
{
    // Holds the time still, so the two "Volume" ids below cannot differ through the clock.
    test::ScopedManualClock clock(1'000'000);
    auto kind = IndicatorInstance::fromRenderer(std::make_shared<NamedPane>(std::nullopt, false,
        IndicatorRendererType::donchian));
    // The name is chosen in order: the one passed in, then the renderer's own, then the one for
    // its type.
    EXPECT_EQ(kind.name, "DonChian");
    auto own = IndicatorInstance::fromRenderer(std::make_shared<NamedPane>(QStringLiteral("VOL")));
    EXPECT_EQ(own.name, "VOL");
    auto given = IndicatorInstance::fromRenderer(std::make_shared<NamedPane>(QStringLiteral("VOL")),
        QStringLiteral("Volume"), QStringLiteral("V"));
    EXPECT_EQ(given.name, "Volume");
    EXPECT_TRUE(given.id.startsWith("Volume_"));
    EXPECT_EQ(given.badge, "V");
    EXPECT_TRUE(given.visible);
    EXPECT_FALSE(given.maximized);
    EXPECT_EQ(given.paneHeight, 80);
    // Made in the same microsecond, still told apart.
    auto twin = IndicatorInstance::fromRenderer(given.renderer, QStringLiteral("Volume"));
    EXPECT_NE(twin.id, given.id);
    EXPECT_TRUE(IndicatorInstance::fromRenderer(std::make_shared<NamedPane>(std::nullopt, true)).isMainChart());
}

TEST(IndicatorController, FromRenderersAndSplits)
{
    auto c = IndicatorController::fromRenderers({std::make_shared<NamedPane>(QStringLiteral("A")),
        std::make_shared<NamedPane>(QStringLiteral("M"), true), std::make_shared<NamedPane>(QStringLiteral("B"))});
    EXPECT_EQ(names(c->items()), QStringList({"A", "M", "B"}));
    EXPECT_EQ(names(c->mainIndicators()), QStringList({"M"}));
    EXPECT_EQ(names(c->paneIndicators()), QStringList({"A", "B"}));
}

TEST(IndicatorController, MoveUp)
{
    IndicatorController c({pane("A"), overlay("M"), pane("B")});
    QSignalSpy spy(&c, &IndicatorController::changed);
    const auto items = c.items();
    // B is taken out and put in front of A, the nearest pane above it. A plain swap would give B,
    // M, A; here M keeps its place behind A.
    c.moveUp(items[2]);
    EXPECT_EQ(names(c.items()), QStringList({"B", "A", "M"}));
    EXPECT_EQ(spy.count(), 1);

    // First pane, a main-chart instance, an unlisted one: nothing, no notification.
    c.moveUp(c.items()[0]);
    c.moveUp(c.items()[2]);
    c.moveUp(pane("X"));
    IndicatorController overlayFirst({overlay("M"), pane("A")});
    QSignalSpy spy2(&overlayFirst, &IndicatorController::changed);
    // A is second in the list but the first pane, so there is no pane to pass.
    overlayFirst.moveUp(overlayFirst.items()[1]);
    EXPECT_EQ(names(c.items()), QStringList({"B", "A", "M"}));
    EXPECT_EQ(names(overlayFirst.items()), QStringList({"M", "A"}));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(spy2.count(), 0);
}

TEST(IndicatorController, ToggleMaximizedKeepsOneAtMost)
{
    IndicatorController c({pane("A"), pane("B"), overlay("M")});
    QSignalSpy spy(&c, &IndicatorController::changed);
    auto a = c.items()[0];
    auto b = c.items()[1];
    c.toggleMaximized(a);
    // The flag is flipped in the caller's copy as well as in the listed entry.
    EXPECT_TRUE(a.maximized);
    EXPECT_TRUE(c.items()[0].maximized);
    c.toggleMaximized(b);
    EXPECT_FALSE(c.items()[0].maximized);
    EXPECT_TRUE(c.items()[1].maximized);
    c.toggleMaximized(b);
    EXPECT_FALSE(c.items()[1].maximized);
    EXPECT_EQ(spy.count(), 3);

    auto m = c.items()[2];
    c.toggleMaximized(m);
    // A main-chart instance cannot be maximised, and the attempt sends no notification.
    EXPECT_FALSE(c.items()[2].maximized);
    EXPECT_EQ(spy.count(), 3);

    // An unlisted pane flips itself and clears the listed ones.
    c.toggleMaximized(a);
    auto stray = pane("X");
    c.toggleMaximized(stray);
    EXPECT_TRUE(stray.maximized);
    EXPECT_FALSE(c.items()[0].maximized);
    // Toggling an unlisted pane does not add it to the list.
    EXPECT_EQ(c.items().size(), 3);
}

TEST(IndicatorController, AdjustPaneHeight)
{
    struct Case
    {
        double change;
        double expected;
        bool notifies;
    };
    // Heights start at 80 and are kept within 30 to 600: 80 - 70 = 10 becomes 30, and 80 + 1000
    // becomes 600. A zero or NaN change leaves the height alone and is silent.
    const Case cases[] = {
        {20, 100, true},
        {-70, 30, true},
        {1000, 600, true},
        {0, 80, false},
        {qQNaN(), 80, false},
    };
    for (const Case& k : cases) {
        IndicatorController c({pane("A")});
        QSignalSpy spy(&c, &IndicatorController::changed);
        auto a = c.items()[0];
        c.adjustPaneHeight(a, k.change);
        EXPECT_EQ(c.items()[0].paneHeight, k.expected) << k.change;
        EXPECT_EQ(spy.count(), k.notifies ? 1 : 0) << k.change;
    }
    // Clamped value already at the bound: no notification.
    IndicatorController c({pane("A")});
    auto a = c.items()[0];
    c.adjustPaneHeight(a, -500);
    // Attached after the first adjustment, which already reached 30, so it counts just the calls
    // that follow.
    QSignalSpy spy(&c, &IndicatorController::changed);
    c.adjustPaneHeight(a, -10);
    EXPECT_EQ(spy.count(), 0);
    auto m = overlay("M");
    c.adjustPaneHeight(m, 10);
    EXPECT_EQ(spy.count(), 0);
}

TEST(IndicatorController, VisibleAndRemoveAlwaysNotify)
{
    IndicatorController c({pane("A"), overlay("M")});
    QSignalSpy spy(&c, &IndicatorController::changed);
    auto m = c.items()[1];
    c.toggleVisible(m);
    EXPECT_FALSE(c.items()[1].visible);
    // Removing an unlisted instance changes nothing yet still notifies; with the toggle and the
    // real removal that makes three.
    c.remove(pane("X"));
    EXPECT_EQ(c.items().size(), 2);
    c.remove(c.items()[0]);
    EXPECT_EQ(names(c.items()), QStringList({"M"}));
    EXPECT_EQ(spy.count(), 3);
    c.dispose();
    // After dispose() the same call no longer emits changed.
    c.toggleVisible(m);
    EXPECT_EQ(spy.count(), 3);
}

} // namespace
} // namespace qix
