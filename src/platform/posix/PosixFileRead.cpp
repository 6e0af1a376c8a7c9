#include "platform/FileRead.h"

#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace platform {

common::Result<std::FILE*> OpenForReading(const std::string& path)
{
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        return common::MakeError(common::ErrorCode::NotFound, "no such file");
    if (std::filesystem::is_directory(status))
        return common::MakeError(common::ErrorCode::IoError, "is a directory");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return common::MakeError(common::ErrorCode::IoError, std::strerror(errno));
    return file;
}

std::optional<std::uint64_t> SizeBySeeking(std::FILE* file)
{
    if (::fseeko(file, 0, SEEK_END) != 0)
        return std::nullopt;
    const off_t end = ::ftello(file);
    if (end < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(end);
}

} // namespace platform
