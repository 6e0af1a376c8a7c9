#include "net/LocationDatabase.h"

#include "common/File.h"
#include "common/Text.h"
#include "net/Address.h"

#include <cstring>
#include <memory>

namespace net {

namespace {

constexpr std::uint8_t kModeRedirect = 0x01;
constexpr std::uint8_t kModeCountryPointer = 0x02;
constexpr std::size_t kBuckets = 1 << 16;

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

std::unique_ptr<LocationDatabase>& Instance()
{
    static std::unique_ptr<LocationDatabase> instance;
    return instance;
}

char locationText[kLocationTextSize] = "-";

} // namespace

LocationDatabase::LocationDatabase(common::Bytes bytes) : m_bytes(std::move(bytes))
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
    if (m_count == 0)
        return;
    // One pass over the index. For an index that does not ascend (a damaged file) the table is
    // still monotonic, so every search stays inside the index.
    m_buckets.assign(kBuckets + 1, static_cast<std::uint32_t>(m_count));
    std::size_t next = 0;
    for (std::size_t i = 0; i < m_count && next < kBuckets; ++i) {
        const std::size_t top = startAddress(i) >> 16;
        while (next <= top)
            m_buckets[next++] = static_cast<std::uint32_t>(i);
    }
}

common::Result<LocationDatabase> LocationDatabase::Load(const std::string& path)
{
    auto bytes = common::ReadWholeFile(path, kMaxDatabaseSize);
    if (!bytes)
        return bytes.error();
    if (bytes->empty())
        return common::MakeError(common::ErrorCode::Corruption, path + ": the file is empty");
    return LocationDatabase(std::move(*bytes));
}

std::optional<LocationRecord> LocationDatabase::record(std::size_t index) const
{
    const std::uint8_t* entry = m_bytes.data() + m_first + 7 * index;
    LocationRecord r{};
    r.start = common::DecodeFixed32(entry);
    const std::size_t recordOffset = common::DecodeFixed24(entry + 4);
    const auto end = common::ReadU32(m_bytes, recordOffset);
    if (!end)
        return std::nullopt;
    r.end = *end;

    std::size_t p = recordOffset + 4;
    auto mode = ByteAt(m_bytes, p);
    if (!mode)
        return std::nullopt;
    if (*mode == kModeRedirect) {
        // Followed once only: a 0x01 at the target is the first byte of a text.
        const auto target = common::ReadU24(m_bytes, p + 1);
        if (!target)
            return std::nullopt;
        p = *target;
        mode = ByteAt(m_bytes, p);
        if (!mode)
            return std::nullopt;
    }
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

std::optional<std::size_t> LocationDatabase::findEntry(std::uint32_t ipKey) const
{
    if (m_count == 0)
        return std::nullopt;
    // The greatest start not above ipKey, over all entries: the last one included, unlike a search
    // that needs a next entry to bound each probe. It is the last entry of ipKey's /16, or the
    // last one before it when ipKey lies below the first start of its /16.
    const std::uint8_t* base = m_bytes.data() + m_first;
    const std::size_t top = ipKey >> 16;
    const std::size_t hi = m_buckets[top + 1];
    if (hi == 0)
        return std::nullopt;
    std::size_t lo = m_buckets[top] == 0 ? 0 : m_buckets[top] - 1;
    std::size_t n = hi - lo;
    while (n > 1) {
        const std::size_t half = n / 2;
        // Branch-free: the compiler turns this into a conditional move.
        lo = common::DecodeFixed32(base + 7 * (lo + half)) <= ipKey ? lo + half : lo;
        n -= half;
    }
    if (common::DecodeFixed32(base + 7 * lo) > ipKey)
        return std::nullopt;
    return lo;
}

std::size_t LocationDatabase::lookup(std::uint32_t ipKey, char* out, std::size_t capacity) const
{
    std::optional<LocationRecord> r;
    if (const auto index = findEntry(ipKey))
        r = record(*index);
    if (!r || r->end < ipKey) {
        std::memcpy(out, kNoLocation.data(), kNoLocation.size());
        out[kNoLocation.size()] = '\0';
        return kNoLocation.size();
    }
    const std::size_t room = capacity - 1;
    std::size_t n = common::GbkPrefixLength(r->country, room);
    std::memcpy(out, r->country.data(), n);
    if (!r->area.empty() && n < room) {
        out[n++] = ' ';
        const std::size_t a = common::GbkPrefixLength(r->area, room - n);
        std::memcpy(out + n, r->area.data(), a);
        n += a;
    }
    // A trail byte of GBK is never 0x20, so trimming cannot split a character.
    while (n > 0 && out[n - 1] == ' ')
        --n;
    out[n] = '\0';
    return n;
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

common::Status LoadLocationDatabase(const std::string& path)
{
    if (Instance())
        return common::Ok{};
    auto db = LocationDatabase::Load(path);
    if (!db)
        return db.error();
    Instance() = std::make_unique<LocationDatabase>(std::move(*db));
    return common::Ok{};
}

void SetLocationDatabase(LocationDatabase db)
{
    if (db.bytes().empty())
        Instance().reset();
    else
        Instance() = std::make_unique<LocationDatabase>(std::move(db));
}

const LocationDatabase* LoadedLocationDatabase()
{
    return Instance().get();
}

common::ByteView LocationDatabaseBytes()
{
    return Instance() ? Instance()->bytes() : common::ByteView();
}

void FreeLocationDatabase()
{
    Instance().reset();
}

const char* LookupLocation(std::uint32_t ipKey)
{
    if (!Instance()) {
        std::memcpy(locationText, kNoLocation.data(), kNoLocation.size());
        locationText[kNoLocation.size()] = '\0';
        return locationText;
    }
    Instance()->lookup(ipKey, locationText, sizeof locationText);
    return locationText;
}

} // namespace net
