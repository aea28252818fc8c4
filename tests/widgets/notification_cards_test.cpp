/*
 * Checks notification cards from single widget to whole service. The first tests build cards
 * directly and look at size, clicks, level colours and rendered pixels. The fixture tests send
 * notifications through the service, which reach the window as cards by way of the installed host,
 * and then read the cards back as the window's children. Time comes from a manual clock set as the
 * global instance, and removed cards go through deferred deletion, so tests advance the clock and
 * flush deletes themselves before counting what is left.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include "common/i18n/translation.h"
#include "common/services/notification/app_notification_service.h"
#include "common/widgets/notification/app_notification_toast.h"
#include "common/widgets/notification/overlay_notification_card_host.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "support/test_support.h"

using namespace morvi;

namespace {

// Summary doubles as body. Records share the id "1_0" unless one is passed, so lookups by id need
// distinct ids.
AppNotificationRecord record(AppNotificationLevel level, const QString& title, const QString& summary,
                             const QString& source, const QString& id = QStringLiteral("1_0"))
{
    AppNotificationRecord r;
    r.id = id;
    r.level = level;
    r.title = title;
    r.summary = summary;
    r.body = summary;
    r.source = source;
    return r;
}

// A deleteLater() call takes effect only when its event is delivered, and no event loop runs
// between test steps. The null receiver covers pending deletions of every object in this thread.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A dark window standing in for the main window's root overlay.
class DarkWindow : public QWidget
{
public:
    // Tall enough for a full stack: with the 24 top margin and 92 step tested below, a third card
    // starts at 208 and, at the 128 maximum height, ends at 336.
    DarkWindow() { resize(900, 420); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0x16, 0x16, 0x16)); }
};

TEST(NotificationToastCard, SizesFollowTheContentWithinRange)
{
    const auto oneLine = record(AppNotificationLevel::info, "Title", "", "");
    // Four repeats make the summary too long for one line, which forces the card to grow.
    const auto full = record(AppNotificationLevel::success, "Submit succeeded",
                             QString("Binance · Futures · BTCUSDT · Buy · 0.5 base ").repeated(4), "Order");
    AppNotificationToast small(oneLine, {}, {});
    AppNotificationToast large(full, {}, {});
    EXPECT_EQ(small.width(), 360);
    EXPECT_EQ(small.height(), 74);
    EXPECT_GT(large.height(), small.height());
    EXPECT_LE(large.height(), 128);
    EXPECT_LE(large.height(), InAppNotificationPresenter::placeStep);  // stacked cards never overlap
}

TEST(NotificationToastCard, CardClickTapsAndCloseButtonOnlyCloses)
{
    int taps = 0;
    int closes = 0;
    AppNotificationToast card(record(AppNotificationLevel::info, "t", "s", ""), [&] { ++taps; }, [&] { ++closes; });
    card.show();
    QTest::mouseClick(card.closeButton(), Qt::LeftButton);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(taps, 0);
    // The point is in card coordinates and inside even the smallest card, 360 by 74, but away from
    // the close button, so only the tap callback may fire.
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(100, 40));
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(closes, 1);
}

TEST(NotificationToastCard, LevelColours)
{
    EXPECT_EQ(AppNotificationToast::levelColor(AppNotificationLevel::info), QColor(0x32A5E4));
    EXPECT_EQ(AppNotificationToast::levelColor(AppNotificationLevel::success), QColor(0x5ECC89));
    EXPECT_EQ(AppNotificationToast::levelColor(AppNotificationLevel::warning), QColor(0xFFB020));
    EXPECT_EQ(AppNotificationToast::levelColor(AppNotificationLevel::error), QColor(0xED201D));
}

// Renders each level as a card, and a window with three stacked cards, for a look by eye.
TEST(NotificationToastCard, RendersToPng)
{
    const std::vector<AppNotificationRecord> samples = {
        record(AppNotificationLevel::info, "Price alert", "BTCUSDT reached 65,000.00", "Chart"),
        record(AppNotificationLevel::success, "Submit succeeded",
               "Binance · Futures · BTCUSDT · Buy · 0.5 base", "Order"),
        record(AppNotificationLevel::warning, "A very long strategy order title that needs to be cut with an ellipsis",
               "Order SKIPPED: the position limit was reached for this account and the order was not sent to the "
               "exchange; check the strategy risk rules before running it again",
               ""),
        record(AppNotificationLevel::error, "Order failed", "Insufficient margin", "Strategy · grid bot"),
    };
    const QString dir = morvi::test::outputDir("widgets");
    // Paired with samples by index, so a new sample needs a name at the same position.
    const QStringList names = {"info", "success", "warning", "error"};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        DarkWindow backdrop;
        // Leaves a margin of 20 around the largest card: 20 + 360 + 20 is 400 wide, and 20 + 128 +
        // 20 is 168 high.
        backdrop.resize(400, 170);
        // The backdrop is the parent and deletes the card at the end of each pass.
        auto* card = new AppNotificationToast(samples[i], {}, {}, &backdrop);
        card->move(20, 20);
        backdrop.show();
        const QImage image = backdrop.grab().toImage();
        ASSERT_TRUE(image.save(dir + "/notification_card_" + names[i] + ".png"));
        // Background, border and text are drawn: the card's middle is the card colour, its edge the level colour.
        EXPECT_EQ(image.pixelColor(20 + 200, 20 + card->height() - 3), QColor(0x2E2E2E));
    }

    ManualClock clock;
    // The clock stands still unless advanced, so no card times out before the picture is taken.
    Clock::setInstance(&clock);
    DarkWindow window;
    window.show();
    InAppNotificationPresenter presenter;
    auto host = std::make_unique<OverlayNotificationCardHost>([&] { return &window; });
    // Ownership moves to the presenter below; this pointer is only for reading the count while the
    // presenter holds the host.
    OverlayNotificationCardHost* hostPtr = host.get();
    presenter.setHost(std::move(host));
    // Four records are shown but three cards are expected, which checks the cap on the stack.
    for (std::size_t i = 0; i < 4; ++i)
        presenter.show(samples[i], {});
    flushDeletes();
    EXPECT_EQ(hostPtr->cardCount(), 3u);
    ASSERT_TRUE(window.grab().toImage().save(dir + "/notification_cards_stacked.png"));
    // Cards are removed and deleted while the window and the clock still exist; only then is the
    // global clock pointer cleared.
    presenter.clear();
    flushDeletes();
    Clock::setInstance(nullptr);
}

class OverlayHostTest : public ::testing::Test
{
protected:
    // The clock is in place before the service exists, and the registry is emptied first so that
    // no service from an earlier test remains.
    void SetUp() override
    {
        Translation::ensureRegistered();
        Clock::setInstance(&clock);
        ServiceRegistry::instance().reset();
        // The factory yields no local facility, so these tests don't depend on desktop
        // notifications.
        auto backend = std::make_unique<SystemNotificationBackend>(
            []() -> std::unique_ptr<LocalNotificationFacility> { return nullptr; });
        service = &ServiceRegistry::instance().put<AppNotificationService>(
            std::make_unique<AppNotificationService>(std::move(backend)), true);
        // Counts focus requests instead of raising a real window.
        service->clickRouter().setFocusWindow([this] { ++focusCalls; });
        // A child widget counts as visible only when its ancestors are shown, so cardsOnWindow()
        // would find nothing without this.
        window.show();
        host = OverlayNotificationCardHost::install(*service, [this] { return &window; });
    }
    void TearDown() override
    {
        // The service goes first, while window and clock are still alive. After this the service
        // pointer must not be used.
        ServiceRegistry::instance().reset();
        flushDeletes();
        Clock::setInstance(nullptr);
    }
    // Skips hidden cards, since a card waiting for deferred deletion is still a child. The order
    // is that of the children, not of the places on screen.
    std::vector<AppNotificationToast*> cardsOnWindow() const
    {
        std::vector<AppNotificationToast*> cards;
        for (auto* card : window.findChildren<AppNotificationToast*>(Qt::FindDirectChildrenOnly))
            if (card->isVisible())
                cards.push_back(card);
        return cards;
    }
    // Returns null when no visible card has the id, so callers assert before dereferencing.
    AppNotificationToast* cardFor(const QString& id) const
    {
        for (auto* card : cardsOnWindow())
            if (card->record().id == id)
                return card;
        return nullptr;
    }

    ManualClock clock;
    DarkWindow window;
    AppNotificationService* service = nullptr;
    OverlayNotificationCardHost* host = nullptr;
    int focusCalls = 0;
};

TEST_F(OverlayHostTest, CardsSitTopRightAndFollowTheWindowsRightEdge)
{
    const auto a = service->notifyOpenPosition({.body = "first", .title = "A"});
    const auto b = service->notifyOpenPosition({.body = "second", .title = "B"});
    AppNotificationToast* first = cardFor(a.id);
    AppNotificationToast* second = cardFor(b.id);
    ASSERT_TRUE(first && second);
    // QRect::right() is x + width - 1, hence the + 1. With a window of 900 the edge is at 876, and
    // after the resize to 1200 at 1176.
    EXPECT_EQ(first->geometry().right() + 1, window.width() - 24);
    EXPECT_EQ(first->y(), 24);
    EXPECT_EQ(second->y(), 24 + 92);
    window.resize(1200, 500);
    EXPECT_EQ(first->geometry().right() + 1, 1200 - 24);

    // Closing the top card moves the other up by one place.
    QTest::mouseClick(first->closeButton(), Qt::LeftButton);
    flushDeletes();
    EXPECT_EQ(second->y(), 24);
    // Closing a card is not reading it: both records stay unread.
    EXPECT_EQ(service->unreadCount(), 2);
}

TEST_F(OverlayHostTest, ClickingACardMarksItReadAndFocusesTheWindow)
{
    const auto a = service->notifyOpenPosition({.body = "first", .title = "A"});
    AppNotificationToast* card = cardFor(a.id);
    ASSERT_TRUE(card);
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(60, 30));
    flushDeletes();
    EXPECT_TRUE(cardsOnWindow().empty());
    EXPECT_TRUE(service->records[0].isRead);
    EXPECT_EQ(focusCalls, 1);
}

TEST_F(OverlayHostTest, CardsLeaveAfterFiveSeconds)
{
    service->notifyOpenPosition({.body = "first", .title = "A"});
    // One millisecond short of the limit the card must still be there; the next step reaches
    // exactly 5000.
    clock.advance(4999);
    EXPECT_EQ(cardsOnWindow().size(), 1u);
    clock.advance(1);
    flushDeletes();
    EXPECT_TRUE(cardsOnWindow().empty());
}

TEST_F(OverlayHostTest, WithoutAWindowNoCardIsShown)
{
    // The getter gives no window, so the card is skipped while the record is still stored.
    OverlayNotificationCardHost::install(*service, [] { return nullptr; });
    service->notifyOpenPosition({.body = "first", .title = "A"});
    EXPECT_EQ(service->records.size(), 1u);
    EXPECT_TRUE(cardsOnWindow().empty());
}

// A card is built from the record as it is and keeps its texts across a language switch.
TEST_F(OverlayHostTest, ACardOnScreenKeepsItsTextsOnALanguageSwitch)
{
    Translation::ensureRegistered();
    // Hides the fixture's host member within this test. The locale is shared state, so it is saved
    // here and put back at the end.
    TranslationHost& host = TranslationHost::current();
    const auto before = host.locale();
    host.setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});

    AppNotificationPositionArgs keyed{.body = "Binance · BTCUSDT", .summary = "Binance · BTCUSDT"};
    keyed.title = lookUpText(QStringLiteral("submit_success"));
    // The keys would allow the title to be looked up again in another language, which makes this
    // the case where a card could change its text.
    attachNotificationTextKeys(keyed.textKeys, QStringLiteral("submit_success"));
    const auto a = service->notifyOpenPosition(keyed);
    AppNotificationRequest alert;
    alert.type = AppNotificationType::system;
    alert.title = lookUpText(QStringLiteral("operation_failed"));
    alert.body = lookUpText(QStringLiteral("chart_load_more_failed"));
    attachNotificationTextKeys(alert.textKeys, QStringLiteral("operation_failed"),
                               QStringLiteral("chart_load_more_failed"));
    const auto b = service->notify(alert);
    const auto plain = service->notifyOpenPosition({.body = "fixed", .title = "Fixed title"});
    ASSERT_TRUE(cardFor(a.id) && cardFor(b.id) && cardFor(plain.id));

    host.setLocale(AppLocale{QStringLiteral("zh"), QStringLiteral("CN")});
    QEvent change(QEvent::LanguageChange);
    // sendEvent delivers at once, and QWidget passes a language change on to its children, so the
    // cards have received it before the checks below.
    QCoreApplication::sendEvent(&window, &change);

    EXPECT_EQ(cardFor(a.id)->record().title, a.title);
    EXPECT_EQ(cardFor(a.id)->record().summary, a.summary);
    EXPECT_EQ(cardFor(b.id)->record().title, b.title);
    EXPECT_EQ(cardFor(b.id)->record().body, b.body);
    EXPECT_EQ(cardFor(plain.id)->record().title, "Fixed title");
    host.setLocale(before);
}

} // namespace
