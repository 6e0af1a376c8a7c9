#include "endpoint/UserName.h"

#include <vector>

namespace endpoint {

namespace {

bool isSessionName(std::string_view text)
{
    if (text.empty() || text.size() > kMaxSessionName)
        return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

UserOptions ParseUserOptions(std::string_view name)
{
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto dash = name.find('-', start);
        parts.push_back(name.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos)
            break;
        start = dash + 1;
    }
    UserOptions options;
    std::size_t i = 0;
    // The user is everything before the first option's key.
    while (i < parts.size() && parts[i] != "session" && parts[i] != "country")
        ++i;
    for (std::size_t k = 0; k < i; ++k) {
        if (k > 0)
            options.user += '-';
        options.user += parts[k];
    }
    bool sawSession = false, sawCountry = false;
    for (; i < parts.size(); i += 2) {
        if (i + 1 >= parts.size()) {
            options.valid = false;
            break;
        }
        const std::string_view value = parts[i + 1];
        if (parts[i] == "session" && !sawSession && isSessionName(value)) {
            sawSession = true;
            options.session = std::string(value);
        } else if (parts[i] == "country" && !sawCountry && value.size() == 2 && isLetter(value[0])
            && isLetter(value[1])) {
            sawCountry = true;
            for (char c : value)
                options.country += static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
        } else {
            options.valid = false;
            break;
        }
    }
    if (!options.valid) {
        options.session.clear();
        options.country.clear();
    }
    return options;
}

} // namespace endpoint
