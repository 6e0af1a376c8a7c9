// LoadProxyFetcher: the libcurl fetcher from its module, loaded on the first call.
#include <cstdio>
#include <dlfcn.h>
#include <string>

#include "CurlModule.h"
#include "platform/Helper.h"

namespace platform {

std::unique_ptr<ProxyFetcher> LoadProxyFetcher()
{
    using Make = ProxyFetcher* (*)();
    static const Make make = []() -> Make {
        auto path = HelperPath(kCurlModule);
        if (!path) {
            std::fprintf(stderr, "cannot find %s: %s\n", kCurlModule, path.error().message.c_str());
            return nullptr;
        }
        // Never closed: libcurl's TLS libraries stay mapped once loaded, whatever dlclose says.
        void* module = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            std::fprintf(stderr, "cannot load %s\n", ::dlerror());
            return nullptr;
        }
        void* entry = ::dlsym(module, kCurlModuleEntry);
        if (entry == nullptr)
            std::fprintf(stderr, "%s: no %s\n", path->c_str(), kCurlModuleEntry);
        return reinterpret_cast<Make>(entry);
    }();
    return std::unique_ptr<ProxyFetcher>(make != nullptr ? make() : nullptr);
}

} // namespace platform
