#pragma once

namespace morvi {
class HttpService;
}

namespace morvi::test {

// Puts the app's HTTP client into the registry, initialised and sending without any proxy
// (the fakes listen on loopback).
HttpService& putDirectHttpService();

} // namespace morvi::test
