#include "number_conversion.h"

#include <locale.h>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "exceptions.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

[[noreturn]] void NotAnInteger(const std::string& text) {
    throw EConvertError(FormatMessage(msg::NotAnInteger, {text}));
}

[[noreturn]] void NotAFloat(const std::string& text) { throw EConvertError(FormatMessage(msg::NotAFloat, {text})); }

// The C locale, made once, so that parsing never depends on the user's.
locale_t CLocale() {
    static const locale_t locale = [] {
        const locale_t made = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        if (!made) throw EOutOfResources(msg::OutOfResources);
        return made;
    }();
    return locale;
}

}  // namespace

int32_t StrToInt(const std::string& text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;

    // "$", "x", "X", "0x" or "0X" in place of the sign: a 32-bit pattern in
    // hexadecimal, where leading zeros do not count towards the 8 digits.
    size_t hexStart = 0;
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X'))
        hexStart = i + 1;
    else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
        hexStart = i + 2;
    if (hexStart != 0) {
        if (hexStart == n) NotAnInteger(text);
        uint64_t value = 0;
        for (size_t k = hexStart; k < n; ++k) {
            const int digit = HexDigit(text[k]);
            if (digit < 0) NotAnInteger(text);
            value = value * 16 + static_cast<uint64_t>(digit);
            if (value > 0xFFFFFFFFu) NotAnInteger(text);
        }
        return static_cast<int32_t>(static_cast<uint32_t>(value));
    }

    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == n) NotAnInteger(text);
    // The magnitude may reach 2^31 for a negative number.
    const int64_t limit = negative ? int64_t{1} << 31 : std::numeric_limits<int32_t>::max();
    int64_t value = 0;
    for (; i < n; ++i) {
        if (!IsDigit(text[i])) NotAnInteger(text);
        value = value * 10 + (text[i] - '0');
        if (value > limit) NotAnInteger(text);
    }
    return static_cast<int32_t>(negative ? -value : value);
}

double StrToFloat(const std::string& text, char decimalSeparator) {
    size_t begin = 0, end = text.size();
    while (begin < end && text[begin] == ' ')
        ++begin;
    while (end > begin && text[end - 1] == ' ')
        --end;

    // Check the form first; strtod alone would also take "inf", "nan" and
    // hexadecimal numbers.
    std::string plain;
    size_t i = begin;
    if (i < end && (text[i] == '+' || text[i] == '-')) plain += text[i++];
    int mantissaDigits = 0;
    while (i < end && IsDigit(text[i])) {
        plain += text[i++];
        ++mantissaDigits;
    }
    if (i < end && text[i] == decimalSeparator) {
        plain += '.';
        ++i;
        while (i < end && IsDigit(text[i])) {
            plain += text[i++];
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0) NotAFloat(text);
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        plain += 'e';
        ++i;
        if (i < end && (text[i] == '+' || text[i] == '-')) plain += text[i++];
        int exponentDigits = 0;
        while (i < end && IsDigit(text[i])) {
            plain += text[i++];
            ++exponentDigits;
        }
        if (exponentDigits == 0) NotAFloat(text);
    }
    if (i != end) NotAFloat(text);

    errno = 0;
    const double value = strtod_l(plain.c_str(), nullptr, CLocale());
    // Underflow gives zero or a tiny value, which is a fine answer;
    // overflow has no double to give.
    if (std::isinf(value)) NotAFloat(text);
    return value;
}
