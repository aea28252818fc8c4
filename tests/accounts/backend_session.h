#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "common/services/account/auth_service.h"
#include "common/services/account/secret_store.h"
#include "global/service_registry.h"
#include "support/fake_backend.h"
#include "support/http_client_setup.h"

namespace morvi::test {

// The fake backend with the app's HTTP client and sign-in service pointed at it, for one test.
// Empties the registry and forgets the backend's address when it goes, a failed test included.
class BackendSession
{
public:
    BackendSession()
    {
        EXPECT_TRUE(backend.listen());
        qputenv("MORVI_BACKEND_URL", backend.apiBaseUrl().toUtf8());
        putDirectHttpService();
        auth = &ServiceRegistry::instance().put(std::make_unique<AuthService>(
            std::make_unique<FileSecretStore>(secrets.path()), prefs.filePath(QStringLiteral("p.ini"))));
    }
    ~BackendSession()
    {
        ServiceRegistry::instance().reset();
        qunsetenv("MORVI_BACKEND_URL");
    }
    BackendSession(const BackendSession&) = delete;
    BackendSession& operator=(const BackendSession&) = delete;

    FakeBackend backend;
    QTemporaryDir secrets;
    QTemporaryDir prefs;
    AuthService* auth = nullptr;
};

} // namespace morvi::test
