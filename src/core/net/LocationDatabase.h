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
#include "common/Result.h"

#include <cstddef>
#include <cstdint>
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
    // An empty database: every lookup answers "-".
    LocationDatabase() = default;
    explicit LocationDatabase(common::Bytes bytes);

    // Reads the file whole, opened for reading only. Fails when it is missing, unreadable, empty or
    // larger than kMaxDatabaseSize. Any other bytes load; damaged parts answer "-".
    static common::Result<LocationDatabase> Load(const std::string& path);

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
    // every entry. Its range holds ipKey only when its end is not below it.
    std::optional<std::size_t> findEntry(std::uint32_t ipKey) const;

    // Writes the location of ipKey (host order) into out, NUL-terminated: the country, and for a
    // record with an area a space and the area, trailing spaces removed, cut at a GBK boundary to
    // capacity - 1 bytes. "-" when no range holds ipKey or its record is damaged. Returns the
    // length. Allocates nothing. REQUIRES: capacity >= 2.
    std::size_t lookup(std::uint32_t ipKey, char* out, std::size_t capacity) const;

    // The same, as a string of at most kMaxLocationText bytes.
    std::string lookup(std::uint32_t ipKey) const;

private:
    common::Bytes m_bytes;
    std::uint32_t m_first = 0;
    std::size_t m_count = 0;
    bool m_truncated = false;
    // m_buckets[b] is the first entry whose start's top 16 bits are b or more (entryCount() past
    // the last), so a lookup searches only the entries of its own /16; 65537 values.
    std::vector<std::uint32_t> m_buckets;
};

// The location of a network order value as ResolveAddress returns it: "-" for kNoAddress (a text
// that named no address), without looking 255.255.255.255 up; otherwise db.lookup(SwapBytes(ip)).
std::string LocateAddress(const LocationDatabase& db, std::uint32_t ip);

// ---- The process-wide database, loaded once and shared by the windows and the read command. ----
// Not thread-safe: load, free and look up from one thread (the windows' thread).

// Loads the file when no database is loaded; while one is, does nothing and succeeds. The error
// tells why nothing was loaded; lookups then answer "-".
common::Status LoadLocationDatabase(const std::string& path = kDefaultDatabaseName);

// Replaces the process-wide database (an empty one unloads it). For callers that build or load a
// database themselves, and for tests.
void SetLocationDatabase(LocationDatabase db);

// The loaded database, or nullptr.
const LocationDatabase* LoadedLocationDatabase();

// The loaded bytes, or an empty view when nothing is loaded.
common::ByteView LocationDatabaseBytes();

// Releases the database; a later load reads the file again.
void FreeLocationDatabase();

// The location of ipKey (host order) in the process-wide locationText (kLocationTextSize bytes);
// "-" when nothing is loaded. Each call overwrites the buffer: copy the text before the next.
const char* LookupLocation(std::uint32_t ipKey);

} // namespace net
