// The IP location database: the whole file in memory, looked up by binary search over its index.
//
// File format (little-endian; addresses are host-order numbers; texts NUL-terminated GBK):
//   header  0: firstIndexOffset (4), 4: lastIndexOffset (4, the last entry's first byte)
//   index   7-byte entries from first to last: startAddress (4), recordOffset (3), ascending
//   record  endAddress (4), then the location part at P, decided by its first byte:
//           0x01 offset(3): the location part continues at offset (a 0x02 may stand there)
//           0x02 offset(3): country text at offset; the area part follows at P + 4
//           other:          the country text itself; no area
//   area    at Q: while the byte at Q is 0x02, Q = the offset(3) after it; then the area text
#pragma once

#include "common/Bytes.h"
#include "common/File.h"
#include "common/Result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

constexpr std::size_t kLocationTextSize = 256;
// A location text is cut to this many bytes, at a GBK character boundary.
constexpr std::size_t kMaxLocationText = kLocationTextSize - 1;
// What a lookup answers for an address without a location (not covered, damaged, not loaded).
constexpr std::string_view kNoLocation = "-";
constexpr const char* kDefaultDatabaseName = "Lociram.Dat";
// Files are read whole; anything larger is not a location database.
constexpr std::uint64_t kMaxDatabaseSize = std::uint64_t(512) << 20;
// Area redirections followed before a record counts as damaged (real files chain one or two).
constexpr int kMaxAreaRedirects = 16;

// One range as the file stores it. The texts point into the database's bytes: GBK without the NUL,
// each cut to kMaxLocationText bytes at a character boundary. area is empty for a record without one.
struct LocationRecord
{
    std::uint32_t start;
    std::uint32_t end;
    std::string_view country;
    std::string_view area;
};

// Owns a database's bytes. Every offset, pointer and text is checked against them, so any bytes
// at all are safe to look up in. Const members are thread-safe.
class LocationDatabase
{
public:
    // Whether the open builds the in-memory index for lookups (a few ms and up to 2 MiB for a
    // real-size file). A caller that only walks the entries (dump, the region search) can skip it;
    // its lookups then search the file's index, with the same answers.
    enum class Index { Build, Skip };

    // An empty database: every lookup answers "-".
    LocationDatabase() = default;
    explicit LocationDatabase(common::Bytes bytes, Index index = Index::Build);
    // The same over a buffer on huge pages where the system has them (Load reads into one): a
    // lookup touches the file at random, and 4 KiB pages would spend much of it on page walks.
    explicit LocationDatabase(common::FileBuffer bytes, Index index = Index::Build);

    // Reads the file whole, opened for reading only. Fails when it is missing, unreadable, empty or
    // larger than kMaxDatabaseSize. Any other bytes load; damaged parts answer "-".
    static common::Result<LocationDatabase> Load(
        const std::string& path, Index index = Index::Build, platform::Files& files = platform::SystemFiles());

    // Load for a program that stays up and looks up now and then (the window): the file is mapped,
    // not read, and no in-memory index is built, so it costs memory only where lookups touch it.
    // A file that is not regular is read as Load does, and so is every file on Windows, which
    // would not let the builder replace a mapped one. Same answers, same errors.
    static common::Result<LocationDatabase> Map(const std::string& path, platform::Files& files = platform::SystemFiles());

    // A mapped file that another program has since cut short (its missing bytes read as zeros, so
    // answers may be wrong) or replaced: open it again for the file as it is now.
    bool stale() const { return m_mapped && (m_mapped->damaged() || m_mapped->changedOnDisk()); }

    common::ByteView bytes() const { return m_bytes; }

    // Index entries that lie wholly inside the file; 0 when the header is unreadable or points
    // outside it.
    std::size_t entryCount() const { return m_count; }

    // True when the header declares more entries than the file holds whole (a truncated file).
    bool indexTruncated() const { return m_truncated; }

    // REQUIRES: index < entryCount().
    std::uint32_t startAddress(std::size_t index) const
    {
        return common::DecodeFixed32(m_bytes.data() + m_first + 7 * index);
    }

    // The range of index entry `index`; nothing when its record, a pointer or a redirect chain
    // leaves the file, or the chain is longer than kMaxAreaRedirects.
    // REQUIRES: index < entryCount().
    std::optional<LocationRecord> record(std::size_t index) const;

    // The entry with the greatest start address not above ipKey, or nothing when ipKey lies below
    // every entry. Its range holds ipKey only when its end is not below it. A binary search over
    // the file's index; lookup() answers from the in-memory index instead.
    std::optional<std::size_t> findEntry(std::uint32_t ipKey) const;

    // Writes the location of ipKey (host order) into out, NUL-terminated: the country, and for a
    // record with an area a space and the area, trailing spaces removed, cut at a GBK boundary to
    // capacity - 1 bytes. "-" when no range holds ipKey or its record is damaged. Returns the
    // length; bytes of out past the NUL may be overwritten. Allocates nothing.
    // REQUIRES: capacity >= 2.
    std::size_t lookup(std::uint32_t ipKey, char* out, std::size_t capacity) const;

    // The same, as a string of at most kMaxLocationText bytes.
    std::string lookup(std::uint32_t ipKey) const;

    // True when the load built the in-memory index that lookup() searches: the index ascends,
    // records lie below 16 MiB and there are at most 8 Mi entries. Otherwise lookup() searches
    // the file's index (same answers).
    bool indexed() const { return m_bucket != nullptr; }

    // Bytes the in-memory index uses beyond the file's own (its block is reserved in whole 2 MiB
    // pages, for the most breakpoints a file of this many entries can have; only these are
    // touched).
    std::size_t indexBytes() const { return m_index.size(); }

    // Where entry `index`'s location part starts once a mode 1 redirect is followed, with its
    // record's end; nothing when the record or the redirect leaves the file. Records that share a
    // location share this position, so it keys per-location work (the region search).
    // REQUIRES: index < entryCount().
    struct Located
    {
        std::uint32_t end;
        std::uint32_t part;
    };
    // Returns through out rather than an optional: callers walk every entry through it, and an
    // optional struct read back whole stalls on the stores of its parts.
    bool locate(std::size_t index, Located& out) const
    {
        const std::size_t size = m_bytes.size();
        const std::uint8_t* bytes = m_bytes.data();
        const std::size_t recordOffset = common::DecodeFixed24(bytes + m_first + 7 * index + 4);
        // The end (4 bytes) and the mode byte.
        if (recordOffset + 5 > size)
            return false;
        std::size_t p = recordOffset + 4;
        if (bytes[p] == 0x01) {
            // Followed once only: a 0x01 at the target is the first byte of a text.
            if (p + 4 > size)
                return false;
            p = common::DecodeFixed24(bytes + p + 1);
            if (p >= size)
                return false;
        }
        out.end = common::DecodeFixed32(bytes + recordOffset);
        out.part = static_cast<std::uint32_t>(p);
        return true;
    }

    // The country and area of the location part at `part`; nothing when a pointer, a redirect
    // chain or a text leaves the file, or the chain is longer than kMaxAreaRedirects.
    struct Place
    {
        std::string_view country;
        std::string_view area;
    };
    std::optional<Place> place(std::uint32_t part) const;

private:
    void buildIndex();
    template <std::size_t Stride>
    std::optional<std::uint32_t> partAt(std::uint32_t ipKey) const;
    std::size_t write(const std::optional<Place>& p, char* out, std::size_t capacity) const;
    // write(place(part)) for the common shapes of short texts; kNotShort for the rest.
    static constexpr std::size_t kNotShort = ~std::size_t(0);
    std::size_t writeShort(std::uint32_t part, char* out, std::size_t capacity) const;

    void open(Index index);

    explicit LocationDatabase(std::unique_ptr<platform::MappedBytes> file);

    // The file's bytes, owned by one of the three.
    common::Bytes m_vector;
    common::FileBuffer m_buffer;
    std::unique_ptr<platform::MappedBytes> m_mapped;
    common::ByteView m_bytes;
    std::uint32_t m_first = 0;
    std::size_t m_count = 0;
    bool m_truncated = false;

    // The in-memory index, one block on huge pages where the system has them: the file's ranges
    // as breakpoints, each the first address of a stretch that answers one location part or "-"
    // (a gap, a damaged record). m_bucket[b] (65537 values) is the first breakpoint whose address
    // has b as its top 16 bits, or more; a breakpoint is its low 16 bits and the part, as an id
    // into m_parts (4 bytes a breakpoint) or, when the file has 65536 distinct parts or more, as
    // the 24-bit part itself (5 bytes).
    common::FileBuffer m_index;
    const std::uint32_t* m_bucket = nullptr;
    const std::uint8_t* m_breakpoints = nullptr;
    const std::uint32_t* m_parts = nullptr;
    bool m_wide = false;
};

// The location of a network order value as ResolveAddress returns it: "-" for kNoAddress (a text
// that named no address), without looking 255.255.255.255 up; otherwise db.lookup(SwapBytes(ip)).
std::string LocateAddress(const LocationDatabase& db, std::uint32_t ip);

// ---- The process-wide database, loaded once and shared by the windows and the read command. ----
// Thread-safe: the read and the tool windows look up on threads of their own.

// Loads the file when no database is loaded; while one is, does nothing and succeeds. The error
// tells why nothing was loaded; lookups then answer "-".
common::Status LoadLocationDatabase(const std::string& path = kDefaultDatabaseName);

// LoadLocationDatabase through LocationDatabase::Map, for the window: while the file is loaded,
// LoadedLocationDatabase and LookupLocation open it again once it has gone stale.
common::Status MapLocationDatabase(const std::string& path = kDefaultDatabaseName);

// Replaces the process-wide database (an empty one unloads it). For callers that build or load a
// database themselves, and for tests.
void SetLocationDatabase(LocationDatabase db);

// The loaded database, or nullptr; held, it stays valid after a free or a reopen.
std::shared_ptr<const LocationDatabase> LoadedLocationDatabase();

// The loaded bytes, or an empty view when nothing is loaded. Valid until the next free or reopen.
common::ByteView LocationDatabaseBytes();

// Releases the database; a later load reads the file again.
void FreeLocationDatabase();

// The location of ipKey (host order) in locationText (kLocationTextSize bytes, one per thread);
// "-" when nothing is loaded. Each call overwrites the buffer: copy the text before the next.
const char* LookupLocation(std::uint32_t ipKey);

} // namespace net
