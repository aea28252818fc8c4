#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <boost/json/object.hpp>
#include <qcoro/qcorotask.h>

namespace morvi {

// What one exchange REST call came back with: the HTTP status (0 when nothing answered), the answer
// when it is a JSON object (an error status may carry one too), and a transport error free of secrets.
struct ExchangeRestAnswer
{
    int status = 0;
    std::optional<boost::json::object> body;
    QString error;
    bool timedOut = false;  // nothing answered within the time limit
    QString text;  // the body as it came, when an answer came
};

// Sends one GET or POST (the body as written) through the app's HTTP client. An answer that is no JSON
// object gets `unreadableText` as its error. `deadlineMs` (0: the client's own) limits the whole call.
QCoro::Task<ExchangeRestAnswer> callExchangeRest(bool post, QString url, QByteArray body,
                                                 QList<QPair<QString, QString>> headers, QStringList secrets,
                                                 QString unreadableText, int deadlineMs = 0);

} // namespace morvi
