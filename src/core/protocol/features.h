#pragma once
// Protocol versions and the capabilities a v2 connection may turn on. The version follows from
// the TLS application protocol; inside v2 the controller's hello names the features it
// supports, the host's accept those it turns on for the session, and a feature is on when both
// name it. A new capability is one more entry here: an enum value and its name.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindle::protocol {

enum class ProtocolVersion { v1, v2 };

// Each version's tag: the TLS application protocol, the "version" of its handshake messages
// and the first field of its transcripts.
inline constexpr std::string_view kProtocolTagV1 = "qel-remote-test-v1";
inline constexpr std::string_view kProtocolTagV2 = "qel-remote-test-v2";

[[nodiscard]] std::string_view protocolTag(ProtocolVersion version);
[[nodiscard]] std::optional<ProtocolVersion> protocolFromTag(std::string_view tag);
// The TLS application protocols to offer or accept, most preferred first, up to `newest`.
[[nodiscard]] std::vector<std::string> applicationProtocols(ProtocolVersion newest);

enum class Feature : std::uint8_t {
    moves,     // payload kind 3: rectangles of the previous picture moved
    lossless,  // payload kind 4: tiles coded without loss
    pake,      // pairing proves the code through CPace, bound to the TLS session
    ping,      // each side says "ping" every second, so a stalled peer shows
    text,      // input events of kind "text" (Unicode typed whatever the host's layout), key events' "scan"
    cursor,    // payload kind 5 and "cursor": the host's pointer shape and where its user moved it
    monitors,  // the host lists its monitors ("monitors"); the controller picks what to see ("monitor")
    control,   // the host tells the controller whether it may control or only view
    rtt,       // pings carry a number the other side answers at once with "pong": the round trip
    clipboard, // "clipboard" items with payload kind 6 chunks, both ways; "clipboardRefused"
    files,     // "fileOffer" and the rest, payload kind 7: files and folders sent either way
};
inline constexpr auto kFeatureNames = std::to_array<std::pair<Feature, std::string_view>>({
    {Feature::moves, "moves"},
    {Feature::lossless, "lossless"},
    {Feature::pake, "pake"},
    {Feature::ping, "ping"},
    {Feature::text, "text"},
    {Feature::cursor, "cursor"},
    {Feature::monitors, "monitors"},
    {Feature::control, "control"},
    {Feature::rtt, "rtt"},
    {Feature::clipboard, "clipboard"},
    {Feature::files, "files"},
});

// Bounds on what a peer may send as a feature list: names past them are refused with the
// message, so a list can never cost more than a glance.
inline constexpr std::size_t kMaxFeatureNames = 64;
inline constexpr std::size_t kMaxFeatureNameLength = 32;

class FeatureSet {
public:
    constexpr FeatureSet() = default;
    constexpr FeatureSet(std::initializer_list<Feature> features) {
        for (Feature f : features) add(f);
    }
    // Every feature this program knows.
    static FeatureSet all();
    // The known names of `names`; names this program does not know are left out.
    static FeatureSet fromNames(std::span<const std::string> names);

    constexpr bool has(Feature f) const { return (bits_ >> static_cast<unsigned>(f)) & 1u; }
    constexpr void add(Feature f) { bits_ |= std::uint32_t{1} << static_cast<unsigned>(f); }
    constexpr void remove(Feature f) { bits_ &= ~(std::uint32_t{1} << static_cast<unsigned>(f)); }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr FeatureSet operator&(FeatureSet other) const { return FeatureSet(bits_ & other.bits_); }
    friend constexpr bool operator==(FeatureSet, FeatureSet) = default;
    // In the order of kFeatureNames.
    std::vector<std::string> names() const;

private:
    constexpr explicit FeatureSet(std::uint32_t bits) : bits_(bits) {}
    std::uint32_t bits_ = 0;
};

// What one connection speaks: its version and, in v2, the features both ends named.
struct SessionProtocol {
    ProtocolVersion version = ProtocolVersion::v1;
    FeatureSet features{};
    constexpr bool has(Feature f) const { return version == ProtocolVersion::v2 && features.has(f); }
    friend constexpr bool operator==(const SessionProtocol&, const SessionProtocol&) = default;
};

// "qel-remote-test-v2 with moves, lossless", "qel-remote-test-v1": for log lines.
[[nodiscard]] std::string describe(const SessionProtocol& protocol);

}  // namespace brindle::protocol
