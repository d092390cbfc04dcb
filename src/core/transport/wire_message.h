#pragma once
// Messages exchanged between viewer and host. Control messages are JSON objects; screen
// updates are binary payloads whose first byte names their kind.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/input/input_event.h"
#include "core/stream/tile_payload.h"

namespace brindle::transport {

inline constexpr std::uint8_t kFramePayloadKind = kJpegPayloadKind;  // one JPEG picture of the whole screen
inline constexpr std::uint8_t kTilePayloadKind = kTilesPayloadKind;  // changed regions of the screen
inline constexpr std::int64_t kMaxFrameDimension = brindle::kMaxFrameDimension;
inline constexpr std::size_t kMaxJpegSize = brindle::kMaxJpegSize;
inline constexpr std::size_t kFrameHeaderSize = kJpegPayloadHeaderSize;  // kind, width u16le, height u16le
inline constexpr std::size_t kMinTilePayloadSize = kTilesPayloadHeaderSize;

struct WireMessage {
    std::string Type;
    std::string Version;
    std::string Nonce;
    std::string DeviceID;
    std::string DeviceName;
    std::string PublicKey;
    std::string CertFingerprint;
    std::string Signature;
    std::string Proof;
    bool OK = false;
    std::string Error;
    std::int64_t Width = 0;
    std::int64_t Height = 0;
    Bytes Frame;  // standard base64 in JSON
    std::optional<InputEvent> Input;
    std::int64_t Timestamp = 0;

    friend bool operator==(const WireMessage&, const WireMessage&) = default;
};

// "type" is always written; every other field only when set.
std::string encodeWireMessage(const WireMessage& msg);
Result<WireMessage> decodeWireJSON(std::string_view text);

// The one entry point for everything the transport receives: JSON control messages and
// binary screen updates alike.
Result<WireMessage> decodeWirePayload(ByteView payload);

}  // namespace brindle::transport
