#include "tester/Ordering.h"

namespace tester {

namespace {

// Sign of a - b without the overflow a 32-bit subtraction would have at the extremes.
std::int32_t signedOrder(std::int32_t a, std::int32_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The one partition scheme of every ordering here, so checked rows sorted by an entry column land
// exactly where their entries would. Rows that tie with the pivot end on its left.
template <typename Row, typename Compare>
void quickSort(Row* rows, std::int32_t lo, std::int32_t hi, const Compare& compare)
{
    if (lo >= hi)
        return;
    const Row pivot = rows[lo];
    std::int32_t i = lo;
    std::int32_t j = hi;
    while (i != j) {
        while (j > i && compare(rows[j], pivot) > 0)
            --j;
        if (j > i) {
            rows[i] = rows[j];
            ++i;
        }
        while (j > i && compare(rows[i], pivot) <= 0)
            ++i;
        if (j > i) {
            rows[j] = rows[i];
            --j;
        }
    }
    rows[i] = pivot;
    quickSort(rows, lo, i - 1, compare);
    quickSort(rows, i + 1, hi, compare);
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

ProxyComparison entryComparison(std::int32_t column, bool ascending)
{
    switch (column) {
    case 1:
        return ascending ? addressAscending : addressDescending;
    case 2:
        return ascending ? portAscending : portDescending;
    case 4:
        return ascending ? speedAscending : speedDescending;
    case 5:
        return ascending ? locationAscending : locationDescending;
    default:
        return nullptr;
    }
}

std::int32_t verifyMsKey(const CheckedRow& row)
{
    return row.verify.verified ? row.verify.verifyMs : -1;
}

std::int32_t anonymityKey(const CheckedRow& row)
{
    if (!row.verify.verified)
        return 3;
    switch (row.verify.anonymity) {
    case verify::Anonymity::Elite:
        return 0;
    case verify::Anonymity::Anonymous:
        return 1;
    default:
        return 2;
    }
}

} // namespace

thread_local ProxyComparison currentComparison = nullptr;

void SortProxies(ProxyEntry* rows, std::int32_t count, std::int32_t column, bool ascending)
{
    if (rows == nullptr || count <= 0)
        return;
    const ProxyComparison comparison = entryComparison(column, ascending);
    if (comparison == nullptr)
        return;
    currentComparison = comparison;
    QuickSortEntries(rows, 0, count - 1);
}

void QuickSortEntries(ProxyEntry* rows, std::int32_t lo, std::int32_t hi)
{
    quickSort(rows, lo, hi, [](const ProxyEntry& a, const ProxyEntry& b) { return currentComparison(a, b); });
}

void SortCheckedRows(CheckedRow* rows, std::int32_t count, std::int32_t column, bool ascending)
{
    if (rows == nullptr || count <= 0)
        return;
    const auto sort = [&](auto key) {
        quickSort(rows, 0, count - 1, [&](const CheckedRow& a, const CheckedRow& b) {
            return ascending ? key(a, b) : key(b, a);
        });
    };
    switch (column) {
    case 6:
        sort([](const CheckedRow& a, const CheckedRow& b) { return signedOrder(verifyMsKey(a), verifyMsKey(b)); });
        return;
    case 7:
        sort([](const CheckedRow& a, const CheckedRow& b) { return signedOrder(anonymityKey(a), anonymityKey(b)); });
        return;
    case 8:
        sort([](const CheckedRow& a, const CheckedRow& b) { return compareText(a.exitLocation, b.exitLocation); });
        return;
    default:
        break;
    }
    if (const ProxyComparison comparison = entryComparison(column, ascending))
        quickSort(rows, 0, count - 1,
            [comparison](const CheckedRow& a, const CheckedRow& b) { return comparison(a.entry, b.entry); });
}

} // namespace tester
