// The token decoder under a fixed key and step, against a model of every step of
// decryption written from the token rules: cut at the first two full stops, strict
// decimal offset, the tag, strict padded Base64, an offset naming a row, the inverse rows,
// UTF-8. The library must give the model's plaintext or the model's error kind, never
// crash, and a plaintext must encrypt back to the very token it came from.
//
// The first input byte picks how the rest becomes a token:
//   0  the bytes are the token as they are (a random tag almost never verifies, so this
//      mostly exercises cutting, offsets and the tag check);
//   1  the bytes are "offset.body" and the token gets the tag computed with the key, so
//      the Base64, offset and UTF-8 paths behind the tag are reached;
//   2  the bytes are a start row, a position, a byte and a plaintext: the genuine token
//      of the plaintext with the byte at the position replaced must be rejected.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cipher/base64.hpp"
#include "cipher/row_set.hpp"
#include "cipher/token.hpp"
#include "error/error.hpp"
#include "cipher/mac_keys.hpp"
#include "reference.hpp"
#include "support/bytes.hpp"
#include "support/tokens.hpp"

namespace {

using reference::expect;
using velmors::VelmorError;

constexpr std::uint64_t kKey = 0x0123456789ABCDEFu;
constexpr std::uint8_t kStep = 7;

const velmors::RowSet& rows() {
    static const auto set = velmors::build_row_set(kKey, kStep);
    return *set;
}

// The object's tag keys, with the states it keeps for offsets 0..99; the model computes
// every tag afresh with compute_tag instead.
const velmors::MacKeys& keys() {
    static const velmors::MacKeys object_keys(kKey);
    return object_keys;
}

std::string tag_text(std::uint64_t offset, std::string_view body) {
    return velmors::testing::tag_text(kKey, offset, body);
}

using Outcome = std::variant<std::string, VelmorError>;

// What decrypting `token` must give.
Outcome model(std::string_view token) {
    const std::size_t first = token.find('.');
    if (first == std::string_view::npos) return VelmorError::InvalidToken;
    const std::size_t second = token.find('.', first + 1);
    if (second == std::string_view::npos) return VelmorError::InvalidToken;
    const auto offset = reference::parse_decimal(token.substr(0, first));
    if (!offset) return VelmorError::InvalidToken;
    const std::string_view body = token.substr(first + 1, second - first - 1);
    // Only the canonical text of the right tag verifies: the tag decoder is strict too.
    if (token.substr(second + 1) != tag_text(*offset, body)) return VelmorError::DataModified;
    const auto substituted = reference::decode_base64(body, true);
    if (!substituted) return VelmorError::Base64Invalid;
    if (substituted->empty()) return std::string();
    if (*offset >= velmors::kRowCount) return VelmorError::InvalidToken;
    std::string plain;
    for (std::size_t i = 0; i < substituted->size(); ++i) {
        const auto& row = rows().rows[(*offset + i) % velmors::kRowCount];
        plain += static_cast<char>(row.inverse[(*substituted)[i]]);
    }
    if (reference::find_utf8_fault(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size())) {
        return VelmorError::Utf8Invalid;
    }
    return plain;
}

using velmors::testing::bytes_of;

std::string token_at(std::string_view plain, std::uint32_t row) {
    std::string token(velmors::token_length(plain.size(), row), '\0');
    velmors::write_token(rows(), keys(), bytes_of(plain), row, token.data());
    return token;
}

// The two-step path the binding takes: open, then read into a buffer of exactly the
// announced size (a heap block of that size, so one byte too many is caught).
Outcome decrypt_in_place(std::string_view token) {
    const auto opened = velmors::open_token(keys(), token);
    if (!opened) return opened.error();
    auto out = std::make_unique<std::uint8_t[]>(opened->plaintext_size);
    if (const auto error = velmors::read_body(rows(), *opened, out.get())) return *error;
    return std::string(reinterpret_cast<const char*>(out.get()), opened->plaintext_size);
}

// Runs the token through both decryption paths and the model; they must agree. Returns
// the plaintext, if any.
std::optional<std::string> check_token(std::string_view token) {
    const Outcome expected = model(token);
    const auto result = velmors::decrypt(rows(), keys(), token);
    const Outcome actual = result ? Outcome(*result) : Outcome(result.error());
    expect(actual == expected, "decrypt differs from the model");
    expect(decrypt_in_place(token) == expected, "open_token/read_body differ from the model");
    if (!result) {
        const VelmorError e = result.error();
        expect(e == VelmorError::InvalidToken || e == VelmorError::DataModified ||
                   e == VelmorError::Base64Invalid || e == VelmorError::Utf8Invalid,
               "decrypt gave an error kind it never should");
        return std::nullopt;
    }
    return *result;
}

// A plaintext re-encrypts at any start row to a token that decrypts to it; at its own
// offset, written canonically, it gives back the original token exactly.
void check_plaintext(std::string_view token, const std::string& plain, std::uint32_t row) {
    const std::string again = token_at(plain, row);
    const auto back = velmors::decrypt(rows(), keys(), again);
    expect(back && *back == plain, "re-encrypted plaintext does not decrypt to itself");

    const std::size_t first = token.find('.');
    const auto offset = reference::parse_decimal(token.substr(0, first));
    if (!plain.empty() && *offset < velmors::kRowCount) {
        const std::string same = token_at(plain, static_cast<std::uint32_t>(*offset));
        expect(same.substr(same.find('.')) == token.substr(first), "an accepted token is not the canonical one");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0] % 3;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto row = static_cast<std::uint32_t>((size + data[0]) % velmors::kRowCount);

    std::string token;
    if (mode == 0) {
        token = rest;
    } else if (mode == 1) {
        // "offset.body"; without a full stop, the first byte's value is the offset.
        std::string offset_text;
        std::string_view body = rest;
        if (const std::size_t dot = rest.find('.'); dot != std::string_view::npos) {
            offset_text = rest.substr(0, dot);
            body = rest.substr(dot + 1);
        } else if (!rest.empty()) {
            offset_text = std::to_string(static_cast<unsigned char>(rest[0]));
            body = rest.substr(1);
        }
        const std::uint64_t offset = reference::parse_decimal(offset_text).value_or(0);
        token = offset_text + "." + std::string(body) + "." + tag_text(offset, body);
    } else {
        if (rest.size() < 3) return 0;
        const auto start = static_cast<std::uint32_t>(static_cast<unsigned char>(rest[0]) % velmors::kRowCount);
        const std::size_t position = static_cast<unsigned char>(rest[1]);
        std::string plain(rest.substr(3));
        const auto* p = reinterpret_cast<const std::uint8_t*>(plain.data());
        if (reference::find_utf8_fault(p, plain.size())) {
            for (char& c : plain) c = static_cast<char>(c & 0x7F);
        }
        token = token_at(plain, start);
        const auto genuine = check_token(token);
        expect(genuine && *genuine == plain, "a genuine token did not decrypt to its plaintext");
        char& changed = token[position % token.size()];
        const char replacement = rest[2] == changed ? static_cast<char>(changed ^ 1) : rest[2];
        changed = replacement;
        expect(!check_token(token), "a token with one byte changed was accepted");
        return 0;
    }

    if (const auto plain = check_token(token)) {
        check_plaintext(token, *plain, row);
    }
    return 0;
}
