// LoadProxyFetcher: the libcurl fetcher from its module, loaded on the first call.
#include <dlfcn.h>

#include <string>

#include "CurlModule.h"
#include "platform/Helper.h"

namespace platform {

common::Result<std::unique_ptr<ProxyFetcher>> LoadProxyFetcher(const std::string& modulePath)
{
    using common::ErrorCode;
    using common::MakeError;
    auto found = HelperPath(kCurlModule, modulePath);
    if (!found)
        return found.error();
    const std::string& path = *found;
    // Never closed: libcurl's TLS libraries stay mapped once loaded, whatever dlclose says. A
    // later call finds the module loaded and only counts it once more.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = ::dlerror();
        return MakeError(ErrorCode::IoError, "cannot load the verification module " + path + ": " + (why ? why : "?"));
    }
    using Make = ProxyFetcher* (*)();
    const auto make = reinterpret_cast<Make>(::dlsym(module, kCurlModuleEntry));
    if (make == nullptr) {
        ::dlclose(module); // someone else's library: nothing of ours stays mapped from it
        return MakeError(ErrorCode::IoError, path + " is not the verification module: it has no " + kCurlModuleEntry);
    }
    std::unique_ptr<ProxyFetcher> fetcher(make());
    if (!fetcher)
        return MakeError(ErrorCode::IoError, path + " gave no fetcher");
    return fetcher;
}

} // namespace platform
