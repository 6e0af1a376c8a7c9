// Windows offers large pages only to VirtualAlloc with a privilege that ordinary users lack, so
// the hint is dropped; the buffer works the same on normal pages.
#include "platform/MemoryAdvice.h"

namespace platform {

void AdviseHugePages(void*, std::size_t) {}

} // namespace platform
