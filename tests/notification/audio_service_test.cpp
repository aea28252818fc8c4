/*
 * Checks the cue player in three layers: the service against a recording backend, the bundled
 * sound files, and the real platform backend with its loadable module. In the service tests the
 * backend writes its loads, plays, inits and disposes into a shared log, and a manual clock
 * decides when a repeated cue is let through. The last tests run on whatever audio hardware the
 * machine has, so they accept both outcomes and check only what is reported.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include "common/i18n/translation.h"
#include "common/services/audio_service.h"
#include "global/clock.h"
#include "notification_fakes.h"

using namespace morvi;
using morvi::test::LogCapture;
using morvi::test::RecordingAudioBackend;

namespace {

// The backend holds a pointer to `log`, so a service must be gone before the fixture is. The tests
// keep theirs as locals, which end first.
class AudioServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Translation::ensureRegistered();
        Clock::setInstance(&clock);
    }
    // The global clock pointer must not go on pointing at `clock` once the fixture is destroyed.
    void TearDown() override { Clock::setInstance(nullptr); }

    // `engineStarts` set to false makes the engine refuse to start, and `failing` names the files
    // that will not play. The service comes back with its set-up finished.
    std::unique_ptr<AudioService> makeService(bool engineStarts = true, QStringList failing = {})
    {
        auto service = std::make_unique<AudioService>(
            std::make_unique<RecordingAudioBackend>(&log, engineStarts, std::move(failing)));
        QCoro::waitFor(service->init());
        return service;
    }

    ManualClock clock;
    RecordingAudioBackend::Log log;
};

// Six cues share five files, because the price alert and info cues both use sounds/info.wav. That
// file is loaded once, at its first place in the table.
TEST_F(AudioServiceTest, PreloadsEachCueFileOnceInCueTableOrder)
{
    auto service = makeService();
    EXPECT_TRUE(service->isAvailable());
    EXPECT_EQ(log.loaded, (QStringList{"sounds/info.wav", "sounds/login.wav", "sounds/open.wav", "sounds/error.wav",
                                       "sounds/closing_positions.wav"}));
}

// The service is built without `init()`, so the cue itself has to trigger the set-up, load the
// five files and then still play.
TEST_F(AudioServiceTest, ACueBeforeTheDeferredSetUpSetsUpFirstAndPlays)
{
    AudioService service(std::make_unique<RecordingAudioBackend>(&log, true, QStringList{}));
    service.playError();
    EXPECT_EQ(log.inits, 1);
    EXPECT_EQ(log.loaded.size(), 5);
    EXPECT_EQ(log.played, (QStringList{"sounds/error.wav"}));
    QCoro::waitFor(service.init());  // the deferred set-up arriving later does nothing more
    EXPECT_EQ(log.inits, 1);
}

// The clock stands still throughout. The last case plays the same file as the first and is not
// held back, so the debounce goes by cue and not by file.
TEST_F(AudioServiceTest, EachCuePlaysItsFile)
{
    auto service = makeService();
    const std::vector<std::pair<std::function<void()>, QString>> cases = {
        {[&] { service->playPriceAlert(); }, "sounds/info.wav"},
        {[&] { service->playOpenPosition(); }, "sounds/open.wav"},
        {[&] { service->playLoginSuccess(); }, "sounds/login.wav"},
        {[&] { service->playError(); }, "sounds/error.wav"},
        {[&] { service->playClosePosition(); }, "sounds/closing_positions.wav"},
        {[&] { service->playInfo(); }, "sounds/info.wav"},
    };
    for (const auto& [play, file] : cases) {
        log.played.clear();
        play();
        EXPECT_EQ(log.played, QStringList{file});
    }
}

TEST_F(AudioServiceTest, PerCueDebounceOf350Ms)
{
    auto service = makeService();
    service->playError();
    clock.advance(100);
    service->playError();
    service->playOpenPosition();  // another cue is not held back
    EXPECT_EQ(log.played, (QStringList{"sounds/error.wav", "sounds/open.wav"}));
    clock.advance(300);  // 400 ms after the first
    service->playError();
    EXPECT_EQ(log.played.count("sounds/error.wav"), 2);

    // Requested every 200 ms: a suppressed call records nothing, so every second one plays.
    log.played.clear();
    clock.advance(1000);
    // Plays fall at 0, 400 and 800 ms, while the calls at 200, 600 and 1000 ms are dropped. If
    // dropped calls renewed the window, only the first would sound.
    for (int i = 0; i < 6; ++i) {
        service->playInfo();
        clock.advance(200);
    }
    EXPECT_EQ(log.played.size(), 3);
}

TEST_F(AudioServiceTest, BypassedPriceAlertsRecordNoPlayTime)
{
    auto service = makeService();
    for (int i = 0; i < 10; ++i) {
        service->playPriceAlert(true);
        // The last step is only 100 ms, so the normal call that follows lies well inside the 350
        // ms window. It plays all the same, because the bypassed calls left no time to measure
        // from.
        clock.advance(i < 9 ? 1000 : 100);
    }
    EXPECT_EQ(log.played.size(), 10);
    service->playPriceAlert();
    EXPECT_EQ(log.played.size(), 11);
}

TEST_F(AudioServiceTest, EngineThatCannotStartLeavesOneLogLineAndSilence)
{
    // The capture has to exist before the service is made, since the line is written during
    // set-up.
    LogCapture capture;
    auto service = makeService(false);
    // A second `init()` does not try the engine again, so the log still shows one init and no
    // second line.
    QCoro::waitFor(service->init());
    EXPECT_FALSE(service->isAvailable());
    service->playError();
    service->playPriceAlert(true);
    service->playAsset(QStringLiteral("sounds/open.wav"));
    service->stop();
    EXPECT_TRUE(log.played.isEmpty());
    EXPECT_EQ(log.inits, 1);
    ASSERT_EQ(capture.lines.size(), 1);
    EXPECT_TRUE(capture.lines.front().contains("key=audio_unavailable"));
}

TEST_F(AudioServiceTest, FailingFileIsReportedOnceAndOtherCuesStillPlay)
{
    LogCapture capture;
    auto service = makeService(true, {"sounds/error.wav"});
    service->playError();
    // A second is longer than the debounce, so the repeated cue really is attempted again and it
    // is the reporting that stays at one line.
    clock.advance(1000);
    service->playError();
    service->playOpenPosition();
    EXPECT_EQ(log.played, QStringList{"sounds/open.wav"});
    EXPECT_EQ(capture.countContaining("key=audio_cue_failed"), 1);
    EXPECT_EQ(capture.countContaining("asset=sounds/error.wav"), 1);
}

TEST_F(AudioServiceTest, DisabledServicePlaysNothingAndCloseDisposesOnce)
{
    auto service = makeService();
    service->enabled.set(false);
    service->playOpenPosition();
    EXPECT_TRUE(log.played.isEmpty());
    service->closeLifecycle();
    // Enabling the service again after it was closed does not bring it back.
    service->enabled.set(true);
    service->playOpenPosition();
    EXPECT_TRUE(log.played.isEmpty());
    // The destructor runs after `closeLifecycle` and must not dispose the backend a second time.
    service.reset();
    EXPECT_EQ(log.disposes, 1);
}

TEST(AudioAssets, CueFilesAreSmallPcmWavResources)
{
    for (AudioCue cue : {AudioCue::priceAlert, AudioCue::openPosition, AudioCue::loginSuccess, AudioCue::error,
                         AudioCue::closePosition, AudioCue::info}) {
        QFile file(QStringLiteral(":/") + AudioService::cueFile(cue));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QByteArray bytes = file.readAll();
        EXPECT_LT(bytes.size(), 64 * 1024);
        // A plain WAV header takes 44 bytes, so anything longer has sample data behind it.
        ASSERT_GT(bytes.size(), 44);
        EXPECT_EQ(bytes.left(4), "RIFF");
        EXPECT_EQ(bytes.mid(8, 4), "WAVE");
        // The format tag is stored low byte first, and 1 means PCM. The explicit length is needed
        // because the zero byte would otherwise end the string.
        EXPECT_EQ(bytes.mid(20, 2), QByteArray("\x01\x00", 2));  // PCM
    }
}

// The platform backend on whatever this machine has: either it plays, or it says once
// that there is no audio output; never more than one line, never a crash.
TEST(AudioPlatformBackend, ReportsAtMostOnceAndNeverFails)
{
    Translation::ensureRegistered();
    LogCapture capture;
    AudioService service(createAudioCueBackend());
    QCoro::waitFor(service.init());
    QCoro::waitFor(service.init());
    service.playError();
    service.playOpenPosition();
    service.stop();
    service.closeLifecycle();
    EXPECT_LE(capture.countContaining("key=audio_unavailable"), 1);
    // Without audio output, two init calls, two cues and a stop still add up to exactly one line
    // from the service.
    if (!service.isAvailable()) {
        EXPECT_EQ(capture.countContaining("[AudioService]"), 1);
    }
}

} // namespace

// The sound backend lives in a module loaded on the first start of the engine.
TEST(AudioCueModule, LoadsFromTheBuildOrReportsItMissing)
{
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    struct Case
    {
        const char* name;
        std::unique_ptr<AudioCueBackend> backend;
        bool found;
    };
    // A plain array, as the initializer list of a vector would have to copy the `unique_ptr`
    // members.
    Case cases[] = {
        {"default folders", createAudioCueBackend(), true},
        {"empty folder", createAudioCueBackend(QStringList{empty.path()}), false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison works both ways: the empty folder must give this reason, and the default
        // folders may fail for another reason but never for this one.
        const AudioBackendInit result = c.backend->init({QStringLiteral("sounds/info.wav")});
        // Headless machines have no audio output; the module answering at all is what counts.
        EXPECT_EQ(result.reason == QLatin1String("audio_module_missing"), !c.found) << result.reason.toStdString();
        if (!result.engineStarted)
            EXPECT_FALSE(c.backend->playAsset(QStringLiteral("sounds/info.wav"), 1.0).played);
        // Disposing is done in both cases, so it also has to work on a backend whose module was
        // never loaded.
        c.backend->dispose();
    }
}
