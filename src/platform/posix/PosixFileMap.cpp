#include "platform/FileMap.h"

#include <sys/mman.h>

namespace platform {

const std::uint8_t* MapFile(std::FILE* file, std::size_t size)
{
    int flags = MAP_PRIVATE;
#if defined(MAP_POPULATE)
    // Every page is read: one call maps them all instead of a fault for each.
    flags |= MAP_POPULATE;
#endif
    void* data = ::mmap(nullptr, size, PROT_READ, flags, ::fileno(file), 0);
    return data == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(data);
}

void UnmapFile(const std::uint8_t* data, std::size_t size)
{
    ::munmap(const_cast<std::uint8_t*>(data), size);
}

} // namespace platform
