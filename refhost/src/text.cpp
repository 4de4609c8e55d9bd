// Bounded text services: formatText and copyText.
#include <cstdio>
#include <cstring>
#include <string>

#include "refhost/services.h"

namespace refhost {
namespace {

// Appends to a fixed buffer, never past capacity - 1 characters.
class BoundedWriter {
  public:
    BoundedWriter(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}

    void append(const char* text, std::size_t length) {
        if (capacity_ == 0) {
            truncated_ = truncated_ || length > 0;
            return;
        }
        const std::size_t room = capacity_ - 1 - used_;
        const std::size_t n = length < room ? length : room;
        std::memcpy(buffer_ + used_, text, n);
        used_ += n;
        truncated_ = truncated_ || n < length;
    }
    void append(char c) { append(&c, 1); }

    ErrorCode finish() {
        if (capacity_ > 0) buffer_[used_] = '\0';
        return truncated_ ? HostErrorTruncated : NoError;
    }

  private:
    char* buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    bool truncated_ = false;
};

bool isIntegerConversion(char c) {
    return c == 'd' || c == 'i' || c == 'u' || c == 'o' || c == 'x' || c == 'X';
}

bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

bool isLength(char c) {
    return c == 'h' || c == 'l' || c == 'j' || c == 'z' || c == 't' || c == 'L' || c == 'q';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A width or precision far beyond any buffer the module passes is no
// reason to build a huge text: cap it.
constexpr int MaxFieldWidth = 4096;

int capField(int v) { return v > MaxFieldWidth ? MaxFieldWidth : v; }

}  // namespace

ErrorCode formatTextV(char* buffer, std::size_t capacity, const char* format, std::va_list args) {
    if (buffer == nullptr && capacity > 0) return HostErrorInvalidArgument;
    BoundedWriter out(buffer, capacity);
    if (format == nullptr) return out.finish();

    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            out.append(*p++);
            continue;
        }
        if (p[1] == '%') {
            out.append('%');
            p += 2;
            continue;
        }
        // Parse one conversion; the argument list is consumed only once the
        // whole conversion is known to be an integer one.
        const char* q = p + 1;
        std::string flags;
        while (isFlag(*q)) flags += *q++;
        bool widthStar = false;
        int width = -1;
        if (*q == '*') {
            widthStar = true;
            ++q;
        } else if (isDigit(*q)) {
            width = 0;
            while (isDigit(*q)) width = capField(width * 10 + (*q++ - '0'));
        }
        bool precisionStar = false;
        int precision = -1;
        if (*q == '.') {
            ++q;
            precision = 0;
            if (*q == '*') {
                precisionStar = true;
                ++q;
            } else {
                while (isDigit(*q)) precision = capField(precision * 10 + (*q++ - '0'));
            }
        }
        while (isLength(*q)) ++q;
        if (!isIntegerConversion(*q)) {
            // Not ours to interpret: copy the '%' and go on from the next
            // character, so the rest is copied as it stands.
            out.append(*p++);
            continue;
        }
        if (widthStar) {
            width = va_arg(args, int);
            if (width < 0) {
                flags += '-';
                width = width == INT32_MIN ? MaxFieldWidth : -width;
            }
            width = capField(width);
        }
        if (precisionStar) {
            precision = va_arg(args, int);
            if (precision >= 0) precision = capField(precision);
        }
        const int value = va_arg(args, int);

        // Rebuilt as a conversion of a plain int, whatever length modifier
        // the format named: the module's integers are all 32-bit.
        std::string conversion = "%" + flags;
        if (width >= 0) conversion += std::to_string(width);
        if (precision >= 0) {
            conversion += '.';
            conversion += std::to_string(precision);
        }
        conversion += *q;
        char piece[MaxFieldWidth + 64];
        const int n = std::snprintf(piece, sizeof piece, conversion.c_str(), value);
        if (n > 0)
            out.append(piece, static_cast<std::size_t>(n) < sizeof piece ? n : sizeof piece - 1);
        p = q + 1;
    }
    return out.finish();
}

ErrorCode formatText(char* buffer, std::size_t capacity, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const ErrorCode code = formatTextV(buffer, capacity, format, args);
    va_end(args);
    return code;
}

ErrorCode copyText(char* buffer, std::size_t capacity, const char* text) {
    if (buffer == nullptr && capacity > 0) return HostErrorInvalidArgument;
    BoundedWriter out(buffer, capacity);
    if (text != nullptr) out.append(text, std::strlen(text));
    return out.finish();
}

}  // namespace refhost
