#include "net/LocationDatabase.h"

#include "common/File.h"
#include "common/Text.h"
#include "net/Address.h"
#include "net/PartIds.h"

#include <bit>
#include <cstring>
#include <memory>
#include <mutex>

namespace net {

namespace {

constexpr std::uint8_t kModeCountryPointer = 0x02;
constexpr std::size_t kBuckets = 1 << 16;
// Location parts are 24-bit positions; the in-memory index takes this one for "-".
constexpr std::uint32_t kNoPart = 0xFFFFFF;

// The text at offset up to its NUL, or to the end of the file when it has none, cut at a GBK
// boundary to kMaxLocationText. Nothing when offset lies outside the file.
std::optional<std::string_view> TextAt(common::ByteView bytes, std::size_t offset)
{
    if (offset >= bytes.size())
        return std::nullopt;
    const char* p = reinterpret_cast<const char*>(bytes.data()) + offset;
    const std::size_t window = std::min(bytes.size() - offset, kMaxLocationText + 1);
    const void* nul = std::memchr(p, 0, window);
    if (nul != nullptr)
        return std::string_view(p, static_cast<std::size_t>(static_cast<const char*>(nul) - p));
    const std::string_view text(p, window);
    return text.substr(0, common::GbkPrefixLength(text, kMaxLocationText));
}

std::optional<std::uint8_t> ByteAt(common::ByteView bytes, std::size_t offset)
{
    if (offset >= bytes.size())
        return std::nullopt;
    return bytes[offset];
}

// A lookup's short-text path loads this many bytes of a text at once; nearly every location text
// ends within them.
constexpr std::size_t kShortText = 16;

// Where the first NUL lies among the kShortText bytes at p, or kShortText when there is none.
// Branch-free: text lengths vary from one lookup to the next and would defeat a prediction.
// Inlined into the lookup: a call would stand between a text's load and its copy.
// REQUIRES: p points at kShortText readable bytes; a little-endian machine.
[[gnu::always_inline]] inline std::size_t ShortTextLength(const std::uint8_t* p)
{
    // A byte is zero where subtracting 1 borrows through it and its top bit was clear; the lowest
    // such byte is exact (a borrow only disturbs the bytes above it).
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kTops = 0x8080808080808080;
    std::uint64_t low;
    std::uint64_t high;
    std::memcpy(&low, p, 8);
    std::memcpy(&high, p + 8, 8);
    // countr_zero(0) is 64: 8 bytes without a NUL.
    const auto inLow = static_cast<std::size_t>(std::countr_zero((low - kOnes) & ~low & kTops)) / 8;
    const auto inHigh = static_cast<std::size_t>(std::countr_zero((high - kOnes) & ~high & kTops)) / 8;
    return inLow < 8 ? inLow : 8 + inHigh;
}

// The read runs on a thread of its own while the tool windows look up on theirs: the database
// is shared, and one that goes stale is replaced under the lock while its users keep the old one.
std::mutex& InstanceMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const LocationDatabase>& Instance()
{
    static std::shared_ptr<const LocationDatabase> instance;
    return instance;
}

// Where a mapped process-wide database came from, to open it again when it goes stale.
std::string& MappedPath()
{
    static std::string path;
    return path;
}

thread_local char locationText[kLocationTextSize] = "-";

} // namespace

LocationDatabase::LocationDatabase(common::Bytes bytes, Index index) : m_vector(std::move(bytes)), m_bytes(m_vector)
{
    open(index);
}

LocationDatabase::LocationDatabase(common::FileBuffer bytes, Index index) : m_buffer(std::move(bytes)), m_bytes(m_buffer)
{
    open(index);
}

LocationDatabase::LocationDatabase(std::unique_ptr<platform::MappedBytes> file)
    : m_mapped(std::move(file)), m_bytes(m_mapped->bytes())
{
    open(Index::Skip);
}

void LocationDatabase::open(Index index)
{
    const auto first = common::ReadU32(m_bytes, 0);
    const auto last = common::ReadU32(m_bytes, 4);
    if (!first || !last || *last < *first || *first >= m_bytes.size())
        return;
    m_first = *first;
    const std::uint64_t declared = (std::uint64_t(*last) - *first) / 7 + 1;
    // A truncated file keeps the entries that are still whole.
    const std::uint64_t present = (m_bytes.size() - m_first) / 7;
    m_count = static_cast<std::size_t>(std::min(declared, present));
    m_truncated = declared > present;
    if (m_count != 0 && index == Index::Build)
        buildIndex();
}

void LocationDatabase::buildIndex()
{
    // Written in place into one block sized for the most breakpoints there can be (a range and a
    // gap after each, 5 bytes each), so the open makes no temporaries: in a fresh process each
    // page of them would be a fault. Only what is used is touched. Layout: the buckets, the
    // breakpoints, then (4-byte form) the parts of the ids.
    constexpr std::size_t kBucketBytes = (kBuckets + 1) * sizeof(std::uint32_t);
    // Beyond this (a real database has under a million ranges) the file's index serves alone.
    constexpr std::size_t kMaxIndexedEntries = std::size_t(8) << 20;
    if (m_count > kMaxIndexedEntries)
        return;
    const std::size_t most = 2 * m_count;
    common::FileBuffer block(kBucketBytes + most * 5 + 0x10000 * sizeof(std::uint32_t) + 4);
    auto* bucket = reinterpret_cast<std::uint32_t*>(block.data());
    std::uint8_t* breakpoints = block.data() + kBucketBytes;
    std::size_t stride = 4;
    std::size_t count = 0;
    std::size_t nextBucket = 0;
    std::uint32_t previous = 0;
    PartIds ids(kNoPart); // id 0 is "-"
    // From 16-bit ids to the parts themselves, once there are too many parts for ids; backwards,
    // so that each record is read before a wider one overwrites it.
    const auto widen = [&] {
        for (std::size_t k = count; k-- > 0;) {
            const std::uint8_t* n = breakpoints + 4 * k;
            const std::uint8_t low0 = n[0];
            const std::uint8_t low1 = n[1];
            const std::uint32_t part = ids.parts()[n[2] | n[3] << 8];
            std::uint8_t* w = breakpoints + 5 * k;
            w[0] = low0;
            w[1] = low1;
            common::EncodeFixed24(w + 2, part);
        }
        stride = 5;
    };
    const auto emit = [&](std::uint32_t key, std::uint32_t part) {
        // A stretch that answers what the one before it answers adds nothing.
        if (count != 0 && part == previous)
            return;
        previous = part;
        const std::size_t top = key >> 16;
        while (nextBucket <= top)
            bucket[nextBucket++] = static_cast<std::uint32_t>(count);
        std::uint32_t id = 0;
        if (stride == 4 && part != kNoPart) {
            id = ids.idOf(part);
            if (id >= 0x10000)
                widen();
        }
        std::uint8_t* b = breakpoints + stride * count;
        b[0] = static_cast<std::uint8_t>(key);
        b[1] = static_cast<std::uint8_t>(key >> 8);
        if (stride == 5) {
            common::EncodeFixed24(b + 2, part);
        } else {
            b[2] = static_cast<std::uint8_t>(id);
            b[3] = static_cast<std::uint8_t>(id >> 8);
        }
        ++count;
    };

    // A file whose index does not ascend, or whose parts reach kNoPart, is searched through its
    // own index.
    std::uint32_t highest = 0;
    std::size_t rising = 0;
    // Where the distinct parts so far forecast those of the whole file.
    constexpr std::size_t kForecastAt = 16384;
    for (std::size_t i = 0; i < m_count; ++i) {
        const std::uint32_t start = startAddress(i);
        const bool last = i + 1 == m_count;
        const std::uint64_t next = last ? std::uint64_t(1) << 32 : startAddress(i + 1);
        if (next < start)
            return;
        // Of entries with one start the search finds the last.
        if (next == start)
            continue;
        Located loc;
        const bool found = locate(i, loc);
        if (found && loc.part == kNoPart)
            return;
        if (!found || loc.end < start) {
            emit(start, kNoPart);
            continue;
        }
        // Parts that rise above all before are distinct: a lower bound of the distinct ones. In
        // the builder's files it is exact, as each new location follows the records before it.
        // Past 65535 of them ids cannot serve, and hashing more of them is wasted.
        if (loc.part > highest || rising == 0) {
            highest = loc.part;
            if (++rising == 0x10000 && stride == 4)
                widen();
        }
        // Widening early costs a byte a breakpoint; hashing parts that will not fit costs more.
        if (i == kForecastAt && stride == 4 && rising * m_count >= std::uint64_t(0x10000) * i)
            widen();
        emit(start, loc.part);
        if (loc.end + std::uint64_t(1) < next)
            emit(loc.end + 1, kNoPart);
    }
    while (nextBucket <= kBuckets)
        bucket[nextBucket++] = static_cast<std::uint32_t>(count);

    const std::size_t breakpointBytes = (count * stride + 3) / 4 * 4;
    std::size_t used = kBucketBytes + breakpointBytes;
    m_wide = stride == 5;
    if (!m_wide) {
        std::memcpy(block.data() + used, ids.parts().data(), ids.parts().size() * sizeof(std::uint32_t));
        m_parts = reinterpret_cast<const std::uint32_t*>(block.data() + used);
        used += ids.parts().size() * sizeof(std::uint32_t);
    }
    block.shrink(used);
    m_index = std::move(block);
    m_bucket = bucket;
    m_breakpoints = breakpoints;
}

template <std::size_t Stride>
std::optional<std::uint32_t> LocationDatabase::partAt(std::uint32_t ipKey) const
{
    // The last breakpoint at or below ipKey: within ipKey's /16, or the last one before it.
    const std::size_t top = ipKey >> 16;
    const auto low = static_cast<std::uint16_t>(ipKey);
    const std::uint8_t* b = m_breakpoints;
    const auto lowAt = [b](std::size_t k) {
        return static_cast<std::uint16_t>(b[Stride * k] | b[Stride * k + 1] << 8);
    };
    std::size_t lo = m_bucket[top];
    std::size_t n = m_bucket[top + 1] - lo;
    if (n == 0 || lowAt(lo) > low) {
        if (lo == 0)
            return std::nullopt;
        --lo;
    } else {
        while (n > 1) {
            const std::size_t half = n / 2;
            // Branch-free: the compiler turns this into a conditional move.
            lo = lowAt(lo + half) <= low ? lo + half : lo;
            n -= half;
        }
    }
    const std::uint8_t* e = b + Stride * lo;
    const std::uint32_t part = Stride == 5 ? common::DecodeFixed24(e + 2) : m_parts[e[2] | e[3] << 8];
    if (part == kNoPart)
        return std::nullopt;
    return part;
}

common::Result<LocationDatabase> LocationDatabase::Load(const std::string& path, Index index, platform::Files& files)
{
    auto bytes = common::ReadWholeFileBuffer(path, kMaxDatabaseSize, files);
    if (!bytes)
        return bytes.error();
    if (bytes->size() == 0)
        return common::MakeError(common::ErrorCode::Corruption, path + ": the file is empty");
    return LocationDatabase(std::move(*bytes), index);
}

common::Result<LocationDatabase> LocationDatabase::Map(const std::string& path, platform::Files& files)
{
    // A mapped database would stop the builder from writing a new one as long as the window is open.
    if (files.mappingBlocksReplace())
        return Load(path, Index::Skip, files);
    auto mapped = files.map(path, kMaxDatabaseSize);
    if (!mapped) {
        if (mapped.error().code == common::ErrorCode::InvalidArgument)
            return Load(path, Index::Skip, files); // a pipe or a device; the size limit says the same there
        return mapped.error();
    }
    if ((*mapped)->bytes().empty())
        return common::MakeError(common::ErrorCode::Corruption, path + ": the file is empty");
    return LocationDatabase(std::move(*mapped));
}

std::optional<LocationDatabase::Place> LocationDatabase::place(std::uint32_t part) const
{
    std::size_t p = part;
    const auto mode = ByteAt(m_bytes, p);
    if (!mode)
        return std::nullopt;
    Place r;
    if (*mode != kModeCountryPointer) {
        const auto country = TextAt(m_bytes, p);
        if (!country)
            return std::nullopt;
        r.country = *country;
        return r;
    }
    const auto countryOffset = common::ReadU24(m_bytes, p + 1);
    if (!countryOffset)
        return std::nullopt;
    const auto country = TextAt(m_bytes, *countryOffset);
    if (!country)
        return std::nullopt;
    r.country = *country;
    std::size_t q = p + 4;
    for (int hops = 0;; ++hops) {
        const auto b = ByteAt(m_bytes, q);
        if (!b)
            return std::nullopt;
        if (*b != kModeCountryPointer)
            break;
        // A loop of redirections would never end; real files chain one or two.
        const auto next = common::ReadU24(m_bytes, q + 1);
        if (!next || hops == kMaxAreaRedirects)
            return std::nullopt;
        q = *next;
    }
    const auto area = TextAt(m_bytes, q);
    if (!area)
        return std::nullopt;
    r.area = *area;
    return r;
}

std::optional<LocationRecord> LocationDatabase::record(std::size_t index) const
{
    Located loc;
    if (!locate(index, loc))
        return std::nullopt;
    const auto p = place(loc.part);
    if (!p)
        return std::nullopt;
    return LocationRecord{startAddress(index), loc.end, p->country, p->area};
}

std::optional<std::size_t> LocationDatabase::findEntry(std::uint32_t ipKey) const
{
    if (m_count == 0)
        return std::nullopt;
    // The greatest start not above ipKey, over all entries: the last one included, unlike a search
    // that needs a next entry to bound each probe. Branch-free; on an index that does not ascend
    // it still ends inside the index.
    const std::uint8_t* base = m_bytes.data() + m_first;
    std::size_t lo = 0;
    std::size_t n = m_count;
    while (n > 1) {
        const std::size_t half = n / 2;
        lo = common::DecodeFixed32(base + 7 * (lo + half)) <= ipKey ? lo + half : lo;
        n -= half;
    }
    if (common::DecodeFixed32(base + 7 * lo) > ipKey)
        return std::nullopt;
    return lo;
}

std::size_t LocationDatabase::write(const std::optional<Place>& p, char* out, std::size_t capacity) const
{
    if (!p) {
        std::memcpy(out, kNoLocation.data(), kNoLocation.size());
        out[kNoLocation.size()] = '\0';
        return kNoLocation.size();
    }
    const std::size_t room = capacity - 1;
    const auto prefix = [](std::string_view text, std::size_t max) {
        return text.size() <= max ? text.size() : common::GbkPrefixLength(text, max);
    };
    std::size_t n = prefix(p->country, room);
    std::memcpy(out, p->country.data(), n);
    if (!p->area.empty() && n < room) {
        out[n++] = ' ';
        const std::size_t a = prefix(p->area, room - n);
        std::memcpy(out + n, p->area.data(), a);
        n += a;
    }
    // A trail byte of GBK is never 0x20, so trimming cannot split a character.
    while (n > 0 && out[n - 1] == ' ')
        --n;
    out[n] = '\0';
    return n;
}

std::size_t LocationDatabase::writeShort(std::uint32_t part, char* out, std::size_t capacity) const
{
    // Texts of under kShortText bytes each fit whole, with the space between them and the NUL.
    if (std::endian::native != std::endian::little || capacity < 2 * kShortText)
        return kNotShort;
    const std::uint8_t* bytes = m_bytes.data();
    const std::size_t size = m_bytes.size();
    // place() in one pass without its optionals, for the shapes real files have: the country
    // inline or through one pointer, the area inline or through one. Anything else, and any text
    // near the file's end, goes the general way.
    if (std::size_t(part) + 4 > size)
        return kNotShort;
    std::size_t country = part;
    std::size_t area = 0;
    bool hasArea = false;
    if (bytes[part] == kModeCountryPointer) {
        country = common::DecodeFixed24(bytes + part + 1);
        area = std::size_t(part) + 4;
        if (area + 4 > size)
            return kNotShort;
        if (bytes[area] == kModeCountryPointer) {
            area = common::DecodeFixed24(bytes + area + 1);
            if (area + 4 > size || bytes[area] == kModeCountryPointer)
                return kNotShort;
        }
        hasArea = true;
    }
    if (country + kShortText > size || (hasArea && area + kShortText > size))
        return kNotShort;
    std::size_t n = ShortTextLength(bytes + country);
    const std::size_t areaLength = hasArea ? ShortTextLength(bytes + area) : 0;
    if (n == kShortText || areaLength == kShortText)
        return kNotShort;
    // Whole blocks are copied; what lies past the NUL is left in out unread.
    std::memcpy(out, bytes + country, kShortText);
    if (areaLength != 0) {
        out[n] = ' ';
        std::memcpy(out + n + 1, bytes + area, kShortText);
        n += 1 + areaLength;
    }
    while (n > 0 && out[n - 1] == ' ')
        --n;
    out[n] = '\0';
    return n;
}

std::size_t LocationDatabase::lookup(std::uint32_t ipKey, char* out, std::size_t capacity) const
{
    std::optional<std::uint32_t> part;
    if (indexed()) {
        part = m_wide ? partAt<5>(ipKey) : partAt<4>(ipKey);
    } else if (const auto index = findEntry(ipKey)) {
        if (Located loc; locate(*index, loc) && loc.end >= ipKey)
            part = loc.part;
    }
    if (!part)
        return write(std::nullopt, out, capacity);
    if (const std::size_t n = writeShort(*part, out, capacity); n != kNotShort)
        return n;
    return write(place(*part), out, capacity);
}

std::string LocationDatabase::lookup(std::uint32_t ipKey) const
{
    char text[kLocationTextSize];
    const std::size_t n = lookup(ipKey, text, sizeof text);
    return std::string(text, n);
}

std::string LocateAddress(const LocationDatabase& db, std::uint32_t ip)
{
    if (ip == kNoAddress)
        return std::string(kNoLocation);
    return db.lookup(SwapBytes(ip));
}

namespace {

// Opens the process-wide database with open() when none is loaded; mappedPath is where to open it
// again when it goes stale, empty for a database read whole.
template <typename Open>
common::Status OpenOnce(Open open, const std::string& mappedPath)
{
    const std::lock_guard lock(InstanceMutex());
    if (Instance())
        return common::Ok{};
    auto db = open();
    if (!db)
        return db.error();
    Instance() = std::make_shared<const LocationDatabase>(std::move(*db));
    MappedPath() = mappedPath;
    return common::Ok{};
}

} // namespace

common::Status LoadLocationDatabase(const std::string& path)
{
    return OpenOnce([&] { return LocationDatabase::Load(path); }, {});
}

common::Status MapLocationDatabase(const std::string& path)
{
    return OpenOnce([&] { return LocationDatabase::Map(path); }, path);
}

namespace {

// A mapped database that went stale is opened again; when the file is gone or no longer loads,
// lookups answer "-" as they do without one. Returns the current one; the caller holds the lock.
std::shared_ptr<const LocationDatabase> Refreshed()
{
    if (MappedPath().empty() || !Instance() || !Instance()->stale())
        return Instance();
    Instance().reset();
    auto db = LocationDatabase::Map(MappedPath());
    if (db)
        Instance() = std::make_shared<const LocationDatabase>(std::move(*db));
    return Instance();
}

} // namespace

void SetLocationDatabase(LocationDatabase db)
{
    const std::lock_guard lock(InstanceMutex());
    MappedPath().clear();
    if (db.bytes().empty())
        Instance().reset();
    else
        Instance() = std::make_shared<const LocationDatabase>(std::move(db));
}

std::shared_ptr<const LocationDatabase> LoadedLocationDatabase()
{
    const std::lock_guard lock(InstanceMutex());
    return Refreshed();
}

common::ByteView LocationDatabaseBytes()
{
    const std::lock_guard lock(InstanceMutex());
    return Instance() ? Instance()->bytes() : common::ByteView();
}

void FreeLocationDatabase()
{
    const std::lock_guard lock(InstanceMutex());
    Instance().reset();
    MappedPath().clear();
}

const char* LookupLocation(std::uint32_t ipKey)
{
    // A second try when the file changed under the first lookup (its answer may come from
    // zeros); a file that keeps changing answers "-". A database read whole never goes stale.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto db = LoadedLocationDatabase();
        if (!db)
            break;
        db->lookup(ipKey, locationText, sizeof locationText);
        if (!db->stale())
            return locationText;
    }
    std::memcpy(locationText, kNoLocation.data(), kNoLocation.size());
    locationText[kNoLocation.size()] = '\0';
    return locationText;
}

} // namespace net
