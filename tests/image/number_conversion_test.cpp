/*
 * Tests StrToInt and StrToFloat: which forms each accepts, and that every refused entry raises
 * EConvertError with a message quoting the entry exactly. StrToInt takes leading spaces, an
 * optional sign and decimal digits, or a $, x, X, 0x or 0X hexadecimal prefix. StrToFloat reads
 * with a chosen decimal separator.
 */
#include <gtest/gtest.h>

#include <limits>

#include "exceptions.h"
#include "number_conversion.h"

namespace {

// Hexadecimal text is read as a 32-bit pattern, so $FFFFFFFF gives -1 and $80000000 gives the
// minimum. Nine digits still fit when the first is a leading zero.
TEST(StrToInt, AcceptsDecimalAndHexadecimalForms) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"640", 640},
        {"   42", 42},
        {"+7", 7},
        {"-15", -15},
        {"007", 7},
        {"2147483647", std::numeric_limits<int32_t>::max()},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"$20", 32},
        {"x1f", 31},
        {"X10", 16},
        {"0x10", 16},
        {"0XfF", 255},
        {"  $a", 10},
        {"$FFFFFFFF", -1},  // a 32-bit pattern
        {"$80000000", std::numeric_limits<int32_t>::min()},
        {"$000000010", 16},  // leading zeros are not digits of the value
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
}

// Refused entries include trailing or tab whitespace, lone signs or prefixes, and decimal
// overflow. So are more than eight significant hex digits, any sign next to a hex prefix, and
// full-width digits.
TEST(StrToInt, RefusesEverythingElseQuotingTheEntry) {
    for (const char* text : {"",    " ",    "abc", "12 ", "1.5",        "1e3",         "12abc",
                             "\t5", "+",    "-",   "+-1", "2147483648", "-2147483649", "99999999999999999999",
                             "$",   "0x",   "x",   "$G",  "$100000000", "-$10",        "+0x10",
                             "$ 1", "0x-1", "１２"}) {
        try {
            StrToInt(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), std::string("'") + text + "' は整数ではありません");
        }
    }
}

// Surrounding spaces are allowed, and a number may have digits on only one side of the separator.
// An exponent that underflows gives 0 rather than an error.
TEST(StrToFloat, AcceptsSignDigitsSeparatorAndExponent) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"0.5", 0.5},  {" 1.5 ", 1.5},   {"-2", -2.0}, {"+.25", 0.25},  {"5.", 5.0},    {"1e2", 100.0},
        {"1E-1", 0.1}, {"2.5e+1", 25.0}, {"007", 7.0}, {"1e-400", 0.0}, {"  3  ", 3.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrToFloat(c.text), c.value) << c.text;
    // The second argument sets the separator, so with ',' the comma stands for the decimal point.
    EXPECT_EQ(StrToFloat("0,5", ','), 0.5);
}

// Unlike underflow, overflow to infinity is refused, as are inf, nan, hexadecimal text and a comma
// while the separator is '.'.
TEST(StrToFloat, RefusesEverythingElseQuotingTheEntry) {
    for (const char* text : {"", "   ", "abc", ".", "e5", "1e", "1e+", "1.2.3", "1 .5", "- 1", "inf", "nan", "0x10",
                             "1e999", "-1e999", "0,5", "1,5e3", "5%"}) {
        try {
            StrToFloat(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), std::string("'") + text + "' は浮動小数点数ではありません");
        }
    }
    // Once ',' is the separator, a point is no longer accepted.
    EXPECT_THROW(StrToFloat("0.5", ','), EConvertError);
}

}  // namespace
