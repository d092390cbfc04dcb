#pragma once
// Messages exchanged between controller and host. Control messages are JSON objects; screen
// updates are binary payloads whose first byte names their kind.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/protocol/features.h"
#include "core/protocol/input_event.h"
#include "core/protocol/monitor_list.h"
#include "core/protocol/tile_payload.h"

namespace brindle::protocol {

// The "type" texts of the protocol; any other text reads as unknown.
// moves and lossless are binary payloads of v2 features only; they have no JSON name. pake (the
// host's share and confirmation) and confirm (the controller's) belong to the v2 feature "pake";
// pong (the answer to a numbered ping) to "rtt".
enum class MessageType {
    unknown, challenge, hello, auth, input, disconnect, frame, tiles, moves, lossless, pake, confirm, ping,
    // v2 "cursor": cursorShape is the binary payload kind 5 (no JSON name); cursor the JSON
    // message that picks a cached shape or tells where the host's pointer went.
    cursorShape, cursor,
    monitors, monitor,
    control,  // v2 with "control": the host says whether the controller may control
    pong,
    // v2 "clipboard": an item announced, its bytes (binary payload kind 6, no JSON name), and
    // the receiver's refusal of an item.
    clipboard, clipboardData, clipboardRefused,
    // v2 "files": fileData is the binary payload kind 7 (no JSON name).
    fileOffer, fileAnswer, fileEntry, fileData, fileEnd, fileCancel, fileDone,
};

[[nodiscard]] std::string_view messageTypeName(MessageType type);
// Exact, case-sensitive match.
[[nodiscard]] MessageType messageTypeFromName(std::string_view name);
// The messages of v2 "files".
[[nodiscard]] bool isFileMessage(MessageType type);

struct WireMessage {
    MessageType Type = MessageType::unknown;
    std::string Version;
    std::string Nonce;
    std::string DeviceID;
    std::string DeviceName;
    std::string PublicKey;
    std::string CertFingerprint;
    std::string Signature;
    std::string Proof;
    // v2 with "pake": a CPace share, an encoded ristretto255 element as URL-safe base64.
    std::string Share;
    bool OK = false;
    std::string Error;
    std::int64_t Width = 0;
    std::int64_t Height = 0;
    Bytes Frame;  // standard base64 in JSON
    std::optional<InputEvent> Input;
    std::int64_t Timestamp = 0;
    // v2 only: in the challenge the features the host supports, in the hello those the
    // controller supports, in the accept those the host turned on. At most kMaxFeatureNames
    // names of at most kMaxFeatureNameLength bytes.
    std::vector<std::string> Features;
    // v2 with "cursor", of the "cursor" message: the cached shape to show ("cursorId",
    // 1..65535; 0 when not set) and where the host's pointer went, in the picture's pixels
    // ("cursorPos", [x, y]).
    std::int64_t CursorID = 0;
    std::optional<std::array<std::int64_t, 2>> CursorPos;
    // v2 with "rtt": the number of a ping and of the pong that answers it (1 and up), and in
    // the host's pong the JPEG quality it encodes pictures at now.
    std::int64_t Seq = 0;
    std::int64_t Quality = 0;
    // In the host's pong, the frames it sent in the second before (0 and up; absent until it
    // measured one).
    std::optional<std::int64_t> Fps;
    // v2 with "control", in a "control" message: whether the controller's input is applied.
    std::optional<bool> MayControl;
    // v2 with "monitors": the host's monitors (in "monitors"), and the controller's choice of
    // one by its id or "all" (in "monitor").
    std::vector<MonitorEntry> Monitors;
    std::string Monitor;
    // v2 with "clipboard": the item's number (1 ..= 2^32 - 1) in "clipboard" and
    // "clipboardRefused", and in "clipboard" its format and size in bytes. The chunks of a
    // clipboardData message are its Frame (the whole kind 6 payload).
    std::int64_t ClipID = 0;
    std::string ClipFormat;
    std::int64_t ClipSize = 0;
    // v2 with "files": the transfer a file message belongs to (1 and up), the entry in it (0
    // and up), its path relative to the transfer ('/' between names), size and whether it is a
    // folder; an offer's entry count and display name; an entry's SHA-256 (lower-case hex); in
    // a fileData message the offset of its bytes (in Frame).
    std::int64_t Transfer = 0;
    std::int64_t Index = 0;
    std::string Path;
    std::int64_t Size = 0;
    bool Folder = false;
    std::int64_t Count = 0;
    std::string Name;
    std::string Sha256;
    std::int64_t Offset = 0;

    friend bool operator==(const WireMessage&, const WireMessage&) = default;
};

// A message of `type` with no other field set ("disconnect").
inline WireMessage messageOfType(MessageType type) {
    WireMessage m;
    m.Type = type;
    return m;
}

// "type" is always written; every other field only when set.
[[nodiscard]] std::string encodeWireMessage(const WireMessage& msg);
[[nodiscard]] Result<WireMessage> decodeWireJSON(std::string_view text);

// The one entry point for everything the transport receives: JSON control messages and
// binary screen updates alike. The binary kinds of v2 features are read only where
// `protocol` has them on; elsewhere they are as unknown as any other.
[[nodiscard]] Result<WireMessage> decodeWirePayload(ByteView payload, const SessionProtocol& protocol = {});
// The same, taking the buffer over where that saves a copy (file data).
[[nodiscard]] Result<WireMessage> decodeWirePayload(Bytes&& payload, const SessionProtocol& protocol = {});

}  // namespace brindle::protocol
