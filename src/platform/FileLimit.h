// How many files (sockets included) the process may hold open.
#pragma once

#include <cstddef>

namespace platform {

// Raises the soft limit on open files to the hard limit and returns the limit now in force; a very
// large number where the system sets none. A server that holds thousands of connections calls it
// once at start.
std::size_t RaiseOpenFileLimit();

} // namespace platform
