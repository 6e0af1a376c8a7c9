#include "platform/FileLimit.h"

#include <limits>

namespace platform {

// Sockets on Windows are kernel handles with no per-process limit of the RLIMIT_NOFILE kind.
std::size_t RaiseOpenFileLimit()
{
    return std::numeric_limits<std::size_t>::max();
}

} // namespace platform
