#include "common/File.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "platform/FileSync.h"

namespace common {

Result<Bytes> ReadWholeFile(const std::string& path, std::uint64_t maxSize)
{
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        return MakeError(ErrorCode::NotFound, path + ": no such file");
    if (std::filesystem::is_directory(status))
        return MakeError(ErrorCode::IoError, path + ": is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return MakeError(ErrorCode::IoError, path + ": " + std::strerror(errno));
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    if (end < 0)
        return MakeError(ErrorCode::IoError, path + ": cannot take its size");
    if (static_cast<std::uint64_t>(end) > maxSize)
        return MakeError(ErrorCode::InvalidArgument,
            path + ": " + std::to_string(static_cast<long long>(end)) + " bytes is more than the limit of " +
                std::to_string(maxSize));
    in.seekg(0, std::ios::beg);
    Bytes data(static_cast<std::size_t>(end));
    if (!data.empty() && !in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size())))
        return MakeError(ErrorCode::IoError, path + ": read failed");
    return data;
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
