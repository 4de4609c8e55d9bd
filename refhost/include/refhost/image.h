// The host's own images: owning, move-only buffers of 8-bit ARGB pixels.
//
// Pixels are 4 bytes in the order A, R, G, B, with straight (not
// premultiplied) colour. Row y starts at origin + y * rowBytes; a bottom-up
// image has a negative rowBytes, which lets tests prove that every reader
// addresses rows through rowBytes instead of assuming a layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "host/host_interface.h"

namespace refhost {

struct Pixel {
    std::uint8_t a = 0;
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Pixel&, const Pixel&) = default;
};
static_assert(sizeof(Pixel) == 4);

enum class RowOrder { TopDown, BottomUp };

class Image {
  public:
    Image() = default;
    // Every byte starts at 0 (transparent black). Throws Error for a
    // negative size or when the memory cannot be had.
    Image(std::int32_t width, std::int32_t height, RowOrder order = RowOrder::TopDown);
    // The same size and rows, but its bytes are whatever its memory held
    // (another image's pixels): for a caller that writes every byte before
    // anything reads one, as a render that clears its output first.
    static Image uncleared(std::int32_t width, std::int32_t height,
                           RowOrder order = RowOrder::TopDown);

    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image();

    // A deep copy, with the same row order unless another is asked for.
    Image clone() const;
    Image clone(RowOrder order) const;

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    std::int32_t rowBytes() const { return rowBytes_; }
    RowOrder rowOrder() const { return rowBytes_ < 0 ? RowOrder::BottomUp : RowOrder::TopDown; }
    bool empty() const { return width_ == 0 || height_ == 0; }

    std::uint8_t* row(std::int32_t y) {
        return origin_ + static_cast<std::ptrdiff_t>(y) * rowBytes_;
    }
    const std::uint8_t* row(std::int32_t y) const {
        return origin_ + static_cast<std::ptrdiff_t>(y) * rowBytes_;
    }
    Pixel pixel(std::int32_t x, std::int32_t y) const;
    void setPixel(std::int32_t x, std::int32_t y, Pixel p);
    void fill(Pixel p);
    // Every byte back to 0, as a new image starts: lets a caller reuse an
    // image's memory for the next one of its size.
    void clear();

    // A record for the host interface that refers to these pixels. The
    // image keeps ownership; the record is valid while the image lives.
    ImageWorld world();
    // The same for an input the module only reads (the layer).
    ImageWorld readOnlyWorld() const;

  private:
    Image(std::int32_t width, std::int32_t height, RowOrder order, bool zeroed);

    std::unique_ptr<std::uint8_t[]> storage_;
    std::uint8_t* origin_ = nullptr;  // row 0
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int32_t rowBytes_ = 0;
};

// True when an interface record describes pixels that can be addressed:
// a size that is not negative, data unless it is empty, and rows at least
// as long as their pixels.
inline bool isAddressable(const ImageWorld& w) {
    return w.width >= 0 && w.height >= 0 && (w.data != nullptr || w.width == 0 || w.height == 0) &&
           std::abs(static_cast<std::int64_t>(w.rowBytes)) >=
               4 * static_cast<std::int64_t>(w.width);
}

// Pixel access over any interface record, bounds unchecked.
inline Pixel* pixelAt(const ImageWorld& w, std::int32_t x, std::int32_t y) {
    return reinterpret_cast<Pixel*>(w.data + static_cast<std::ptrdiff_t>(y) * w.rowBytes +
                                    4 * static_cast<std::ptrdiff_t>(x));
}

}  // namespace refhost
