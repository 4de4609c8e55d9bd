// Mirrored tile images: the parity rule, lazy copies and in-place flips.
#include "render/mirrored_images.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "geometry/tile_placement.h"

namespace quiltra {

namespace {

// Picks the image a tile shows from the parity of its two adjusted indices, making a flipped copy
// the first time one is needed. The copies live in records the layout points to, so a later tile
// of the same parity finds the data pointer set and reuses the pixels. The flips overwrite their
// argument, so they run on the copy and leave tileImage as the source for the others.
constexpr std::uint32_t NewImageFlags = 1;
constexpr std::ptrdiff_t BytesPerPixel = 4;

std::uint8_t* rowAddress(const ImageWorld& image, std::int32_t y) {
    // Pointer-width product so that large and bottom-up images address correctly.
    return image.data + static_cast<std::ptrdiff_t>(y) * image.rowBytes;
}

// A pixel as one 32-bit word: its four bytes move together.
void swapPixels(std::uint8_t* a, std::uint8_t* b) {
    // Both pixels are read before either is written, and memcpy puts no alignment demand on the
    // row addresses.
    std::uint32_t pa = 0;
    std::uint32_t pb = 0;
    std::memcpy(&pa, a, BytesPerPixel);
    std::memcpy(&pb, b, BytesPerPixel);
    std::memcpy(a, &pb, BytesPerPixel);
    std::memcpy(b, &pa, BytesPerPixel);
}

}  // namespace

ErrorCode flipTopBottom(ImageWorld* image) {
    // A negative width would put the end of the row range before its start.
    if (image->width <= 0) {
        return NoError;
    }
    // Swapping whole rows gives the same pixels as swapping column by column,
    // with far better locality.
    const std::ptrdiff_t rowLength = BytesPerPixel * image->width;
    std::int32_t top = 0;
    // Height 5 swaps rows 0 and 4, then 1 and 3, and row 2 stays; height 0 starts at -1, so the
    // loop is skipped.
    std::int32_t bottom = image->height - 1;
    while (top < bottom) {
        std::uint8_t* topRow = rowAddress(*image, top);
        // Only the pixel bytes are swapped, so padding within rowBytes stays put. The ranges must
        // not overlap, which top < bottom ensures for distinct rows.
        std::swap_ranges(topRow, topRow + rowLength, rowAddress(*image, bottom));
        ++top;
        --bottom;
    }
    return NoError;
}

ErrorCode flipLeftRight(ImageWorld* image) {
    for (std::int32_t y = 0; y < image->height; ++y) {
        std::uint8_t* row = rowAddress(*image, y);
        std::int32_t left = 0;
        std::int32_t right = image->width - 1;
        while (left < right) {
            swapPixels(row + BytesPerPixel * left, row + BytesPerPixel * right);
            ++left;
            --right;
        }
    }
    return NoError;
}

ErrorCode tileSourceImage(const HostInput* in, TileLayout* layout, std::int32_t adjustedColumn,
                          std::int32_t adjustedRow, ImageWorld** result) {
    const bool oddColumn = isOdd(adjustedColumn);
    const bool oddRow = isOdd(adjustedRow);
    if (!oddColumn && !oddRow) {
        *result = layout->tileImage;
        return NoError;
    }

    // Both-even has already returned, so an even column here implies an odd row.
    ImageWorld* derived = oddColumn ? (oddRow ? layout->flippedBoth : layout->flippedLeftRight)
                                    : layout->flippedTopBottom;
    if (derived->data == nullptr) {
        const ImageWorld* tileImage = layout->tileImage;
        ErrorCode code = in->utilities->newImage(in->effectRef, tileImage->width, tileImage->height,
                                                 NewImageFlags, derived);
        if (code != NoError) {
            return code;
        }
        code = in->utilities->copyImage(in->effectRef, tileImage, derived, nullptr, nullptr);
        if (code != NoError) {
            return code;
        }
        // Flipping belongs inside this branch, since repeating it on a reused copy would undo it.
        // For column 3, row 1 of a 4 x 3 image, pixel (0, 0) moves to (0, 2), then (3, 2).
        if (oddRow) {
            flipTopBottom(derived);
        }
        if (oddColumn) {
            flipLeftRight(derived);
        }
    }
    *result = derived;
    return NoError;
}

}  // namespace quiltra
