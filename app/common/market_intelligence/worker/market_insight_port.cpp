/*
 * Passes messages between threads through Qt's event queue. Send and receive ends share one
 * mutex-guarded state that outlives either of them; send() posts a queued call to the receiver's
 * thread, where deliver() looks up the listener and runs it. Closing clears the receiver and
 * listener, which stops new sends and voids calls already queued.
 */
#include "common/market_intelligence/worker/market_insight_port.h"

#include <exception>

#include <QMetaObject>
#include <QMutexLocker>

namespace morvi {

namespace detail {

struct MarketInsightPortState
{
    QMutex mutex;
    MarketInsightReceivePort* receiver = nullptr;
    bool closed = false;
    MarketInsightReceivePort::Listener listener;
};

} // namespace detail

namespace {

thread_local std::function<void(const QString&)> t_uncaught;

void deliver(const std::shared_ptr<detail::MarketInsightPortState>& state, const MarketInsightMessage& message)
{
    MarketInsightReceivePort::Listener listener;
    {
        QMutexLocker lock(&state->mutex);
        if (state->closed)
            return;
        // Copied under the lock and called outside it, so a listener may close its own port or
        // replace itself without deadlocking, and the running copy survives that.
        listener = state->listener;
    }
    if (!listener)
        return;
    try {
        listener(message);
    } catch (const std::exception& e) {
        if (t_uncaught)
            t_uncaught(QString::fromUtf8(e.what()));
    } catch (...) {
        if (t_uncaught)
            t_uncaught(QStringLiteral("unknown error"));
    }
}

} // namespace

bool MarketInsightSendPort::send(MarketInsightMessage message) const
{
    if (!m_state)
        return false;
    // Held until the call is posted: close() needs the same lock, so the receiver cannot be
    // destroyed between the check and the post.
    QMutexLocker lock(&m_state->mutex);
    if (m_state->closed || !m_state->receiver)
        return false;
    auto state = m_state;
    QMetaObject::invokeMethod(
        m_state->receiver, [state, message = std::move(message)] { deliver(state, message); }, Qt::QueuedConnection);
    return true;
}

bool MarketInsightSendPort::isOpen() const
{
    if (!m_state)
        return false;
    QMutexLocker lock(&m_state->mutex);
    return !m_state->closed;
}

MarketInsightReceivePort::MarketInsightReceivePort(QString name, Listener listener)
    : m_name(std::move(name))
    , m_state(std::make_shared<detail::MarketInsightPortState>())
{
    m_state->receiver = this;
    m_state->listener = std::move(listener);
}

MarketInsightReceivePort::~MarketInsightReceivePort()
{
    close();
}

void MarketInsightReceivePort::setListener(Listener listener)
{
    QMutexLocker lock(&m_state->mutex);
    if (!m_state->closed)
        m_state->listener = std::move(listener);
}

void MarketInsightReceivePort::close()
{
    // Declared outside the locked block so the listener's captures are destroyed after the mutex
    // is released; their destructors may use the port again.
    MarketInsightReceivePort::Listener drop;
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->closed = true;
        m_state->receiver = nullptr;
        drop = std::move(m_state->listener);
        m_state->listener = nullptr;
    }
}

void MarketInsightReceivePort::setUncaughtHandler(std::function<void(const QString&)> handler)
{
    t_uncaught = std::move(handler);
}

} // namespace morvi
