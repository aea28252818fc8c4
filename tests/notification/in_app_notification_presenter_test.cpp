/*
 * Tests where in-app cards are placed, how long they stay and what a tap does. The presenter adds,
 * places and removes cards through a fake host that writes positions into a shared state, and a
 * manual clock makes its timers fire on demand. The tests read positions from that state and act
 * as the user by calling the callbacks stored with a card. The last test goes through the whole
 * notification centre instead.
 */
#include "notification_test_fixture.h"

using namespace morvi;
using morvi::test::FakeCardHost;
using morvi::test::NotificationCentreTest;

namespace {

class PresenterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Clock::setInstance(&clock);
        presenter.setHost(std::make_unique<FakeCardHost>(&state));
    }
    void TearDown() override
    {
        // Cards go while the manual clock is still installed; only then is the global clock
        // pointer taken back.
        presenter.clear();
        Clock::setInstance(nullptr);
    }
    void show(const QString& id)
    {
        AppNotificationRecord record;
        record.id = id;
        presenter.show(record, [this](const AppNotificationRecord& r) { taps.push_back(r.id); });
    }
    // Record id -> top edge of its card.
    std::map<QString, int> tops() const
    {
        std::map<QString, int> result;
        for (const auto& [id, card] : state.cards)
            result[card.recordId] = card.top;
        return result;
    }
    // The reference is into the host's map and ends with the card. Throwing on an unknown id makes
    // the test fail instead of returning something invalid.
    FakeCardHost::Card& cardOf(const QString& recordId)
    {
        for (auto& [id, card] : state.cards)
            if (card.recordId == recordId)
                return card;
        throw std::runtime_error("no card");
    }

    // Members are destroyed in reverse order, so the presenter, whose host points at state, goes
    // before state and clock.
    ManualClock clock;
    FakeCardHost::State state;
    InAppNotificationPresenter presenter;
    std::vector<QString> taps;
};

TEST_F(PresenterTest, CardsStackDownFromTheTopRightCorner)
{
    show("a");
    show("b");
    show("c");
    // The first card starts 24 from the top and each further one 92 lower: 24 + 92 = 116, 116 + 92
    // = 208.
    EXPECT_EQ(tops(), (std::map<QString, int>{{"a", 24}, {"b", 116}, {"c", 208}}));
    for (const auto& [id, card] : state.cards)
        EXPECT_EQ(card.rightInset, 24);
}

TEST_F(PresenterTest, FourthCardPushesOutTheOldestAndTakesTheThirdPlace)
{
    show("a");
    show("b");
    show("c");
    show("d");
    // With a gone, b moves from 116 to 24 and c from 208 to 116, which leaves 208 for d.
    EXPECT_EQ(tops(), (std::map<QString, int>{{"b", 24}, {"c", 116}, {"d", 208}}));
    EXPECT_EQ(presenter.visibleRecordIds(), (std::vector<QString>{"b", "c", "d"}));
}

TEST_F(PresenterTest, RemovingTheMiddleCardMovesTheOnesBelowUp)
{
    show("a");
    show("b");
    show("c");
    cardOf("b").onClose();
    EXPECT_EQ(tops(), (std::map<QString, int>{{"a", 24}, {"c", 116}}));
    // Closing a card is not a tap, so the action must not run.
    EXPECT_TRUE(taps.empty());
}

TEST_F(PresenterTest, CardsLeaveAfterFiveSecondsAndALateTimerChangesNothing)
{
    show("a");
    clock.advance(2000);
    show("b");
    cardOf("b").onClose();
    // Card a was shown at 0, so this brings the clock to 2000 + 2999 = 4999, one short of its end
    // at 5000. Card b would have run until 7000 had it not been closed.
    clock.advance(2999);
    EXPECT_EQ(presenter.visibleRecordIds(), std::vector<QString>{"a"});
    clock.advance(1);
    EXPECT_TRUE(state.cards.empty());
    clock.advance(10'000);  // b's timer was cancelled with it
    // One removal for a and one for b; a timer left over from b would be a third attempt.
    EXPECT_EQ(state.removed, 2);
}

TEST_F(PresenterTest, TapRemovesTheCardThenRunsTheAction)
{
    show("a");
    show("b");
    cardOf("a").onTap();
    EXPECT_EQ(taps, std::vector<QString>{"a"});
    EXPECT_EQ(tops(), (std::map<QString, int>{{"b", 24}}));
}

TEST_F(PresenterTest, WithoutOverlayNothingIsShown)
{
    state.hasOverlay = false;
    show("a");
    EXPECT_TRUE(presenter.visibleRecordIds().empty());
    // The host answered with id 0, so no timer may be started for a card that does not exist.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(NotificationCentreTest, RecordsStayListedWhenThereIsNoOverlay)
{
    cards.hasOverlay = false;
    notifyOpen();
    EXPECT_EQ(service->records.size(), 1u);
    EXPECT_EQ(sound.played.size(), 1);
    EXPECT_EQ(toasts.shown.size(), 1u);
}

} // namespace
