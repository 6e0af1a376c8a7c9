#include "common/File.h"
#include "platform/FileWrite.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace common {
namespace {

class FileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path() /
            ("norvane-file-test-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    std::string read(const std::string& name) const
    {
        auto bytes = ReadWholeFile(path(name));
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<" + bytes.error().message + ">");
    }
    // Every name under the directory, sub-directories' entries as "sub/name".
    std::set<std::string> names() const
    {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_dir))
            out.insert(e.path().lexically_relative(m_dir).string());
        return out;
    }

    std::filesystem::path m_dir;
};

// The buffer read must match the vector read byte for byte, across page and huge-page edges.
TEST_F(FileTest, BufferReadGivesTheBytesWritten)
{
    for (const std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(4097), std::size_t(3) << 20}) {
        Bytes bytes(size);
        std::mt19937 rng(static_cast<unsigned>(size));
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(rng());
        ASSERT_TRUE(WriteFile(path("f"), bytes, Durability::Unsynced));
        auto read = ReadWholeFileBuffer(path("f"));
        ASSERT_TRUE(read) << size;
        ASSERT_EQ(read->size(), size);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), read->data())) << size;
        // Written back from the buffer, the file is unchanged.
        ASSERT_TRUE(WriteFile(path("g"), *read, Durability::Unsynced));
        EXPECT_EQ(*ReadWholeFile(path("g")), bytes) << size;
    }
}

TEST_F(FileTest, BufferReadFailsAsTheVectorReadDoes)
{
    ASSERT_TRUE(WriteFile(path("ten"), Bytes(10, 'x'), Durability::Unsynced));
    std::filesystem::create_directories(m_dir / "sub");
    struct Case
    {
        const char* name;
        std::uint64_t maxSize;
        ErrorCode code;
    };
    for (const Case& c : {Case{"missing", 100, ErrorCode::NotFound}, Case{"sub", 100, ErrorCode::IoError},
             Case{"ten", 9, ErrorCode::InvalidArgument}}) {
        auto buffer = ReadWholeFileBuffer(path(c.name), c.maxSize);
        auto vector = ReadWholeFile(path(c.name), c.maxSize);
        ASSERT_FALSE(buffer) << c.name;
        ASSERT_FALSE(vector) << c.name;
        EXPECT_EQ(buffer.error().code, c.code) << c.name;
        EXPECT_EQ(buffer.error().message, vector.error().message) << c.name;
    }
    EXPECT_EQ(ReadWholeFileBuffer(path("ten"), 10)->size(), 10u);
}

// An empty file grown to size bytes without writing them: sparse, so it takes next to no room.
// The error text when that cannot be done here.
std::optional<std::string> MakeSparseFile(const std::filesystem::path& path, std::uint64_t size)
{
#ifdef _WIN32
    // Not resize_file: the C runtime grows a file by writing its zeros.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "CreateFileW failed: " + std::to_string(::GetLastError());
    DWORD returned = 0;
    ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr); // a hint only
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    const bool grown = ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    if (!grown)
        return "cannot set the end of the file: " + std::to_string(error);
    return std::nullopt;
#else
    std::error_code ec;
    if (std::FILE* f = std::fopen(path.c_str(), "wb"))
        std::fclose(f);
    std::filesystem::resize_file(path, size, ec);
    if (ec)
        return ec.message();
    return std::nullopt;
#endif
}

// One byte past 2 GiB, past what a 32-bit long holds: the size is taken and meets the limit.
TEST_F(FileTest, AFileOverTheDefaultLimitIsRefusedByItsSize)
{
    const std::uint64_t size = (std::uint64_t(1) << 31) + 1;
    if (const auto why = MakeSparseFile(m_dir / "big", size))
        GTEST_SKIP() << "cannot make a sparse file of 2 GiB here: " << *why;
    const std::string expected = path("big") + ": 2147483649 bytes is more than the limit of 2147483648";
    auto vector = ReadWholeFile(path("big"));
    auto buffer = ReadWholeFileBuffer(path("big"));
    ASSERT_FALSE(vector);
    ASSERT_FALSE(buffer);
    EXPECT_EQ(vector.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(vector.error().message, expected);
    EXPECT_EQ(buffer.error().message, expected);
}

Bytes text(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}

// Content in pieces: the pieces land in order; a content that fails midway leaves the old file
// and no temporary, and its own error comes back as it is.
TEST_F(FileTest, ContentInPiecesReplacesWholeOrNotAtAll)
{
    ASSERT_TRUE(WriteFile(path("f"), text("old"), Durability::Unsynced));
    const Bytes big(3 << 20, 'b');
    auto whole = WriteFile(path("f"), [&](const auto& put) -> Status {
        for (const std::string_view piece : {"one ", "two ", ""})
            if (auto st = put(text(piece)); !st)
                return st;
        return put(big);
    }, Durability::Unsynced);
    ASSERT_TRUE(whole) << whole.error().message;
    auto bytes = ReadWholeFile(path("f"));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 8 + big.size());
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 8), "one two ");

    auto broken = WriteFile(path("f"), [&](const auto& put) -> Status {
        if (auto st = put(big); !st)
            return st;
        return MakeError(ErrorCode::Corruption, "the content's own reason");
    }, Durability::Unsynced);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code, ErrorCode::Corruption);
    EXPECT_EQ(broken.error().message, "the content's own reason");
    EXPECT_EQ(read("f").size(), 8 + big.size());
    EXPECT_EQ(names(), std::set<std::string>{"f"});
}

TEST_F(FileTest, PieceReaderGivesTheFileFrontToBack)
{
    Bytes bytes(700001);
    std::mt19937 rng(2);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(rng());
    ASSERT_TRUE(WriteFile(path("f"), bytes, Durability::Unsynced));
    auto reader = FileReader::Open(path("f"));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->size(), bytes.size());
    Bytes back;
    std::uint8_t piece[65536];
    for (;;) {
        auto got = reader->read(piece, sizeof piece);
        ASSERT_TRUE(got);
        if (*got == 0)
            break;
        back.insert(back.end(), piece, piece + *got);
    }
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(FileReader::Open(path("missing")).error().code, ErrorCode::NotFound);
}

#ifndef _WIN32
// A pid that named a process a moment ago and names none now.
pid_t deadPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// What stands at the path decides how it is written; links keep pointing where they did.
TEST_F(FileTest, WritesThroughWhatStandsAtThePath)
{
    namespace fs = std::filesystem;
    fs::create_directories(m_dir / "sub");
    ASSERT_TRUE(WriteFile(path("sub/real"), text("old"), Durability::Unsynced));
    fs::permissions(m_dir / "sub/real", fs::perms(0640));
    fs::create_symlink("sub/real", m_dir / "link");
    fs::create_symlink("link", m_dir / "chain");
    fs::create_symlink("sub/later", m_dir / "dangling");
    // Each relative link is read from its own folder, not from the first link's.
    fs::create_symlink("real", m_dir / "sub/second");
    fs::create_symlink("sub/second", m_dir / "first");

    struct Case
    {
        const char* name; // what is written
        const char* holder; // where the bytes must land
    } cases[] = {
        {"absent", "absent"},
        {"sub/real", "sub/real"},
        {"link", "sub/real"},
        {"chain", "sub/real"},
        {"dangling", "sub/later"},
        {"first", "sub/real"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = std::string("new for ") + c.name;
        ASSERT_TRUE(WriteFile(path(c.name), text(bytes), Durability::Synced));
        EXPECT_EQ(read(c.holder), bytes);
    }
    EXPECT_TRUE(fs::is_symlink(m_dir / "link"));
    EXPECT_TRUE(fs::is_symlink(m_dir / "chain"));
    EXPECT_TRUE(fs::is_symlink(m_dir / "dangling"));
    EXPECT_TRUE(fs::is_symlink(m_dir / "first"));
    EXPECT_TRUE(fs::is_symlink(m_dir / "sub/second"));
    EXPECT_EQ(fs::status(m_dir / "sub/real").permissions(), fs::perms(0640));
    // Nothing beside them: every temporary was renamed into place.
    EXPECT_EQ(names(),
        (std::set<std::string> {"absent", "chain", "dangling", "first", "link", "sub", "sub/later", "sub/real",
            "sub/second"}));
}

TEST_F(FileTest, FifosAndDevicesAreWrittenIntoAsTheyStand)
{
    namespace fs = std::filesystem;
    // The reading end is open first, so the write's open does not wait, and the bytes fit in the
    // pipe; a FIFO replaced by a file reads as empty instead of hanging the test.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    const int reader = ::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const Status st = WriteFile(path("fifo"), text("through the pipe"));
    char received[64] = {};
    const auto n = ::read(reader, received, sizeof received);
    ::close(reader);
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(std::string(received, n > 0 ? static_cast<std::size_t>(n) : 0), "through the pipe");
    EXPECT_TRUE(fs::is_fifo(m_dir / "fifo"));

    // Device nodes of our own, so that a fault replaces nothing of the system's; making one needs root.
    if (::mknod(path("null").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0
        || ::mknod(path("full").c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
    EXPECT_TRUE(WriteFile(path("null"), text("gone")));
    const Status full = WriteFile(path("full"), Bytes(100000, 'x'));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message, path("full") + ": " + std::strerror(ENOSPC));
    EXPECT_TRUE(fs::is_character_file(m_dir / "null"));
    EXPECT_TRUE(fs::is_character_file(m_dir / "full"));
    EXPECT_EQ(names(), (std::set<std::string> {"fifo", "full", "null"}));
}

// The user named the file; a temporary's name would only puzzle them.
TEST_F(FileTest, ErrorsNameTheFileTheUserNamed)
{
    namespace fs = std::filesystem;
    fs::create_directories(m_dir / "dir");
    fs::create_symlink("loop", m_dir / "loop");
    fs::create_symlink("missing/file", m_dir / "astray");
    using enum FileTrouble;
    struct Case
    {
        std::string path;
        std::string message;
        FileTrouble kind; // what a window says instead
    } cases[] = {
        {path("missing/Norvane.dat"), path("missing/Norvane.dat") + ": " + std::strerror(ENOENT), NoDirectory},
        {path("dir"), path("dir") + ": " + std::strerror(EISDIR), IsDirectory},
        {path("loop"), path("loop") + ": " + std::strerror(ELOOP), Other},
        {path("astray"), path("astray") + " -> " + path("missing/file") + ": " + std::strerror(ENOENT), NoDirectory},
        {path("new/"), path("new/") + ": " + std::strerror(EISDIR), IsDirectory},
        {"", std::string(": ") + std::strerror(ENOENT), NoDirectory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Status st = WriteFile(c.path, text("x"));
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().code, ErrorCode::IoError);
        EXPECT_EQ(st.error().message, c.message);
        EXPECT_EQ(static_cast<FileTrouble>(st.error().kind), c.kind);
    }
    EXPECT_EQ(names(), (std::set<std::string> {"astray", "dir", "loop"}));
}

// kill -9 at any moment of a save leaves the old file or the new one, and after the next save
// nothing else.
TEST_F(FileTest, KilledWritersLeaveNoTemporaries)
{
    const Bytes big(std::size_t(8) << 20, 'b');
    ASSERT_TRUE(WriteFile(path("Norvane.dat"), text("first"), Durability::Unsynced));
    std::mt19937 rng(7);
    for (int kill = 0; kill < 20; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0; i < 1000; ++i)
                (void)WriteFile(path("Norvane.dat"), big, Durability::Unsynced);
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 40000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const std::string now = read("Norvane.dat");
        EXPECT_TRUE(now == "first" || now.size() == big.size()) << now.size();
    }
    ASSERT_TRUE(WriteFile(path("Norvane.dat"), text("last"), Durability::Unsynced));
    EXPECT_EQ(names(), (std::set<std::string> {"Norvane.dat"}));
    EXPECT_EQ(read("Norvane.dat"), "last");
}

// Where no unnamed file can be made, a named temporary stands for the length of the write; one no
// writer holds a lock on goes at the next save, whatever pid its name holds (pids are reused), and
// one a writer holds stays.
TEST_F(FileTest, SaveRemovesOnlyTheTemporariesNoWriterHolds)
{
    const std::string dead = std::to_string(deadPid());
    const std::string alive = std::to_string(::getppid());
    const std::string held = "Norvane.dat.tmp" + alive + ".1";
    const std::set<std::string> kept = {held, "Norvane.dat.tmpx", "Norvane.dat.tmp" + dead + ".x",
        "Norvane.dat.tmp-" + dead, "Other.dat.tmp" + dead + ".1", "Norvane.dat"};
    for (const std::string& name : {"Norvane.dat.tmp" + dead + ".3", "Norvane.dat.tmp" + dead,
             std::string("Norvane.dat.tmp99999999"), "Norvane.dat.tmp" + alive + ".0"})
        ASSERT_TRUE(WriteFile(path(name), text("stale")));
    for (const std::string& name : kept)
        ASSERT_TRUE(WriteFile(path(name), text("keep")));
    const int writer = ::open(path(held).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    ASSERT_TRUE(WriteFile(path("Norvane.dat"), text("saved")));
    ::close(writer);
    EXPECT_EQ(names(), kept);
    EXPECT_EQ(read("Norvane.dat"), "saved");
}

// Replaces take the named temporary, as on a file system without unnamed files, while it lives.
struct NamedTemporaries
{
    NamedTemporaries() { platform::UseNamedTemporaries(true); }
    ~NamedTemporaries() { platform::UseNamedTemporaries(false); }
};

// A real writer on the named path: no clean-up takes its temporary while it lives, and once it is
// killed the temporary it left goes at the next save.
TEST_F(FileTest, ANamedTemporaryLivesWithItsWriterAndGoesAfterItsKill)
{
    const NamedTemporaries named;
    ASSERT_TRUE(WriteFile(path("Norvane.dat"), text("first"), Durability::Unsynced));
    // Halfway through, another save of the same file runs its clean-up beside the temporary.
    std::set<std::string> during;
    const Status outer = WriteFile(path("Norvane.dat"), [&](const std::function<Status(ByteView)>& put) -> Status {
        if (auto st = put(AsBytes("outer ")); !st)
            return st;
        during = names();
        if (auto st = WriteFile(path("Norvane.dat"), text("inner"), Durability::Unsynced); !st)
            return st;
        EXPECT_EQ(names(), during);
        return put(AsBytes("done"));
    }, Durability::Unsynced);
    ASSERT_TRUE(outer) << outer.error().message;
    ASSERT_EQ(during.size(), 2u);
    EXPECT_TRUE(std::next(during.begin())->starts_with("Norvane.dat.tmp" + std::to_string(::getpid()) + "."))
        << *std::next(during.begin());
    EXPECT_EQ(read("Norvane.dat"), "outer done");
    EXPECT_EQ(names(), (std::set<std::string> {"Norvane.dat"}));

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)WriteFile(path("Norvane.dat"), [&](const std::function<Status(ByteView)>& put) -> Status {
            (void)put(AsBytes("half"));
            (void)!::write(ready[1], "x", 1);
            for (;;)
                ::pause();
        }, Durability::Unsynced);
        ::_exit(0);
    }
    char got = 0;
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    const auto left = names();
    ASSERT_EQ(left.size(), 2u); // the killed writer's temporary
    EXPECT_TRUE(std::next(left.begin())->starts_with("Norvane.dat.tmp" + std::to_string(child) + "."));
    ASSERT_TRUE(WriteFile(path("Norvane.dat"), text("last"), Durability::Unsynced));
    EXPECT_EQ(names(), (std::set<std::string> {"Norvane.dat"}));
    EXPECT_EQ(read("Norvane.dat"), "last");
}

#else
// Windows has no fork, FIFOs, device nodes or POSIX error texts, and symbolic links need a
// privilege there; the POSIX cases are reported as skipped, and Windows has cases of its own.
constexpr const char* kPosixOnly = "POSIX only: fork, FIFOs, device nodes and symbolic links";
TEST_F(FileTest, WritesThroughWhatStandsAtThePath) { GTEST_SKIP() << kPosixOnly; }
TEST_F(FileTest, FifosAndDevicesAreWrittenIntoAsTheyStand) { GTEST_SKIP() << kPosixOnly; }
TEST_F(FileTest, ErrorsNameTheFileTheUserNamed) { GTEST_SKIP() << kPosixOnly; }
TEST_F(FileTest, KilledWritersLeaveNoTemporaries) { GTEST_SKIP() << kPosixOnly; }

// A replace leaves nothing beside the file, keeps its hidden mark, and writes into NUL as it stands.
TEST_F(FileTest, ReplacesInPlaceAndWritesIntoDevices)
{
    ASSERT_TRUE(WriteFile(path("Norvane.dat"), text("old")));
    ASSERT_TRUE(::SetFileAttributesW((m_dir / "Norvane.dat").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(WriteFile(path("Norvane.dat"), text("new"), Durability::Synced));
    EXPECT_EQ(read("Norvane.dat"), "new");
    EXPECT_NE(::GetFileAttributesW((m_dir / "Norvane.dat").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_TRUE(WriteFile("NUL", text("gone")));
    EXPECT_FALSE(WriteFile(path("missing/Norvane.dat"), text("x")));
    std::filesystem::create_directories(m_dir / "dir");
    const Status dir = WriteFile(path("dir"), text("x"));
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().message, path("dir") + ": " + std::strerror(EISDIR));
    EXPECT_EQ(static_cast<FileTrouble>(dir.error().kind), FileTrouble::IsDirectory);
    EXPECT_EQ(names(), (std::set<std::string> {"Norvane.dat", "dir"}));
}

// A pid that names no process: Windows gives out multiples of four, never this one.
std::string deadPid()
{
    return std::to_string(0xFFFFFFF1u);
}

// One no writer holds open goes at the next save, whatever pid its name holds; one a writer holds
// stays.
TEST_F(FileTest, SaveRemovesOnlyTheTemporariesNoWriterHolds)
{
    const std::string dead = deadPid();
    const std::string alive = std::to_string(::GetCurrentProcessId());
    const std::string held = "Norvane.dat.tmp" + alive + ".1";
    const std::set<std::string> kept = {held, "Norvane.dat.tmpx", "Norvane.dat.tmp" + dead + ".x",
        "Other.dat.tmp" + dead + ".1", "Norvane.dat"};
    for (const std::string& name : {"Norvane.dat.tmp" + dead + ".3", "Norvane.dat.tmp" + dead,
             "Norvane.dat.tmp" + alive + ".0"})
        ASSERT_TRUE(WriteFile(path(name), text("stale")));
    for (const std::string& name : kept)
        ASSERT_TRUE(WriteFile(path(name), text("keep")));
    // As a writer holds its temporary.
    HANDLE writer = ::CreateFileW((m_dir / held).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(WriteFile(path("Norvane.dat"), text("saved")));
    ::CloseHandle(writer);
    EXPECT_EQ(names(), kept);
    EXPECT_EQ(read("Norvane.dat"), "saved");
}
#endif

} // namespace
} // namespace common

namespace common {
namespace {

TEST_F(FileTest, AMappedFileReadsAsTheFileAndTellsWhenItChanges)
{
    for (const std::size_t size : {std::size_t(1), std::size_t(4096), std::size_t(70000)}) {
        Bytes bytes(size);
        std::mt19937 rng(static_cast<unsigned>(size));
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(rng());
        ASSERT_TRUE(WriteFile(path("f"), bytes, Durability::Unsynced));
        auto mappedOpened = platform::SystemFiles().map(path("f"), 1 << 20);
        ASSERT_TRUE(mappedOpened) << size;
        auto& mapped = *mappedOpened;
        ASSERT_EQ(mapped->bytes().size(), size);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), mapped->bytes().data())) << size;
        EXPECT_FALSE(mapped->changedOnDisk());
        EXPECT_FALSE(mapped->damaged());
#ifndef _WIN32 // Windows will not replace a mapped file
        // Replaced by another file: the mapping still reads the old one, and says it changed.
        ASSERT_TRUE(WriteFile(path("f"), Bytes(size, 'n'), Durability::Unsynced));
        EXPECT_TRUE(mapped->changedOnDisk());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), mapped->bytes().data())) << size;
#endif
    }
    ASSERT_TRUE(WriteFile(path("empty"), Bytes(), Durability::Unsynced));
    auto emptyOpened = platform::SystemFiles().map(path("empty"), 10);
    ASSERT_TRUE(emptyOpened);
    auto& empty = *emptyOpened;
    EXPECT_TRUE(empty->bytes().empty());

    struct Case
    {
        std::string path;
        ErrorCode code;
    } refused[] = {
        {path("missing"), ErrorCode::NotFound},
        {m_dir.string(), ErrorCode::IoError},
        {path("f"), ErrorCode::InvalidArgument}, // 70000 bytes over a limit of 1000
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        const auto r = platform::SystemFiles().map(c.path, 1000);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, c.code);
        EXPECT_EQ(r.error().message.rfind(c.path + ": ", 0), 0u) << r.error().message;
    }
}

TEST_F(FileTest, AMappedFileCutShortReadsZerosInsteadOfFaulting)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows refuses to cut a mapped file short";
#else
    ASSERT_TRUE(WriteFile(path("f"), Bytes(5 * 4096, 0xAB), Durability::Unsynced));
    auto mappedOpened = platform::SystemFiles().map(path("f"), 1 << 20);
    ASSERT_TRUE(mappedOpened);
    auto& mapped = *mappedOpened;
    const std::uint8_t* bytes = mapped->bytes().data();
    EXPECT_EQ(bytes[3 * 4096], 0xAB);
    // In place, as `cp` over it does: the pages past the new end are gone.
    std::filesystem::resize_file(path("f"), 4096);
    EXPECT_FALSE(mapped->damaged());
    EXPECT_EQ(bytes[100], 0xAB);
    const volatile std::uint8_t* past = bytes + 3 * 4096 + 7;
    EXPECT_EQ(*past, 0);
    EXPECT_TRUE(mapped->damaged());
    EXPECT_EQ(bytes[5 * 4096 - 1], 0);
    EXPECT_EQ(bytes[100], 0xAB); // the pages before the fault still read the file
    EXPECT_TRUE(mapped->changedOnDisk());

    // Another mapping is not touched by it, and a fault outside every guarded mapping still ends
    // the program as it would have.
    ASSERT_TRUE(WriteFile(path("g"), Bytes(2 * 4096, 0xCD), Durability::Unsynced));
    auto otherOpened = platform::SystemFiles().map(path("g"), 1 << 20);
    ASSERT_TRUE(otherOpened);
    auto& other = *otherOpened;
    EXPECT_FALSE(other->damaged());
    EXPECT_EQ(other->bytes()[4096], 0xCD);
    EXPECT_EXIT(
        {
            const int fd = ::open(path("g").c_str(), O_RDONLY);
            const auto* raw = static_cast<const volatile std::uint8_t*>(
                ::mmap(nullptr, 2 * 4096, PROT_READ, MAP_PRIVATE, fd, 0));
            std::filesystem::resize_file(path("g"), 0);
            std::exit(raw[4096]);
        },
        // A sanitizer's runtime reports the fault and aborts instead.
        [](int status) { return WIFSIGNALED(status) && (WTERMSIG(status) == SIGBUS || WTERMSIG(status) == SIGABRT); },
        "");
#endif
}

} // namespace
} // namespace common
