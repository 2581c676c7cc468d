// Whole numbers and factors typed at the number prompt, turned into values.
// Both raise EConvertError with the entry quoted when the text is not a number.
#pragma once

#include <cstdint>
#include <string>

namespace msg {
inline constexpr const char* NotAnInteger = "'%s' は整数ではありません";
inline constexpr const char* NotAFloat = "'%s' は浮動小数点数ではありません";
}  // namespace msg

// Leading blanks, then an optional "+" or "-" and decimal digits that fit a
// 32-bit signed integer; or, in place of the sign, "$", "x", "X", "0x" or
// "0X" and hexadecimal digits of at most 32 bits, read as a bit pattern
// ("$FFFFFFFF" is -1). Nothing may follow the digits.
int32_t StrToInt(const std::string& text);

// Blanks around an optional sign, decimal digits with decimalSeparator
// (digits on at least one side of it) and an optional exponent ("e" or "E",
// an optional sign, digits). Values beyond the range of a double are refused.
double StrToFloat(const std::string& text, char decimalSeparator = '.');
