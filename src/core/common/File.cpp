#include "common/File.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <system_error>
#include <utility>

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

Result<FileReader> FileReader::Open(const std::string& path, std::uint64_t maxSize)
{
    auto opened = openWhole(path, maxSize);
    if (!opened)
        return opened.error();
    return FileReader(std::move(opened->file), opened->size, path);
}

Result<std::size_t> FileReader::read(std::uint8_t* dst, std::size_t n)
{
    const std::size_t got = std::fread(dst, 1, n, m_file.get());
    if (got < n && std::ferror(m_file.get()))
        return MakeError(ErrorCode::IoError, m_path + ": read failed");
    return got;
}

Result<AtomicFileWriter> AtomicFileWriter::Create(const std::string& path)
{
    namespace fs = std::filesystem;
    const fs::path target(path);
    std::random_device rd;
    const fs::path temp = target.parent_path() /
        (target.filename().string() + ".tmp" + std::to_string(rd() & 0xFFFFFF));
    std::FILE* f = std::fopen(temp.c_str(), "wbx");
    if (f == nullptr)
        return MakeError(ErrorCode::IoError, temp.string() + ": " + std::strerror(errno));
    return AtomicFileWriter(path, temp.string(), f);
}

AtomicFileWriter::AtomicFileWriter(std::string path, std::string temp, std::FILE* file)
    : m_path(std::move(path)), m_temp(std::move(temp)), m_file(file)
{
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : m_path(std::move(other.m_path)), m_temp(std::move(other.m_temp)), m_file(std::exchange(other.m_file, nullptr))
{
}

AtomicFileWriter::~AtomicFileWriter()
{
    discard();
}

void AtomicFileWriter::discard()
{
    if (m_file == nullptr)
        return;
    std::fclose(m_file);
    m_file = nullptr;
    std::remove(m_temp.c_str());
}

Status AtomicFileWriter::write(ByteView bytes)
{
    if (m_file == nullptr)
        return MakeError(ErrorCode::IoError, m_path + ": already closed");
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size())
        return MakeError(ErrorCode::IoError, m_path + ": " + std::strerror(errno));
    return Ok{};
}

Status AtomicFileWriter::overwrite(std::uint64_t offset, ByteView bytes)
{
    if (m_file == nullptr)
        return MakeError(ErrorCode::IoError, m_path + ": already closed");
    const long end = std::ftell(m_file);
    if (end < 0 || offset > static_cast<std::uint64_t>(end) || bytes.size() > static_cast<std::uint64_t>(end) - offset)
        return MakeError(ErrorCode::InvalidArgument, m_path + ": overwrite past the bytes written");
    if (std::fseek(m_file, static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size() || std::fseek(m_file, end, SEEK_SET) != 0)
        return MakeError(ErrorCode::IoError, m_path + ": " + std::strerror(errno));
    return Ok{};
}

Status AtomicFileWriter::commit(Durability durability)
{
    if (m_file == nullptr)
        return MakeError(ErrorCode::IoError, m_path + ": already closed");
    // Without this a crash soon after the rename can leave the new name on an empty file.
    if (durability == Durability::Synced) {
        if (auto st = platform::SyncFileToDisk(m_file); !st) {
            discard();
            return MakeError(ErrorCode::IoError, m_path + ": " + st.error().message);
        }
    }
    std::FILE* f = std::exchange(m_file, nullptr);
    if (std::fclose(f) != 0) {
        const int err = errno;
        std::remove(m_temp.c_str());
        return MakeError(ErrorCode::IoError, m_path + ": " + std::strerror(err));
    }
    std::error_code ec;
    std::filesystem::rename(m_temp, m_path, ec);
    if (ec) {
        std::remove(m_temp.c_str());
        return MakeError(ErrorCode::IoError, m_path + ": " + ec.message());
    }
    return Ok{};
}

Status WriteFileAtomic(const std::string& path, ByteView bytes, Durability durability)
{
    auto file = AtomicFileWriter::Create(path);
    if (!file)
        return file.error();
    if (auto st = file->write(bytes); !st)
        return st;
    return file->commit(durability);
}

} // namespace common
