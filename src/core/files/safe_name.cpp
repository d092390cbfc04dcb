/*
 * Decides which names may cross between the two sides and turns names and sizes into text for
 * messages. The sending walk checks each name with nameProblem, and the receiving side runs whole
 * paths through splitSafePath, which applies the same check to each part, so both follow one set
 * of rules. The conversions keep names in UTF-8 whatever the system's narrow encoding is.
 */
#include "core/files/safe_name.h"

#include <array>
#include <cctype>
#include <cstdio>

namespace brindle::files {

namespace {

bool isDeviceName(std::string_view name) {
    // Windows opens the device for these, whatever the extension.
    const std::string_view stem = name.substr(0, name.find('.'));
    std::string upper;
    // Windows ignores case in these names, so "con.txt" is caught as well.
    for (char c : stem) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    while (!upper.empty() && upper.back() == ' ') upper.pop_back();
    static constexpr std::array<std::string_view, 4> plain{"CON", "PRN", "AUX", "NUL"};
    for (auto d : plain)
        if (upper == d) return true;
    // "lpt1.txt" matches, while "COM10" has five characters and passes.
    if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' && upper[3] <= '9')
        return true;
    return false;
}

}  // namespace

std::optional<std::string> nameProblem(std::string_view name) {
    if (name.empty()) return "an empty name";
    if (name == "." || name == "..") return "the name \"" + std::string(name) + "\"";
    if (name.size() > kMaxNameBytes) return "a name longer than 255 bytes";
    // Read as unsigned, so the bytes of non-ASCII UTF-8 characters, 0x80 and up, do not count as
    // control characters.
    for (unsigned char c : name) {
        if (c == 0) return "a name with a NUL character";
        if (c < 0x20 || c == 0x7f) return "a name with a control character";
        // A backslash is refused on every system, since it would separate folders on Windows.
        if (c == '/' || c == '\\') return "a name with a path separator";
        if (c == ':') return "a name with a drive letter or colon";
        if (c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*')
            return "a name with a character Windows does not allow";
    }
    // Windows drops these endings, so the name on disk would differ from the one that was checked.
    if (name.back() == '.' || name.back() == ' ') return "a name ending in a dot or space";
    if (isDeviceName(name)) return "the device name \"" + std::string(name) + "\"";
    return std::nullopt;
}

Result<std::vector<std::string>> splitSafePath(std::string_view path) {
    if (path.empty()) return fail("an empty path");
    if (path.size() > kMaxPathBytes) return fail("a path longer than 4096 bytes");
    if (path.front() == '/' || path.front() == '\\') return fail("an absolute path");
    std::vector<std::string> names;
    std::size_t at = 0;
    for (;;) {
        const std::size_t slash = path.find('/', at);
        const std::string_view name = path.substr(at, slash == std::string_view::npos ? path.npos : slash - at);
        // Also refuses "a//b" and "a/", where the part between or after the slashes is empty.
        if (auto problem = nameProblem(name)) return fail(*problem);
        names.emplace_back(name);
        if (names.size() > kMaxDepth) return fail("a folder tree deeper than 32 levels");
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
    return names;
}

}  // namespace brindle::files

namespace brindle::files {

std::filesystem::path pathFromUtf8(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Of(const std::filesystem::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

std::string displayName(std::string_view name) {
    std::string out;
    for (unsigned char c : name) {
        // Tested before a byte is added, so a name of exactly 80 bytes is shown whole and without
        // the ellipsis.
        if (out.size() >= 80) {
            out += "…";
            break;
        }
        out.push_back(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
    }
    return out;
}

std::string humanSize(std::uint64_t bytes) {
    static constexpr std::array<const char*, 5> units{"KB", "MB", "GB", "TB", "PB"};
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    double v = static_cast<double>(bytes);
    std::size_t unit = 0;
    v /= 1000;
    // From 999.95 on, one decimal would round to "1000.0", so 999960 bytes are shown as "1.0 MB"
    // instead of "1000.0 KB". The second condition keeps the index inside the table, and larger
    // values stay in PB.
    while (v >= 999.95 && unit + 1 < units.size()) {
        v /= 1000;
        ++unit;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %s", v, units[unit]);
    return buf;
}

}  // namespace brindle::files
