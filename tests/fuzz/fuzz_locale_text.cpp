// Locale files and the texts made from them: any file is read or refused
// in one line; every text it gives the module's keys is used as the module
// uses it (a format only when its conversions are the default text's) and
// formatted by the reference host within its buffer, as is any text given
// straight to the host's formatting with integers for its conversions.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "entry/host_text.h"
#include "entry/string_table.h"
#include "host_state.h"
#include "refhost/error.h"
#include "refhost/services.h"

namespace {

[[noreturn]] void broken(const char* what, const std::string& detail) {
    std::fprintf(stderr, "fuzz_locale_text: %s\n%s\n", what, detail.c_str());
    std::abort();
}

// Formats into `capacity` bytes followed by a guard that must stay untouched.
template <typename... Args>
void formatWithin(std::size_t capacity, const std::string& format, Args... args) {
    constexpr std::size_t Guard = 16;
    std::vector<char> buffer(capacity + Guard, '\x5a');
    const ErrorCode code = refhost::formatText(buffer.data(), capacity, format.c_str(), args...);
    for (std::size_t i = capacity; i < buffer.size(); ++i) {
        if (buffer[i] != '\x5a') broken("formatText wrote past its buffer", format);
    }
    if (capacity > 0 && std::memchr(buffer.data(), '\0', capacity) == nullptr) {
        broken("formatText left no terminator", format);
    }
    if (code != NoError && code != refhost::HostErrorTruncated) {
        broken("formatText failed", format);
    }
}

int lockedFile() {
    static const int fd = ::memfd_create("locale", MFD_CLOEXEC);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t capacities[] = {0, 1, 8, MessageCapacity};
    const std::size_t capacity = capacities[data[0] % 4];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const int fd = lockedFile();
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        return 0;
    }
    std::unordered_map<std::string, std::string> locale;
    try {
        locale = refhost::detail::readLocaleFile("/proc/self/fd/" + std::to_string(fd));
    } catch (const refhost::Error& error) {
        if (std::strchr(error.what(), '\n') != nullptr) broken("a message of two lines", text);
    }

    const StringTable* table = quiltra::moduleStringTable();
    for (std::int32_t i = 0; i < quiltra::StringCount; ++i) {
        const std::string localised = refhost::detail::localise(locale, table->entries[i].text);
        char name[ParamNameCapacity];
        refhost::copyText(name, sizeof name, localised.c_str());
        if (std::memchr(name, '\0', sizeof name) == nullptr) broken("copyText", localised);
        static const char* const about[] = {"ld", "ld"};
        static const char* const size[] = {"d"};
        if (i == quiltra::StringAbout &&
            quiltra::formatConversionsAre(localised.c_str(), about, 2)) {
            formatWithin(capacity, localised, 1, 9);
        }
        if (i == quiltra::StringBufferTooLarge &&
            quiltra::formatConversionsAre(localised.c_str(), size, 1)) {
            formatWithin(capacity, localised, 30000);
        }
    }

    // Any text as a format, with an integer for every argument its
    // conversions (and their '*' widths) may read.
    std::size_t percents = 0;
    for (const char c : text) percents += c == '%' ? 1 : 0;
    if (percents <= 8) {
        formatWithin(capacity, text, 1, -2, 3, 40000, -5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                     17, 18, 19, 20, 21, 22, 23, 24, 25);
    }
    return 0;
}
