/*
 * Maps protocol versions to their tags and feature sets to their names. The conversions between
 * sets and names walk kFeatureNames, so a feature missing from that table is in neither all() nor
 * names().
 */
#include "core/protocol/features.h"

namespace brindle::protocol {

std::string_view protocolTag(ProtocolVersion version) {
    return version == ProtocolVersion::v2 ? kProtocolTagV2 : kProtocolTagV1;
}

std::optional<ProtocolVersion> protocolFromTag(std::string_view tag) {
    if (tag == kProtocolTagV1) return ProtocolVersion::v1;
    if (tag == kProtocolTagV2) return ProtocolVersion::v2;
    return std::nullopt;
}

// The order matters: v2 stands first so that it is preferred when both ends know it.
std::vector<std::string> applicationProtocols(ProtocolVersion newest) {
    if (newest == ProtocolVersion::v1) return {std::string(kProtocolTagV1)};
    return {std::string(kProtocolTagV2), std::string(kProtocolTagV1)};
}

FeatureSet FeatureSet::all() {
    FeatureSet s;
    for (auto [f, name] : kFeatureNames) s.add(f);
    return s;
}

FeatureSet FeatureSet::fromNames(std::span<const std::string> names) {
    FeatureSet s;
    // A repeated name sets the same bit again, so duplicates and order in the list make no
    // difference.
    for (const std::string& n : names)
        for (auto [f, name] : kFeatureNames)
            if (n == name) s.add(f);
    return s;
}

std::string describe(const SessionProtocol& protocol) {
    std::string text(protocolTag(protocol.version));
    const auto names = protocol.features.names();
    // The first name follows " with ", later ones a comma; with no features the text is the tag
    // alone.
    for (std::size_t i = 0; i < names.size(); ++i) text += (i == 0 ? " with " : ", ") + names[i];
    return text;
}

std::vector<std::string> FeatureSet::names() const {
    std::vector<std::string> out;
    for (auto [f, name] : kFeatureNames)
        if (has(f)) out.emplace_back(name);
    return out;
}

}  // namespace brindle::protocol
