// WinInet is part of the system, so the desktop program fetches in its own process there.
#include "app/platform/FetchHelper.h"

namespace platform {

std::unique_ptr<HttpClient> MakeHelperHttpClient(std::string)
{
    return MakeHttpClient();
}

} // namespace platform
