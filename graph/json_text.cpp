#include "graph/json_text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <cstring>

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
    try {
        *document = nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        *error = e.what();
        *document = nullptr;
        return false;
    }
    return true;
}
