// Helpers shared by the CLI tests: a scratch folder and generated images.
#pragma once

#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace pipeline::test {

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchDir {
  public:
    ScratchDir() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("quiltra-cli-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // The names in the folder, recursively, relative to it, sorted.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path_)) {
            if (entry.is_regular_file()) {
                names.push_back(std::filesystem::relative(entry.path(), path_).string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::filesystem::path path_;
};

// Writes interleaved samples of any type with OpenImageIO; returns success.
template <typename Sample>
bool writeSamples(const std::string& file, int width, int height, int channels,
                  const std::vector<Sample>& samples, OIIO::TypeDesc type,
                  bool unassociated = true) {
    auto out = OIIO::ImageOutput::create(file);
    if (!out) return false;
    OIIO::ImageSpec spec(width, height, channels, type);
    if (unassociated) spec.attribute("oiio:UnassociatedAlpha", 1);
    return out->open(file, spec) && out->write_image(type, samples.data()) && out->close();
}

inline void writeBytes(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

inline std::string readBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file's bytes with the time of writing that TIFF and EXR record
// ("2026:01:31 12:00:00") blanked, for comparing files written apart.
inline std::string bytesBesideTheTime(const std::string& bytes) {
    static const std::regex time("[0-9]{4}:[0-9]{2}:[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
    return std::regex_replace(bytes, time, "YYYY:MM:DD hh:mm:ss");
}

}  // namespace pipeline::test
