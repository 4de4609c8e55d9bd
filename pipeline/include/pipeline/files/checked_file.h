// A file that an image library writes through, every write checked.
//
// Image libraries differ in what they do when a write fails: some ignore it,
// some print a line of their own, and one ends the process. So the library
// never sees a failure: the first one is kept (its errno), later writes are
// dropped, and finish() reports it once the library is done, after flushing
// the file to the disk and closing it.
#pragma once

#include <OpenImageIO/filesystem.h>

#include <cstdint>
#include <string>

namespace pipeline {

class CheckedFile : public OIIO::Filesystem::IOProxy {
  public:
    // Takes an open descriptor (read and write) of an empty file.
    CheckedFile(int fd, const std::string& name);
    ~CheckedFile() override;
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    const char* proxytype() const override { return "checked"; }
    bool seek(std::int64_t offset) override;
    std::size_t read(void* buffer, std::size_t size) override;
    std::size_t write(const void* buffer, std::size_t size) override;
    std::size_t pread(void* buffer, std::size_t size, std::int64_t offset) override;
    std::size_t pwrite(const void* buffer, std::size_t size, std::int64_t offset) override;
    std::size_t size() const override { return static_cast<std::size_t>(end_); }
    // Closing is finish()'s job: the library's close must not lose its result.
    void close() override {}

    // Flushes the file to the disk and closes it. Returns the first failure
    // of any write, the flush or the close as a text ("No space left on
    // device"), or "" when every byte is on the disk.
    std::string finish();

    // The first failure so far, as a text; "" when none.
    std::string failure() const;

  private:
    void fail(int error);

    int fd_;
    std::int64_t end_ = 0;  // the file's size as written
    int error_ = 0;         // errno of the first failure
};

}  // namespace pipeline
