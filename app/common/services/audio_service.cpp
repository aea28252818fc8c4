#include "common/services/audio_service.h"

#include <QAudioDevice>
#include <QDebug>
#include <QFile>
#include <QHash>
#include <QMediaDevices>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>

#include "common/i18n/translation.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

const QString assetsPrefix = QStringLiteral("assets/");

QString unprefixed(const QString& assetPath)
{
    return assetPath.startsWith(assetsPrefix) ? assetPath.mid(assetsPrefix.size()) : assetPath;
}

// "sounds/open.wav" (or "assets/sounds/open.wav") -> the bundled resource.
QString resourcePath(const QString& assetPath)
{
    return QStringLiteral(":/") + unprefixed(assetPath);
}

// QSoundEffect on the default audio output; one effect per file, the last one played is the voice.
class SoundEffectBackend final : public AudioCueBackend
{
public:
    ~SoundEffectBackend() override { dispose(); }

    AudioBackendInit init(const QStringList& assetPaths) override
    {
        AudioBackendInit result;
        if (!m_running) {
            const QAudioDevice device = QMediaDevices::defaultAudioOutput();
            if (device.isNull()) {
                result.reason = QStringLiteral("no_audio_output");
                return result;
            }
            m_device = device;
            m_running = true;
        }
        result.engineStarted = true;
        for (const QString& path : assetPaths) {
            if (!load(path))
                result.failedAssets.append(path);
        }
        return result;
    }

    AudioPlayOutcome playAsset(const QString& assetPath, double volume) override
    {
        if (!m_running)
            return {false, QStringLiteral("engine_not_running")};
        QSoundEffect* effect = load(assetPath);
        if (!effect)
            return {false, QStringLiteral("asset_missing")};
        if (m_voice && m_voice->isPlaying())
            m_voice->stop();
        effect->setVolume(static_cast<float>(volume));
        effect->play();
        m_voice = effect;
        return {true, {}};
    }

    void stop() override
    {
        QPointer<QSoundEffect> voice = m_voice;
        m_voice = nullptr;
        if (m_running && voice && voice->isPlaying())
            voice->stop();
    }

    void dispose() override
    {
        stop();
        for (QSoundEffect* effect : std::as_const(m_cache))
            delete effect;
        m_cache.clear();
        m_running = false;
    }

private:
    QSoundEffect* load(const QString& assetPath)
    {
        const QString key = unprefixed(assetPath);
        if (QSoundEffect* cached = m_cache.value(key))
            return cached;
        const QString file = resourcePath(assetPath);
        if (!QFile::exists(file))
            return nullptr;
        auto* effect = new QSoundEffect(m_device);
        QObject::connect(effect, &QSoundEffect::statusChanged, effect, [this, effect, key] {
            if (effect->status() != QSoundEffect::Error)
                return;
            // Dropped from the cache so the next play loads it again.
            if (m_cache.value(key) == effect)
                m_cache.remove(key);
            if (m_voice == effect)
                m_voice = nullptr;
            effect->deleteLater();
            reportFailure(key, QStringLiteral("decode_failed"));
        });
        effect->setSource(QUrl(QStringLiteral("qrc") + file));
        m_cache.insert(key, effect);
        return effect;
    }

    bool m_running = false;
    QAudioDevice m_device;
    QHash<QString, QSoundEffect*> m_cache;
    QPointer<QSoundEffect> m_voice;
};

void logAudio(const QString& key, const QString& details)
{
    qWarning().noquote() << QStringLiteral("[AudioService] key=%1 %2 message=\"%3\"")
                                .arg(key, details, lookUpText(key));
}

} // namespace

std::unique_ptr<AudioCueBackend> createAudioCueBackend()
{
    return std::make_unique<SoundEffectBackend>();
}

AudioService::AudioService(std::unique_ptr<AudioCueBackend> backend)
    : m_backend(backend ? std::move(backend) : createAudioCueBackend())
{
    m_backend->setFailureReporter(
        [this](const QString& assetPath, const QString& reason) { reportAssetFailure(assetPath, reason); });
}

AudioService::~AudioService()
{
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
    m_started = true;
    // Preload order: priceAlert, loginSuccess, openPosition, error, closePosition, info; shared files once.
    QStringList files;
    for (AudioCue cue : {AudioCue::priceAlert, AudioCue::loginSuccess, AudioCue::openPosition, AudioCue::error,
                         AudioCue::closePosition, AudioCue::info}) {
        const QString file = cueFile(cue);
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
    if (last != m_lastPlayMs.end() && now - last->second < cueDebounceMs)
        return;
    m_lastPlayMs[cue] = now;
    playAsset(file);
}

void AudioService::playPriceAlert(bool bypassDebounce)
{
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
    m_disposed = true;
    m_backend->dispose();
}

void AudioService::reportAssetFailure(const QString& assetPath, const QString& reason)
{
    // One line per file: a file that keeps failing does not flood the log.
    const QString key = unprefixed(assetPath);
    if (m_reportedAssets.contains(key))
        return;
    m_reportedAssets.insert(key);
    logAudio(QStringLiteral("audio_cue_failed"), QStringLiteral("asset=%1 reason=%2").arg(key, reason));
}

} // namespace morvi
