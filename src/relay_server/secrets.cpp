#include "relay_server/secrets.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/base/text.h"
#include "relay_server/tls.h"

namespace brindle::relay {

Result<std::string> readTokenFile(const std::string& file) {
    const std::string where = "--token-file " + file;
    std::error_code ec;
    // An empty folder would otherwise read as an empty token: a relay open to everyone.
    if (std::filesystem::is_directory(file, ec)) return fail(where + " is a folder, not a file");
    std::ifstream in(file);
    if (!in) return fail("cannot read " + where + ": " + std::strerror(errno));
    std::string line;
    std::getline(in, line);
    if (in.bad()) return fail("cannot read " + where + ": " + std::strerror(errno));
    std::string token(trimSpace(line));
    if (token.empty()) return fail(where + " is empty: its first line must hold the token");
    if (!validToken(token))
        return fail(where + ": the token must be 32 to 128 characters of A-Z, a-z, 0-9, - and _");
    return token;
}

Result<Secrets> loadSecrets(const ServerOptions& options) {
    Secrets s;
    s.token = options.token;
    if (!options.tokenFile.empty()) {
        auto token = readTokenFile(options.tokenFile);
        if (!token) return fail(token.error());
        s.token = std::move(*token);
    }
    if (options.tls()) {
        auto tls = loadServerTls(options.certFile, options.keyFile);
        if (!tls) return fail(tls.error());
        s.tls = std::move(*tls);
    }
    return s;
}

std::string secretsSummary(const Secrets& secrets) {
    return std::string(secrets.tls ? "wss" : "ws") + (secrets.token.empty() ? ", no token" : ", token required");
}

}  // namespace brindle::relay
