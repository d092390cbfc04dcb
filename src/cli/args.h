#pragma once
// Command-line parsing and output shared by the commands.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brindle::cli {

// What every command takes, and the command's own words.
struct CommonOptions {
    std::optional<std::filesystem::path> configDir;
    bool verbose = false;  // also print each connection the host turned away
    std::string relayRoots;  // PEM roots for a "wss" relay with a private authority
    int protocol = 2;        // the newest protocol version spoken (1 or 2)
    std::vector<std::string> rest;  // the command and its arguments
};
std::optional<CommonOptions> parseCommon(const std::vector<std::string>& args);

// An argument that is an option ("--x", "-x"), never a value; "-" alone (standard input) is not.
bool looksLikeOption(const std::string& arg);
// Whether "--help" or "-h" is among `args`.
bool asksForHelp(const std::vector<std::string>& args);

// Named options of a command, "--name value" or "--name=value", switches ("--name" alone),
// and the rest.
struct CommandArgs {
    std::vector<std::string> positional;
    std::map<std::string, std::string> named;
    std::set<std::string> switches;
    bool has(const std::string& name) const { return named.contains(name) || switches.contains(name); }
};
// `args` begins with the command word; `switches` take no value. A value never begins with a
// dash unless given as "--name=-value". Prints what is wrong and gives nothing.
std::optional<CommandArgs> parseCommandArgs(const std::vector<std::string>& args, const std::set<std::string>& names,
                                            const std::set<std::string>& switches = {});

std::optional<int> parseInRange(const std::string& text, int min, int max);

// Whole lines on standard output, even when engine threads print at once.
void printLine(const std::string& line);
// "brindle-cli: " + text on standard error.
void printError(const std::string& text);
// A whole line on standard error as it is, for the engine's failure lines.
void printErrorLine(const std::string& line);

}  // namespace brindle::cli
