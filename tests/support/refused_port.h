#pragma once

#include <QHostAddress>
#include <QTcpSocket>

namespace morvi::test {

// A port that refuses connections: held by a socket that is bound but never listens, so that no other test's
// server can take the port while a case uses it (a port closed after a listen could be handed out again).
class RefusedPort
{
public:
    explicit RefusedPort(const QHostAddress& address = QHostAddress(QStringLiteral("127.0.0.2")))
    {
        m_socket.bind(address, 0, QAbstractSocket::DontShareAddress);
    }
    quint16 port() const { return m_socket.localPort(); }

private:
    QTcpSocket m_socket;
};

} // namespace morvi::test
