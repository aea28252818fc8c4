#pragma once

#include <functional>

#include <QString>
#include <QStringList>

namespace morvi {

// "assets/sounds/open.wav" -> "sounds/open.wav": the one key of an asset path, either way it is written.
inline QString unprefixedAssetPath(const QString& assetPath)
{
    const QLatin1String prefix("assets/");
    return assetPath.startsWith(prefix) ? assetPath.mid(prefix.size()) : assetPath;
}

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

} // namespace morvi
