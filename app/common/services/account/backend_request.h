#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/http_service.h"
#include "global/json.h"

namespace morvi {

enum class BackendMethod { get, post };

// A request to the backend on behalf of the signed-in user.
struct SignedInBackendRequest
{
    BackendMethod method = BackendMethod::get;
    QString path;  // below the backend's base address, e.g. "/user/feedback"
    QString token;
    HttpQuery query;
    Json body = nullptr;  // sent with post
};

// What came back: either the backend was not reached (networkFailure holds the text to show),
// or body holds the reply as a JSON object (empty when the reply was no JSON object).
struct BackendReply
{
    QString networkFailure;
    Json body = Json(JsonObject());

    bool reached() const { return networkFailure.isEmpty(); }
    // The reply's "code" member, or nullptr when it has none.
    const Json* code() const;
};

// Sends the request with the token's auth headers. A reply with an error status is read like any
// other; only the absence of any reply (status 0) counts as a network failure.
QCoro::Task<BackendReply> sendSignedInBackendRequest(SignedInBackendRequest request);

} // namespace morvi
