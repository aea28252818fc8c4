/*
 * Traces height requests from the manager to the native window on a manual clock. A request is
 * flushed 48 ms after the last one in a burst, and a resize is followed by a 180 ms settle period
 * that holds back further ones. The fake window records each size and constraint it is given, so
 * the tests count native calls as well as checking their values.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/i18n/translation.h"
#include "windowing_fakes.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// An order-entry-like window: 400 wide, content height follows its form.
class ResizeTest : public ::testing::Test, public WindowLayerFixture
{
protected:
    void SetUp() override
    {
        Translation::ensureRegistered();
        AppWindowOpenRequest r(AppWindowSceneType::createOrder);
        r.containerType = AppWindowContainerType::modalDialog;
        r.minSize = QSizeF(400, 0);
        r.preferredSize = QSizeF(400, 441);
        auto run = start(manager->openWindow(r));
        // Lets the opening finish; the id can be read from the task's result only after that.
        clock.advance(200);
        id = *run->value;
        native = toolkit.created.front();
        // Opening may have set sizes of its own, so the records are emptied and the tests count
        // just their own resizes.
        native->sizesSet.clear();
        native->constraintsSet.clear();
    }

    QString id;
    // Shared with the toolkit, so it stays readable after the window is destroyed.
    std::shared_ptr<FakeWindowState> native;
};

} // namespace

TEST_F(ResizeTest, BurstOfRequestsGivesOneResizeToTheLastHeight)
{
    manager->resizeManagedWindowHeight(id, 420);
    clock.advance(10);
    manager->resizeManagedWindowHeight(id, 460);
    clock.advance(20);
    manager->resizeManagedWindowHeight(id, 441.5);
    // The last request came at t=30, so the flush is due at 78 and nothing may happen at 77.
    clock.advance(47);
    EXPECT_TRUE(native->sizesSet.empty());
    clock.advance(1);
    ASSERT_EQ(native->sizesSet.size(), 1u);
    EXPECT_EQ(native->sizesSet.front(), QSizeF(400, 441.5));
    ASSERT_EQ(native->constraintsSet.size(), 1u);
    EXPECT_EQ(native->constraintsSet.front(), WindowSizeConstraints::tight({400, 441.5}));
}

TEST_F(ResizeTest, RequestsThatChangeNothingOrAreInvalidMakeNoNativeCall)
{
    // NaN compares false with everything, so a check like h <= 0 alone would let it through.
    const double invalid[] = {0, -5, std::numeric_limits<double>::infinity(), std::nan("")};
    for (double h : invalid)
        manager->resizeManagedWindowHeight(id, h);
    manager->resizeManagedWindowHeight(id, 441.3);  // within half a pixel of the current height
    clock.advance(500);
    EXPECT_TRUE(native->sizesSet.empty());
    manager->resizeManagedWindowHeight("unknown", 300);
    // Runs past any flush the unknown id might have scheduled.
    clock.advance(500);
}

TEST_F(ResizeTest, WidthIsAtLeast400AndKeepsAnEarlierResizesWidth)
{
    native->contentSize = QSizeF(320, 441);
    manager->resizeManagedWindowHeight(id, 500);
    clock.advance(48);
    ASSERT_EQ(native->sizesSet.size(), 1u);
    EXPECT_EQ(native->sizesSet.back().width(), 400);

    // Sits out the settle period, so the next request is flushed after the usual 48 ms.
    clock.advance(180);
    native->contentSize = QSizeF(450, 500);  // the user widened it
    manager->resizeManagedWindowHeight(id, 520);
    clock.advance(48);
    EXPECT_EQ(native->sizesSet.back(), QSizeF(400, 520));  // the size this manager set wins
}

TEST_F(ResizeTest, RequestDuringTheSettlePeriodIsAppliedSixteenMsAfterIt)
{
    manager->resizeManagedWindowHeight(id, 500);
    clock.advance(48);  // applied at t=48, settles until t=228
    ASSERT_EQ(native->sizesSet.size(), 1u);
    manager->resizeManagedWindowHeight(id, 560);
    clock.advance(48);  // flush at t=96 is pushed back by 120 ms to t=216
    clock.advance(120);
    EXPECT_EQ(native->sizesSet.size(), 1u);
    clock.advance(12);  // t=228: settle ends, flush scheduled for t=244
    clock.advance(15);
    EXPECT_EQ(native->sizesSet.size(), 1u);
    clock.advance(1);
    ASSERT_EQ(native->sizesSet.size(), 2u);
    EXPECT_EQ(native->sizesSet.back(), QSizeF(400, 560));
}

TEST_F(ResizeTest, SameTargetIsNotAppliedTwice)
{
    manager->resizeManagedWindowHeight(id, 500);
    clock.advance(300);
    // The window reports 470, but the repeated 500 equals the last target applied. Comparing with
    // the reported height alone would resize again.
    native->contentSize = QSizeF(400, 470);  // the platform did not follow
    manager->resizeManagedWindowHeight(id, 500);
    clock.advance(300);
    EXPECT_EQ(native->sizesSet.size(), 1u);
}

TEST_F(ResizeTest, ClosingTheWindowCancelsAScheduledFlush)
{
    manager->resizeManagedWindowHeight(id, 500);
    // Closing starts at t=0, before the flush due at 48.
    startVoid(manager->closeWindow(id));
    clock.advance(500);
    EXPECT_TRUE(native->sizesSet.empty());
}
