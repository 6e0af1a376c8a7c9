#include "platform/FileMap.h"

#include "Fd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// The mappings that a bus error may hit. A read past the end of a file that shrank while mapped
// raises SIGBUS; the handler puts zero pages where the file's pages were, from the page met to the
// mapping's end, marks the mapping damaged and lets the read go on.
constexpr int kSlots = 16;
std::atomic<std::uintptr_t> g_begin[kSlots];
std::atomic<std::uintptr_t> g_end[kSlots];
std::atomic<bool> g_damaged[kSlots];
std::uintptr_t g_pageSize = 4096;
struct sigaction g_previous;
std::mutex g_slotsMutex;
bool g_installed = false;

void OnBusError(int signal, siginfo_t* info, void* context)
{
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (int i = 0; i < kSlots; ++i) {
        const std::uintptr_t begin = g_begin[i].load(std::memory_order_acquire);
        if (begin == 0 || at < begin || at >= g_end[i].load(std::memory_order_acquire))
            continue;
        const std::uintptr_t page = at & ~(g_pageSize - 1);
        void* zeros = ::mmap(reinterpret_cast<void*>(page), g_end[i].load() - page, PROT_READ,
            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            g_damaged[i].store(true);
            return;
        }
        break;
    }
    // Not one of ours: whoever handled it before, or the default, which the repeated fault meets.
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(signal, info, context);
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
    } else {
        // Pending until the handler returns, then the default action: a fault and a raise alike.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        ::sigaction(SIGBUS, &fallback, nullptr);
        ::raise(signal);
    }
}

// Takes a slot for [begin, end); -1 when all are taken.
int Guard(std::uintptr_t begin, std::uintptr_t end)
{
    const std::lock_guard lock(g_slotsMutex);
    if (!g_installed) {
        g_pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        if (::sigaction(SIGBUS, &action, &g_previous) != 0)
            return -1;
        g_installed = true;
    }
    for (int i = 0; i < kSlots; ++i) {
        if (g_begin[i].load() != 0)
            continue;
        g_damaged[i].store(false);
        g_end[i].store(end, std::memory_order_release);
        g_begin[i].store(begin, std::memory_order_release);
        return i;
    }
    return -1;
}

void Unguard(int slot)
{
    const std::lock_guard lock(g_slotsMutex);
    g_begin[slot].store(0, std::memory_order_release);
    g_end[slot].store(0, std::memory_order_release);
}

common::Error Failed(common::ErrorCode code, const std::string& path, const char* reason)
{
    return common::MakeError(code, path + ": " + reason);
}

std::int64_t ModifiedNs(const struct stat& st)
{
    return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

} // namespace

void MappedFile::release()
{
    if (m_slot >= 0)
        Unguard(m_slot);
    if (m_data != nullptr)
        ::munmap(const_cast<std::uint8_t*>(m_data), m_length);
    m_data = nullptr;
    m_size = m_length = 0;
    m_slot = -1;
}

common::Result<MappedFile> MappedFile::Open(const std::string& path, std::uint64_t maxSize)
{
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return Failed(errno == ENOENT ? common::ErrorCode::NotFound : common::ErrorCode::IoError, path,
            errno == ENOENT ? "no such file" : std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Failed(common::ErrorCode::IoError, path, std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return Failed(common::ErrorCode::IoError, path, "is a directory");
    if (!S_ISREG(st.st_mode))
        return Failed(common::ErrorCode::InvalidArgument, path, "not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > maxSize)
        return Failed(common::ErrorCode::InvalidArgument, path,
            (std::to_string(st.st_size) + " bytes is more than the limit of " + std::to_string(maxSize)).c_str());
    MappedFile file;
    file.m_path = path;
    file.m_device = st.st_dev;
    file.m_inode = st.st_ino;
    file.m_modified = ModifiedNs(st);
    if (st.st_size == 0)
        return file;
    const auto size = static_cast<std::size_t>(st.st_size);
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t length = (size + page - 1) / page * page;
    void* at = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (at == MAP_FAILED)
        return Failed(common::ErrorCode::IoError, path, std::strerror(errno));
    file.m_data = static_cast<const std::uint8_t*>(at);
    file.m_size = size;
    file.m_length = length;
    const auto begin = reinterpret_cast<std::uintptr_t>(at);
    file.m_slot = Guard(begin, begin + length);
    // Unguarded, a file cut short would bring the program down: read it instead.
    if (file.m_slot < 0)
        return Failed(common::ErrorCode::InvalidArgument, path, "too many files mapped");
    return file;
}

bool MappedFile::damaged() const
{
    return m_slot >= 0 && g_damaged[m_slot].load();
}

bool MappedFile::changedOnDisk() const
{
    struct stat st {};
    if (::stat(m_path.c_str(), &st) != 0)
        return true;
    return st.st_dev != m_device || st.st_ino != m_inode || static_cast<std::uint64_t>(st.st_size) != m_size ||
        ModifiedNs(st) != m_modified;
}

bool MappingBlocksReplace()
{
    return false;
}

} // namespace platform
