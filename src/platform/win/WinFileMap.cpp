// Not mapped on Windows: the callers read the file instead, with the same results.
#include "platform/FileMap.h"

namespace platform {

const std::uint8_t* MapFile(std::FILE*, std::size_t)
{
    return nullptr;
}

void UnmapFile(const std::uint8_t*, std::size_t) {}

} // namespace platform
