#include "cli/Command.h"

namespace cli {

std::optional<std::string> ParsedArgs::value(std::string_view name) const
{
    auto it = values.find(name);
    if (it == values.end())
        return std::nullopt;
    return it->second;
}

int dispatch(std::string_view prefix, std::span<const Command> commands, Args args, std::ostream& out,
    std::ostream& err)
{
    auto printHelp = [&](std::ostream& to) {
        to << "usage: " << prefix << " <command> [arguments]\n\ncommands:\n";
        for (const auto& c : commands) {
            to << "  " << c.name;
            for (std::size_t pad = c.name.size(); pad < 12; ++pad)
                to << ' ';
            to << c.summary << '\n';
        }
        to << "\nRun '" << prefix << " <command> --help' for a command's arguments.\n";
    };
    if (args.empty()) {
        printHelp(err);
        return kExitUsage;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        printHelp(out);
        return kExitOk;
    }
    for (const auto& c : commands) {
        if (args[0] == c.name)
            return c.run(args.subspan(1), out, err);
    }
    err << prefix << ": unknown command '" << args[0] << "'\n\n";
    printHelp(err);
    return kExitUsage;
}

std::optional<ParsedArgs> parseArgs(Args args, std::initializer_list<OptionDef> options, std::ostream& err)
{
    ParsedArgs parsed;
    bool onlyPositional = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (onlyPositional || a.size() < 2 || a[0] != '-') {
            parsed.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyPositional = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            parsed.help = true;
            continue;
        }
        std::string name = a;
        std::optional<std::string> inlineValue;
        if (auto eq = a.find('='); eq != std::string::npos) {
            name = a.substr(0, eq);
            inlineValue = a.substr(eq + 1);
        }
        const OptionDef* def = nullptr;
        for (const auto& o : options) {
            if (o.name == name)
                def = &o;
        }
        if (def == nullptr) {
            err << "norvane-cli: unknown option '" << name << "'\n";
            return std::nullopt;
        }
        if (!def->takesValue) {
            if (inlineValue) {
                err << "norvane-cli: option '" << name << "' takes no value\n";
                return std::nullopt;
            }
            parsed.flags.insert(name);
            continue;
        }
        if (inlineValue) {
            parsed.values[name] = *inlineValue;
        } else if (i + 1 < args.size()) {
            parsed.values[name] = args[++i];
        } else {
            err << "norvane-cli: option '" << name << "' needs a value\n";
            return std::nullopt;
        }
    }
    return parsed;
}

std::optional<ParsedArgs> parseCommand(Args args, std::initializer_list<OptionDef> options,
    std::string_view usageText, std::ostream& out, std::ostream& err, int& exitCode)
{
    auto parsed = parseArgs(args, options, err);
    if (!parsed) {
        exitCode = usage(err, "", usageText);
        return std::nullopt;
    }
    if (parsed->help) {
        out << usageText;
        exitCode = kExitOk;
        return std::nullopt;
    }
    return parsed;
}

int fail(std::ostream& err, std::string_view message, int code)
{
    err << "norvane-cli: " << message << '\n';
    return code;
}

int usage(std::ostream& err, std::string_view message, std::string_view usageText)
{
    if (!message.empty())
        err << "norvane-cli: " << message << '\n';
    err << usageText;
    return kExitUsage;
}

} // namespace cli
