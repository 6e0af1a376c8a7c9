// Shared pieces of the norvane-cli sub-commands.
#pragma once

#include "common/File.h"

#include <initializer_list>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;

// Output files of the tools are written with common::WriteFile but not synced: like cp, a crash
// right after may lose them, and a 16 MiB unpack is not made to wait for the disk.
constexpr common::Durability kOutputDurability = common::Durability::Unsynced;

using Args = std::span<const std::string>;

// A sub-command: its name, a one-line summary, and its entry.
struct Command
{
    std::string_view name;
    std::string_view summary;
    int (*run)(Args args, std::ostream& out, std::ostream& err);
};

// Runs the sub-command named by args[0] from the table, or prints the table's help.
int dispatch(std::string_view prefix, std::span<const Command> commands, Args args, std::ostream& out,
    std::ostream& err);

struct OptionDef
{
    std::string_view name; // with its dashes: "--capacity"
    bool takesValue;
};

// Parsed command line of one sub-command. --help anywhere sets help.
struct ParsedArgs
{
    std::vector<std::string> positional;
    std::map<std::string, std::string, std::less<>> values;
    std::set<std::string, std::less<>> flags;
    bool help = false;

    bool has(std::string_view name) const { return flags.contains(name) || values.contains(name); }
    std::optional<std::string> value(std::string_view name) const;
};

// Parses args against the known options; on an unknown option or a missing value writes the
// reason to err and returns nothing.
std::optional<ParsedArgs> parseArgs(Args args, std::initializer_list<OptionDef> options, std::ostream& err);

// parseArgs for a sub-command's entry: on --help prints usageText to out (exit code 0), on a bad
// option the reason and usageText to err (exit code 2). Returns the arguments only when the command
// is to go on; otherwise exitCode holds what the command returns.
std::optional<ParsedArgs> parseCommand(Args args, std::initializer_list<OptionDef> options,
    std::string_view usageText, std::ostream& out, std::ostream& err, int& exitCode);

// Writes "norvane-cli: <message>" to err and returns code.
int fail(std::ostream& err, std::string_view message, int code = kExitBadInput);

// Usage error: message, then the usage line, exit 2.
int usage(std::ostream& err, std::string_view message, std::string_view usageText);

} // namespace cli
