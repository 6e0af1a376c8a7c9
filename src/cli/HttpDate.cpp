/*
 * Converts between a count of UTC seconds and HTTP's date text, using its own English name tables,
 * so the locale plays no part. Parsing picks one of three layouts by where the comma stands, then
 * consumes the text from the front: each helper cuts what it matched off the caller's string_view,
 * so the calls must follow the order of the text. The three layouts end in compose, which checks
 * the calendar date and adds the clock time.
 */
#include "cli/HttpDate.h"

#include <array>

namespace cli {

namespace {

using namespace std::chrono;

// Indexed by weekday::c_encoding(), which counts from Sunday as 0, so the order matters.
constexpr std::array<std::string_view, 7> kDays = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
constexpr std::array<std::string_view, 12> kMonths
    = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };

void appendTwo(std::string& out, unsigned value)
{
    out.push_back(static_cast<char>('0' + value / 10 % 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

// Reads exactly digits decimal digits off the front of text.
std::optional<int> takeNumber(std::string_view& text, std::size_t digits)
{
    // The length is checked before any character is read, and on failure text is left as it was.
    // Signs and blanks are refused, so the result is never negative; callers ask for at most four
    // digits, which an int holds easily.
    if (text.size() < digits)
        return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    text.remove_prefix(digits);
    return value;
}

// Cuts only on a match, so takeMonth can try one name after another on the same text.
bool take(std::string_view& text, std::string_view what)
{
    if (!text.starts_with(what))
        return false;
    text.remove_prefix(what.size());
    return true;
}

std::optional<unsigned> takeMonth(std::string_view& text)
{
    for (unsigned i = 0; i < kMonths.size(); ++i)
        if (take(text, kMonths[i]))
            return i + 1;
    return std::nullopt;
}

// "HH:MM:SS"
std::optional<seconds> takeClock(std::string_view& text)
{
    const auto h = takeNumber(text, 2);
    if (!h || !take(text, ":"))
        return std::nullopt;
    const auto m = takeNumber(text, 2);
    if (!m || !take(text, ":"))
        return std::nullopt;
    const auto s = takeNumber(text, 2);
    // 60 for a leap second, as the grammar allows.
    if (!s || *h > 23 || *m > 59 || *s > 60)
        return std::nullopt;
    // 08:49:37 gives 28800 + 2940 + 37 = 31777 seconds into the day.
    return hours(*h) + minutes(*m) + seconds(*s);
}

// Two digits let d be anything from 0 to 99; ok() turns away day 0 and dates such as 31 Feb. A
// clock of 23:59:60 comes out as midnight of the next day.
std::optional<HttpTime> compose(int y, unsigned m, int d, seconds time)
{
    const year_month_day date { year(y), month(m), day(static_cast<unsigned>(d)) };
    if (!date.ok())
        return std::nullopt;
    return sys_days(date) + time;
}

} // namespace

std::string FormatHttpDate(HttpTime time)
{
    // floor rounds towards the past, so the time of day stays non-negative even before 1970, where
    // a plain cast would round towards zero.
    const auto dayStart = floor<days>(time);
    const year_month_day date(dayStart);
    const hh_mm_ss clock(time - dayStart);
    std::string out;
    out.reserve(29);
    out.append(kDays[weekday(dayStart).c_encoding()]).append(", ");
    appendTwo(out, static_cast<unsigned>(date.day()));
    out.append(" ").append(kMonths[static_cast<unsigned>(date.month()) - 1]).append(" ");
    const int y = static_cast<int>(date.year());
    out.append(std::to_string(y)).append(" ");
    appendTwo(out, static_cast<unsigned>(clock.hours().count()));
    out.push_back(':');
    appendTwo(out, static_cast<unsigned>(clock.minutes().count()));
    out.push_back(':');
    appendTwo(out, static_cast<unsigned>(clock.seconds().count()));
    out.append(" GMT");
    return out;
}

std::optional<HttpTime> ParseHttpDate(std::string_view text)
{
    const auto comma = text.find(',');
    // The weekday only places the comma; its name is not compared with the date.
    if (comma == 3) {
        // Sun, 06 Nov 1994 08:49:37 GMT
        text.remove_prefix(4);
        if (!take(text, " "))
            return std::nullopt;
        const auto d = takeNumber(text, 2);
        if (!d || !take(text, " "))
            return std::nullopt;
        const auto m = takeMonth(text);
        if (!m || !take(text, " "))
            return std::nullopt;
        const auto y = takeNumber(text, 4);
        if (!y || !take(text, " "))
            return std::nullopt;
        const auto t = takeClock(text);
        // Comparing the whole remainder refuses both another zone and trailing text.
        if (!t || text != " GMT")
            return std::nullopt;
        return compose(*y, *m, *d, *t);
    }
    // Full weekday names run from six letters (Sunday) to nine (Wednesday).
    if (comma != std::string_view::npos && comma >= 6 && comma <= 9) {
        // Sunday, 06-Nov-94 08:49:37 GMT; a two-digit year that looks more than 50 years ahead
        // is in the past century.
        text.remove_prefix(comma + 1);
        if (!take(text, " "))
            return std::nullopt;
        const auto d = takeNumber(text, 2);
        if (!d || !take(text, "-"))
            return std::nullopt;
        const auto m = takeMonth(text);
        if (!m || !take(text, "-"))
            return std::nullopt;
        const auto yy = takeNumber(text, 2);
        if (!yy || !take(text, " "))
            return std::nullopt;
        const auto t = takeClock(text);
        if (!t || text != " GMT")
            return std::nullopt;
        const int thisYear = static_cast<int>(year_month_day(floor<days>(system_clock::now())).year());
        // With 2025 as this year, 94 first becomes 2094, which is past 2075 and so drops to 1994,
        // while 30 stays 2030.
        int y = thisYear / 100 * 100 + *yy;
        if (y > thisYear + 50)
            y -= 100;
        return compose(y, *m, *d, *t);
    }
    // The size test comes first, so text[3] is there to read.
    if (comma == std::string_view::npos && text.size() == 24 && text[3] == ' ') {
        // Sun Nov  6 08:49:37 1994
        text.remove_prefix(4);
        const auto m = takeMonth(text);
        if (!m || !take(text, " "))
            return std::nullopt;
        // asctime pads a one-digit day with a blank. After "Nov " the text is " 6 08:49:37 1994";
        // dropping the blank leaves "6 ", whose second character tells the next line to take one
        // digit.
        if (!text.empty() && text.front() == ' ')
            text.remove_prefix(1);
        const auto d = text.size() > 1 && text[1] == ' ' ? takeNumber(text, 1) : takeNumber(text, 2);
        if (!d || !take(text, " "))
            return std::nullopt;
        const auto t = takeClock(text);
        if (!t || !take(text, " "))
            return std::nullopt;
        const auto y = takeNumber(text, 4);
        if (!y || !text.empty())
            return std::nullopt;
        return compose(*y, *m, *d, *t);
    }
    return std::nullopt;
}

} // namespace cli
