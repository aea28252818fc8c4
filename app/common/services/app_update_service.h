#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

#include "global/clock.h"
#include "global/controller.h"
#include "global/json.h"
#include "global/rx.h"

namespace morvi {

// One item of the backend's update record.
struct RemoteAutoUpdateConfig
{
    QString version;
    qint64 shortVersion = 0;
    bool mandatory = false;
    QString platform;
    QString feedUrl;

    static RemoteAutoUpdateConfig fromItem(const Json& item, const Json& payload, const Json& root);
};

struct AppcastItem
{
    QString version;
    QString displayVersion;
    QString fileUrl;
};

// The platform auto-updater driven by an appcast feed. Events go to the listener.
class NativeUpdater
{
public:
    struct Listener
    {
        std::function<void(const QString& error)> onError;
        std::function<void(int items)> onChecking;
        std::function<void(const AppcastItem&)> onAvailable;
        std::function<void(const QString& error)> onNotAvailable;
        std::function<void(const AppcastItem&)> onDownloaded;
        std::function<void(const AppcastItem&)> onBeforeQuit;
    };
    virtual ~NativeUpdater() = default;
    virtual void setListener(std::optional<Listener> listener) = 0;
    virtual void setFeedUrl(const QString& url) = 0;
    virtual void setScheduledCheckInterval(int seconds) = 0;
    virtual QCoro::Task<void> checkForUpdates(bool inBackground) = 0;
};

// The host channel that brings the updater's own windows to the front.
class NativeUpdateWindowChannel
{
public:
    virtual ~NativeUpdateWindowChannel() = default;
    // nullopt: the host has no handler for the channel.
    virtual QCoro::Task<std::optional<Json>> invoke(const QString& method, const Json& args) = 0;
};

// Where there is no native updater (Linux): reports what it was told and opens nothing.
class ReportingNativeUpdater final : public NativeUpdater
{
public:
    void setListener(std::optional<Listener> listener) override { m_listener = std::move(listener); }
    void setFeedUrl(const QString& url) override;
    void setScheduledCheckInterval(int) override {}
    QCoro::Task<void> checkForUpdates(bool inBackground) override;

private:
    std::optional<Listener> m_listener;
    QString m_feed;
};

class AppUpdateService final : public Controller
{
    Q_OBJECT
public:
    AppUpdateService(std::unique_ptr<NativeUpdater> updater = nullptr,
                     std::unique_ptr<NativeUpdateWindowChannel> channel = nullptr);
    ~AppUpdateService() override;

    static AppUpdateService& to();

    QCoro::Task<void> init();
    void startWatcher();
    QCoro::Task<void> refreshUpdateState();
    QCoro::Task<bool> openUpdateFlow();
    bool canOpenUpdateFlow() const { return !feedUrl.value().trimmed().isEmpty(); }
    bool canOpenNativeUpdateFlow() const { return canOpenUpdateFlow(); }
    // False where no native updater exists (Linux): the user gets the build by hand.
    // The platform name the backend's update records use: "windows", "macos" or "linux".
    static QString platformName();

    // The record to apply, or none; throws std::runtime_error with the check's failure text.
    QCoro::Task<std::optional<RemoteAutoUpdateConfig>> resolveRemoteConfig(const QString& url);
    static std::vector<RemoteAutoUpdateConfig> readItems(const Json& root);
    static QString normalizeFeedUrl(const QString& text);
    QString buildUpdaterUri() const;

    Rx<bool> checking{false};
    Rx<bool> updateAvailable{false};
    Rx<QString> availableVersion;
    Rx<bool> mandatory{false};
    Rx<QString> feedUrl;

    bool nativeCheckRunning() const { return m_nativeCheckRunning; }
    bool nativeWindowChannelUnavailable() const { return m_channelUnavailable; }

protected:
    void onClose() override;

private:
    void clearRemoteState();
    void applyRemoteState(const RemoteAutoUpdateConfig& c);
    bool ensureFeedConfigured(const QString& url);
    bool shouldUseForegroundNativeCheck(const RemoteAutoUpdateConfig& c);
    QCoro::Task<void> runNativeCheck(bool inBackground, QString reason);
    void scheduleNativeUpdateWindowRaise(const QString& reason);
    QCoro::Task<qint64> invokeNativeUpdateWindowMethod(QString method, QString reason);
    qint64 currentBuildNumber() const;
    void handleAvailable(const AppcastItem& item, const char* tag);

    std::unique_ptr<NativeUpdater> m_updater;
    std::unique_ptr<NativeUpdateWindowChannel> m_channel;
    bool m_watcherStarted = false;
    bool m_listening = false;
    bool m_nativeCheckRunning = false;
    bool m_channelUnavailable = false;
    ScopedTimer m_firstCheck;
    ScopedTimer m_periodic;
    qint64 m_remoteShortVersion = 0;
    qint64 m_lastPromptedShortVersion = 0;
    std::optional<qint64> m_lastPromptedAtMs;
};

} // namespace morvi
