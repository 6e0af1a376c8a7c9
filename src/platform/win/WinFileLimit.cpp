// Windows sets no limit of its own on open sockets and files below its handle table's size.
#include "platform/FileLimit.h"

#include <limits>

namespace platform {

std::size_t RaiseOpenFileLimit()
{
    return std::numeric_limits<std::size_t>::max();
}

} // namespace platform
