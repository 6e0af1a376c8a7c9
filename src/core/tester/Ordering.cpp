#include "tester/Ordering.h"

namespace tester {

namespace {

// Sign of a - b without the overflow a 32-bit subtraction would have at the extremes.
std::int32_t signedOrder(std::int32_t a, std::int32_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

std::int32_t compareText(const char* a, const char* b)
{
    for (std::size_t i = 0; i < kLocationSize; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
    return 0; // both filled the whole field without a NUL: equal so far
}

std::int32_t addressAscending(const ProxyEntry& a, const ProxyEntry& b)
{
    return a.ipKey > b.ipKey ? 1 : (a.ipKey == b.ipKey ? 0 : -1);
}
std::int32_t addressDescending(const ProxyEntry& a, const ProxyEntry& b)
{
    return addressAscending(b, a);
}
std::int32_t portAscending(const ProxyEntry& a, const ProxyEntry& b)
{
    return signedOrder(a.port, b.port);
}
std::int32_t portDescending(const ProxyEntry& a, const ProxyEntry& b)
{
    return signedOrder(b.port, a.port);
}
std::int32_t speedAscending(const ProxyEntry& a, const ProxyEntry& b)
{
    return signedOrder(a.elapsedMs, b.elapsedMs);
}
std::int32_t speedDescending(const ProxyEntry& a, const ProxyEntry& b)
{
    return signedOrder(b.elapsedMs, a.elapsedMs);
}
std::int32_t locationAscending(const ProxyEntry& a, const ProxyEntry& b)
{
    return compareText(a.location, b.location);
}
std::int32_t locationDescending(const ProxyEntry& a, const ProxyEntry& b)
{
    return compareText(b.location, a.location);
}

} // namespace

thread_local ProxyComparison currentComparison = nullptr;

void SortProxies(ProxyEntry* rows, std::int32_t count, std::int32_t column, bool ascending)
{
    if (rows == nullptr || count <= 0)
        return;
    switch (column) {
    case 1:
        currentComparison = ascending ? addressAscending : addressDescending;
        break;
    case 2:
        currentComparison = ascending ? portAscending : portDescending;
        break;
    case 4:
        currentComparison = ascending ? speedAscending : speedDescending;
        break;
    case 5:
        currentComparison = ascending ? locationAscending : locationDescending;
        break;
    default:
        return;
    }
    QuickSortEntries(rows, 0, count - 1);
}

void QuickSortEntries(ProxyEntry* rows, std::int32_t lo, std::int32_t hi)
{
    if (lo >= hi)
        return;
    const ProxyEntry pivot = rows[lo];
    std::int32_t i = lo;
    std::int32_t j = hi;
    while (i != j) {
        while (j > i && currentComparison(rows[j], pivot) > 0)
            --j;
        if (j > i) {
            rows[i] = rows[j];
            ++i;
        }
        while (j > i && currentComparison(rows[i], pivot) <= 0)
            ++i;
        if (j > i) {
            rows[j] = rows[i];
            --j;
        }
    }
    rows[i] = pivot;
    QuickSortEntries(rows, lo, i - 1);
    QuickSortEntries(rows, i + 1, hi);
}

} // namespace tester
