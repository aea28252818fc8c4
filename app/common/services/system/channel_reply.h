#pragma once

#include <stdexcept>

#include <QString>
#include <QVariant>

namespace morvi {

// What a window-control or keep-alive channel answered.
struct ChannelReply
{
    enum class Status
    {
        ok,
        notImplemented,  // the host does not serve this channel or method
        platformError,
    };
    Status status = Status::ok;
    QVariant value;  // invalid: the host answered nothing
    QString errorCode;
    QString errorMessage;

    static ChannelReply ok(QVariant v = {}) { return {Status::ok, std::move(v), {}, {}}; }
    static ChannelReply notImplemented() { return {Status::notImplemented, {}, {}, {}}; }
    static ChannelReply error(QString code, QString message = {})
    {
        return {Status::platformError, {}, std::move(code), std::move(message)};
    }
};

// A platform error that a channel call passes on to its caller.
class ChannelError : public std::runtime_error
{
public:
    ChannelError(QString code, const QString& message)
        : std::runtime_error((code + QStringLiteral(": ") + message).toStdString())
        , m_code(std::move(code))
    {
    }
    const QString& code() const { return m_code; }

private:
    QString m_code;
};

} // namespace morvi
