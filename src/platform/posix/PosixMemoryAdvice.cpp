/*
 * Asks Linux to back a range with huge pages; elsewhere, or when refused, nothing changes.
 */
#include "platform/MemoryAdvice.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace platform {

void AdviseHugePages(void* data, std::size_t size)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    ::madvise(data, size, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

} // namespace platform
