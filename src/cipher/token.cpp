#include "cipher/token.hpp"

#include <algorithm>
#include <array>

#include "cipher/base64.hpp"
#include "cipher/hashed_body.hpp"
#include "cipher/substitution.hpp"
#include "cipher/tag_text.hpp"
#include "error/check.hpp"
#include "error/decimal.hpp"
#include "hmac/hmac.hpp"
#include "platform/secure_wipe.hpp"

namespace velmors {
namespace {

// Plaintext bytes handled per piece: a multiple of 3, so each piece's Base64 ends on a
// group boundary, and of 16 * 3, so each piece's text is whole 64-byte hash blocks.
constexpr std::size_t kPieceBytes = 3 * 1024;

std::size_t offset_digits(std::uint32_t start_row) noexcept { return start_row < 10 ? 1 : 2; }

// The error for a verified body that does not decode: Base64Invalid, unless the body,
// cut off by the tag's length, holds a full stop, which makes the token's second full
// stop an earlier one than assumed and its tag text too long to be any tag's.
VelmorError undecodable(const OpenedToken& token) noexcept {
    if (!token.body_searched && token.body.find('.') != std::string_view::npos) return VelmorError::DataModified;
    return VelmorError::Base64Invalid;
}

}  // namespace

std::size_t token_length(std::size_t size, std::uint32_t start_row) noexcept {
    return offset_digits(start_row) + 1 + padded_encoded_size(size) + 1 + kTagTextLength;
}

void write_token(const RowSet& rows, const MacKeys& keys, std::span<const std::uint8_t> text,
                 std::uint32_t start_row, char* out) {
    check(start_row < kRowCount, "start row out of range");
    if (start_row >= 10) *out++ = static_cast<char>('0' + start_row / 10);
    *out++ = static_cast<char>('0' + start_row % 10);
    *out++ = '.';

    HmacKeyStates scratch;
    const HmacKeyStates& states = keys.states(start_row, scratch);
    if (write_hashed_token(rows, start_row, text, out, states)) {
        secure_wipe(scratch);
        return;
    }
    HmacSha256 mac(states);
    secure_wipe(scratch);
    std::size_t row = start_row;
    std::array<std::uint8_t, kPieceBytes> substituted;
    for (std::size_t done = 0; done < text.size();) {
        const std::size_t n = std::min(kPieceBytes, text.size() - done);
        row = substitute<true>(rows, text.data() + done, substituted.data(), n, row);
        encode_padded(std::span(substituted.data(), n), out);
        const std::size_t written = padded_encoded_size(n);
        mac.update(std::string_view(out, written));
        out += written;
        done += n;
    }
    *out++ = '.';
    write_tag_text(mac.finish(), out);
}

Expected<std::string, Utf8Fault> encrypt(const RowSet& rows, const MacKeys& keys,
                                         std::span<const std::uint8_t> text) {
    std::string token;
    const auto written = encrypt(rows, keys, text, [&](std::size_t length) {
        token.resize(length);
        return token.data();
    });
    if (!written) return written.error();
    return token;
}

Expected<OpenedToken> open_token(const MacKeys& keys, std::string_view token) noexcept {
    // Cut at the first two full stops; the tag is everything after the second. The first
    // ends an offset of a few digits, so it is looked for by hand over a short stretch
    // before the library search, whose set-up costs more than such a scan.
    constexpr std::size_t kShortScan = 24;
    std::size_t first = 0;
    while (first < token.size() && first < kShortScan && token[first] != '.') ++first;
    if (first == kShortScan) first = token.find('.', kShortScan);
    if (first >= token.size()) return VelmorError::InvalidToken;
    // The second full stop. When a full stop stands right before the last 43 characters,
    // as in every token encrypt makes, it is that one unless the body holds another, and
    // a body that holds one cannot decode (a full stop is no Base64 symbol). So the body
    // is not searched up front (for a long token that search costs as much as decoding);
    // a body that fails to decode is searched then (undecodable below), and a full stop in
    // it is reported as the cut at the first two would report it: a tag text longer than
    // any tag's, a modification.
    std::size_t second;
    bool body_searched;
    if (token.size() - first > kTagTextLength + 1 && token[token.size() - kTagTextLength - 1] == '.') {
        second = token.size() - kTagTextLength - 1;
        body_searched = false;
    } else {
        second = token.find('.', first + 1);
        if (second == std::string_view::npos) return VelmorError::InvalidToken;
        body_searched = true;
    }
    const std::string_view offset_text = token.substr(0, first);
    const std::string_view body = token.substr(first + 1, second - first - 1);
    const std::string_view tag = token.substr(second + 1);

    const auto offset = parse_decimal_u64(offset_text);
    if (!offset) return VelmorError::InvalidToken;
    // The tag is checked before the body is looked at, so any change to a genuine
    // token is reported as a modification, never as a decoding problem.
    // A tag text of any other length cannot match; with the right one, 44 characters
    // follow the body, which lets its last partial block be loaded whole.
    if (tag.size() != kTagTextLength) return VelmorError::DataModified;
    HmacKeyStates scratch;
    const Tag expected = *offset < MacKeys::kCachedOffsets ? tag_of_body(keys.states(*offset, scratch), body)
                                                           : tag_of_body(keys.hmac(*offset).key_states(), body);
    secure_wipe(scratch);
    if (!tag_text_matches(expected, tag)) return VelmorError::DataModified;
    OpenedToken opened{*offset, body, 0, body_searched};
    const auto size = padded_decoded_size(body);
    if (!size) return undecodable(opened);
    opened.plaintext_size = *size;
    return opened;
}

std::optional<VelmorError> read_body(const RowSet& rows, const OpenedToken& token,
                                     std::uint8_t* out) noexcept {
    if (token.offset >= kRowCount) {
        // A verified token names a row that does not exist only if it was made with
        // this key by something other than encrypt. Its body is still decoded first, so
        // a bad body is reported as such; a non-empty one is rejected rather than read.
        if (!decode_padded(token.body, out)) return undecodable(token);
        return token.plaintext_size == 0 ? std::nullopt : std::optional(VelmorError::InvalidToken);
    }
    // Decode and reverse the substitution a chunk at a time, while each chunk is in
    // cache. Chunks before the last are whole groups, where no "=" may stand, so they
    // decode as unpadded text; the last one carries any padding.
    const std::span<const std::uint8_t> plaintext(out, token.plaintext_size);
    std::string_view body = token.body;
    std::size_t row = static_cast<std::size_t>(token.offset);
    // Whole 3-byte groups, and three whole tiles of the vector inverse substitution.
    constexpr std::size_t kChunkBytes = 19200;
    constexpr std::size_t kChunkSymbols = kChunkBytes / 3 * 4;
    while (body.size() > kChunkSymbols) {
        if (!decode_unpadded(body.substr(0, kChunkSymbols), out)) return undecodable(token);
        row = reverse_substitution(rows, out, kChunkBytes, row);
        out += kChunkBytes;
        body.remove_prefix(kChunkSymbols);
    }
    if (!decode_padded(body, out)) return undecodable(token);
    reverse_substitution(rows, out, static_cast<std::size_t>(plaintext.data() + plaintext.size() - out), row);
    if (!is_valid_utf8(plaintext)) return VelmorError::Utf8Invalid;
    return std::nullopt;
}

Expected<std::string> decrypt(const RowSet& rows, const MacKeys& keys, std::string_view token) {
    std::string plaintext;
    const auto read = decrypt(rows, keys, token, [&](std::size_t size) {
        plaintext.resize(size);
        return reinterpret_cast<std::uint8_t*>(plaintext.data());
    });
    if (!read) return read.error();
    return plaintext;
}

}  // namespace velmors
