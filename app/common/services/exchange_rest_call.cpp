/*
 * Runs one exchange request and folds every outcome, whether an answer, silence or an exception,
 * into a single ExchangeRestAnswer, so callers check fields instead of catching errors. Transport
 * errors and exception texts are scrubbed of the given secrets before they are stored.
 */
#include "common/services/exchange_rest_call.h"

#include "common/services/exchange_reply.h"
#include "common/services/http_service.h"

namespace morvi {

QCoro::Task<ExchangeRestAnswer> callExchangeRest(bool post, QString url, QByteArray body,
                                                 QList<QPair<QString, QString>> headers, QStringList secrets,
                                                 QString unreadableText, int deadlineMs)
{
    namespace bj = boost::json;
    ExchangeRestAnswer out;
    HttpRequestOptions options;
    options.headers = headers;
    options.deadlineMs = deadlineMs;
    try {
        auto& http = HttpService::to();
        // The body is wrapped as one JSON string and not parsed, so its spacing and key order,
        // which a signature may cover, are not altered here.
        HttpServiceResponse r;
        // One co_await per branch: GCC evaluates every co_await of a conditional expression.
        if (post)
            r = co_await http.post(url, Json(bj::string(body.constData(), std::size_t(body.size()))), options);
        else
            r = co_await http.get(url, options);
        out.status = r.statusCode;
        // Status 0 means that no answer came, so there is no body to read and only the reason is
        // kept.
        if (r.statusCode == 0) {
            out.timedOut = r.timedOut;
            out.error = exchange::scrub(r.error.value_or(QStringLiteral("no answer")), secrets);
        } else {
            out.text = r.body;
            // Valid JSON is not enough: an array or a bare number also ends with unreadableText,
            // though out.text still holds it.
            if (auto v = exchange::parse(r.body.toUtf8()); v && v->is_object())
                out.body = v->get_object();
            else
                out.error = unreadableText;
        }
    } catch (const HttpRequestError& e) {
        out.error = exchange::scrub(e.details(), secrets);
        // An error may carry the exchange's own reply. Its status and JSON object are kept beside
        // the error text, so a caller can read the exchange's code from the body.
        if (e.response) {
            out.status = e.response->statusCode;
            out.text = e.response->body;
            if (auto v = exchange::parse(e.response->body.toUtf8()); v && v->is_object())
                out.body = v->get_object();
        }
    } catch (const std::exception& e) {
        out.error = exchange::scrub(QString::fromUtf8(e.what()), secrets);
    }
    co_return out;
}

} // namespace morvi
