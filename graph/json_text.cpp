#include "graph/json_text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

enum ByteClass : uint8_t { kOther, kQuote, kOpen, kClose };

constexpr std::array<uint8_t, 256> byteClasses()
{
    std::array<uint8_t, 256> classes{};
    classes[uint8_t('"')] = kQuote;
    classes[uint8_t('[')] = kOpen;
    classes[uint8_t('{')] = kOpen;
    classes[uint8_t(']')] = kClose;
    classes[uint8_t('}')] = kClose;
    return classes;
}
constexpr std::array<uint8_t, 256> kByteClass = byteClasses();

// Past the quote that ends the string whose text starts at `p`; `end` when
// none does.
const char* stringEnd(const char* p, const char* end)
{
    for (;;) {
        const auto* quote = static_cast<const char*>(std::memchr(p, '"', size_t(end - p)));
        if (!quote)
            return end;
        // Escaped when an odd number of backslashes stands before it.
        const char* backslashes = quote;
        while (backslashes > p && backslashes[-1] == '\\')
            --backslashes;
        p = quote + 1;
        if ((quote - backslashes) % 2 == 0)
            return p;
    }
}

// The parser's id for a number beyond the double range.
constexpr int kNumberOverflow = 406;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The length of the number the parser reads at `p`: as many characters as
// its grammar takes, as the parser takes them; 0 where the parser stops on a
// fault.
size_t numberLength(const char* p, const char* end)
{
    const char* q = p;
    auto digits = [&] {
        const char* first = q;
        while (q < end && isDigit(*q))
            ++q;
        return q > first;
    };
    if (q < end && *q == '-')
        ++q;
    if (q < end && *q == '0')
        ++q;
    else if (!digits())
        return 0;
    if (q < end && *q == '.') {
        ++q;
        if (!digits())
            return 0;
    }
    if (q < end && (*q == 'e' || *q == 'E')) {
        ++q;
        if (q < end && (*q == '+' || *q == '-'))
            ++q;
        if (!digits())
            return 0;
    }
    return size_t(q - p);
}

// Whether the number of `length` characters at `p`, a valid JSON number,
// lies beyond the double range, read as the parser reads it.
bool overflows(const char* p, size_t length)
{
    // Below 10^(whole digits + exponent) whatever its digits: most numbers
    // are told apart without converting them.
    const char* q = p + (*p == '-');
    long long magnitude = 0;
    for (; q < p + length && isDigit(*q); ++q)
        ++magnitude;
    while (q < p + length && *q != 'e' && *q != 'E')
        ++q;
    if (q < p + length) {
        ++q;
        const bool negative = *q == '-';
        q += *q == '-' || *q == '+';
        long long exponent = 0;
        for (; q < p + length && exponent < 100000; ++q)
            exponent = exponent * 10 + (*q - '0');
        magnitude += negative ? -exponent : exponent;
    }
    if (magnitude <= 308)
        return false;
    // The text's own decimal point, whatever the process's locale.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    const std::string number(p, length);
    return std::isinf(strtod_l(number.c_str(), nullptr, cLocale));
}

// The text with every number beyond the double range written as 1e308 of
// its sign, which is still beyond the float range, padded with spaces: the
// shortest such number is as long, so the parser meets the same tokens at
// the same places, and its messages name the places of the file. Numbers are
// found as the parser finds them; past a fault the parser stops anyway.
std::string withinTheDoubleRange(std::string_view text)
{
    std::string out(text);
    char* p = out.data();
    char* const end = p + out.size();
    while (p < end) {
        if (*p == '"') {
            p += stringEnd(p + 1, end) - p;
            continue;
        }
        const size_t length = isDigit(*p) || *p == '-' ? numberLength(p, end) : 0;
        if (length == 0) {
            ++p;
            continue;
        }
        const std::string_view bound = *p == '-' ? "-1e308" : "1e308";
        if (length >= bound.size() && overflows(p, length)) {
            std::memcpy(p, bound.data(), bound.size());
            std::memset(p + bound.size(), ' ', length - bound.size());
        }
        p += length;
    }
    return out;
}

// The parser's error id, 0 when the text is parsed.
int parse(std::string_view text, nlohmann::json* document, std::string* error)
{
    try {
        *document = nlohmann::json::parse(text.begin(), text.end());
        return 0;
    } catch (const nlohmann::json::exception& e) {
        *error = e.what();
        *document = nullptr;
        return e.id;
    }
}

}  // namespace

std::string jsonDepthFault(std::string_view text)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    int depth = 0;
    while (p < end) {
        switch (kByteClass[uint8_t(*p++)]) {
        case kQuote:
            p = stringEnd(p, end);
            break;
        case kOpen:
            if (++depth > kJsonMaxDepth)
                return fmt::format("it nests deeper than {} levels", kJsonMaxDepth);
            break;
        case kClose:
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return {};
}

bool jsonParseDocument(std::string_view text, nlohmann::json* document, std::string* error)
{
    *document = nullptr;
    *error = jsonDepthFault(text);
    if (!error->empty())
        return false;
    // A number beyond the double range stops the parser. Rather than lose the
    // file to it, such numbers are read at the end of the range: only a file
    // that holds one is read twice.
    if (parse(text, document, error) == kNumberOverflow) {
        error->clear();
        parse(withinTheDoubleRange(text), document, error);
    }
    return error->empty();
}
