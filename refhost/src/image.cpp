/*
 * Keeps four-byte pixels in one zeroed heap block and hands out views of them as ImageWorld
 * records. Rows are reached from origin_ in steps of rowBytes_, which is negative for bottom-up
 * storage, so code that walks the rows need not know the order. Moving an image passes the block
 * on and leaves the source empty at size 0, while clone makes a separate copy and can change the
 * row order. The records point into the block and own nothing, so the image must outlive their
 * use.
 */
#include "refhost/image.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "refhost/error.h"

namespace refhost {
namespace {

void zero(std::uint8_t* p, std::size_t size) {
    constexpr std::size_t Chunk = std::size_t{1} << 20;
    // Below 2 MiB one memset does the work. From there on, 1 MiB chunks go to the threads, the
    // last cut short if need be: 2.5 MiB makes three chunks, the third of 0.5 MiB.
    if (size < 2 * Chunk) {
        std::memset(p, 0, size);
        return;
    }
    tbb::parallel_for(std::size_t{0}, (size + Chunk - 1) / Chunk, [&](std::size_t c) {
        std::memset(p + c * Chunk, 0, std::min(Chunk, size - c * Chunk));
    });
}

}  // namespace

Image::Image(std::int32_t width, std::int32_t height, RowOrder order) {
    if (width < 0 || height < 0) {
        throw Error("image size " + std::to_string(width) + " x " + std::to_string(height) +
                    " is negative");
    }
    // Keeps four bytes per pixel within the signed 32-bit rowBytes_, whichever sign it takes.
    if (width > std::numeric_limits<std::int32_t>::max() / 4) {
        throw Error("image width " + std::to_string(width) + " is too large");
    }
    const std::size_t stride = 4 * static_cast<std::size_t>(width);
    const std::size_t bytes = stride * static_cast<std::size_t>(height);
    try {
        // Zeroed: an image nobody draws on is transparent black, never
        // garbage. A large one is zeroed by the shared threads, each
        // touching its own pages first.
        const std::size_t size = std::max<std::size_t>(bytes, 4);
        storage_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        zero(storage_.get(), size);
    } catch (const std::bad_alloc&) {
        throw Error("cannot allocate an image of " + std::to_string(width) + " x " +
                    std::to_string(height) + " pixels");
    }
    width_ = width;
    height_ = height;
    if (order == RowOrder::BottomUp && height > 0) {
        // Row 0 is the last row in memory: at 2 x 3 pixels the stride is 8, origin_ sits at byte
        // 16 and rowBytes_ is -8, so two steps reach byte 0.
        rowBytes_ = -static_cast<std::int32_t>(stride);
        origin_ = storage_.get() + stride * static_cast<std::size_t>(height - 1);
    } else {
        rowBytes_ = static_cast<std::int32_t>(stride);
        origin_ = storage_.get();
    }
}

Image::Image(Image&& other) noexcept
    : storage_(std::move(other.storage_)),
      origin_(std::exchange(other.origin_, nullptr)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      rowBytes_(std::exchange(other.rowBytes_, 0)) {}

Image& Image::operator=(Image&& other) noexcept {
    if (this != &other) {
        storage_ = std::move(other.storage_);
        origin_ = std::exchange(other.origin_, nullptr);
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        rowBytes_ = std::exchange(other.rowBytes_, 0);
    }
    return *this;
}

Image Image::clone() const { return clone(rowOrder()); }

// Copies row by row, because the two strides may differ in sign and one block copy would then flip
// the picture.
Image Image::clone(RowOrder order) const {
    Image copy(width_, height_, order);
    for (std::int32_t y = 0; y < height_; ++y) {
        std::memcpy(copy.row(y), row(y), 4 * static_cast<std::size_t>(width_));
    }
    return copy;
}

Pixel Image::pixel(std::int32_t x, std::int32_t y) const {
    Pixel p;
    // memcpy makes no demand on the alignment of the bytes. x is not checked here, so the caller
    // must keep it inside the row.
    std::memcpy(&p, row(y) + 4 * static_cast<std::ptrdiff_t>(x), 4);
    return p;
}

void Image::setPixel(std::int32_t x, std::int32_t y, Pixel p) {
    std::memcpy(row(y) + 4 * static_cast<std::ptrdiff_t>(x), &p, 4);
}

void Image::clear() {
    const std::size_t stride = 4 * static_cast<std::size_t>(width_);
    zero(storage_.get(), std::max<std::size_t>(stride * static_cast<std::size_t>(height_), 4));
}

void Image::fill(Pixel p) {
    for (std::int32_t y = 0; y < height_; ++y) {
        for (std::int32_t x = 0; x < width_; ++x) setPixel(x, y, p);
    }
}

ImageWorld Image::world() { return ImageWorld{origin_, rowBytes_, width_, height_, nullptr}; }

ImageWorld Image::readOnlyWorld() const {
    // The interface has no const image record; the module treats the
    // layer as input only.
    return ImageWorld{const_cast<std::uint8_t*>(origin_), rowBytes_, width_, height_, nullptr};
}

}  // namespace refhost
