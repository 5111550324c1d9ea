// Decimal parsing and key resolution.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "error/decimal.hpp"
#include "error/error.hpp"
#include "error/key.hpp"

namespace velmors {
namespace {

TEST(Messages, EveryKindHasItsExactText) {
    EXPECT_EQ(message(VelmorError::KeyMissing), "The key or key_env must be passed");
    EXPECT_EQ(message(VelmorError::KeyEnvInvalid), "The value of key_env is invalid.");
    EXPECT_EQ(message(VelmorError::InvalidToken), "Invalid token");
    EXPECT_EQ(message(VelmorError::DataModified), "The data has been modified.");
    EXPECT_EQ(message(VelmorError::Utf8Invalid), "UTF-8 invalid");
    EXPECT_EQ(message(VelmorError::Base64Invalid), "base64 is invalid");
}

struct DecimalCase {
    std::string text;
    std::optional<std::uint64_t> expected;
};

TEST(Decimal, AcceptsOnlyPlainDigitsWithOneOptionalPlus) {
    const DecimalCase cases[] = {
        {"0", 0},
        {"42", 42},
        {"+42", 42},
        {"0042", 42},
        {"+0042", 42},
        {"0000000000000000000000000042", 42},  // leading zeros never overflow
        {"9999999999999999", 9999999999999999ULL},    // 16 digits: the unchecked loop
        {"10000000000000000", 10000000000000000ULL},  // 17 digits: the checked loop
        {"18446744073709551615", 18446744073709551615ULL},
        {"+018446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt},
        {"18446744073709551620", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"184467440737095516150", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"-0", std::nullopt},
        {"-1", std::nullopt},
        {"++1", std::nullopt},
        {"+-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1\n", std::nullopt},
        {"1_000", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"1.0", std::nullopt},
        {std::string("1\0", 2), std::nullopt},
        {"\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE is not an ASCII digit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_decimal_u64(c.text), c.expected) << "text: '" << c.text << "'";
    }
}

class ResolveKey : public ::testing::Test {
protected:
    static constexpr const char* kName = "VELMORS_TEST_KEY";
    void TearDown() override { ::unsetenv(kName); }
    void set(const char* value) { ::setenv(kName, value, 1); }
};

TEST_F(ResolveKey, ExplicitKeyWinsWithoutReadingTheEnvironment) {
    ::unsetenv(kName);
    for (std::uint64_t key : {std::uint64_t{0}, std::uint64_t{7}, ~std::uint64_t{0}}) {
        const auto resolved = resolve_key(key, std::string_view(kName));
        ASSERT_TRUE(resolved);
        EXPECT_EQ(*resolved, key);
    }
    const auto with_nul = resolve_key(5, std::string_view("A\0B", 3));
    ASSERT_TRUE(with_nul);
    EXPECT_EQ(*with_nul, 5u);
}

TEST_F(ResolveKey, NeitherGivenIsKeyMissing) {
    const auto resolved = resolve_key(std::nullopt, std::nullopt);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error(), VelmorError::KeyMissing);
}

TEST_F(ResolveKey, ReadsTheVariableAfresh) {
    set("+000123");
    EXPECT_EQ(*resolve_key(std::nullopt, std::string_view(kName)), 123u);
    set("18446744073709551615");
    EXPECT_EQ(*resolve_key(std::nullopt, std::string_view(kName)), 18446744073709551615ULL);
}

TEST_F(ResolveKey, UnusableVariablesAreKeyEnvInvalid) {
    const char* bad_values[] = {"", "+", "-", "-0", "++1", " 1", "1 ", "1\n", "1_0", "0x1",
                                "1e3", "18446744073709551616", "\xff", "1\xc3"};
    for (const char* value : bad_values) {
        set(value);
        const auto resolved = resolve_key(std::nullopt, std::string_view(kName));
        ASSERT_FALSE(resolved) << "value: '" << value << "'";
        EXPECT_EQ(resolved.error(), VelmorError::KeyEnvInvalid);
    }
    set("12");
    const std::string_view bad_names[] = {"", "VELMORS_TEST_KEY_UNSET",
                                          std::string_view("VELMORS_TEST_KEY\0X", 18)};
    for (const auto name : bad_names) {
        const auto resolved = resolve_key(std::nullopt, name);
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error(), VelmorError::KeyEnvInvalid);
    }
}

}  // namespace
}  // namespace velmors
