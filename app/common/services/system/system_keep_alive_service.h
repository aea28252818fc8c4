#pragma once

#include <memory>

#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/system/keep_alive_channel.h"
#include "common/services/system/system_power_event.h"
#include "global/controller.h"
#include "global/rx.h"

namespace morvi {

// Keeps the computer awake while the terminal runs and publishes sleep and wake notices.
class SystemKeepAliveService final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SystemKeepAliveService)
public:
    static constexpr const char* kChannelName = "qix_view/system_keep_alive";

    // Without a channel the system one is used.
    explicit SystemKeepAliveService(std::unique_ptr<KeepAliveChannel> channel = {}, QObject* parent = nullptr);
    ~SystemKeepAliveService() override;
    static SystemKeepAliveService& to();

    // Asks for keep-alive; never fails.
    QCoro::Task<void> start();

    const Rx<bool>& keepAliveWanted() const { return m_wanted; }
    const Rx<bool>& keepAliveActive() const { return m_active; }
    const Rx<QString>& statusDetail() const { return m_detail; }
    bool isStreamClosed() const { return m_closed; }

signals:
    // The broadcast stream of sleep and wake notices; nothing is buffered.
    void powerEvent(const morvi::SystemPowerEvent& event);

protected:
    void onInit() override;
    void onClose() override;

private:
    void handleHostCall(const QString& method);
    void applyReply(const ChannelReply& reply);
    void applyFailure(const QString& error);
    void publish(SystemPowerEventKind kind);

    std::unique_ptr<KeepAliveChannel> m_channel;
    Rx<bool> m_wanted{true};
    Rx<bool> m_active{false};
    Rx<QString> m_detail;
    bool m_closed = false;
};

} // namespace morvi
