#include "cipher/base64.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/bytes.hpp"

namespace velmors {
namespace {

using namespace std::string_view_literals;

enum class Variant { padded, unpadded };

const char* name(Variant v) { return v == Variant::padded ? "padded" : "unpadded"; }

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using testing::byte_vector;

// Pseudo-random bytes; the same generator is written out in Python below.
std::vector<std::uint8_t> lcg_bytes(std::size_t n) {
    std::uint32_t s = static_cast<std::uint32_t>(n);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) {
        s = s * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(s >> 24);
    }
    return out;
}

constexpr std::size_t kGuard = 16;
constexpr char kGuardChar = '!';  // never produced by the encoder
constexpr std::uint8_t kGuardByte = 0xA5;

// Encodes into a buffer of exactly the announced size plus guard bytes, and checks
// the encoder wrote neither more nor fewer characters.
std::string encode(Variant v, const std::vector<std::uint8_t>& in) {
    const std::size_t size =
        v == Variant::padded ? padded_encoded_size(in.size()) : unpadded_encoded_size(in.size());
    std::string buf(size + kGuard, kGuardChar);
    if (v == Variant::padded) {
        encode_padded(in, buf.data());
    } else {
        encode_unpadded(in, buf.data());
    }
    EXPECT_EQ(buf.substr(size), std::string(kGuard, kGuardChar)) << name(v) << " wrote past its size";
    buf.resize(size);
    EXPECT_EQ(buf.find(kGuardChar), std::string::npos) << name(v) << " left a gap";
    return buf;
}

// nullopt when the text is rejected. Rejections by shape are also tried against a
// null output pointer, which the decoder must then leave alone; accepted texts must
// not write beyond the announced size.
std::optional<std::vector<std::uint8_t>> decode(Variant v, std::string_view text) {
    const auto size = v == Variant::padded ? padded_decoded_size(text) : unpadded_decoded_size(text);
    const auto run = [&](std::uint8_t* out) {
        return v == Variant::padded ? decode_padded(text, out) : decode_unpadded(text, out);
    };
    if (!size) {
        EXPECT_FALSE(run(nullptr)) << name(v) << " accepted a text its size function rejects";
        return std::nullopt;
    }
    std::vector<std::uint8_t> buf(*size + kGuard, kGuardByte);
    const bool ok = run(buf.data());
    EXPECT_EQ(std::vector<std::uint8_t>(buf.begin() + static_cast<std::ptrdiff_t>(*size), buf.end()),
              std::vector<std::uint8_t>(kGuard, kGuardByte))
        << name(v) << " wrote past its size for \"" << text << "\"";
    if (!ok) {
        return std::nullopt;
    }
    buf.resize(*size);
    return buf;
}

std::string without_padding(std::string s) {
    s.erase(s.find_last_not_of('=') + 1);
    return s;
}

TEST(Base64, EncodedSizes) {
    struct Case {
        std::size_t n, padded, unpadded;
    };
    const Case cases[] = {{0, 0, 0},  {1, 4, 2},  {2, 4, 3},   {3, 4, 4},   {4, 8, 6},
                          {5, 8, 7},  {6, 8, 8},  {32, 44, 43}, {33, 44, 44}, {1000, 1336, 1334}};
    for (const auto& c : cases) {
        EXPECT_EQ(padded_encoded_size(c.n), c.padded) << c.n;
        EXPECT_EQ(unpadded_encoded_size(c.n), c.unpadded) << c.n;
    }
}

TEST(Base64, KnownVectors) {
    // RFC 4648 section 10, plus inputs that produce "-", "_" and both padding forms;
    // expected texts from Python's base64.urlsafe_b64encode.
    struct Case {
        std::string_view bytes, text;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "-_8="},
        {"\xff\xff\xff", "____"},
        {"\xfb\xef\xbe", "----"},
        {"\x00"sv, "AA=="},
        {"\x01", "AQ=="},
        {"\x00\x10"sv, "ABA="},
        {"\x03\xe0\xff\x7f\x80", "A-D_f4A="},
    };
    for (const auto& c : cases) {
        const auto bytes = byte_vector(c.bytes);
        const std::string text(c.text);
        EXPECT_EQ(encode(Variant::padded, bytes), text);
        EXPECT_EQ(encode(Variant::unpadded, bytes), without_padding(text));
        EXPECT_EQ(decode(Variant::padded, text), bytes) << text;
        EXPECT_EQ(decode(Variant::unpadded, without_padding(text)), bytes) << text;
    }
}

// base64.urlsafe_b64encode of lcg_bytes(n) for n = 0..70, printed by
//   python3.13 -c '
//   import base64
//   def data(n):
//       s, out = n, bytearray()
//       for _ in range(n):
//           s = (s * 1103515245 + 12345) % 2**32
//           out.append(s >> 24)
//       return bytes(out)
//   for n in range(71):
//       print("    \"%s\"," % base64.urlsafe_b64encode(data(n)).decode())'
constexpr std::string_view kPythonEncodings[] = {
    "",
    "QQ==",
    "g1k=",
    "xRso",
    "B96ojg==",
    "SKEpfKc=",
    "imOpapO5",
    "zCYqWH-NfQ==",
    "DuiqRmphGEw=",
    "T6srNFY0sxs_",
    "kW6rIkEITutPdw==",
    "0zAsEC3c6btfZ5c=",
    "FfOs_hmwhYtvVvLM",
    "V7Yt7ASEIFt_RUyUxA==",
    "mHit2vBYuyuPNKdcUaQ=",
    "2jsuyNwsVvufIwIk3i3e",
    "HP6utsf_8squEl3sbLYKXA==",
    "XsAvpLPTjZq-Abi1-T82uxs=",
    "n4Ovkp-nKGrO8BN9hsdhG36D",
    "4UUwgIp7wzre321FFFCNeuJvnA==",
    "IwiwbnZPXgruz8gNodm42kVbwq4=",
    "ZcsxXGEj-tr-viPVL2LkOalI6U3i",
    "p42xSk33laoOrX6evOsPmQw0EOz8iw==",
    "6FAyODnKMHoenNlmSXQ7-HAgN4sVf3M=",
    "KhOyJySey0kuizQu1_1mV9QNXSoucmmJ",
    "bNUzFRByZhk-eo72ZIaStzf5hMhHZl9WlQ==",
    "rpizA_xGAulOaem-8Q-9Fpvlq2dhWVUjRE8=",
    "71s08ecanbleWESHf5jpdv7R0gZ6TUvv8xo5",
    "MR2039PuOIluR59PDCEU1WK--KWTQEG8oubDjQ==",
    "c-A1zb7C01l-N_oXmqpANcWqH0StNDeIUbFMZnA=",
    "taK1u6qVbimOJlXfJzNrlCmWRuPGJyxVAHzWPl_G",
    "92U2qZZpCvieFbCntLyX9I2DbYLfGiIir0hfF04Vsw==",
    "OCi2l4E9pciuBApwQkXCU_BvlCH4DhjuXhPp8D1jqck=",
    "euo3hW0RQJi-82U4z87us1Rbur8SAQ67Dd5yyCyxnlUj",
    "vK23c1nl22jO4sAAXFcZErdH4V4r9QSHvKn8oRsAk-ANGw==",
    "_nA4YUS5djje0RvI6uBFchs0CP1E6PpUa3WFegpOiGv2pZg=",
    "PzK4TzCNEgjuwHaQd2lw0X4gL5xd3PAhGkAPUvmdfvbgL1m8",
    "gfU5PRtgrdj-r9FZBfKcMOIMVTt3z-btyQuYK-jrc4HJuRs_7Q==",
    "w7e5Kwc0SKgOnyshknvHkEb4fNqQw9y6eNciBNc5aA2zQ93CXec=",
    "BXo6GfMI43cejobpHwTz76nlo3mpttKGJ6Kr3MaIXZidzZ5GzeLv",
    "Rj26B97cf0cufeGxrY0eTw3RyhjDqchT1m01tbXWUiOGV2DJPNzx8Q==",
    "iP879cqwGhc-bDx5OhZKrnC98Lfcnb4ghTi-jqQlSK5w4SJMrNfzCLE=",
    "ysK747aEtedOW5dCx591DtSqF1X1kLTsNARIZpJzPTlaauPPHNL2Hwt7",
    "DIU80aFYULdeSvIKVSihbTeWPvQOhKq548_RP4HBMsRD9KVTjMz4NmSPpg==",
    "Tke8v40r64duOU3S4rHMzZuCZZMod6CFkppbGHAQJ1AtfmbW_Mf6Tb6kJ1Y=",
    "jwo9rXn_h1d-KKeacDr4LP5ujDJBa5ZSQWbl8F9eHdsXCChZbML8ZRi4qHwz",
    "0c29m2TTIiaOFwJi_cMjjGJbstFaXowf8DFuyU6tEmYAkurc3Lz_fHHMKaGdrw==",
    "E48-iVCnvfaeB10rikxP68ZH2XBzUoLrn_z4oj37B_HqHKtgTLcBk8vhqsYGT_E=",
    "VVK-dzt7WMau9rjzGNV6SikzAA-NRXi4TseBeixK_HzUpm3ju7EDqiT1K-xv8D8I",
    "lhQ_ZSdP85a-5RO7pV6mqo0fJ66mOG6E_ZMLUxuY8ge9Ly9mK6wFwX4JrBHYkI7vbw==",
    "2Ne_UxMjj2bO1G6DMufRCfAMTUy_LGRRrF6ULArm55OnufDpm6cI2NcdLTdCMdzWDEw=",
    "GppAQf73Kjbew8hLwHD9aVT4dOvZH1oeWykeBPk13B6QQ7JtC6EK8DEyrlyr0Sq8qtTM",
    "XFzAL-rKxQbusiMUTfkoyLfkm4ryE1DqCvWn3eiD0al6zXPwe5wMB4pGL4EUcnmjSFvTHA==",
    "nh9BHdaeYNb-oX7c24JUKBvRwikLBka3ucAxttfSxjRkVzVz65cOHuRasKd-EseJ5ePa7c4=",
    "3-LBC8Fy-6UOkNmkaAt_h3-96Mgk-jyDaIu6jsYgvL9N4ff3W5ERNT1vMcznshVwg2rhvYwM",
    "IaRC-a1Gl3UefzRs9ZSr5-KpD2c-7TJQF1ZEZ7VusUs3a7h6y4wTTJeDsvFQU2RWIPLnjkqdvw==",
    "Y2fC55gaMkUub480gx3WRkaVNgZX4SgdxiLNQKS9ptYh9Xr9OocVY_CXMxe587I9vnnuXwkv3LE=",
    "pSpD1YTuzRU-Xun9EKYCpqmCXaVw1B7pde1XGJMLm2EKfjyAqoEXe0qstDwjlAAkWwD1MMfB-U2r",
    "5uzDw3DCaOVOTUTFnS8tBQ1uhEOJyBO2JLjg8YJakez0CP0EGnwakqPANWGMNE8K-Yj8AIVTFuiiwQ==",
    "KK9DsVuVA7VdPJ-NK7hZZHBaquKjuwmC04RqynGohnfekr-Hinccqf3Utof11Z3xlw8C0UPkM4SadK0=",
    "anHEn0dpn4VtK_pVuEGExNRH0YG8rv9Pgk_zo2D3ewLHHIEK-nEewFboN6xfdevXNJcJogJ2UB-SJydc",
    "rDREjTM9OlR9GlUdRsqwIzgz-CDVovUcMRp9e09FcI6xpkKNamwg17D9uNLIFjq-0h4Qc8AIbbuJ2aDQXQ==",
    "7vfFex4R1SSNCbDm01Pbg5sfH7_vlevo4OUGVD6TZRmbMAQR2mcj7gkROfcxtoikb6UXRH6ailaBjBpEryo=",
    "L7lFaQrlcPSd-AuuYNwH4v8LRV4IieG1j7GQLS3iW6SEusWUSmElBmMluhyaV9aLDS0dFDwrp_J4P5O5AZVe",
    "cXzGWPW5DMSt52V27mUyQmL4bP0hfNeBPnwZBRwwUC9uQ4cXuVwnHbw6O0IE9yVxqrQk5fu9xI1w8Q0tUgEcmQ==",
    "sz9GRuGNp5S918A-e-5eocbkk5w6cM1O7kej3gt_RbpXzUmaKVYpNBZOvGdtl3NYSDwrtrlP4SlnpIaipG3aD8U=",
    "9QHHNM1gQmTNxhsGCHeJASnQujpUY8ManRMst_nNOkZBVwoemVEsS29iPYzWOME_5sMyh3fg_sRfVwAW9tmZhZt4",
    "NsRHIrg03TTdtXbPlgC1YI284NltV7nnTN62j-gbMNEr4cyhCUwuYsl3vrJA2BAlg0s4WDZyG2BWCXmKR0VX-3FS-g==",
    "eIfIEKQIeATtpNGXI4ngwPGpB3iGSq-0-6k_aNdqJVwUa44keUYweSKLP9epeV4MIdI_KPQEOPtOvPP_mbEVcUcse_E=",
    "uklI_pDcFNP9kyxfsRIMH1SVLhegPaWAqnTJQca4Guf-9U-n6UEykXyfwPwSGazyvllG-bKWVZZFb2xz6x3T5xwG_F8O",
    "_AzJ7Huwr6MNgoYnPps3friBVba5MZtNWUBSGbUHD3LofxErWTw1qNWzQSJ7uvvZXOFNynAncjI9IeXoPImSXfLgfM4-kg==",
};

TEST(Base64, MatchesPythonForLengthsUpTo70) {
    for (std::size_t n = 0; n < std::size(kPythonEncodings); ++n) {
        const auto bytes = lcg_bytes(n);
        const std::string text(kPythonEncodings[n]);
        EXPECT_EQ(encode(Variant::padded, bytes), text) << n;
        EXPECT_EQ(encode(Variant::unpadded, bytes), without_padding(text)) << n;
        EXPECT_EQ(decode(Variant::padded, text), bytes) << n;
        EXPECT_EQ(decode(Variant::unpadded, without_padding(text)), bytes) << n;
    }
}

TEST(Base64, RoundTripsEveryLengthUpTo300) {
    for (std::size_t n = 0; n <= 300; ++n) {
        const auto bytes = lcg_bytes(n);
        for (Variant v : {Variant::padded, Variant::unpadded}) {
            const std::string text = encode(v, bytes);
            EXPECT_EQ(decode(v, text), bytes) << name(v) << " " << n;
        }
    }
}

TEST(Base64, RejectsWhatEachVariantForbids) {
    struct Case {
        std::string_view text;
        bool padded_ok, unpadded_ok;
    };
    const Case cases[] = {
        // The empty text is the encoding of zero bytes.
        {"", true, true},
        // Length: padded needs a multiple of 4; unpadded never 1 more than one.
        {"A", false, false},
        {"AA", false, true},
        {"AAA", false, true},
        {"ABCDE", false, false},
        {"QUJDRA", false, true},
        {"QUJDREU", false, true},
        {"QUJDREVGR", false, false},
        // "=" only as the padding of the padded form's last group.
        {"AA==", true, false},
        {"ABA=", true, false},
        {"AB=", false, false},
        {"A=", false, false},
        {"=", false, false},
        {"==", false, false},
        {"A===", false, false},
        {"====", false, false},
        {"AQ=A", false, false},
        {"A=AA", false, false},
        {"=AAA", false, false},
        {"AA=A", false, false},
        {"QQ==QUJD", false, false},
        {"QUI=QUJD", false, false},
        {"QQ==QQ==", false, false},
        {"QUJD====", false, false},
        {"QUJDQQ===", false, false},
        {"QUJD=", false, false},
        {"QUJDQQ=", false, false},
        // Unused low bits of the last symbol must be zero. "AB==" and "AE==" keep a
        // set bit among the 4 unused ones (Python decodes both leniently to 00).
        {"AQ==", true, false},
        {"AB==", false, false},
        {"AE==", false, false},
        {"AF==", false, false},
        {"AP==", false, false},
        {"ABA=", true, false},
        {"ABD=", false, false},
        {"ABB=", false, false},
        {"AQ", false, true},
        {"AB", false, false},
        {"AE", false, false},
        {"ABA", false, true},
        {"ABD", false, false},
        {"QUJDAB==", false, false},
        {"QUJDAB", false, false},
        {"QUJDABC=", false, false},
        {"QUJDABC", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(Variant::padded, c.text).has_value(), c.padded_ok) << "padded \"" << c.text << "\"";
        EXPECT_EQ(decode(Variant::unpadded, c.text).has_value(), c.unpadded_ok)
            << "unpadded \"" << c.text << "\"";
    }
}

TEST(Base64, RejectsForeignCharactersInEveryPosition) {
    // Valid texts; every position below is replaced in turn.
    const std::string_view padded_texts[] = {"QUJDREVGR0hJ", "QUJDREVGR0hJSg==", "QUJDREVGR0hJSks="};
    const std::string_view unpadded_texts[] = {"QUJDREVGR0hJ", "QUJDREVGR0hJSg", "QUJDREVGR0hJSks"};
    const std::string_view foreign[] = {"+"sv, "/"sv, " "sv, "\n"sv, "\r"sv, "\t"sv, "\0"sv, "."sv,
                                        "*"sv, "\x7f"sv, "\x80"sv, "\xc3"sv, "\xff"sv, "="sv};
    for (Variant v : {Variant::padded, Variant::unpadded}) {
        const auto texts = v == Variant::padded ? std::span(padded_texts) : std::span(unpadded_texts);
        for (std::string_view base : texts) {
            ASSERT_TRUE(decode(v, base).has_value()) << base;
            for (std::size_t pos = 0; pos < base.size(); ++pos) {
                if (base[pos] == '=') {
                    continue;  // covered by the shape table
                }
                for (std::string_view bad : foreign) {
                    std::string text(base);
                    text[pos] = bad[0];
                    EXPECT_FALSE(decode(v, text).has_value())
                        << name(v) << " accepted byte " << int(static_cast<unsigned char>(bad[0]))
                        << " at " << pos << " of " << base;
                }
            }
        }
    }
}

TEST(Base64, AcceptsExactlyTheAlphabet) {
    // Each byte value in each position of three whole groups (no unused bits there).
    for (Variant v : {Variant::padded, Variant::unpadded}) {
        for (std::size_t pos = 0; pos < 12; ++pos) {
            for (int c = 0; c < 256; ++c) {
                std::string text = "QUJDREVGR0hJ";
                text[pos] = static_cast<char>(c);
                const bool symbol = kAlphabet.find(static_cast<char>(c)) != std::string_view::npos;
                EXPECT_EQ(decode(v, text).has_value(), symbol) << name(v) << " byte " << c << " at " << pos;
            }
        }
    }
}

TEST(Base64, AcceptsExactlyTheAlphabetAtEveryPositionOfALongText) {
    // 40 whole groups: the widest vector decoder takes the first 32, a narrower one and
    // the scalar loop the rest, so every byte value is tried in every part of each.
    std::string base;
    for (std::size_t i = 0; i < 160; ++i) base += kAlphabet[(i * 7 + 3) % 64];
    for (Variant v : {Variant::padded, Variant::unpadded}) {
        ASSERT_TRUE(decode(v, base).has_value());
        for (std::size_t pos = 0; pos < base.size(); ++pos) {
            for (int c = 0; c < 256; ++c) {
                std::string text = base;
                text[pos] = static_cast<char>(c);
                const bool symbol = kAlphabet.find(static_cast<char>(c)) != std::string_view::npos;
                EXPECT_EQ(decode(v, text).has_value(), symbol) << name(v) << " byte " << c << " at " << pos;
            }
        }
    }
}

TEST(Base64, LastSymbolMustLeaveUnusedBitsZero) {
    for (std::size_t value = 0; value < 64; ++value) {
        const char s = kAlphabet[value];
        // Two symbols in the last group: 4 unused bits; three symbols: 2.
        const bool two_ok = value % 16 == 0;
        const bool three_ok = value % 4 == 0;
        const std::string prefix = "QUJD";
        EXPECT_EQ(decode(Variant::padded, prefix + "Q" + s + "==").has_value(), two_ok) << s;
        EXPECT_EQ(decode(Variant::unpadded, prefix + "Q" + s).has_value(), two_ok) << s;
        EXPECT_EQ(decode(Variant::padded, prefix + "QU" + s + "=").has_value(), three_ok) << s;
        EXPECT_EQ(decode(Variant::unpadded, prefix + "QU" + s).has_value(), three_ok) << s;
        // A 32-byte tag is 43 symbols; its last symbol is one of 16.
        const bool tag_ok = "AEIMQUYcgkosw048"sv.find(s) != std::string_view::npos;
        EXPECT_EQ(decode(Variant::unpadded, std::string(42, 'A') + s).has_value(), tag_ok) << s;
        EXPECT_EQ(tag_ok, three_ok);
    }
}

TEST(Base64, DecodedSizesFromShape) {
    struct Case {
        std::string_view text;
        std::optional<std::size_t> padded, unpadded;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"A", std::nullopt, std::nullopt},
        {"AA", std::nullopt, 1},
        {"AAA", std::nullopt, 2},
        {"AAAA", 3, 3},
        {"AA==", 1, 3},
        {"AAA=", 2, 3},
        {"A===", std::nullopt, 3},
        {"====", std::nullopt, 3},
        {"AAAAA", std::nullopt, std::nullopt},
        {"AAAAAA==", 4, 6},
        {"AAAAAAA=", 5, 6},
        {"AAAAAAAA", 6, 6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(padded_decoded_size(c.text), c.padded) << c.text;
        EXPECT_EQ(unpadded_decoded_size(c.text), c.unpadded) << c.text;
    }
}

}  // namespace
}  // namespace velmors
