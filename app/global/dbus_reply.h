#pragma once

#include <memory>

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>

#ifndef Q_MOC_RUN
#include <coroutine>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#endif

namespace morvi {

// The reply of a pending D-Bus call, once it has come; at once when it already has.
inline QCoro::Task<QDBusMessage> dbusReply(QDBusPendingCall call)
{
    if (!call.isFinished()) {
        // The watcher is let go from the event loop: it is still emitting when the wait resumes.
        struct LaterDelete
        {
            void operator()(QObject* object) const { object->deleteLater(); }
        };
        const std::unique_ptr<QDBusPendingCallWatcher, LaterDelete> watcher(new QDBusPendingCallWatcher(call));
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    }
    co_return call.reply();
}

} // namespace morvi
