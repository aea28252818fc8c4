#pragma once

#include <functional>
#include <map>
#include <memory>

#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "global/controller.h"
#include "global/rx.h"

namespace morvi {

enum class AudioCue
{
    priceAlert,
    openPosition,
    loginSuccess,
    error,
    closePosition,
    info,
};

// What starting the engine and preloading gave.
struct AudioBackendInit
{
    bool engineStarted = false;
    QString reason;  // why the engine did not start
    QStringList failedAssets;
};

struct AudioPlayOutcome
{
    bool played = false;
    QString reason;
};

// Plays short sound files; one voice at a time. Asset paths are relative to the
// assets folder ("sounds/open.wav").
class AudioCueBackend
{
public:
    virtual ~AudioCueBackend() = default;

    // Starts the engine when it is not running, then loads each path into the cache.
    virtual AudioBackendInit init(const QStringList& assetPaths) = 0;
    // Loads the path when it is not cached, stops the last voice when it still sounds, plays.
    virtual AudioPlayOutcome playAsset(const QString& assetPath, double volume) = 0;
    virtual void stop() = 0;
    // Stops the last voice, releases all sources and shuts the engine down.
    virtual void dispose() = 0;
    // Reports failures found after the fact (a source that turned out unreadable).
    void setFailureReporter(std::function<void(const QString& assetPath, const QString& reason)> reporter)
    {
        m_reportFailure = std::move(reporter);
    }

protected:
    void reportFailure(const QString& assetPath, const QString& reason) const
    {
        if (m_reportFailure)
            m_reportFailure(assetPath, reason);
    }

private:
    std::function<void(const QString&, const QString&)> m_reportFailure;
};

// The platform backend (QSoundEffect on the default audio output).
std::unique_ptr<AudioCueBackend> createAudioCueBackend();

// The program's short sound cues, with a per-cue debounce of 350 ms.
class AudioService final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AudioService)

public:
    static constexpr qint64 cueDebounceMs = 350;

    explicit AudioService(std::unique_ptr<AudioCueBackend> backend = {});
    ~AudioService() override;

    // The registered instance, or nullptr.
    static AudioService* to();

    // The file of a cue (empty for a cue without one).
    static QString cueFile(AudioCue cue);

    // Preloads every cue file; marks the service unavailable when the engine cannot start.
    QCoro::Task<AudioService*> init();

    void playCue(AudioCue cue);
    void playPriceAlert(bool bypassDebounce = false);
    void playError() { playCue(AudioCue::error); }
    void playInfo() { playCue(AudioCue::info); }
    void playClosePosition() { playCue(AudioCue::closePosition); }
    void playLoginSuccess() { playCue(AudioCue::loginSuccess); }
    void playOpenPosition() { playCue(AudioCue::openPosition); }
    // Plays a file when the service is enabled and available.
    void playAsset(const QString& assetPath);
    void stop();

    bool isAvailable() const { return m_available; }
    Rx<bool> enabled{true};

protected:
    void onClose() override;

private:
    void reportAssetFailure(const QString& assetPath, const QString& reason);

    std::unique_ptr<AudioCueBackend> m_backend;
    bool m_available = true;
    bool m_disposed = false;
    bool m_started = false;
    std::map<AudioCue, qint64> m_lastPlayMs;
    QSet<QString> m_reportedAssets;
};

} // namespace morvi
