#include "platform/FileLimit.h"

#include <limits>
#include <sys/resource.h>

namespace platform {

std::size_t RaiseOpenFileLimit()
{
    constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024; // the common default, so callers stay modest
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return kUnlimited;
    return static_cast<std::size_t>(limit.rlim_cur);
}

} // namespace platform
