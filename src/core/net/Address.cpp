#include "net/Address.h"

#include "common/Ipv4.h"
#include "platform/SocketLayer.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace net {

namespace {

std::atomic<platform::SocketLayer*> g_layer{nullptr};
std::mutex g_startMutex;
bool g_started = false;
// One per thread: the read and the tool windows print addresses on threads of their own.
thread_local char dottedText[kDottedTextSize];

platform::SocketLayer& Layer()
{
    platform::SocketLayer* layer = g_layer.load();
    return layer != nullptr ? *layer : platform::SystemSocketLayer();
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int DigitValue(char c, unsigned base)
{
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v >= 0 && static_cast<unsigned>(v) < base ? v : -1;
}

} // namespace

bool StartSockets()
{
    std::lock_guard lock(g_startMutex);
    if (!g_started)
        g_started = Layer().start();
    return g_started;
}

void StopSockets()
{
    std::lock_guard lock(g_startMutex);
    if (g_started) {
        Layer().stop();
        g_started = false;
    }
}

bool socketsStarted()
{
    std::lock_guard lock(g_startMutex);
    return g_started;
}

std::optional<std::uint32_t> ParseInetAddress(std::string_view text)
{
    text = text.substr(0, text.find('\0'));
    std::uint64_t parts[4];
    std::size_t count = 0;
    std::size_t pos = 0;
    for (;;) {
        // Every part starts with a digit: no sign, no blank, no empty part.
        if (pos >= text.size() || text[pos] < '0' || text[pos] > '9')
            return std::nullopt;
        unsigned base = 10;
        if (text[pos] == '0') {
            base = 8;
            if (pos + 1 < text.size() && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
                base = 16;
                pos += 2;
            }
        }
        std::uint64_t value = 0;
        // "0x" alone is the number 0 followed by an 'x', which the trailing check then refuses.
        const std::size_t digitsStart = pos;
        while (pos < text.size()) {
            const int d = DigitValue(text[pos], base);
            if (d < 0)
                break;
            value = value * base + static_cast<unsigned>(d);
            if (value > 0xFFFFFFFFu)
                return std::nullopt;
            ++pos;
        }
        if (base == 16 && pos == digitsStart)
            pos = digitsStart - 1;
        parts[count++] = value;
        if (pos < text.size() && text[pos] == '.') {
            if (count == 4 || value > 0xFF)
                return std::nullopt;
            ++pos;
            continue;
        }
        break;
    }
    if (pos < text.size() && !IsBlank(text[pos]))
        return std::nullopt;
    // The last part fills all the bytes that the parts before it leave.
    const std::uint64_t lastMax = 0xFFFFFFFFull >> (8 * (count - 1));
    if (parts[count - 1] > lastMax)
        return std::nullopt;
    std::uint32_t host = static_cast<std::uint32_t>(parts[count - 1]);
    for (std::size_t i = 0; i + 1 < count; ++i)
        host |= static_cast<std::uint32_t>(parts[i]) << (24 - 8 * i);
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(host >> 24), static_cast<std::uint8_t>(host >> 16),
        static_cast<std::uint8_t>(host >> 8), static_cast<std::uint8_t>(host)};
    std::uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

std::uint32_t ResolveAddress(std::string_view text)
{
    text = text.substr(0, text.find('\0'));
    if (auto parsed = ParseInetAddress(text))
        return *parsed;
    // A DNS name is at most 253 characters; anything longer or empty names nothing.
    if (text.empty() || text.size() > 253)
        return kNoAddress;
    const auto addresses = Layer().resolveIpv4(std::string(text));
    return addresses.empty() ? kNoAddress : addresses.front();
}

const char* DottedQuad(std::uint32_t v)
{
    const std::string text = common::FormatDotted(v);
    std::memcpy(dottedText, text.c_str(), text.size() + 1);
    return dottedText;
}

std::string LocalAddress()
{
    auto name = Layer().hostName();
    if (!name)
        return {};
    const auto addresses = Layer().resolveIpv4(*name);
    // The last one listed, as the lookup window has always shown it.
    return addresses.empty() ? std::string() : common::FormatDotted(addresses.back());
}

platform::SocketLayer* SetSocketLayer(platform::SocketLayer* layer)
{
    return g_layer.exchange(layer);
}

} // namespace net
