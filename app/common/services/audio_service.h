#pragma once

#include <functional>
#include <map>
#include <memory>

#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "common/services/audio_cue_backend.h"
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

// The platform backend (QSoundEffect on the default audio output). Qt Multimedia and the sound
// libraries behind it live in a module of their own that is loaded on the first init(), so the
// program does not load them before its first frame. Without the module, init() reports
// "audio_module_missing".
std::unique_ptr<AudioCueBackend> createAudioCueBackend();
// The same, looking for the module in these folders only.
std::unique_ptr<AudioCueBackend> createAudioCueBackend(const QStringList& moduleFolders);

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
