// The JSON parser's library is mapped with the first document parsed (market data, after the first
// frame), not by the loader at every start: the parser's code reaches the library only through this
// one function, which maps the library and hands over to its own.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include <simdjson.h>

namespace simdjson {

internal::atomic_ptr<const implementation>& get_active_implementation()
{
    using Function = internal::atomic_ptr<const implementation>& (*)();
    static const Function library = [] {
        void* const handle = ::dlopen(MORVI_SIMDJSON_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        void* const symbol = handle ? ::dlsym(handle, "_ZN8simdjson25get_active_implementationEv") : nullptr;
        if (!symbol) {
            // As when the loader cannot find a library the program needs.
            std::fprintf(stderr, "cannot load %s: %s\n", MORVI_SIMDJSON_LIBRARY, ::dlerror());
            std::abort();
        }
        return reinterpret_cast<Function>(symbol);
    }();
    return library();
}

} // namespace simdjson
