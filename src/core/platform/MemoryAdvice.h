// Hints to the system about how a block of memory will be used.
#pragma once

#include <cstddef>

namespace platform {

// Asks for data..data+size, aligned to 2 MiB, to be backed by huge pages where the system has them.
// Only a hint: without it the block works the same, with more page faults. Thread-safe.
void AdviseHugePages(void* data, std::size_t size);

} // namespace platform
