#pragma once

#include <QByteArray>
#include <QString>

#include "common/services/exchange_signing.h"

namespace morvi::exchange_kit {

// Base64 of HMAC-SHA256 over timestamp + METHOD + request path (with "?query" for a GET) + body, into
// 44 characters: the signature of OKX and of Bitget. `Exchange` is a tag of the caller's own, so that
// each exchange keeps its own text buffer and its secret's key state per thread.
template <class Exchange>
void signTimestampedRequest(const QByteArray& timestamp, const char* method, const QByteArray& requestPath,
                            const QByteArray& body, const QByteArray& secret, char out[44])
{
    thread_local QByteArray prehash;
    prehash.clear();
    prehash.reserve(timestamp.size() + 6 + requestPath.size() + body.size());
    prehash.append(timestamp).append(method).append(requestPath).append(body);
    thread_local HmacSha256 hmac;
    hmac.signBase64(secret, prehash, out);
}

// The same of texts, the method in upper case.
template <class Exchange>
QString signTimestampedRequest(const QString& body, const QString& method, const QString& requestPath,
                               const QString& secret, const QString& timestamp)
{
    char sig[44];
    const QByteArray m = method.toUpper().toLatin1();
    signTimestampedRequest<Exchange>(timestamp.toUtf8(), m.constData(), requestPath.toUtf8(), body.toUtf8(),
                                     secret.toUtf8(), sig);
    return QString::fromLatin1(sig, 44);
}

} // namespace morvi::exchange_kit
