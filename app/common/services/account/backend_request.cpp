/*
 * Sends one HTTP call to the backend and folds its outcome into a BackendReply. A normal return
 * and a thrown HttpRequestError both end as a status and a body, which are then judged in one
 * place.
 */
#include "common/services/account/backend_request.h"

#include "common/i18n/translation.h"
#include "common/services/account/auth_service.h"
#include "global/service_registry.h"

namespace morvi {

const Json* BackendReply::code() const
{
    return JsonRead::find(body, "code");
}

QCoro::Task<BackendReply> sendSignedInBackendRequest(SignedInBackendRequest request)
{
    HttpRequestOptions options;
    options.headers = AuthService::buildAuthHeaders(request.token);
    options.query = request.query;
    const QString url = HttpService::backendBaseUrl() + request.path;
    HttpResponseInfo response;
    try {
        HttpService& http = find<HttpService>();
        HttpServiceResponse r;
        // No co_await inside a conditional expression: GCC 12 miscompiles it.
        if (request.method == BackendMethod::post)
            r = co_await http.post(url, request.body, options);
        else
            r = co_await http.get(url, options);
        response.statusCode = r.statusCode;
        response.body = r.body;
    } catch (const HttpRequestError& e) {
        // An error that carries a response was still answered by the server, so its status and
        // body are read like a normal reply.
        if (e.response)
            response = *e.response;
    }
    BackendReply reply;
    if (response.statusCode == 0) {
        reply.networkFailure = lookUpText(QStringLiteral("network_unavailable_retry_later"));
        co_return reply;
    }
    const std::optional<Json> parsed = parseJson(response.body.toUtf8());
    // Malformed JSON, an array or a bare value leaves the default empty object in place, so code()
    // always has an object to search.
    if (parsed && parsed->is_object())
        reply.body = *parsed;
    co_return reply;
}

} // namespace morvi
