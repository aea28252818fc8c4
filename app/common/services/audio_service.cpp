/*
 * Turns sound cues into file playback through a backend that sits in a module of its own. A cue
 * passes the debounce, becomes an asset path and goes to playAsset(), which sets the engine up on
 * demand and hands the path to the backend. The wrapper backend loads the module on init() and
 * forwards calls once that has worked. Failures of single files arrive as return values or through
 * the failure reporter, and both ways end in reportAssetFailure(), which logs once per file. Once
 * onClose() has run, the service makes no further backend calls.
 */
#include "common/services/audio_service.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QLibrary>

#include "common/i18n/translation.h"
#include "global/clock.h"
#include "global/module_loader.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

// Loads the sound module on the first init() and hands every call on to its backend.
class ModuleAudioBackend final : public AudioCueBackend
{
public:
    explicit ModuleAudioBackend(QStringList folders)
        : m_folders(std::move(folders))
    {
    }
    ~ModuleAudioBackend() override
    {
        // The backend's code lives in the module: gone before the module could be.
        m_real.reset();
    }

    AudioBackendInit init(const QStringList& assetPaths) override
    {
        // While the module is missing each init() tries the load again; once loaded, m_real stays
        // set and load() is skipped.
        if (!m_real && !load()) {
            AudioBackendInit result;
            result.reason = QStringLiteral("audio_module_missing");
            return result;
        }
        return m_real->init(assetPaths);
    }

    AudioPlayOutcome playAsset(const QString& assetPath, double volume) override
    {
        // Playing does not load the module: only init() does, so a play before it is refused with
        // a reason.
        if (!m_real)
            return {false, QStringLiteral("engine_not_running")};
        return m_real->playAsset(assetPath, volume);
    }

    void stop() override
    {
        if (m_real)
            m_real->stop();
    }

    void dispose() override
    {
        if (m_real)
            m_real->dispose();
    }

private:
    bool load()
    {
        using Factory = AudioCueBackend* (*)();
        // The cast is unchecked, so the exported function must have exactly this signature. The
        // object it returns is owned by m_real from here on.
        if (const auto factory = reinterpret_cast<Factory>(loadModuleSymbol(
                m_module, m_folders, QStringLiteral("morvi_audio"), "morvi_create_audio_cue_backend"))) {
            m_real.reset(factory());
            // Passes module failures on to the wrapper's own reporter. That one is looked up at
            // call time, so the service may set it before the module is loaded. Capturing this is
            // valid because the wrapper owns m_real.
            m_real->setFailureReporter(
                [this](const QString& assetPath, const QString& reason) { reportFailure(assetPath, reason); });
            return true;
        }
        qWarning().noquote() << "[AudioService] sound module not found in" << m_folders.join(u';');
        return false;
    }

    QStringList m_folders;
    // Declared before m_real, so it is destroyed after the backend whose code it holds.
    QLibrary m_module;
    std::unique_ptr<AudioCueBackend> m_real;
};

void logAudio(const QString& key, const QString& details)
{
    qWarning().noquote() << QStringLiteral("[AudioService] key=%1 %2 message=\"%3\"")
                                .arg(key, details, lookUpText(key));
}

} // namespace

std::unique_ptr<AudioCueBackend> createAudioCueBackend()
{
    // Beside the executable, else where the build put it.
    return createAudioCueBackend({QCoreApplication::applicationDirPath(), QStringLiteral(MORVI_AUDIO_MODULE_DIR)});
}

std::unique_ptr<AudioCueBackend> createAudioCueBackend(const QStringList& moduleFolders)
{
    return std::make_unique<ModuleAudioBackend>(moduleFolders);
}

AudioService::AudioService(std::unique_ptr<AudioCueBackend> backend)
    : m_backend(backend ? std::move(backend) : createAudioCueBackend())
{
    // Covers failures that show up after a play call has already returned success.
    m_backend->setFailureReporter(
        [this](const QString& assetPath, const QString& reason) { reportAssetFailure(assetPath, reason); });
}

AudioService::~AudioService()
{
    // onClose() may have disposed the backend already; the flag keeps it to one dispose.
    if (!m_disposed)
        m_backend->dispose();
}

AudioService* AudioService::to()
{
    return tryFind<AudioService>();
}

QString AudioService::cueFile(AudioCue cue)
{
    switch (cue) {
    case AudioCue::priceAlert:
    case AudioCue::info:
        return QStringLiteral("sounds/info.wav");
    case AudioCue::loginSuccess:
        return QStringLiteral("sounds/login.wav");
    case AudioCue::openPosition:
        return QStringLiteral("sounds/open.wav");
    case AudioCue::error:
        return QStringLiteral("sounds/error.wav");
    case AudioCue::closePosition:
        return QStringLiteral("sounds/closing_positions.wav");
    }
    return {};
}

QCoro::Task<AudioService*> AudioService::init()
{
    if (!m_available || m_disposed || m_started)
        co_return this;
    // Set before the engine starts, so a failed start is not tried again.
    m_started = true;
    // Preload order: priceAlert, loginSuccess, openPosition, error, closePosition, info; shared files once.
    QStringList files;
    for (AudioCue cue : {AudioCue::priceAlert, AudioCue::loginSuccess, AudioCue::openPosition, AudioCue::error,
                         AudioCue::closePosition, AudioCue::info}) {
        const QString file = cueFile(cue);
        // priceAlert and info share one file, so six cues give five paths.
        if (!file.isEmpty() && !files.contains(file))
            files.append(file);
    }
    const AudioBackendInit result = m_backend->init(files);
    if (!result.engineStarted) {
        m_available = false;
        logAudio(QStringLiteral("audio_unavailable"), QStringLiteral("reason=%1").arg(result.reason));
        co_return this;
    }
    for (const QString& file : result.failedAssets)
        reportAssetFailure(file, QStringLiteral("load_failed"));
    co_return this;
}

void AudioService::playCue(AudioCue cue)
{
    const QString file = cueFile(cue);
    if (file.isEmpty())
        return;
    const qint64 now = Clock::instance().epochMs();
    const auto last = m_lastPlayMs.find(cue);
    // A repeat at 1349 ms after a cue at 1000 is dropped (349 < 350); one at 1350 plays.
    if (last != m_lastPlayMs.end() && now - last->second < cueDebounceMs)
        return;
    // Stamped only for cues that get through, so dropped repeats do not lengthen the window.
    m_lastPlayMs[cue] = now;
    playAsset(file);
}

void AudioService::playPriceAlert(bool bypassDebounce)
{
    // The bypass neither reads nor updates the last play time.
    if (bypassDebounce)
        playAsset(cueFile(AudioCue::priceAlert));
    else
        playCue(AudioCue::priceAlert);
}

void AudioService::playAsset(const QString& assetPath)
{
    if (!enabled.value() || !m_available || m_disposed)
        return;
    if (!m_started)
        (void)init();  // a cue before the deferred set-up: set up now (init never suspends)
    // Checked again because the init() just above may have found the engine unusable.
    if (!m_available)
        return;
    const AudioPlayOutcome outcome = m_backend->playAsset(assetPath, 1.0);
    if (!outcome.played)
        reportAssetFailure(assetPath, outcome.reason);
}

void AudioService::stop()
{
    if (!m_disposed)
        m_backend->stop();
}

void AudioService::onClose()
{
    if (m_disposed)
        return;
    // Set first, so that later calls and the destructor leave the backend alone.
    m_disposed = true;
    m_backend->dispose();
}

void AudioService::reportAssetFailure(const QString& assetPath, const QString& reason)
{
    // One line per file: a file that keeps failing does not flood the log.
    const QString key = unprefixedAssetPath(assetPath);
    // The key has no "assets/" prefix, so both spellings of a path count as one file. A second
    // failure with another reason is not logged either.
    if (m_reportedAssets.contains(key))
        return;
    m_reportedAssets.insert(key);
    logAudio(QStringLiteral("audio_cue_failed"), QStringLiteral("asset=%1 reason=%2").arg(key, reason));
}

} // namespace morvi
