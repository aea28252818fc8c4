/*
 * Registers an HttpService, sets its proxy preferences source before init() runs, and waits for
 * init() before handing it out.
 */
#include "support/http_client_setup.h"

#include "common/services/http_service.h"
#include "global/service_registry.h"
#include "support/async_wait.h"

namespace morvi::test {

HttpService& putDirectHttpService()
{
    auto& http = ServiceRegistry::instance().put(std::make_unique<HttpService>());
    http.setProxyPreferencesSource([] { return ProxyPreferences{QString(), false}; });
    await(http.init());
    return http;
}

} // namespace morvi::test
