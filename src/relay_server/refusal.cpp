/*
 * Looks up the HTTP status and the short name of a refusal in one constant table, indexed by the
 * enum's value.
 */
#include "relay_server/refusal.h"

namespace brindle::relay {

namespace {

struct KindInfo {
    unsigned status;
    std::string_view name;
};

// Rows must stay in the order of RefusalKind: `replayed` has value 12 and reads row 12. A missing
// row at the end still compiles and yields status 0 with an empty name.
constexpr std::array<KindInfo, kRefusalKinds> kKinds = {{
    {400, "bad-request"},
    {426, "not-upgrade"},
    {400, "bad-subprotocol"},
    {404, "unknown-path"},
    {431, "header-too-large"},
    {408, "request-timeout"},
    {401, "missing-token"},
    {401, "wrong-token"},
    {403, "bad-identity"},
    {403, "foreign-key"},
    {403, "bad-signature"},
    {403, "stale-timestamp"},
    {403, "replayed"},
    {429, "address-limit"},
    {503, "connection-limit"},
    {503, "registration-limit"},
    {503, "tunnel-limit"},
    {503, "busy"},
}};

}  // namespace

unsigned httpStatus(RefusalKind kind) { return kKinds[static_cast<std::size_t>(kind)].status; }
std::string_view refusalName(RefusalKind kind) { return kKinds[static_cast<std::size_t>(kind)].name; }

}  // namespace brindle::relay
