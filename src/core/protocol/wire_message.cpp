#include "core/protocol/wire_message.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/base/encoding.h"
#include "core/base/json_fields.h"
#include "core/protocol/clipboard_payload.h"
#include "core/protocol/cursor_payload.h"
#include "core/protocol/file_payload.h"
#include "core/protocol/lossless_payload.h"
#include "core/protocol/move_payload.h"

namespace brindle::protocol {

using namespace jsonfields;

namespace {

constexpr std::string_view kWhat = "message";

// Sized by its entries, so a new type is one line.
constexpr auto kTypeNames = std::to_array<std::pair<MessageType, std::string_view>>({
    {MessageType::challenge, "challenge"},
    {MessageType::hello, "hello"},
    {MessageType::auth, "auth"},
    {MessageType::input, "input"},
    {MessageType::disconnect, "disconnect"},
    {MessageType::frame, "frame"},
    {MessageType::tiles, "tiles"},
    {MessageType::pake, "pake"},
    {MessageType::confirm, "confirm"},
    {MessageType::ping, "ping"},
    {MessageType::cursor, "cursor"},
    {MessageType::monitors, "monitors"},
    {MessageType::monitor, "monitor"},
    {MessageType::control, "control"},
    {MessageType::pong, "pong"},
    {MessageType::clipboard, "clipboard"},
    {MessageType::clipboardRefused, "clipboardRefused"},
    {MessageType::fileOffer, "fileOffer"},
    {MessageType::fileAnswer, "fileAnswer"},
    {MessageType::fileEntry, "fileEntry"},
    {MessageType::fileEnd, "fileEnd"},
    {MessageType::fileCancel, "fileCancel"},
    {MessageType::fileDone, "fileDone"},
});


std::int64_t readU16le(ByteView b, std::size_t at) {
    return static_cast<std::int64_t>(b[at]) | (static_cast<std::int64_t>(b[at + 1]) << 8);
}

// The parsed JPEG is a view into the payload, so its bytes are copied and the message stays valid
// after the receive buffer is gone.
Result<WireMessage> decodeFramePayload(ByteView payload) {
    auto parsed = parseBinaryJPEG(payload);
    if (!parsed) return fail(parsed.error());
    WireMessage msg;
    msg.Type = MessageType::frame;
    msg.Width = parsed->width;
    msg.Height = parsed->height;
    msg.Frame.assign(parsed->jpeg.begin(), parsed->jpeg.end());
    return msg;
}

// The whole payload is handed on; checking it here means a malformed one never reaches a canvas.
Result<WireMessage> decodeTilePayload(ByteView payload) {
    // The parsed tiles are dropped, as only the verdict matters. Success also proves that the
    // header is complete, which the two reads below rely on.
    if (auto parsed = parseBinaryTiles(payload); !parsed) return fail(parsed.error());
    WireMessage msg;
    msg.Type = MessageType::tiles;
    msg.Width = readU16le(payload, 1);
    msg.Height = readU16le(payload, 3);
    // The kind byte and header stay in, so Frame can be given to parseBinaryTiles again to get at
    // the tiles.
    msg.Frame.assign(payload.begin(), payload.end());
    return msg;
}

// The binary kinds of v2 features: read only where the feature is on, checked whole here so a
// malformed one never reaches its user, and handed on as they came.
struct FeaturePayload {
    std::uint8_t kind;
    Feature feature;
    MessageType type;
    Status (*check)(ByteView);
};
template <auto Parse>
Status parsed(ByteView payload) {
    if (auto r = Parse(payload); !r) return fail(r.error());
    return ok();
}
constexpr FeaturePayload kFeaturePayloads[] = {
    {kMovesPayloadKind, Feature::moves, MessageType::moves, parsed<parseMoves>},
    {kLosslessPayloadKind, Feature::lossless, MessageType::lossless, parsed<parseLosslessTiles>},
    {kCursorPayloadKind, Feature::cursor, MessageType::cursorShape, parsed<parseCursorShape>},
    {kClipboardPayloadKind, Feature::clipboard, MessageType::clipboardData, parsed<parseClipboardChunk>},
};

}  // namespace

std::string_view messageTypeName(MessageType type) {
    for (auto [t, name] : kTypeNames)
        if (t == type) return name;
    return "";
}

bool isFileMessage(MessageType t) {
    return t == MessageType::fileOffer || t == MessageType::fileAnswer || t == MessageType::fileEntry ||
           t == MessageType::fileData || t == MessageType::fileEnd || t == MessageType::fileCancel ||
           t == MessageType::fileDone;
}

MessageType messageTypeFromName(std::string_view name) {
    for (auto [t, n] : kTypeNames)
        if (n == name) return t;
    return MessageType::unknown;
}

std::string encodeWireMessage(const WireMessage& m) {
    Json j = Json::object();
    j["type"] = messageTypeName(m.Type);
    auto putString = [&](const char* key, const std::string& v) {
        if (!v.empty()) j[key] = v;
    };
    auto putInt = [&](const char* key, std::int64_t v) {
        if (v != 0) j[key] = v;
    };
    putString("version", m.Version);
    putString("nonce", m.Nonce);
    putString("deviceId", m.DeviceID);
    putString("deviceName", m.DeviceName);
    putString("publicKey", m.PublicKey);
    putString("certFingerprint", m.CertFingerprint);
    putString("signature", m.Signature);
    putString("proof", m.Proof);
    putString("share", m.Share);
    if (m.OK) j["ok"] = true;
    putString("error", m.Error);
    putInt("width", m.Width);
    putInt("height", m.Height);
    if (!m.Frame.empty()) j["frame"] = base64Encode(m.Frame);
    if (m.Input) j["input"] = inputEventToJson(*m.Input);
    putInt("timestamp", m.Timestamp);
    if (!m.Features.empty()) j["features"] = m.Features;
    putInt("cursorId", m.CursorID);
    if (m.CursorPos) j["cursorPos"] = *m.CursorPos;
    putInt("seq", m.Seq);
    putInt("quality", m.Quality);
    if (m.Fps) j["fps"] = *m.Fps;
    if (m.MayControl) j["mayControl"] = *m.MayControl;
    if (m.Type == MessageType::monitors) j["monitors"] = monitorsToJson(m.Monitors);
    putString("monitor", m.Monitor);
    putInt("clipId", m.ClipID);
    putString("clipFormat", m.ClipFormat);
    putInt("clipSize", m.ClipSize);
    putInt("transfer", m.Transfer);
    if (m.Type == MessageType::fileEntry || m.Type == MessageType::fileEnd) j["index"] = m.Index;
    putString("path", m.Path);
    if (m.Type == MessageType::fileEntry || m.Type == MessageType::fileOffer) j["size"] = m.Size;
    if (m.Folder) j["folder"] = true;
    putInt("count", m.Count);
    putString("name", m.Name);
    putString("sha256", m.Sha256);
    // A device name with broken UTF-8 must not make sending throw.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<WireMessage> decodeWireJSON(std::string_view text) {
    Json j = parseBounded(text);
    if (j.is_discarded()) return fail("message is not valid JSON");
    WireMessage m;
    auto st = forEachField(j, kWhat, [&](const std::string& k, const Json& v) -> Status {
        if (k == "type") {
            std::string type;
            auto r = readString(v, kWhat, "type", type);
            if (r && !v.is_null()) m.Type = messageTypeFromName(type);
            return r;
        }
        if (k == "version") return readString(v, kWhat, "version", m.Version);
        if (k == "nonce") return readString(v, kWhat, "nonce", m.Nonce);
        if (k == "deviceid") return readString(v, kWhat, "deviceId", m.DeviceID);
        if (k == "devicename") return readString(v, kWhat, "deviceName", m.DeviceName);
        if (k == "publickey") return readString(v, kWhat, "publicKey", m.PublicKey);
        if (k == "certfingerprint") return readString(v, kWhat, "certFingerprint", m.CertFingerprint);
        if (k == "signature") return readString(v, kWhat, "signature", m.Signature);
        if (k == "proof") return readString(v, kWhat, "proof", m.Proof);
        if (k == "share") return readString(v, kWhat, "share", m.Share);
        if (k == "ok") return readBool(v, kWhat, "ok", m.OK);
        if (k == "error") return readString(v, kWhat, "error", m.Error);
        if (k == "width") return readInt(v, kWhat, "width", m.Width);
        if (k == "height") return readInt(v, kWhat, "height", m.Height);
        if (k == "timestamp") return readInt(v, kWhat, "timestamp", m.Timestamp);
        if (k == "seq") return readInt(v, kWhat, "seq", m.Seq);
        if (k == "quality") return readInt(v, kWhat, "quality", m.Quality);
        if (k == "fps") {
            std::int64_t fps = 0;
            if (auto r = readInt(v, kWhat, "fps", fps); !r) return r;
            m.Fps = fps;
            return ok();
        }
        if (k == "maycontrol") {
            if (v.is_null()) {
                m.MayControl.reset();
                return ok();
            }
            bool allowed = false;
            if (auto r = readBool(v, kWhat, "mayControl", allowed); !r) return r;
            m.MayControl = allowed;
            return ok();
        }
        if (k == "frame") {
            std::string text;
            if (auto r = readString(v, kWhat, "frame", text); !r) return r;
            if (v.is_null()) return ok();
            auto bytes = base64Decode(text);
            if (!bytes) return fail(wrongType(kWhat, "frame"));
            m.Frame = std::move(*bytes);
            return ok();
        }
        if (k == "features") {
            m.Features.clear();
            if (v.is_null()) return ok();
            if (!v.is_array() || v.size() > kMaxFeatureNames) return fail(wrongType(kWhat, "features"));
            for (const Json& name : v) {
                if (!name.is_string() || name.get_ref<const std::string&>().empty() ||
                    name.get_ref<const std::string&>().size() > kMaxFeatureNameLength)
                    return fail(wrongType(kWhat, "features"));
                m.Features.push_back(name.get<std::string>());
            }
            return ok();
        }
        if (k == "cursorid") return readInt(v, kWhat, "cursorId", m.CursorID);
        if (k == "cursorpos") {
            m.CursorPos.reset();
            if (v.is_null()) return ok();
            if (!v.is_array() || v.size() != 2 || !v[0].is_number_integer() || !v[1].is_number_integer())
                return fail(wrongType(kWhat, "cursorPos"));
            m.CursorPos = std::array<std::int64_t, 2>{v[0].get<std::int64_t>(), v[1].get<std::int64_t>()};
            return ok();
        }
        if (k == "monitors") {
            m.Monitors.clear();
            if (v.is_null()) return ok();
            auto list = monitorsFromJson(v);
            if (!list) return fail(list.error());
            m.Monitors = std::move(*list);
            return ok();
        }
        if (k == "monitor") return readString(v, kWhat, "monitor", m.Monitor);
        if (k == "clipid") return readInt(v, kWhat, "clipId", m.ClipID);
        if (k == "clipformat") return readString(v, kWhat, "clipFormat", m.ClipFormat);
        if (k == "clipsize") return readInt(v, kWhat, "clipSize", m.ClipSize);
        if (k == "transfer") return readInt(v, kWhat, "transfer", m.Transfer);
        if (k == "index") return readInt(v, kWhat, "index", m.Index);
        if (k == "path") return readString(v, kWhat, "path", m.Path);
        if (k == "size") return readInt(v, kWhat, "size", m.Size);
        if (k == "folder") return readBool(v, kWhat, "folder", m.Folder);
        if (k == "count") return readInt(v, kWhat, "count", m.Count);
        if (k == "name") return readString(v, kWhat, "name", m.Name);
        if (k == "sha256") return readString(v, kWhat, "sha256", m.Sha256);
        if (k == "input") {
            if (v.is_null()) {
                m.Input.reset();
                return ok();
            }
            if (!v.is_object()) return fail(wrongType(kWhat, "input"));
            auto e = inputEventFromJson(v);
            if (!e) return fail(e.error());
            m.Input = std::move(*e);
            return ok();
        }
        return ok();
    });
    if (!st) return fail(st.error());
    return m;
}

namespace {

// The fields of a file-data payload; its bytes are left to the caller.
Result<WireMessage> decodeFileData(ByteView payload) {
    auto chunk = parseFileChunk(payload);
    if (!chunk) return fail(chunk.error());
    constexpr std::uint64_t kMaxField = 0x7fffffffffffffffu;
    if (chunk->transfer > kMaxField || chunk->offset > kMaxField) return fail("file data payload is out of range");
    WireMessage msg;
    msg.Type = MessageType::fileData;
    msg.Transfer = static_cast<std::int64_t>(chunk->transfer);
    msg.Index = chunk->index;
    msg.Offset = static_cast<std::int64_t>(chunk->offset);
    return msg;
}

}  // namespace

Result<WireMessage> decodeWirePayload(Bytes&& payload, const SessionProtocol& protocol) {
    if (payload.empty() || payload[0] != kFilePayloadKind || !protocol.has(Feature::files))
        return decodeWirePayload(ByteView(payload), protocol);
    // File data keeps its buffer: the header goes, the bytes stay where they were read.
    auto msg = decodeFileData(payload);
    if (!msg) return msg;
    payload.erase(payload.begin(), payload.begin() + kFilePayloadHeaderSize);
    msg->Frame = std::move(payload);
    return msg;
}

Result<WireMessage> decodeWirePayload(ByteView payload, const SessionProtocol& protocol) {
    if (payload.empty()) return fail("empty message");
    for (const auto& binary : kFeaturePayloads) {
        if (payload[0] != binary.kind || !protocol.has(binary.feature)) continue;
        if (auto checked = binary.check(payload); !checked) return fail(checked.error());
        WireMessage msg;
        msg.Type = binary.type;
        msg.Frame.assign(payload.begin(), payload.end());
        return msg;
    }
    if (payload[0] == kFilePayloadKind && protocol.has(Feature::files)) {
        auto msg = decodeFileData(payload);
        if (msg) msg->Frame.assign(payload.begin() + kFilePayloadHeaderSize, payload.end());
        return msg;
    }
    switch (payload[0]) {
    case '{': {
        auto msg = decodeWireJSON(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
        // A feature's message means nothing on a session that did not turn the feature on.
        if (msg && msg->Type == MessageType::control && !protocol.has(Feature::control)) msg->Type = MessageType::unknown;
        if (msg && (msg->Type == MessageType::clipboard || msg->Type == MessageType::clipboardRefused) &&
            !protocol.has(Feature::clipboard))
            msg->Type = MessageType::unknown;
        if (msg && isFileMessage(msg->Type) && !protocol.has(Feature::files)) msg->Type = MessageType::unknown;
        return msg;
    }
    case kJpegPayloadKind:
        return decodeFramePayload(payload);
    case kTilesPayloadKind:
        return decodeTilePayload(payload);
    default:
        return fail("unknown remote message type");
    }
}

}  // namespace brindle::transport
