// One running copy of a program: a name that one process at a time may hold, freed when the holder
// ends, however it ends.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// POSIX: the file "<name>.lock" in lockDirectory, held with flock. Windows: the named mutex name
// in the user's session, as the system's own programs do it; lockDirectory is not used there.
// A second lock of the same name fails in the same process too. Not thread-safe.
class InstanceLock
{
public:
    InstanceLock(std::string name, std::string lockDirectory);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the name; true when this lock holds it (now or already), false when another holds it
    // or the system refuses.
    bool acquire();
    // Where the lock lives: the lock file's path, or the mutex's name.
    const std::string& where() const { return m_where; }

private:
    std::string m_where;
    std::intptr_t m_handle = -1;
};

} // namespace platform
