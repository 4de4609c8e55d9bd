#include "pipeline/files/png_writer.h"

#include <png.h>

#include <new>
#include <string>

#include "pipeline/errors.h"

namespace pipeline {
namespace {

struct PngTarget {
    std::vector<std::uint8_t>* bytes = nullptr;
    std::string error;  // libpng's message, or ours from the write callback
};

// libpng reports errors by calling this, which must not return; it jumps
// back to encode(). No object with a destructor lives in the frames it
// leaves (libpng's own, and the callbacks below).
extern "C" void onPngWriteError(png_structp png, png_const_charp message) {
    static_cast<PngTarget*>(png_get_error_ptr(png))->error = message != nullptr ? message : "";
    png_longjmp(png, 1);
}

extern "C" void onPngWriteWarning(png_structp, png_const_charp) {}

extern "C" void appendPngBytes(png_structp png, png_bytep data, std::size_t length) {
    auto* target = static_cast<PngTarget*>(png_get_io_ptr(png));
    bool full = false;
    try {
        target->bytes->insert(target->bytes->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        full = true;  // the jump is made outside the handler
    }
    if (full) png_error(png, "not enough memory to write the image");
}

extern "C" void flushPngBytes(png_structp) {}

// libpng's write state, released on every path, also after a jump.
struct PngHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngHandles() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

// The encode proper; false when libpng failed (the reason in target.error).
// `row` is the caller's, so that nothing between setjmp and the last libpng
// call needs freeing after a jump.
bool encode(PngTarget& target, const ArgbView& image, int level, std::vector<std::uint8_t>& row) {
    PngHandles handles;
    handles.png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &target, onPngWriteError, onPngWriteWarning);
    if (handles.png == nullptr) return false;
    handles.info = png_create_info_struct(handles.png);
    if (handles.info == nullptr) return false;
    png_structp png = handles.png;
    png_infop info = handles.info;
    if (setjmp(png_jmpbuf(png)) != 0) return false;

    png_set_write_fn(png, &target, appendPngBytes, flushPngBytes);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* in = image.data + y * image.rowBytes;
        for (int x = 0; x < image.width; ++x, in += 4) {
            std::uint8_t* out = row.data() + 4 * static_cast<std::size_t>(x);
            out[0] = in[1];
            out[1] = in[2];
            out[2] = in[3];
            out[3] = in[0];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

void encodePng(const std::filesystem::path& file, const ArgbView& image, int level,
               std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    PngTarget target{&bytes, {}};
    try {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width) * 4);
        if (encode(target, image, level, row)) return;
    } catch (const std::bad_alloc&) {
        target.error = "not enough memory to write the image";
    }
    throw RunError(file.string() + ": cannot write: " +
                   (target.error.empty() ? "the PNG encoder failed" : target.error));
}

}  // namespace pipeline
