// Both Base64 decoders against the plain reference: the same texts accepted, the same
// bytes out. Then the input as data: both encoders give the reference's text and decode
// back to the input. Every buffer is exactly the size the library asks for, so a write
// or read past it is caught by AddressSanitizer.
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "cipher/base64.hpp"
#include "reference.hpp"

namespace {

using reference::expect;

std::unique_ptr<std::uint8_t[]> exact_bytes(std::size_t n) { return std::make_unique<std::uint8_t[]>(n); }

void check_decoder(std::string_view text, bool padded) {
    const auto expected = reference::decode_base64(text, padded);
    const auto size = padded ? velmors::padded_decoded_size(text) : velmors::unpadded_decoded_size(text);
    if (!size) {
        // The shape alone rules it out; the decoder must say no without touching out.
        expect(!expected, "size function rejected a valid text");
        const bool accepted = padded ? velmors::decode_padded(text, nullptr) : velmors::decode_unpadded(text, nullptr);
        expect(!accepted, "decoder accepted a text its size function rejected");
        return;
    }
    auto out = exact_bytes(*size);
    const bool accepted = padded ? velmors::decode_padded(text, out.get()) : velmors::decode_unpadded(text, out.get());
    expect(accepted == expected.has_value(), padded ? "padded decoder disagrees on acceptance"
                                                    : "unpadded decoder disagrees on acceptance");
    if (accepted) {
        expect(*size == expected->size(), "decoded size differs");
        expect(*size == 0 || std::memcmp(out.get(), expected->data(), *size) == 0, "decoded bytes differ");
    }
}

void check_round_trip(std::span<const std::uint8_t> data, bool padded) {
    const std::vector<std::uint8_t> bytes(data.begin(), data.end());
    const std::size_t length = padded ? velmors::padded_encoded_size(data.size())
                                      : velmors::unpadded_encoded_size(data.size());
    auto text = std::make_unique<char[]>(length);
    if (padded) {
        velmors::encode_padded(data, text.get());
    } else {
        velmors::encode_unpadded(data, text.get());
    }
    const std::string_view encoded(text.get(), length);
    expect(encoded == reference::encode_base64(bytes, padded), "encoder differs from the reference");

    const auto size = padded ? velmors::padded_decoded_size(encoded) : velmors::unpadded_decoded_size(encoded);
    expect(size && *size == data.size(), "size of an encoded text is wrong");
    auto back = exact_bytes(data.size());
    const bool accepted = padded ? velmors::decode_padded(encoded, back.get())
                                 : velmors::decode_unpadded(encoded, back.get());
    expect(accepted, "an encoded text was rejected");
    expect(data.empty() || std::memcmp(back.get(), data.data(), data.size()) == 0, "round trip changed the bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_decoder(text, true);
    check_decoder(text, false);
    check_round_trip({data, size}, true);
    check_round_trip({data, size}, false);
    return 0;
}
