#include "common/File.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <system_error>

#include "platform/FileSync.h"
#include "platform/MemoryAdvice.h"

namespace common {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

} // namespace

FileBuffer::FileBuffer(std::size_t size) : m_size(size)
{
    if (size == 0)
        return;
    // Whole huge pages, aligned, so the system can back all of it with them.
    const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    m_data.reset(static_cast<std::uint8_t*>(::operator new(rounded, std::align_val_t(kHugePage))));
    platform::AdviseHugePages(m_data.get(), rounded);
}

void FileBuffer::Free::operator()(std::uint8_t* p) const
{
    ::operator delete(p, std::align_val_t(kHugePage));
}

namespace {

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

struct OpenedFile
{
    FilePtr file;
    std::size_t size;
};

// Opens path for reading only, unbuffered so that the one big read goes straight into its buffer,
// and takes its size; the errors of ReadWholeFile.
Result<OpenedFile> openWhole(const std::string& path, std::uint64_t maxSize)
{
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        return MakeError(ErrorCode::NotFound, path + ": no such file");
    if (std::filesystem::is_directory(status))
        return MakeError(ErrorCode::IoError, path + ": is a directory");
    FilePtr f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f)
        return MakeError(ErrorCode::IoError, path + ": " + std::strerror(errno));
    std::setvbuf(f.get(), nullptr, _IONBF, 0);
    if (std::fseek(f.get(), 0, SEEK_END) != 0)
        return MakeError(ErrorCode::IoError, path + ": cannot take its size");
    const long end = std::ftell(f.get());
    if (end < 0)
        return MakeError(ErrorCode::IoError, path + ": cannot take its size");
    if (static_cast<std::uint64_t>(end) > maxSize)
        return MakeError(ErrorCode::InvalidArgument,
            path + ": " + std::to_string(static_cast<long long>(end)) + " bytes is more than the limit of " +
                std::to_string(maxSize));
    std::rewind(f.get());
    return OpenedFile{std::move(f), static_cast<std::size_t>(end)};
}

template <typename Buffer>
Result<Buffer> readWhole(const std::string& path, std::uint64_t maxSize)
{
    auto opened = openWhole(path, maxSize);
    if (!opened)
        return opened.error();
    Buffer data(opened->size);
    if (data.size() != 0 && std::fread(data.data(), 1, data.size(), opened->file.get()) != data.size())
        return MakeError(ErrorCode::IoError, path + ": read failed");
    return data;
}

} // namespace

Result<Bytes> ReadWholeFile(const std::string& path, std::uint64_t maxSize)
{
    return readWhole<Bytes>(path, maxSize);
}

Result<FileBuffer> ReadWholeFileBuffer(const std::string& path, std::uint64_t maxSize)
{
    return readWhole<FileBuffer>(path, maxSize);
}

Status WriteFileAtomic(const std::string& path, ByteView bytes, Durability durability)
{
    namespace fs = std::filesystem;
    const fs::path target(path);
    std::random_device rd;
    const fs::path temp = target.parent_path() /
        (target.filename().string() + ".tmp" + std::to_string(rd() & 0xFFFFFF));
    std::FILE* f = std::fopen(temp.c_str(), "wbx");
    if (f == nullptr)
        return MakeError(ErrorCode::IoError, temp.string() + ": " + std::strerror(errno));
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    int err = ok ? 0 : errno;
    // Without this a crash soon after the rename can leave the new name on an empty file.
    if (ok && durability == Durability::Synced) {
        if (auto st = platform::SyncFileToDisk(f); !st) {
            std::fclose(f);
            std::remove(temp.c_str());
            return MakeError(ErrorCode::IoError, path + ": " + st.error().message);
        }
    }
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        std::remove(temp.c_str());
        return MakeError(ErrorCode::IoError, path + ": " + std::strerror(err));
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        std::remove(temp.c_str());
        return MakeError(ErrorCode::IoError, path + ": " + ec.message());
    }
    return Ok{};
}

} // namespace common
