// The image back-end (libquiltra_images.so): every image format but PNG,
// through OpenImageIO. PNG is read and written by the pipeline itself, so
// that a PNG render never loads it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/backends/backend_library.h"
#include "pipeline/files/argb_image.h"
#include "pipeline/files/compression.h"
#include "pipeline/files/image_read.h"
#include "pipeline/media/colour_text.h"

namespace pipeline::backends {

// The format OpenImageIO gives a file's extension ("" for none), and the
// text that makes its reader.
struct ExtensionFormat {
    std::string name;
    std::string reader;
};

class ImageBackend {
  public:
    static constexpr BackendName Name{"image", "libquiltra_images.so", "quiltra_image_backend", 1};

    // The format of a file by its extension alone.
    virtual ExtensionFormat formatOfExtension(const std::filesystem::path& file) const = 0;
    // Reads the file with the reader `reader` names. Throws RunError naming the file.
    virtual ReadImage read(const std::filesystem::path& file, const std::string& reader,
                           std::uint64_t maxPixels) const = 0;
    virtual ImageHeader readHeader(const std::filesystem::path& file,
                                   const std::string& reader) const = 0;
    // Why quiltra cannot write a file of this name, or "" when it can.
    virtual std::string outputFormatProblem(const std::filesystem::path& file) const = 0;
    // The file's bytes, encoded in memory in the format its name gives,
    // over `background` where the format keeps no alpha. Throws RunError
    // naming the file.
    virtual void encode(const std::filesystem::path& file, const ArgbView& image,
                        const LayerPlacement& placement, const Compression& compression,
                        const media::Colour& background,
                        std::vector<std::uint8_t>& bytes) const = 0;

  protected:
    ~ImageBackend() = default;
};

}  // namespace pipeline::backends
