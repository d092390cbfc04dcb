#include "core/config/relay_address.h"

#include <boost/url.hpp>

#include <fstream>

#include "core/base/text.h"

#ifndef BRINDLE_DEFAULT_RELAY_URL
#define BRINDLE_DEFAULT_RELAY_URL ""
#endif
#ifndef BRINDLE_RETIRED_RELAY_HOST
#define BRINDLE_RETIRED_RELAY_HOST ""
#endif

namespace brindle::config {

namespace {

constexpr std::string_view kDefaultPath = "/relay";
constexpr std::size_t kMinTokenLength = 32;
constexpr std::size_t kMaxTokenLength = 128;
// A relay file holds one line; anything this large is not one and is not worth reading.
constexpr std::size_t kMaxManagedFileSize = 64 * 1024;

// Users type bare host names; the secure scheme is the only sensible default.
std::string withDefaultScheme(std::string_view text) {
    if (text.find("://") != std::string_view::npos) return std::string(text);
    return "wss://" + std::string(text);
}

bool isTokenChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// Boost.URL 1.81 lets junk after the port through as a path without the leading "/"
// ("host:80x/" parses as port 80, path "x/"); RFC 3986 rejects that, and so do we.
std::optional<boost::urls::url_view> parseReference(std::string_view text) {
    // The returned view points into the caller's text, so that text must outlive it. This is why
    // callers keep the candidate in a named string.
    auto parsed = boost::urls::parse_uri_reference(text);
    if (!parsed) return std::nullopt;
    const auto path = parsed->encoded_path();
    if (parsed->has_authority() && !path.empty() && path.front() != '/') return std::nullopt;
    return *parsed;
}

bool hasControlOrSpace(std::string_view s) {
    return s.find_first_of("\r\n\t ") != std::string_view::npos;
}

}  // namespace

const RelayBuildSettings& buildRelaySettings() {
    // Built on the first call and kept for the life of the process, so the reference may be used
    // as a default argument anywhere.
    static const RelayBuildSettings settings{BRINDLE_DEFAULT_RELAY_URL, BRINDLE_RETIRED_RELAY_HOST};
    return settings;
}

bool isLegacyBrokenRelayURL(std::string_view text, const RelayBuildSettings& build) {
    if (build.retiredRelayHost.empty()) return false;
    text = trimSpace(text);
    if (text.empty()) return false;
    const std::string candidate = withDefaultScheme(text);
    auto parsed = parseReference(candidate);
    // Unparsable text counts as not retired, which leaves normalizeRelayURL to report it as
    // invalid.
    if (!parsed) return false;
    // Only the host is compared, so the retired host is recognised under a different scheme, port,
    // path or letter case.
    return equalsIgnoreCase(parsed->host_address(), trimSpace(build.retiredRelayHost));
}

Result<std::string> normalizeRelayURL(std::string_view text, const RelayBuildSettings& build) {
    text = trimSpace(text);
    if (text.empty()) return fail("enter an Internet relay address");
    // Tested ahead of the general rules so that the user gets this specific message.
    if (isLegacyBrokenRelayURL(text, build))
        return fail("the previous default public relay is not available; enter your self-hosted relay address");

    const std::string candidate = withDefaultScheme(text);
    auto parsed = parseReference(candidate);
    if (!parsed) return fail("the Internet relay address is invalid");
    const boost::urls::url_view& url = *parsed;

    const std::string scheme = asciiLower(url.scheme());
    if (scheme != "ws" && scheme != "wss") return fail("the Internet relay must begin with wss:// or ws://");

    const std::string host = url.host_address();
    if (host.empty() || url.has_userinfo() || url.has_query())
        return fail("the Internet relay address is incomplete or contains unsupported options");

    // Two copies of the path are kept: the decoded one is checked, the encoded one goes into the
    // result with its escapes intact.
    std::string encodedPath(url.encoded_path());
    std::string path = url.path();
    if (path.empty() || path == "/") {
        encodedPath = kDefaultPath;
        path = kDefaultPath;
    }
    // Checked decoded: an escaped line break would still reach the HTTP request line.
    if (path.front() != '/' || hasControlOrSpace(host) || hasControlOrSpace(path))
        return fail("the Internet relay address contains invalid characters");

    std::string token;
    if (url.has_fragment()) {
        // The fragment is decoded before the checks, so an escape such as "%2D" counts as one
        // character. The allowed characters need no escaping, so the token can be written back as
        // it is.
        token = url.fragment();
        // A bare "#" means no token, and the result then leaves the "#" out.
        if (!token.empty()) {
            if (token.size() < kMinTokenLength || token.size() > kMaxTokenLength)
                return fail("the private relay token after # must contain 32 to 128 characters");
            for (char c : token) {
                if (!isTokenChar(c)) return fail("the private relay token contains invalid characters");
            }
        }
    }

    std::string result = scheme + "://" + std::string(url.encoded_host_and_port()) + encodedPath;
    if (!token.empty()) result += "#" + token;
    return result;
}

Result<std::string> normalizeOptionalRelayURL(std::string_view text, const RelayBuildSettings& build) {
    text = trimSpace(text);
    if (text.empty()) return std::string();
    return normalizeRelayURL(text, build);
}

Result<std::string> relayConnectionURL(std::string_view address, const RelayBuildSettings& build) {
    auto normal = normalizeRelayURL(address, build);
    if (!normal) return normal;
    // The token authenticates to the relay separately and must never go out in the URL.
    const auto hash = normal->find('#');
    // In the normal form a "#" can only start the token, so cutting at the first one leaves the
    // whole address.
    if (hash != std::string::npos) normal->erase(hash);
    return normal;
}

std::string relayAccessToken(std::string_view address) {
    // No scheme is added and the token's length and characters are not checked, so pass an address
    // already in normal form. The result is empty both for unparsable text and for a missing
    // token.
    auto parsed = parseReference(trimSpace(address));
    if (!parsed || !parsed->has_fragment()) return {};
    return parsed->fragment();
}

std::optional<std::string> bakedRelayURL(const RelayBuildSettings& build) {
    const std::string_view configured = trimSpace(build.defaultRelayURL);
    if (configured.empty()) return std::nullopt;
    auto normal = normalizeOptionalRelayURL(configured, build);
    // An invalid build default is treated like an absent one; no error reaches the caller.
    if (!normal || normal->empty()) return std::nullopt;
    return *normal;
}

std::string parseManagedRelayFile(std::string_view contents) {
    // Editors on Windows like to start UTF-8 files with a byte order mark.
    if (contents.starts_with("\xEF\xBB\xBF")) contents.remove_prefix(3);
    while (true) {
        const auto newline = contents.find('\n');
        std::string_view line = contents.substr(0, newline);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trimSpace(line);
        if (!line.empty() && line.front() != '#') return std::string(line);
        if (newline == std::string_view::npos) return {};
        // Dropping the newline too shortens the text every round, so the loop ends.
        contents.remove_prefix(newline + 1);
    }
}

std::optional<std::string> readManagedRelayFile(const std::filesystem::path& path,
                                                const RelayBuildSettings& build) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Read one byte past the limit so an oversized file is noticed without reading all of it.
    std::string contents(kMaxManagedFileSize + 1, '\0');
    in.read(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Reaching the end of a short file sets the fail and end flags but not the bad flag. Testing
    // for failure in general would reject each file of ordinary size.
    if (in.bad()) return std::nullopt;
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > kMaxManagedFileSize) return std::nullopt;
    contents.resize(got);

    const std::string line = parseManagedRelayFile(contents);
    if (line.empty()) return std::nullopt;
    // Only the first candidate line counts; if it is invalid, later lines are not tried.
    auto normal = normalizeOptionalRelayURL(line, build);
    if (!normal || normal->empty()) return std::nullopt;
    return *normal;
}

std::optional<std::string> discoverManagedRelay(const ManagedRelaySources& sources,
                                                const RelayBuildSettings& build) {
    // The sources are tried in order of precedence: environment, machine file, program folder. A
    // missing callback, an absent value or an invalid address moves on to the next source, so a
    // bad environment value does not hide a good file.
    if (sources.environment) {
        if (auto value = sources.environment()) {
            auto normal = normalizeOptionalRelayURL(*value, build);
            if (normal && !normal->empty()) return *normal;
        }
    }
    if (sources.machineFile) {
        if (auto file = sources.machineFile()) {
            if (auto found = readManagedRelayFile(*file, build)) return found;
        }
    }
    if (sources.executableDir) {
        if (auto dir = sources.executableDir()) {
            if (auto found = readManagedRelayFile(*dir / "relay.url", build)) return found;
        }
    }
    return std::nullopt;
}

}  // namespace brindle::config
