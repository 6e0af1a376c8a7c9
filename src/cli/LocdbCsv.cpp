#include "cli/LocdbCsv.h"

#include "cli/CountryNames.h"
#include "common/Ipv4.h"
#include "common/Text.h"
#include "net/Address.h"
#include "net/LocationDatabaseBuilder.h"

namespace cli {

namespace {

// A dotted address or a decimal number, as a host-order number.
std::optional<std::uint32_t> ParseAddressField(std::string_view text)
{
    if (text.find('.') != std::string_view::npos) {
        const auto v = common::ParseDotted(text);
        if (!v)
            return std::nullopt;
        return net::SwapBytes(*v);
    }
    const auto v = common::ParseDecimal(text, 0xFFFFFFFF);
    if (!v)
        return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

} // namespace

std::optional<std::vector<std::string>> SplitCsv(std::string_view line)
{
    std::vector<std::string> fields;
    std::size_t pos = 0;
    for (;;) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
        std::string field;
        if (pos < line.size() && line[pos] == '"') {
            ++pos;
            for (;;) {
                if (pos >= line.size())
                    return std::nullopt;
                if (line[pos] == '"') {
                    if (pos + 1 < line.size() && line[pos + 1] == '"') {
                        field += '"';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                field += line[pos++];
            }
            while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
                ++pos;
            if (pos < line.size() && line[pos] != ',')
                return std::nullopt;
        } else {
            const std::size_t comma = line.find(',', pos);
            const std::size_t stop = comma == std::string_view::npos ? line.size() : comma;
            field = std::string(line.substr(pos, stop - pos));
            while (!field.empty() && (field.back() == ' ' || field.back() == '\t'))
                field.pop_back();
            pos = comma == std::string_view::npos ? line.size() : comma;
        }
        fields.push_back(std::move(field));
        if (pos >= line.size())
            return fields;
        ++pos; // the comma
    }
}


std::string CsvField(const std::string& text)
{
    // Blanks at either end would be dropped on the way back in.
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (text.find_first_of(",\"") == std::string::npos && (text.empty() || (!blank(text.front()) && !blank(text.back()))))
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

common::Result<std::size_t> ReadLocationCsv(std::string_view text, bool iso, net::LocationDatabaseBuilder& builder)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::size_t lineNumber = 0;
    std::size_t unknownRows = 0;
    for (std::string_view line : common::SplitLines(text)) {
        ++lineNumber;
        const auto bad = [&](const std::string& why) {
            return common::MakeError(common::ErrorCode::InvalidArgument, std::to_string(lineNumber) + ": " + why);
        };
        const std::size_t firstChar = line.find_first_not_of(" \t");
        if (firstChar == std::string_view::npos || line[firstChar] == '#')
            continue;
        const auto fields = SplitCsv(line);
        if (!fields)
            return bad("a quoted field is not closed");
        if (fields->size() < 3 || fields->size() > 4)
            return bad("expected start,end,country[,area]");
        const auto start = ParseAddressField((*fields)[0]);
        const auto end = ParseAddressField((*fields)[1]);
        if (!start || !end)
            return bad("an address is neither dotted nor a decimal number up to 4294967295");
        std::string country;
        std::string area;
        if (iso) {
            std::string code = (*fields)[2];
            for (char& c : code)
                c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            if (fields->size() == 4)
                return bad("with --iso a row is start,end,code");
            // Registries mark ranges of no known country so; they have no location to store.
            if (code == "??") {
                ++unknownRows;
                continue;
            }
            if (code.size() != 2 || code[0] < 'A' || code[0] > 'Z' || code[1] < 'A' || code[1] > 'Z')
                return bad("'" + (*fields)[2] + "' is not an ISO 3166-1 alpha-2 code");
            country = ChineseCountryName(code).value_or(UnknownCountryName());
            area = code;
        } else {
            const auto c = common::Utf8ToGbk((*fields)[2]);
            const auto a = common::Utf8ToGbk(fields->size() == 4 ? (*fields)[3] : std::string());
            if (!c || !a)
                return bad("a text is not UTF-8 or holds a character that GBK lacks");
            country = *c;
            area = *a;
        }
        if (auto st = builder.add(*start, *end, country, area); !st)
            return bad(st.error().message);
    }
    return unknownRows;
}

} // namespace cli
