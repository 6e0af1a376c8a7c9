// LZW with a 14-bit dictionary, as the feed publisher and the settings file expect it, bit for bit.
#include "feed/LzwCodec.h"

#include "common/File.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace feed {

namespace {

constexpr std::uint32_t kEndCode = 256;
constexpr std::uint32_t kClearCode = 257;
constexpr std::uint32_t kFirstCode = 258;
constexpr int kMinWidth = 9;

std::uint32_t maxCodeFor(int width)
{
    return (1u << width) - 1;
}

void writeHeader(std::uint8_t* dst, std::uint8_t method, std::uint8_t width, std::int32_t original,
    std::int32_t containerLength)
{
    dst[0] = 'J';
    dst[1] = 'X';
    dst[2] = method;
    dst[3] = width;
    common::EncodeFixed32(dst + 4, kLzwHeaderSize);
    common::EncodeFixed32(dst + 8, static_cast<std::uint32_t>(original));
    common::EncodeFixed32(dst + 12, static_cast<std::uint32_t>(containerLength));
}

// MSB-first bit packer. The stream is the one a 32-bit accumulator flushed byte by byte gives;
// holding up to 64 bits lets it store four bytes at a time. Bytes go to a buffer; with a sink, a
// full buffer is handed to it and filled again. A byte past the capacity (or one the sink refuses)
// is dropped and the output marked refused; the caller then falls back to the stored form. The
// bits of a last incomplete byte are never written.
class BitWriter
{
public:
    // Writes dst[pos, capacity).
    BitWriter(std::uint8_t* dst, std::int32_t capacity, std::int32_t pos) : m_dst(dst), m_end(capacity), m_pos(pos) {}
    // Writes at most capacity bytes in all, through buffer, to sink.
    BitWriter(LzwSink& sink, std::uint8_t* buffer, std::int32_t bufferSize, std::int64_t capacity)
        : m_dst(buffer), m_end(static_cast<std::int32_t>(std::min<std::int64_t>(bufferSize, capacity))), m_pos(0),
          m_sink(&sink), m_bufferSize(bufferSize), m_left(capacity - m_end)
    {
    }

    // REQUIRES: width <= 14 and code < 2^width.
    [[gnu::always_inline]] void put(std::uint32_t code, int width)
    {
        m_acc |= static_cast<std::uint64_t>(code) << (64 - width - m_held);
        m_held += width;
        if (m_held >= 32) {
            const auto word = static_cast<std::uint32_t>(m_acc >> 32);
            if (m_end - m_pos >= 4) {
                m_dst[m_pos] = static_cast<std::uint8_t>(word >> 24);
                m_dst[m_pos + 1] = static_cast<std::uint8_t>(word >> 16);
                m_dst[m_pos + 2] = static_cast<std::uint8_t>(word >> 8);
                m_dst[m_pos + 3] = static_cast<std::uint8_t>(word);
                m_pos += 4;
            } else {
                for (int shift = 24; shift >= 0; shift -= 8)
                    putByte(static_cast<std::uint8_t>(word >> shift));
            }
            m_acc <<= 32;
            m_held -= 32;
        }
    }

    // Writes the complete bytes still held, and hands the buffer to the sink.
    void finish()
    {
        while (m_held >= 8) {
            putByte(static_cast<std::uint8_t>(m_acc >> 56));
            m_acc <<= 8;
            m_held -= 8;
        }
        if (m_sink != nullptr && !m_refused)
            flush();
    }

    bool refused() const { return m_refused; }
    // Bytes written so far, the buffer's start included.
    std::int64_t position() const { return m_flushed + m_pos; }

private:
    void putByte(std::uint8_t b)
    {
        if (m_pos >= m_end && !(m_sink != nullptr && m_left > 0 && !m_refused && flush())) {
            m_refused = true;
            return;
        }
        m_dst[m_pos++] = b;
    }

    bool flush()
    {
        if (m_pos > 0 && !m_sink->write({m_dst, static_cast<std::size_t>(m_pos)}))
            return false;
        m_flushed += m_pos;
        m_pos = 0;
        m_end = static_cast<std::int32_t>(std::min<std::int64_t>(m_bufferSize, m_left));
        m_left -= m_end;
        return true;
    }

    std::uint8_t* m_dst;
    std::int32_t m_end;
    std::int32_t m_pos;
    LzwSink* m_sink = nullptr;
    std::int32_t m_bufferSize = 0;
    std::int64_t m_left = 0; // capacity beyond m_end
    std::int64_t m_flushed = 0;
    std::uint64_t m_acc = 0;
    int m_held = 0;
    bool m_refused = false;
};

// A string's print: a hash of its bytes, built a byte at a time, so that it follows from the input
// alone. (c + 1: a run of zero bytes must not stay at 0.)
std::uint64_t printThen(std::uint64_t print, std::uint32_t c)
{
    return (print + c + 1) * 0x9E3779B97F4A7C15ull;
}
std::uint64_t printOf(std::uint32_t c)
{
    return printThen(0, c);
}

// The compressor's dictionary: string -> code, in an open-addressed table of 2-byte codes eight
// times the dictionary's size. Where a string lands has no effect on the output: codes depend only
// on the order in which strings are met.
//
// Each input byte asks for the current string followed by it. Were its slot found from the current
// string's code, each look-up would wait for the one before it. It is found from the string's
// print instead, which the input gives ahead, so that the look-ups of a string's bytes run side by
// side: only the check of the key (prefix code, byte) waits for the code before, and the branch on
// it is predicted. The key sits apart, indexed by code.
class Dictionary
{
public:
    Dictionary()
        : m_slots(std::make_unique<std::uint16_t[]>(kSlots)), m_keys(std::make_unique_for_overwrite<std::uint32_t[]>(16384))
    {
    }

    // Where the string with this print starts probing: the print's top bits, its best mixed.
    static std::uint32_t home(std::uint64_t print) { return static_cast<std::uint32_t>(print >> (64 - kSlotBits)); }

    // The slot for key, probing from home: it holds key's code when live(), else it is where key goes.
    std::uint32_t find(std::uint32_t home, std::uint32_t key) const
    {
        std::uint32_t h = home;
        while (live(h) && m_keys[code(h)] != key)
            h = (h + 1) & (kSlots - 1);
        return h;
    }
    bool live(std::uint32_t slot) const { return m_slots[slot] != 0; }
    std::uint32_t code(std::uint32_t slot) const { return m_slots[slot]; }
    // REQUIRES: code >= 258 (0 marks an empty slot).
    void insert(std::uint32_t slot, std::uint32_t key, std::uint32_t code)
    {
        m_slots[slot] = static_cast<std::uint16_t>(code);
        m_keys[code] = key;
    }
    void clear() { std::fill_n(m_slots.get(), kSlots, std::uint16_t{0}); }

    static std::uint32_t keyOf(std::uint32_t prefix, std::uint32_t c) { return prefix << 8 | c; }

private:
    static constexpr int kSlotBits = 17;
    static constexpr std::uint32_t kSlots = 1u << kSlotBits; // 16126 codes at most: an eighth full
    std::unique_ptr<std::uint16_t[]> m_slots;
    std::unique_ptr<std::uint32_t[]> m_keys;
};

constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;

std::uint64_t load64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// How many bytes from p on, up to end, equal c.
std::size_t runLength(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t c)
{
    const std::uint8_t* q = p;
    const std::uint64_t pattern = c * kEveryByte;
    while (end - q >= 8) {
        const std::uint64_t diff = load64(q) ^ pattern;
        if (diff != 0)
            return static_cast<std::size_t>(q - p) + static_cast<std::size_t>(std::countr_zero(diff) / 8);
        q += 8;
    }
    while (q < end && *q == c)
        ++q;
    return static_cast<std::size_t>(q - p);
}

// The compressor over input handed over in pieces. Writes codes to a BitWriter, which decides
// where they go.
//
// A run of one byte c walks the strings c, cc, ccc, ...: the dictionary holds those up to some
// length m, and greedy matching takes the longest. So a run is consumed a whole string at a time
// from a list of the codes of c repeated 1..m times, instead of one look-up per byte.
class Encoder
{
public:
    explicit Encoder(const BitWriter& out) : m_out(out)
    {
        for (std::uint32_t b = 0; b < 256; ++b) {
            m_runs[b].assign(1, static_cast<std::uint16_t>(b));
            m_runPrints[b].assign(1, printOf(b));
            m_runTop[b] = static_cast<std::uint16_t>(b);
        }
    }

    void add(const std::uint8_t* src, std::size_t n)
    {
        std::size_t i = 0;
        if (n == 0 || m_out.refused())
            return;
        // run() sets these again when this piece ends in a run, too.
        const std::size_t carriedRun = m_runLength;
        m_runLength = 0;
        if (!m_started) {
            m_started = true;
            m_state.current = src[0];
            m_print = printOf(src[0]);
            i = 1;
        } else if (carriedRun > 0 && src[0] == m_runByte) {
            i = run(src, 0, n, m_runByte, carriedRun);
        }
        // The loop works on copies held in registers; the rare run path goes through the members.
        State st = m_state;
        std::uint64_t print = m_print;
        BitWriter out = m_out;
        const Dictionary& dict = m_dict;
        while (i < n) {
            const std::uint32_t c = src[i];
            const std::uint64_t longer = printThen(print, c);
            const std::uint32_t key = Dictionary::keyOf(st.current, c);
            const std::uint32_t slot = dict.find(Dictionary::home(longer), key);
            ++i;
            if (dict.live(slot)) {
                st.current = dict.code(slot);
                print = longer;
                continue;
            }
            const bool grewRun = emit(st, out, slot, key, c, longer);
            print = printOf(c);
            if (out.refused())
                break;
            // current is now c, the byte at i - 1. Where c's run strings grow, a run of c ahead
            // goes the fast way.
            if (grewRun && n - i >= 8 && load64(src + i) == c * kEveryByte) {
                m_state = st;
                m_out = out;
                i = run(src, i, n, static_cast<std::uint8_t>(c), 1);
                st = m_state;
                out = m_out;
                print = m_print;
            }
        }
        m_state = st;
        m_print = print;
        m_out = out;
    }

    // Writes the last code and the end codes; false when the stream did not fit.
    bool finish()
    {
        if (!m_started || m_out.refused())
            return false;
        m_out.put(m_state.current, m_state.width);
        // The decoder defines one more entry when it reads this last code, so it may widen once more.
        if (m_state.nextCode == m_state.maxCode && m_state.width < kLzwMaxCodeWidth)
            ++m_state.width;
        for (int k = 0; k < 4; ++k)
            m_out.put(kEndCode, m_state.width);
        m_out.finish();
        return !m_out.refused();
    }

    const BitWriter& writer() const { return m_out; }

private:
    struct State
    {
        int width = kMinWidth;
        std::uint32_t maxCode = maxCodeFor(kMinWidth);
        std::uint32_t nextCode = kFirstCode;
        std::uint32_t current = 0;
    };

    // Writes the current code, gives (current, c), whose print is longer, the next code at slot, and
    // starts over from c. Returns whether that code is c repeated once more than any string before it.
    [[gnu::always_inline]] bool emit(State& st, BitWriter& out, std::uint32_t slot, std::uint32_t key, std::uint32_t c,
        std::uint64_t longer)
    {
        bool grewRun = false;
        if (st.nextCode <= st.maxCode) {
            m_dict.insert(slot, key, st.nextCode);
            if (st.current == m_runTop[c]) {
                m_runs[c].push_back(static_cast<std::uint16_t>(st.nextCode));
                m_runPrints[c].push_back(longer);
                m_runTop[c] = static_cast<std::uint16_t>(st.nextCode);
                grewRun = true;
            }
            ++st.nextCode;
        }
        out.put(st.current, st.width);
        st.current = c;
        if (st.nextCode > st.maxCode) {
            if (st.width < kLzwMaxCodeWidth) {
                ++st.width;
                st.maxCode = maxCodeFor(st.width);
            } else {
                out.put(kClearCode, kLzwMaxCodeWidth);
                st.width = kMinWidth;
                st.maxCode = maxCodeFor(st.width);
                st.nextCode = kFirstCode;
                m_dict.clear();
                for (std::uint32_t b = 0; b < 256; ++b) {
                    m_runs[b].resize(1);
                    m_runPrints[b].resize(1);
                    m_runTop[b] = static_cast<std::uint16_t>(b);
                }
            }
        }
        return grewRun;
    }

    // REQUIRES: the current string is c repeated k times and src[i] == c. Consumes the run of c
    // from i and returns where it ends.
    std::size_t run(const std::uint8_t* src, std::size_t i, std::size_t n, std::uint8_t c, std::size_t k)
    {
        const std::size_t end = i + runLength(src + i, src + n, c);
        for (;;) {
            const auto& codes = m_runs[c];
            const std::size_t m = codes.size();
            if (k + (end - i) <= m) {
                k += end - i;
                m_state.current = codes[k - 1];
                m_print = m_runPrints[c][k - 1];
                i = end;
                break;
            }
            // Up to the longest run string; the byte after it starts a string of its own.
            i += m - k;
            m_state.current = codes[m - 1];
            const std::uint32_t key = Dictionary::keyOf(m_state.current, c);
            const std::uint64_t longer = printThen(m_runPrints[c][m - 1], c);
            emit(m_state, m_out, m_dict.find(Dictionary::home(longer), key), key, c, longer);
            m_print = printOf(c);
            ++i;
            k = 1;
            if (i == end || m_out.refused())
                break;
        }
        // A run reaching the end of this piece may go on in the next.
        if (i == n) {
            m_runByte = c;
            m_runLength = k;
        }
        return i;
    }

    Dictionary m_dict;
    BitWriter m_out;
    State m_state;
    std::uint64_t m_print = 0; // of the current string
    bool m_started = false;
    // m_runs[b][k - 1] is the code of b repeated k times, for every such string in the dictionary.
    std::array<std::vector<std::uint16_t>, 256> m_runs;
    std::array<std::vector<std::uint64_t>, 256> m_runPrints; // and their prints
    std::array<std::uint16_t, 256> m_runTop; // m_runs[b].back()
    // When not 0, the current string is m_runByte repeated m_runLength times and ended the last piece.
    std::size_t m_runLength = 0;
    std::uint8_t m_runByte = 0;
};

// MSB-first bit reader mirroring BitWriter, eight bytes at a time while they last. Past the input
// it reports a truncation instead of inventing zero bits.
class BitReader
{
public:
    BitReader(const std::uint8_t* in, std::int32_t size, std::int32_t pos) : m_in(in), m_size(size), m_pos(pos) {}

    // REQUIRES: width <= 14.
    bool get(int width, std::uint32_t& code)
    {
        if (m_held < width)
            refill();
        if (m_held < width)
            return false;
        code = static_cast<std::uint32_t>(m_acc >> (64 - width));
        m_acc <<= width;
        m_held -= width;
        return true;
    }

private:
    void refill()
    {
        if (m_size - m_pos >= 8) {
            std::uint64_t v = 0;
            for (int k = 0; k < 8; ++k)
                v = v << 8 | m_in[m_pos + k];
            // Whole bytes only; the bits of a partly taken byte are or-ed in again, in the same
            // place, by the next refill.
            m_acc |= v >> m_held;
            const int bytes = (63 - m_held) >> 3;
            m_pos += bytes;
            m_held += bytes * 8;
            return;
        }
        while (m_held <= 56 && m_pos < m_size) {
            m_acc |= static_cast<std::uint64_t>(m_in[m_pos++]) << (56 - m_held);
            m_held += 8;
        }
    }

    const std::uint8_t* m_in;
    std::int32_t m_size;
    std::int32_t m_pos;
    std::uint64_t m_acc = 0;
    int m_held = 0;
};

// A dictionary entry of the decoder. Every dictionary string has already been written once: it is
// the previous code's string followed by the first byte of the string after it, which sits right
// behind it in the output. So an entry is just where that string starts and its length, and
// expanding a code is one copy from earlier output instead of a walk down a prefix chain.
struct DecodeEntry
{
    std::uint32_t start;
    std::uint32_t length;
};

// Copies length bytes from `from` on to `to`, which lies after from and before from + length, so
// the copy reads back bytes it has just stored and must run forwards. Where from lags 16 or more
// bytes behind, each 16-byte block reads only stored bytes; with spare (16 bytes past the end may
// be written) the copy goes in blocks. A long run's strings come this way, each a byte longer
// than the last.
void copyBehind(std::uint8_t* to, const std::uint8_t* from, std::uint32_t length, bool spare)
{
    if (spare && to - from >= 16) {
        for (std::uint32_t k = 0; k < length; k += 16)
            std::memcpy(to + k, from + k, 16);
        return;
    }
    for (std::uint32_t k = 0; k < length; ++k)
        to[k] = from[k];
}

// Where the decoder writes: the caller's whole buffer. Every earlier string is still there to copy.
class FlatOutput
{
public:
    FlatOutput(std::uint8_t* dst, std::int32_t capacity) : m_dst(dst), m_capacity(static_cast<std::uint32_t>(capacity)) {}

    std::uint32_t written() const { return m_written; }
    std::uint32_t room() const { return m_capacity - m_written; }
    // REQUIRES: length <= room().
    bool reserve(std::uint32_t, const DecodeEntry*, std::uint32_t, std::uint32_t) { return true; }
    void put(std::uint8_t b) { m_dst[m_written++] = b; }

    // Appends the length bytes that start at start, an earlier string wholly before written().
    void copy(std::uint32_t start, std::uint32_t length)
    {
        if (room() - length >= 16) {
            copyBlocks(start, length);
            return;
        }
        std::memcpy(m_dst + m_written, m_dst + start, length);
        m_written += length;
    }
    // Where copyBlocks may take written() to: its blocks' excess stays in dst.
    std::uint32_t blockLimit() const { return m_capacity >= 16 ? m_capacity - 16 : 0; }
    // copy() for a string that ends by blockLimit().
    void copyBlocks(std::uint32_t start, std::uint32_t length)
    {
        // Strings are short; copying in 16-byte blocks past the string's end is cheaper than a
        // call, and the excess lands in dst where the next strings go. A block may overlap its
        // source (memmove), but the string itself lies wholly before written, so no block reads
        // back a byte of the string that this copy has stored.
        std::uint8_t* to = m_dst + m_written;
        for (std::uint32_t k = 0; k < length; k += 16)
            std::memmove(to + k, m_dst + start + k, 16);
        m_written += length;
    }
    // Appends length bytes from start on, where the copy reads back bytes it has just stored.
    void copyForward(std::uint32_t start, std::uint32_t length)
    {
        copyBehind(m_dst + m_written, m_dst + start, length, room() - length >= 16);
        m_written += length;
    }

private:
    std::uint8_t* m_dst;
    std::uint32_t m_capacity;
    std::uint32_t m_written = 0;
};

// Where the decoder writes when the output goes to a sink: a window that stays in the cache and is
// handed over as it fills. It keeps every byte that a live dictionary entry may still copy from:
// a slide drops only what lies before the earliest of them, and when that frees too little the
// window grows to hold the rest of the original. Text clears its dictionary every hundred
// kilobytes or so, and the window stays at its first size; a stream whose entries reach far back
// makes it as large as the whole-buffer decoder's buffer.
class WindowOutput
{
public:
    WindowOutput(LzwSink& sink, std::int32_t capacity)
        : m_sink(sink), m_capacity(static_cast<std::uint32_t>(capacity)),
          m_first(std::make_unique_for_overwrite<std::uint8_t[]>(kFirstSize + 16)), m_window(m_first.get())
    {
    }

    std::uint32_t written() const { return m_base + m_pos; }
    std::uint32_t room() const { return m_capacity - written(); }
    // Makes room in the window for length more bytes, keeping what entries [kFirstCode, nextCode)
    // and the previous string (at lastStart) point at; false when the sink refused.
    bool reserve(std::uint32_t length, const DecodeEntry* dict, std::uint32_t nextCode, std::uint32_t lastStart)
    {
        if (m_pos + length <= m_size)
            return true;
        if (!flush())
            return false;
        std::uint32_t keepFrom = lastStart;
        for (std::uint32_t code = kFirstCode; code < nextCode; ++code)
            keepFrom = std::min(keepFrom, dict[code].start);
        const std::uint32_t drop = keepFrom - m_base;
        const std::uint32_t kept = m_pos - drop;
        if (kept + length > m_size - m_size / 4) {
            // Entries that reach this far back tend to go on doing so (long runs): room for all
            // the rest of the original at once, instead of growing by steps and copying each time.
            const std::uint32_t size = kept + room();
            // A file-sized buffer, on huge pages where the system has them.
            common::FileBuffer grown(std::size_t(size) + 16);
            std::memcpy(grown.data(), m_window + drop, kept);
            m_grown = std::move(grown);
            m_window = m_grown.data();
            m_size = size;
        } else {
            std::memmove(m_window, m_window + drop, kept);
        }
        m_base += drop;
        m_pos = kept;
        m_flushed = kept;
        return true;
    }
    void put(std::uint8_t b) { m_window[m_pos++] = b; }

    // Where copy() may take written() to without a reserve().
    std::uint32_t blockLimit() const { return std::min(m_base + m_size, m_capacity); }
    // REQUIRES: start >= the window's start (what reserve kept).
    void copy(std::uint32_t start, std::uint32_t length) { copyBlocks(start, length); }
    void copyBlocks(std::uint32_t start, std::uint32_t length)
    {
        std::uint8_t* to = m_window + m_pos;
        // The window has 16 bytes to spare past its end for the blocks' excess.
        for (std::uint32_t k = 0; k < length; k += 16)
            std::memmove(to + k, m_window + (start - m_base) + k, 16);
        m_pos += length;
    }
    void copyForward(std::uint32_t start, std::uint32_t length)
    {
        copyBehind(m_window + m_pos, m_window + (start - m_base), length, true);
        m_pos += length;
    }

    // Hands what is not yet handed over to the sink.
    bool flush()
    {
        if (m_pos > m_flushed && !m_sink.write({m_window + m_flushed, m_pos - m_flushed})) {
            m_refused = true;
            return false;
        }
        m_flushed = m_pos;
        return true;
    }
    bool refused() const { return m_refused; }

private:
    static constexpr std::uint32_t kFirstSize = 1u << 20;
    LzwSink& m_sink;
    std::uint32_t m_capacity;
    std::unique_ptr<std::uint8_t[]> m_first;
    common::FileBuffer m_grown;
    std::uint8_t* m_window; // m_first's or m_grown's bytes
    std::uint32_t m_size = kFirstSize;
    std::uint32_t m_base = 0;    // where the window starts in the output
    std::uint32_t m_pos = 0;     // bytes in the window
    std::uint32_t m_flushed = 0; // of which handed over
    bool m_refused = false;
};

// Decodes the code stream after the header into out, which never takes more than out.room().
template <typename Output>
LzwStatus decompressStream(Output& out, const std::uint8_t* container, std::int32_t containerSize)
{
    auto dict = std::make_unique_for_overwrite<DecodeEntry[]>(16384);
    BitReader in(container, containerSize, kLzwHeaderSize);
    int width = kMinWidth;
    std::uint32_t maxCode = maxCodeFor(width);
    std::uint32_t nextCode = kFirstCode;
    bool firstCode = true;
    std::uint32_t lastStart = 0;  // where the previous code's string begins in the output
    std::uint32_t lastLength = 0; // and its length
    // The previous string plus this string's first byte, which follows it in the output.
    const auto define = [&] {
        if (nextCode <= maxCode) {
            dict[nextCode] = DecodeEntry{lastStart, lastLength + 1};
            ++nextCode;
            if (nextCode == maxCode && width < kLzwMaxCodeWidth) {
                ++width;
                maxCode = maxCodeFor(width);
            }
        }
    };
    std::uint32_t limit = out.blockLimit();

    for (;;) {
        std::uint32_t code;
        if (!in.get(width, code))
            return LzwStatus::Truncated;
        // Most codes name an entry already made, whose blocks fit where the output stands: that
        // goes first, with one check each.
        if (code - kFirstCode < nextCode - kFirstCode) {
            const DecodeEntry entry = dict[code];
            const std::uint32_t start = out.written();
            if (start + entry.length <= limit) {
                out.copyBlocks(entry.start, entry.length);
                define();
                lastStart = start;
                lastLength = entry.length;
                continue;
            }
        }
        if (code == kEndCode)
            return LzwStatus::Ok;
        if (firstCode) {
            // A well-formed stream starts, and restarts after a clear, with a literal.
            if (code > 255)
                return LzwStatus::Corrupt;
            if (out.room() < 1)
                return LzwStatus::Corrupt;
            if (!out.reserve(1, dict.get(), nextCode, lastStart))
                return LzwStatus::Truncated;
            lastStart = out.written();
            lastLength = 1;
            out.put(static_cast<std::uint8_t>(code));
            firstCode = false;
            limit = out.blockLimit();
            continue;
        }
        if (code == kClearCode) {
            firstCode = true;
            width = kMinWidth;
            maxCode = maxCodeFor(width);
            nextCode = kFirstCode;
            continue;
        }
        // A code above nextCode cannot come from the compressor: it would name an entry not yet made.
        if (code > nextCode)
            return LzwStatus::Corrupt;

        const std::uint32_t length = code < 256 ? 1 : code < nextCode ? dict[code].length : lastLength + 1;
        if (length > out.room())
            return LzwStatus::Corrupt;
        if (!out.reserve(length, dict.get(), nextCode, lastStart))
            return LzwStatus::Truncated;
        const std::uint32_t start = out.written();
        if (code < 256) {
            out.put(static_cast<std::uint8_t>(code));
        } else if (code < nextCode) {
            out.copy(dict[code].start, length);
        } else {
            // code == nextCode: the compressor assigned it in the very step that wrote the previous
            // code, so its string is the previous string plus that string's first byte. The copy
            // overlaps its own output by one byte and must run forwards.
            out.copyForward(lastStart, length);
        }
        define();
        lastStart = start;
        lastLength = length;
        limit = out.blockLimit();
    }
}

} // namespace

std::optional<LzwContainer> ReadLzwHeader(common::ByteView container)
{
    if (container.size() < static_cast<std::size_t>(kLzwHeaderSize))
        return std::nullopt;
    LzwContainer h;
    h.magic[0] = container[0];
    h.magic[1] = container[1];
    h.method = container[2];
    h.maxCodeWidth = container[3];
    h.headerLength = common::DecodeFixed32(container.data() + 4);
    h.originalLength = static_cast<std::int32_t>(common::DecodeFixed32(container.data() + 8));
    h.containerLength = static_cast<std::int32_t>(common::DecodeFixed32(container.data() + 12));
    return h;
}

const char* LzwStatusText(LzwStatus status)
{
    switch (status) {
    case LzwStatus::Ok:
        return "intact";
    case LzwStatus::UnknownMethod:
        return "unknown method";
    case LzwStatus::Truncated:
        return "truncated code stream";
    case LzwStatus::Corrupt:
        return "corrupt code stream";
    }
    return "unknown status";
}

std::int32_t LzwCompress(std::uint8_t* dst, std::int32_t dstCapacity, const std::uint8_t* src,
    std::int32_t srcLength)
{
    const std::int64_t needed = kLzwHeaderSize + static_cast<std::int64_t>(srcLength > 0 ? srcLength : 0);
    if (dst == nullptr || dstCapacity < needed || (srcLength > 0 && src == nullptr))
        return 0;
    writeHeader(dst, kLzwMethodStored, 0, 0, kLzwHeaderSize);
    if (srcLength <= 0)
        return kLzwHeaderSize;

    auto encoder = std::make_unique<Encoder>(BitWriter(dst, dstCapacity, kLzwHeaderSize));
    encoder->add(src, static_cast<std::size_t>(srcLength));
    if (encoder->finish()) {
        const auto length = static_cast<std::int32_t>(encoder->writer().position());
        writeHeader(dst, kLzwMethodLzw, kLzwMaxCodeWidth, srcLength, length);
        return length;
    }
    std::memcpy(dst + kLzwHeaderSize, src, static_cast<std::size_t>(srcLength));
    writeHeader(dst, kLzwMethodStored, 0, srcLength, srcLength + kLzwHeaderSize);
    return srcLength + kLzwHeaderSize;
}

std::int32_t LzwOriginalLength(const std::uint8_t* container, std::int32_t containerSize)
{
    if (container == nullptr || containerSize < kLzwHeaderSize)
        return 0;
    return static_cast<std::int32_t>(common::DecodeFixed32(container + 8));
}

std::int32_t LzwDecompress(std::uint8_t* dst, std::int32_t dstCapacity, const std::uint8_t* container,
    std::int32_t containerSize, LzwStatus* status)
{
    LzwStatus dummy;
    LzwStatus& st = status ? *status : dummy;
    if (container == nullptr || containerSize < kLzwHeaderSize) {
        st = LzwStatus::Truncated;
        return 0;
    }
    if (dst == nullptr || dstCapacity < 0)
        dstCapacity = 0;
    const std::uint8_t method = container[2];
    const std::int32_t original = LzwOriginalLength(container, containerSize);

    if (method == kLzwMethodStored) {
        // Copy only what both the container and dst hold.
        const std::int64_t wanted = original > 0 ? original : 0;
        const std::int64_t available = containerSize - kLzwHeaderSize;
        std::int64_t n = wanted < available ? wanted : available;
        if (n > dstCapacity)
            n = dstCapacity;
        if (n > 0)
            std::memcpy(dst, container + kLzwHeaderSize, static_cast<std::size_t>(n));
        if (original < 0 || wanted > dstCapacity)
            st = LzwStatus::Corrupt;
        else if (wanted > available)
            st = LzwStatus::Truncated;
        else
            st = LzwStatus::Ok;
        return original;
    }
    if (method != kLzwMethodLzw) {
        st = LzwStatus::UnknownMethod;
        return 0;
    }
    FlatOutput out(dst, dstCapacity);
    st = decompressStream(out, container, containerSize);
    if (st == LzwStatus::Ok && out.written() != static_cast<std::uint32_t>(original))
        st = LzwStatus::Corrupt;
    return original;
}

common::Bytes LzwPack(common::ByteView src)
{
    const auto n = static_cast<std::int32_t>(src.size());
    common::Bytes out(src.size() + 32);
    const std::int32_t len = LzwCompress(out.data(), static_cast<std::int32_t>(out.size()), src.data(), n);
    out.resize(static_cast<std::size_t>(len));
    return out;
}

common::Result<std::int32_t> LzwUnpackedLength(common::ByteView container, std::int32_t maxOriginal)
{
    using common::ErrorCode;
    if (container.size() > static_cast<std::size_t>(INT32_MAX))
        return common::MakeError(ErrorCode::InvalidArgument, "container larger than 2 GiB");
    const auto size = static_cast<std::int32_t>(container.size());
    auto header = ReadLzwHeader(container);
    if (!header)
        return common::MakeError(ErrorCode::Corruption, "container shorter than its 16-byte header");
    if (header->magic[0] != 'J' || header->magic[1] != 'X')
        return common::MakeError(ErrorCode::Corruption, "container magic is not 'JX'");
    if (header->method != kLzwMethodStored && header->method != kLzwMethodLzw)
        return common::MakeError(ErrorCode::Corruption,
            "unknown container method " + std::to_string(header->method));
    const std::int32_t original = header->originalLength;
    if (original < 0 || original > maxOriginal)
        return common::MakeError(ErrorCode::Corruption,
            "original length " + std::to_string(original) + " out of range");
    // Refuse a length the payload cannot hold before allocating for it: stored bytes are 1:1, and
    // each code of at least 9 bits expands to at most one dictionary string.
    const std::int64_t payload = size - kLzwHeaderSize;
    const std::int64_t most = header->method == kLzwMethodStored ? payload : payload * 8 / 9 * (16384 - kFirstCode + 1);
    if (original > most)
        return common::MakeError(ErrorCode::Corruption,
            header->method == kLzwMethodStored ? LzwStatusText(LzwStatus::Truncated)
                                               : "original length larger than the code stream can hold");
    return original;
}

common::Status LzwUnpackInto(std::uint8_t* dst, std::int32_t original, common::ByteView container)
{
    LzwStatus status;
    LzwDecompress(dst, original, container.data(), static_cast<std::int32_t>(container.size()), &status);
    if (status != LzwStatus::Ok)
        return common::MakeError(common::ErrorCode::Corruption, LzwStatusText(status));
    return common::Ok{};
}

common::Status LzwUnpackTo(common::ByteView container, LzwSink& sink, std::int32_t maxOriginal)
{
    auto original = LzwUnpackedLength(container, maxOriginal);
    if (!original)
        return original.error();
    const auto size = static_cast<std::int32_t>(container.size());
    if (container[2] == kLzwMethodStored) {
        if (*original > 0 && !sink.write(container.subspan(kLzwHeaderSize, static_cast<std::size_t>(*original))))
            return common::MakeError(common::ErrorCode::IoError, "output refused");
        return common::Ok{};
    }
    WindowOutput out(sink, *original);
    LzwStatus status = decompressStream(out, container.data(), size);
    if (out.refused() || (status == LzwStatus::Ok && !out.flush()))
        return common::MakeError(common::ErrorCode::IoError, "output refused");
    if (status == LzwStatus::Ok && out.written() != static_cast<std::uint32_t>(*original))
        status = LzwStatus::Corrupt;
    if (status != LzwStatus::Ok)
        return common::MakeError(common::ErrorCode::Corruption, LzwStatusText(status));
    return common::Ok{};
}

std::array<std::uint8_t, kLzwHeaderSize> LzwHeaderBytes(std::uint8_t method, std::int32_t original, std::int32_t containerLength)
{
    std::array<std::uint8_t, kLzwHeaderSize> header;
    writeHeader(header.data(), method, method == kLzwMethodLzw ? kLzwMaxCodeWidth : 0, original, containerLength);
    return header;
}

struct LzwStreamPacker::Impl
{
    Impl(LzwSink& sink, std::int64_t capacity)
        : buffer(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize)),
          encoder(BitWriter(sink, buffer.get(), kBufferSize, capacity - kLzwHeaderSize))
    {
    }
    static constexpr std::int32_t kBufferSize = 64 << 10;
    std::unique_ptr<std::uint8_t[]> buffer;
    Encoder encoder;
};

LzwStreamPacker::LzwStreamPacker(LzwSink& sink, std::int64_t capacity)
    : m_impl(std::make_unique<Impl>(sink, std::max<std::int64_t>(capacity, kLzwHeaderSize)))
{
}

LzwStreamPacker::~LzwStreamPacker() = default;

void LzwStreamPacker::add(common::ByteView piece)
{
    m_impl->encoder.add(piece.data(), piece.size());
}

std::int64_t LzwStreamPacker::finish()
{
    if (!m_impl->encoder.finish())
        return 0;
    return kLzwHeaderSize + m_impl->encoder.writer().position();
}

common::Result<common::Bytes> LzwUnpack(common::ByteView container, std::int32_t maxOriginal)
{
    auto original = LzwUnpackedLength(container, maxOriginal);
    if (!original)
        return original.error();
    common::Bytes out(static_cast<std::size_t>(*original));
    if (auto st = LzwUnpackInto(out.data(), *original, container); !st)
        return st.error();
    return out;
}

} // namespace feed
