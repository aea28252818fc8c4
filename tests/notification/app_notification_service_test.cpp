/*
 * Drives the notification service with recording fakes for cards, toasts and sound and a
 * hand-moved clock, so results depend on neither a real screen, speaker nor elapsed time. A test
 * sends requests through `service->notify` or the fixture's helpers, moves `clock`, then reads
 * `service->records` for the stored history and the fakes for what was delivered. Storage and
 * delivery are checked apart, since a repeated request can be listed without being shown. The
 * price alert tests add a scripted dialog, a coroutine that stays suspended until the test closes
 * it, to follow the repeating sound and the read state around it.
 */
#include <QCoreApplication>
#include <QSignalSpy>

#include <QCoro/QCoroSignal>

#include "common/services/notification/in_app_notification_presenter.h"
#include "notification_test_fixture.h"

using namespace morvi;
using morvi::test::LogCapture;
using morvi::test::NotificationCentreTest;

namespace {

// The id is the creation time, an underscore and a running number, so a request stamped 1000
// becomes "1000_0" and the next record ends in "_1". An action given with a closePosition request
// comes back empty, while the metadata is kept.
TEST_F(NotificationCentreTest, RecordIdsSummaryAndFields)
{
    AppNotificationRequest request;
    request.type = AppNotificationType::closePosition;
    request.title = QStringLiteral("Closed");
    request.body = QStringLiteral("a\n b \n\n");
    request.level = AppNotificationLevel::success;
    request.symbol = QStringLiteral("BTCUSDT");
    request.createdAtMs = 1000;
    request.action = QStringLiteral("ignored");
    request.metadata = Json{{"k", 1}};
    const AppNotificationRecord first = service->notify(request);
    EXPECT_EQ(first.id, "1000_0");
    EXPECT_EQ(first.summary, "a b");
    EXPECT_EQ(first.createdAtMs, 1000);
    EXPECT_TRUE(first.action.isEmpty());
    EXPECT_FALSE(first.isRead);
    EXPECT_EQ(first.channels.size(), 4u);
    EXPECT_EQ(first.metadata.at("k"), 1);

    const AppNotificationRecord second = notifyOpen();
    EXPECT_EQ(second.id, QStringLiteral("%1_1").arg(clock.epochMs()));
    EXPECT_EQ(service->records[0].id, second.id);  // newest first
}

// A given summary is trimmed and used as it is. Otherwise the body lines are trimmed, blank ones
// dropped and the rest joined with one space. Text over 96 characters keeps its first 96 and gains
// "...", so 100 become 99 in all, while exactly 96 stay uncut.
TEST(NotificationSummary, GivenSummaryWinsElseBodyLinesAreJoinedAndCut)
{
    const QString longBody = QString(100, u'x');
    const std::vector<std::tuple<QString, QString, QString>> cases = {
        {"  given  ", "body", "given"},
        {"", "a\n b ", "a b"},
        {"", "\n\n", ""},
        {"", longBody, QString(96, u'x') + "..."},
        {"", QString(96, u'y'), QString(96, u'y')},
    };
    for (const auto& [summary, body, expected] : cases)
        EXPECT_EQ(buildNotificationSummary(summary, body), expected) << body.toStdString();
}

TEST_F(NotificationCentreTest, KeepsTheNewest200InOrderAndCountsUnreadOfWhatIsLeft)
{
    // Well past the limit, so the oldest have been pushed out more than once over.
    for (int i = 0; i < 450; ++i)
        notifyOpen(QString::number(i));
    // Reads the list both through `items()` and by index, so that the two views are shown to agree
    // on the order after old entries have been dropped.
    auto titles = [this] {
        QStringList viaItems;
        for (const AppNotificationRecord& r : service->records.items())
            viaItems << r.title;
        QStringList viaIndex;
        for (std::size_t i = 0; i < service->records.size(); ++i)
            viaIndex << service->records[i].title;
        EXPECT_EQ(viaItems, viaIndex);
        return viaItems;
    };
    // Of the titles 0 to 449 the last 200 remain, which are 449 down to 250.
    QStringList newestFirst;
    for (int i = 449; i >= 250; --i)
        newestFirst << QString::number(i);
    ASSERT_EQ(titles(), newestFirst);

    // Index 120 is title 329, well inside the list. Marking it must neither move it nor touch a
    // neighbour, and leaves 200 - 1 = 199 unread.
    const QString middle = service->records[120].id;
    service->markRead(middle);
    EXPECT_EQ(titles(), newestFirst);
    for (const AppNotificationRecord& r : service->records)
        EXPECT_EQ(r.isRead, r.id == middle) << r.title.toStdString();
    EXPECT_EQ(service->unreadCount(), 199);
}

TEST_F(NotificationCentreTest, SameDedupeKeyWithinWindowIsListedButNotDelivered)
{
    auto request = [&](const QString& key) {
        AppNotificationRequest r;
        r.type = AppNotificationType::openPosition;
        r.title = QStringLiteral("t");
        r.dedupeKey = key;
        return service->notify(r);
    };
    // The requests come at 0, 200 and 400 ms. The third is held back because the suppressed second
    // one renewed the window; measured from the first alone, 400 ms would have been enough to
    // deliver it.
    request(QStringLiteral("k"));
    clock.advance(200);
    request(QStringLiteral(" k "));  // keys are trimmed
    clock.advance(200);
    request(QStringLiteral("k"));  // 400 ms after the first, 200 after the second: the window slides
    EXPECT_EQ(service->records.size(), 3u);
    EXPECT_EQ(sound.played.size(), 1);
    EXPECT_EQ(cards.cards.size(), 1u);
    EXPECT_EQ(toasts.shown.size(), 1u);

    // Now at 750 ms, exactly 350 after the last request with this key. A gap of 350 ms already
    // counts as outside the window, so card and toast appear again.
    clock.advance(350);
    request(QStringLiteral("k"));
    EXPECT_EQ(cards.cards.size(), 2u);
    EXPECT_EQ(toasts.shown.size(), 2u);

    // Without a key nothing is debounced.
    request(QString());
    request(QStringLiteral("  "));
    EXPECT_EQ(cards.cards.size(), 3u);
}

// The error level wins over the type: a failed openPosition sounds as an error, not as an opened
// position. At the other levels listed here the type picks the cue.
TEST_F(NotificationCentreTest, CueFollowsLevelThenType)
{
    struct Case
    {
        AppNotificationType type;
        AppNotificationLevel level;
        AudioCue cue;
    };
    const std::vector<Case> cases = {
        {AppNotificationType::openPosition, AppNotificationLevel::success, AudioCue::openPosition},
        {AppNotificationType::closePosition, AppNotificationLevel::success, AudioCue::closePosition},
        {AppNotificationType::priceAlert, AppNotificationLevel::warning, AudioCue::priceAlert},
        {AppNotificationType::openPosition, AppNotificationLevel::error, AudioCue::error},
        {AppNotificationType::priceAlert, AppNotificationLevel::error, AudioCue::error},
    };
    for (const Case& c : cases) {
        AppNotificationRecord record;
        record.type = c.type;
        record.level = c.level;
        EXPECT_EQ(NotificationAudioMapper::cueFor(record), c.cue);
    }
    // The same rule again through the whole delivery path, down to the file handed to the sound
    // fake.
    AppNotificationRequest failed;
    failed.type = AppNotificationType::closePosition;
    failed.level = AppNotificationLevel::error;
    service->notify(failed);
    EXPECT_EQ(sound.played, QStringList{"sounds/error.wav"});
}

TEST_F(NotificationCentreTest, ReadStateNotifiesOnlyOnChange)
{
    const auto a = notifyOpen(QStringLiteral("a"));
    const auto b = notifyOpen(QStringLiteral("b"));
    // The spy starts after both records are in, so the insertions are not counted.
    QSignalSpy spy(service->records.notifier(), &RxNotifier::changed);
    service->markRead(a.id);
    EXPECT_EQ(spy.count(), 1);
    // Neither a record that is already read nor an unknown id may raise the signal, so the count
    // stays at 1.
    service->markRead(a.id);
    service->markRead(QStringLiteral("missing"));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(service->records[1].isRead);
    EXPECT_EQ(service->records[1].title, "a");  // replaced in place

    notifyOpen(QStringLiteral("c"));
    spy.clear();
    // One signal is raised for each record that really changes. "a" was read before, so it adds
    // none.
    service->markAllRead();
    EXPECT_EQ(spy.count(), 2);  // b and c
    EXPECT_EQ(service->unreadCount(), 0);
    Q_UNUSED(b);
}

TEST_F(NotificationCentreTest, ClearEmptiesListAndRemovesCards)
{
    notifyOpen();
    notifyOpen();
    EXPECT_EQ(cards.cards.size(), 2u);
    service->clear();
    EXPECT_TRUE(service->records.isEmpty());
    EXPECT_TRUE(cards.cards.empty());
}

// Both ways of leaving remove the card, but only the tap marks the record read and asks for focus.
// Closing counts as dismissing the card, not as having read the notification.
TEST_F(NotificationCentreTest, CardTapMarksReadAndFocusesWhileCloseLeavesUnread)
{
    const auto tapped = notifyOpen(QStringLiteral("tapped"));
    const auto closed = notifyOpen(QStringLiteral("closed"));
    // Returns a copy of the card. The callbacks take the card out of `cards.cards` while they run,
    // and the copy keeps the running function alive during that.
    auto cardOf = [&](const QString& id) {
        for (auto& [cardId, card] : cards.cards)
            if (card.recordId == id)
                return card;
        ADD_FAILURE() << "no card";
        return morvi::test::FakeCardHost::Card{};
    };
    cardOf(closed.id).onClose();
    cardOf(tapped.id).onTap();
    EXPECT_TRUE(cards.cards.empty());
    EXPECT_EQ(focusCalls, 1);
    EXPECT_EQ(service->unreadCount(), 1);
    EXPECT_FALSE(service->records[0].isRead);  // "closed"
    EXPECT_TRUE(service->records[1].isRead);
}

TEST_F(NotificationCentreTest, ToastClickPayloadsAreRoutedOnlyForKnownIds)
{
    // The click handler is checked right after init, since the payloads below are fed straight
    // into it.
    QCoro::waitFor(service->init());
    const auto record = notifyOpen();
    ASSERT_EQ(toasts.shown.size(), 1u);
    ASSERT_TRUE(toasts.onClick);

    // Six payloads that lead to no record: blank text, broken JSON, JSON that is not an object, a
    // blank id and an id nobody issued. None may focus the window or change the read state, and
    // just two of them are worth a log line.
    LogCapture capture;
    for (const QString& payload : {QString(), QStringLiteral("   "), QStringLiteral("{not json"),
                                   QStringLiteral("[1,2]"), QStringLiteral("{\"id\":\"  \"}"),
                                   QStringLiteral("{\"id\":\"1_99\"}")}) {
        toasts.onClick(payload);
    }
    EXPECT_EQ(focusCalls, 0);
    EXPECT_EQ(service->unreadCount(), 1);
    EXPECT_EQ(capture.countContaining("key=notification_payload_invalid"), 2);

    // The payload the service itself attached to the toast is sent back, which proves that what it
    // writes is what it can read.
    toasts.onClick(toasts.shown.front().payload);
    EXPECT_EQ(focusCalls, 1);
    EXPECT_EQ(service->unreadCount(), 0);
    Q_UNUSED(record);
}

// The first notification starts the set-up by itself. The explicit `init()` afterwards finds it
// done, so the toast fake sees one init call, and the toast sent before it is not lost.
TEST_F(NotificationCentreTest, InitRunsOnceAndDeliveryBeforeInitStillShowsTheToast)
{
    EXPECT_FALSE(service->isInitialized());
    notifyOpen();
    EXPECT_TRUE(service->isInitialized());
    EXPECT_EQ(toasts.shown.size(), 1u);
    QCoro::waitFor(service->init());
    EXPECT_EQ(toasts.initCalls, 1);
    EXPECT_EQ(toasts.identity.appName, "Morvi Direzi");
    EXPECT_EQ(toasts.identity.appUserModelId, "Morvi.Direzi.Desktop");
}

TEST_F(NotificationCentreTest, ToRegistersOneInstanceWhenNoneIsRegistered)
{
    EXPECT_EQ(&AppNotificationService::to(), service);
    // From here on only `created` is used, because the reset empties the registry that `service`
    // was found through.
    ServiceRegistry::instance().reset();
    AppNotificationService& created = AppNotificationService::to();
    EXPECT_TRUE(ServiceRegistry::instance().isRegistered<AppNotificationService>());
    EXPECT_EQ(&AppNotificationService::to(), &created);
}

// --- price alerts ---

class PriceAlertTest : public NotificationCentreTest
{
protected:
    // The base set-up has to come first, as the hooks are handed to `service`.
    void SetUp() override
    {
        NotificationCentreTest::SetUp();
        PriceAlertDialogHooks hooks;
        hooks.hasDialogContext = [this] { return dialogContext; };
        // Stands in for the dialog: it records the call, keeps the confirm callback and then waits
        // for `dialogCloser` to change its name. The coroutine reaches `this` through the closure,
        // not through its own frame, so the stored hook must outlive a dialog that is still
        // waiting.
        hooks.show = [this](AppNotificationRecord record, std::function<void()> onConfirm) -> QCoro::Task<void> {
            dialogs.push_back(record);
            confirm = std::move(onConfirm);
            co_await qCoro(&dialogCloser, &QObject::objectNameChanged);
            if (failDialog)
                throw std::runtime_error("dialog failed");
        };
        service->setPriceAlertDialogHooks(std::move(hooks));
    }
    // A dialog left open is finished before the base tear-down, so no coroutine stays suspended on
    // `dialogCloser` or on the service's hook.
    void TearDown() override
    {
        if (service->isPriceAlertDialogOpen())
            closeDialog();
        NotificationCentreTest::TearDown();
    }
    // Qt emits `objectNameChanged` only when the name differs, hence the added "x" on each call.
    // The event processing afterwards lets queued continuations run before the caller checks the
    // outcome.
    void closeDialog()
    {
        dialogCloser.setObjectName(dialogCloser.objectName() + QStringLiteral("x"));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // Both flags are read when the hooks run, so a test may set them after the set-up.
    // `failDialog` counts only once the dialog is closed.
    bool dialogContext = true;
    bool failDialog = false;
    std::vector<AppNotificationRecord> dialogs;
    std::function<void()> confirm;
    QObject dialogCloser;
};

// The first sound comes at once and the others at 1 s to 9 s, which makes ten. Advancing by 20 s
// shows that the loop ends there by itself.
TEST_F(PriceAlertTest, DialogWithLoopOfTenPlaysOneSecondApart)
{
    notifyAlert(QStringLiteral("chart_price_alert:BTCUSDT:100"));
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(service->isPriceAlertDialogOpen());
    EXPECT_TRUE(cards.cards.empty());  // price alerts have no card
    EXPECT_EQ(sound.played.size(), 1);
    clock.advance(20'000);
    EXPECT_EQ(sound.played.size(), 10);
    EXPECT_EQ(sound.played, QStringList(10, "sounds/info.wav"));
    EXPECT_FALSE(service->isPriceAlertLoopRunning());
}

// The repeat at 3 s is stored and unread but opens nothing. Had it restarted the loop, the four
// sounds played by then plus ten new ones would give 14 instead of 10.
TEST_F(PriceAlertTest, SameKeyWithinTenSecondsGivesOneDialogAndOneLoop)
{
    notifyAlert(QStringLiteral("k"));
    clock.advance(3000);
    notifyAlert(QStringLiteral("k"));
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(service->records.size(), 2u);
    EXPECT_FALSE(service->records[0].isRead);
    clock.advance(10'000);
    EXPECT_EQ(sound.played.size(), 10);  // the suppressed one did not restart the loop
}

// A different key is a new alert, yet only one dialog may be open. The loop begins again with an
// immediate sound: 6 played, then 7, and 6 + 10 = 16 at the end.
TEST_F(PriceAlertTest, OtherAlertWhileDialogOpenRestartsTheLoopFromOne)
{
    notifyAlert(QStringLiteral("a"));
    clock.advance(5000);  // 6 plays so far
    EXPECT_EQ(sound.played.size(), 6);
    notifyAlert(QStringLiteral("b"));
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(sound.played.size(), 7);
    clock.advance(20'000);
    EXPECT_EQ(sound.played.size(), 16);  // ten more from the restart
}

TEST_F(PriceAlertTest, ConfirmMarksReadAndStopsTheLoop)
{
    const auto record = notifyAlert(QStringLiteral("k"));
    clock.advance(2000);
    // Counted beforehand because `stop` may already have been called on the way here; only the
    // increase caused by the confirmation matters.
    const int stopsBefore = sound.stops;
    confirm();
    EXPECT_FALSE(service->isPriceAlertLoopRunning());
    EXPECT_GT(sound.stops, stopsBefore);
    EXPECT_TRUE(service->records[0].isRead);
    // Confirming ends the sound but not the dialog, whose coroutine resumes only here. The total
    // stays at the three sounds from 0, 1 and 2 s.
    closeDialog();
    EXPECT_FALSE(service->isPriceAlertDialogOpen());
    clock.advance(20'000);
    EXPECT_EQ(sound.played.size(), 3);
    EXPECT_EQ(record.id, service->records[0].id);
}

// With no place to show a dialog the alert still sounds, and it stays unread because nobody could
// confirm it.
TEST_F(PriceAlertTest, WithoutDialogContextOnlyTheLoopRuns)
{
    dialogContext = false;
    notifyAlert(QStringLiteral("k"));
    EXPECT_TRUE(dialogs.empty());
    EXPECT_FALSE(service->isPriceAlertDialogOpen());
    EXPECT_TRUE(service->isPriceAlertLoopRunning());
    EXPECT_EQ(service->unreadCount(), 1);
}

TEST_F(PriceAlertTest, FailedDialogIsLoggedAndClearsState)
{
    LogCapture capture;
    failDialog = true;
    notifyAlert(QStringLiteral("k"));
    // The exception is thrown when the dialog resumes, not when it opens. The service has to catch
    // it, log it once and still reset both the dialog and the loop state.
    closeDialog();
    EXPECT_FALSE(service->isPriceAlertDialogOpen());
    EXPECT_FALSE(service->isPriceAlertLoopRunning());
    EXPECT_EQ(capture.countContaining("key=notification_price_alert_dialog_failed"), 1);
}

TEST_F(PriceAlertTest, CloseStopsTheLoopAndRemovesCards)
{
    // Without a dialog, the loop can be stopped by `closeLifecycle` alone.
    dialogContext = false;
    notifyOpen();
    notifyAlert(QStringLiteral("k"));
    service->closeLifecycle();
    EXPECT_FALSE(service->isPriceAlertLoopRunning());
    EXPECT_TRUE(cards.cards.empty());
}

class NoAudioTest : public NotificationCentreTest
{
protected:
    void SetUp() override
    {
        // Must be set before the base set-up, which reads it while building the services.
        withAudio = false;
        NotificationCentreTest::SetUp();
    }
};

// Missing audio takes away only the sound. Both notifications give a toast, and the single card
// belongs to the opened position, as price alerts have none.
TEST_F(NoAudioTest, WithoutAudioServiceNoSoundAndNoLoop)
{
    notifyOpen();
    notifyAlert(QStringLiteral("k"));
    EXPECT_FALSE(service->isPriceAlertLoopRunning());
    EXPECT_EQ(cards.cards.size(), 1u);
    EXPECT_EQ(toasts.shown.size(), 2u);
}

} // namespace

// Every card leaves after the same time, whatever its record's metadata holds.
TEST_F(NotificationCentreTest, EveryCardLeavesAfterItsTime)
{
    AppNotificationRequest marked;
    marked.type = AppNotificationType::system;
    marked.title = QStringLiteral("marked");
    // The metadata asks for a card that stays, and the check below shows that it has no effect on
    // the time.
    marked.metadata = JsonObject{{"untilDismissed", true}};
    service->notify(marked);
    EXPECT_EQ(cards.cards.size(), 1u);
    clock.advance(InAppNotificationPresenter::visibleMs + 1);
    EXPECT_TRUE(cards.cards.empty());
}
