#include "refhost/image.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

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

// The memory of large images that went, kept for the next image of the
// same size: a new 4K frame's pages would otherwise be faulted in one by
// one, 8,000 of them, where zeroing memory already mapped costs a fraction
// of that. A sequence's frames, each written out and dropped, come back to
// the same memory. At most two are kept, 256 MiB in all.
constexpr std::size_t KeepFrom = std::size_t{4} << 20;
constexpr std::size_t MaxKept = 2;
constexpr std::size_t MaxKeptBytes = std::size_t{256} << 20;

// Whether the keeper is there, under the mutex: not once it has gone at
// exit (or with the library that holds it unloaded) while images held by
// other objects or threads still go; those free their memory as before.
// The mutex is never destroyed (it has nothing to destroy), so that a late
// image can still ask.
constinit std::mutex keptMutex;
bool keeperAlive = false;

struct KeptMemory {
    KeptMemory() {
        const std::lock_guard lock(keptMutex);
        keeperAlive = true;
    }
    ~KeptMemory() {
        const std::lock_guard lock(keptMutex);
        keeperAlive = false;
        blocks.clear();
    }
    KeptMemory(const KeptMemory&) = delete;
    KeptMemory& operator=(const KeptMemory&) = delete;
    std::vector<std::pair<std::unique_ptr<std::uint8_t[]>, std::size_t>> blocks;
};

KeptMemory& kept() {
    static KeptMemory memory;
    return memory;
}

std::unique_ptr<std::uint8_t[]> takeKept(std::size_t size) {
    // The first large image makes the keeper, so that it outlives the
    // static images made after it.
    [[maybe_unused]] static const bool made = (kept(), true);
    const std::lock_guard lock(keptMutex);
    if (!keeperAlive) return nullptr;
    auto& blocks = kept().blocks;
    for (auto it = blocks.begin(); it != blocks.end(); ++it) {
        if (it->second == size) {
            std::unique_ptr<std::uint8_t[]> found = std::move(it->first);
            blocks.erase(it);
            return found;
        }
    }
    return nullptr;
}

void keep(std::unique_ptr<std::uint8_t[]> storage, std::size_t size) {
    if (!storage || size < KeepFrom || size > MaxKeptBytes) return;
    const std::lock_guard lock(keptMutex);
    if (!keeperAlive) return;
    auto& blocks = kept().blocks;
    std::size_t bytes = size;
    for (const auto& b : blocks) bytes += b.second;
    // The oldest go first.
    while (!blocks.empty() && (blocks.size() >= MaxKept || bytes > MaxKeptBytes)) {
        bytes -= blocks.front().second;
        blocks.erase(blocks.begin());
    }
    blocks.emplace_back(std::move(storage), size);
}

std::size_t storageSize(std::int32_t width, std::int32_t height) {
    return std::max<std::size_t>(4 * static_cast<std::size_t>(width) * height, 4);
}

}  // namespace

Image::~Image() { keep(std::move(storage_), storageSize(width_, height_)); }

Image::Image(std::int32_t width, std::int32_t height, RowOrder order)
    : Image(width, height, order, true) {}

Image Image::uncleared(std::int32_t width, std::int32_t height, RowOrder order) {
    return Image(width, height, order, false);
}

Image::Image(std::int32_t width, std::int32_t height, RowOrder order, bool zeroed) {
    if (width < 0 || height < 0) {
        throw Error("image size " + std::to_string(width) + " x " + std::to_string(height) +
                    " is negative");
    }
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
        // Large ones are first looked for among the kept.
        if (size >= KeepFrom) storage_ = takeKept(size);
        if (!storage_) storage_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        if (zeroed) zero(storage_.get(), size);
    } catch (const std::bad_alloc&) {
        throw Error("cannot allocate an image of " + std::to_string(width) + " x " +
                    std::to_string(height) + " pixels");
    }
    width_ = width;
    height_ = height;
    if (order == RowOrder::BottomUp && height > 0) {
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
        keep(std::move(storage_), storageSize(width_, height_));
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
