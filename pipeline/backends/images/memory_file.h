// A file that an image library writes into memory, so that a frame can be
// encoded on its render job and put on the disk later by the one thread
// that writes the files in order.
//
// Like CheckedFile, it never lets the library see a failure: running out of
// memory is kept and reported by failure(), and the library is told that
// every byte was written, so that no exception crosses its C code.
#pragma once

#include <OpenImageIO/filesystem.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pipeline {

class MemoryFile : public OIIO::Filesystem::IOProxy {
  public:
    // Writes into `bytes`, which it empties first; its capacity is kept, so
    // a buffer handed from frame to frame is allocated once.
    MemoryFile(std::vector<std::uint8_t>& bytes, const std::string& name);

    const char* proxytype() const override { return "memory"; }
    bool seek(std::int64_t offset) override;
    std::size_t read(void* buffer, std::size_t size) override;
    std::size_t write(const void* buffer, std::size_t size) override;
    std::size_t pread(void* buffer, std::size_t size, std::int64_t offset) override;
    std::size_t pwrite(const void* buffer, std::size_t size, std::int64_t offset) override;
    std::size_t size() const override { return bytes_.size(); }
    void close() override {}

    // "" when every byte is held, else why not ("Cannot allocate memory").
    std::string failure() const;

  private:
    std::vector<std::uint8_t>& bytes_;
    int error_ = 0;  // errno of the first failure
};

}  // namespace pipeline
