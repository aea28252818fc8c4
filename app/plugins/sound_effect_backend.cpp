// Qt Multimedia's part of the sound cues, loaded by the audio service when it starts.
#include <QAudioDevice>
#include <QFile>
#include <QHash>
#include <QMediaDevices>
#include <QObject>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>

#include "common/services/audio_cue_backend.h"

namespace morvi {

namespace {

// "sounds/open.wav" (or "assets/sounds/open.wav") -> the bundled resource.
QString resourcePath(const QString& assetPath)
{
    // This form suits QFile; load() puts "qrc" in front to make a URL of it.
    return QStringLiteral(":/") + unprefixedAssetPath(assetPath);
}

// QSoundEffect on the default audio output; one effect per file, the last one played is the voice.
class SoundEffectBackend final : public AudioCueBackend
{
public:
    ~SoundEffectBackend() override { dispose(); }

    // May be called again while running: the device is kept and only the files are loaded. Missing
    // files are listed in failedAssets but do not stop the engine from counting as started.
    AudioBackendInit init(const QStringList& assetPaths) override
    {
        AudioBackendInit result;
        if (!m_running) {
            const QAudioDevice device = QMediaDevices::defaultAudioOutput();
            if (device.isNull()) {
                // m_running stays false here, so a later init looks for a device again.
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
        // One voice at a time: whatever still plays is cut off before the new sound starts, even
        // if it is the same effect.
        if (m_voice && m_voice->isPlaying())
            m_voice->stop();
        effect->setVolume(static_cast<float>(volume));
        effect->play();
        m_voice = effect;
        return {true, {}};
    }

    void stop() override
    {
        // The member is cleared before the sound stops, so anything triggered by stopping already
        // sees no voice.
        QPointer<QSoundEffect> voice = m_voice;
        m_voice = nullptr;
        if (m_running && voice && voice->isPlaying())
            voice->stop();
    }

    // Can be repeated, as the destructor does: the second run finds an empty cache. A later init
    // picks the default device anew.
    void dispose() override
    {
        stop();
        for (QSoundEffect* effect : std::as_const(m_cache))
            delete effect;
        m_cache.clear();
        m_running = false;
    }

private:
    // Returns as soon as the file is known to exist; a decoding error shows up later through
    // statusChanged. Null means there is no such resource, and that is not remembered.
    QSoundEffect* load(const QString& assetPath)
    {
        // The key has no prefix, so "assets/sounds/open.wav" and "sounds/open.wav" share one
        // effect.
        const QString key = unprefixedAssetPath(assetPath);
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
            // Deleted later because this code runs inside a signal of the effect itself.
            effect->deleteLater();
            reportFailure(key, QStringLiteral("decode_failed"));
        });
        effect->setSource(QUrl(QStringLiteral("qrc") + file));
        m_cache.insert(key, effect);
        return effect;
    }

    bool m_running = false;
    QAudioDevice m_device;
    // Owns the effects: they have no parent, so dispose must delete them.
    QHash<QString, QSoundEffect*> m_cache;
    // Turns null by itself when the effect it points to is deleted.
    QPointer<QSoundEffect> m_voice;
};

} // namespace

} // namespace morvi

extern "C" Q_DECL_EXPORT morvi::AudioCueBackend* morvi_create_audio_cue_backend()
{
    return new morvi::SoundEffectBackend;
}
