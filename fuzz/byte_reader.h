#pragma once
// Takes the fuzzer's input apart into the small numbers and strings of a sequence of calls;
// past the end every read gives zeros, so any input is a whole sequence. ByteWriter writes
// what a reader takes back, for the seeds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/bytes.h"

namespace brindle::fuzz {

class ByteReader {
public:
    explicit ByteReader(ByteView input) : in_(input) {}
    bool empty() const { return at_ >= in_.size(); }
    std::uint8_t u8() { return at_ < in_.size() ? in_[at_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
    std::uint32_t u32() { return u16() | (static_cast<std::uint32_t>(u16()) << 16); }
    // At most `max` bytes, their count read first.
    Bytes bytes(std::size_t max) {
        const std::size_t n = std::min<std::size_t>({u16() % (max + 1), in_.size() - std::min(at_, in_.size())});
        Bytes out(in_.begin() + static_cast<std::ptrdiff_t>(at_), in_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
        at_ += n;
        return out;
    }
    std::string text(std::size_t max) {
        const Bytes b = bytes(max);
        return std::string(b.begin(), b.end());
    }

private:
    ByteView in_;
    std::size_t at_ = 0;
};

class ByteWriter {
public:
    ByteWriter& u8(std::uint8_t v) {
        out_.push_back(v);
        return *this;
    }
    ByteWriter& u16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    ByteWriter& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    ByteWriter& bytes(ByteView b) {
        u16(static_cast<std::uint16_t>(b.size()));
        out_.insert(out_.end(), b.begin(), b.end());
        return *this;
    }
    ByteWriter& text(std::string_view t) { return bytes(ByteView(reinterpret_cast<const std::uint8_t*>(t.data()), t.size())); }
    const Bytes& out() const { return out_; }

private:
    Bytes out_;
};

}  // namespace brindle::fuzz
