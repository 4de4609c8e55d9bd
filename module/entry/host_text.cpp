#include "entry/host_text.h"

#include <cstring>

#include "entry/global_data.h"
#include "entry/string_table.h"

namespace quiltra {

namespace {

// A field wider than the whole message could only be cut, and a host that
// formats with vsnprintf spends time on every byte of it all the same.
constexpr std::size_t MaxFieldWidth = MessageCapacity - 1;

}  // namespace

bool formatConversionsAre(const char* format, const char* const* conversions, std::size_t count) {
    if (format == nullptr) return false;
    std::size_t found = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) ++p;
        std::size_t width = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            width = width * 10 + static_cast<std::size_t>(*p - '0');
            if (width > MaxFieldWidth) return false;
        }
        const char* conversion = p;
        while (*p == 'l' || *p == 'h') ++p;
        if (*p == '\0' || found == count) return false;
        const std::size_t length = static_cast<std::size_t>(p - conversion) + 1;
        if (std::strlen(conversions[found]) != length ||
            std::strncmp(conversion, conversions[found], length) != 0) {
            return false;
        }
        ++found;
    }
    return found == count;
}

const char* safeFormat(const HostInput* in, std::int32_t index, const char* const* conversions,
                       std::size_t count) {
    const char* text = hostString(in, index);
    return formatConversionsAre(text, conversions, count) ? text : defaultText(index);
}

std::size_t utf8PrefixLength(const char* text, std::size_t maxBytes) {
    const std::size_t length = std::strlen(text);
    if (length <= maxBytes) return length;
    std::size_t cut = maxBytes;
    // Back up over continuation bytes so that no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

void copyParamName(const HostInput* in, char (&name)[ParamNameCapacity], const char* text) {
    char bounded[ParamNameCapacity] = {};
    if (text != nullptr) {
        std::memcpy(bounded, text, utf8PrefixLength(text, ParamNameCapacity - 1));
    }
    in->utilities->copyText(name, ParamNameCapacity, bounded);
}

}  // namespace quiltra
