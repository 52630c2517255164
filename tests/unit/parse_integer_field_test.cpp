#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "Exception.h"
#include "ParseIntegerField.h"

namespace {

// A field's text, as the window holds it (UTF-8).
struct Case {
    const char *name;
    std::string text;
    std::optional<int32_t> value; // nothing: refused
};

void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name << ": " << testing::PrintToString(c.text) << " -> ";
    if (c.value)
        *out << *c.value;
    else
        *out << "refused";
}

class ParseIntegerFieldTest : public testing::TestWithParam<Case> {};

TEST_P(ParseIntegerFieldTest, ConvertsOrRefusesQuotingTheWholeText) {
    const Case &c = GetParam();
    if (c.value) {
        EXPECT_EQ(ParseIntegerField(c.text), *c.value);
        return;
    }
    try {
        ParseIntegerField(c.text);
        FAIL() << "accepted";
    } catch (const EConvertError &error) {
        EXPECT_EQ(error.Message(), "'" + c.text + "' is not a valid integer value");
    }
}

const Case kCases[] = {
    {"decimal", "50", 50},
    {"zero", "0", 0},
    {"leading_zeros_are_not_octal", "012", 12},
    {"leading_spaces", "  50", 50},
    {"plus", "+7", 7},
    {"minus", "-7", -7},
    {"max", "2147483647", INT32_MAX},
    {"min", "-2147483648", INT32_MIN},
    {"above_max", "2147483648", std::nullopt},
    {"below_min", "-2147483649", std::nullopt},
    {"huge", "99999999999999999999999", std::nullopt},
    {"dollar_hex", "$32", 50},
    {"x_hex", "x32", 50},
    {"X_hex", "X32", 50},
    {"0x_hex", "0x32", 50},
    {"0X_hex_mixed_case_digits", "0XaF", 175},
    {"hex_all_bits_is_minus_one", "$FFFFFFFF", -1},
    {"hex_sign_bit", "$80000000", INT32_MIN},
    {"hex_leading_zeros_free", "$000000000000001", 1},
    {"hex_33_bits", "$100000000", std::nullopt},
    {"negated_hex", "-$10", -16},
    {"negated_all_bits", "-$FFFFFFFF", 1},
    {"spaces_sign_hex", "  -0x10", -16},
    {"hex_prefix_alone", "$", std::nullopt},
    {"0x_alone", "0x", std::nullopt},
    {"hex_bad_digit", "$1G", std::nullopt},
    {"decimal_hex_digit", "1A", std::nullopt},
    {"empty", "", std::nullopt},
    {"spaces_only", "   ", std::nullopt},
    {"sign_alone", "-", std::nullopt},
    {"space_after_sign", "- 5", std::nullopt},
    {"two_signs", "--5", std::nullopt},
    {"trailing_space", "50 ", std::nullopt},
    {"leading_tab", "\t50", std::nullopt},
    {"decimal_point", "5.0", std::nullopt},
    {"thousands_separator", "1,000", std::nullopt},
    {"exponent", "1e3", std::nullopt},
    {"korean", "\xed\x95\x9c", std::nullopt},
    {"full_width_digit", "\xef\xbc\x91", std::nullopt},
    {"digit_then_full_width_digit", "5\xef\xbc\x91", std::nullopt},
    {"digit_then_accented_letter", "2\xc3\xa9", std::nullopt},
    {"embedded_zero_byte",
     std::string("5\0"
                 "5",
                 3),
     std::nullopt},
    {"double_prefix", "$0x1", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Rules, ParseIntegerFieldTest, testing::ValuesIn(kCases),
                         [](const auto &test) { return std::string(test.param.name); });

} // namespace
