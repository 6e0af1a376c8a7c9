// Read-only mappings of whole files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace platform {

// Maps the first size bytes of an open file read-only, its pages made present at once; nullptr
// when the system offers no mapping or it fails, and the caller reads the file instead. The file
// may be closed afterwards. REQUIRES: size > 0.
const std::uint8_t* MapFile(std::FILE* file, std::size_t size);

// Ends a mapping MapFile made.
void UnmapFile(const std::uint8_t* data, std::size_t size);

} // namespace platform
