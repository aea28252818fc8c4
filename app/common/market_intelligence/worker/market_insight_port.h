#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QMutex>
#include <QObject>
#include <QString>

#include "global/json.h"

namespace morvi {

class MarketInsightSendPort;

// One message between the client and the analysis worker: a map, and for "ready" the worker's command port.
struct MarketInsightMessage
{
    Json body;
    std::shared_ptr<MarketInsightSendPort> sendPort;
};

namespace detail {
struct MarketInsightPortState;
}

// The sending end of a receive port; copyable, usable from any thread. Sends to a closed port are dropped.
class MarketInsightSendPort
{
public:
    MarketInsightSendPort() = default;
    explicit MarketInsightSendPort(std::shared_ptr<detail::MarketInsightPortState> state)
        : m_state(std::move(state))
    {
    }
    bool send(MarketInsightMessage message) const;
    bool send(Json body) const { return send(MarketInsightMessage{std::move(body), nullptr}); }
    bool isOpen() const;

private:
    std::shared_ptr<detail::MarketInsightPortState> m_state;
};

// A named mailbox living in the thread that created it; messages reach the listener in that thread, in order.
class MarketInsightReceivePort final : public QObject
{
    Q_OBJECT
public:
    using Listener = std::function<void(const MarketInsightMessage&)>;

    MarketInsightReceivePort(QString name, Listener listener);
    ~MarketInsightReceivePort() override;

    MarketInsightSendPort sendPort() const { return MarketInsightSendPort(m_state); }
    const QString& name() const { return m_name; }
    void setListener(Listener listener);
    // No delivery after this, including messages already sent.
    void close();

    // Called with the text of an exception a listener let through; per thread (the worker sets one).
    static void setUncaughtHandler(std::function<void(const QString&)> handler);

private:
    QString m_name;
    std::shared_ptr<detail::MarketInsightPortState> m_state;
};

} // namespace morvi
