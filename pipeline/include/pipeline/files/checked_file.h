// A file written with every write checked.
//
// A writer never sees a failure: the first one is kept (its errno), later
// writes are dropped, and finish() reports it once the writer is done, after
// flushing the file to the disk and closing it. (Image libraries differ in
// what they do when a write fails, so one writing through this needs no
// failure path of its own.)
#pragma once

#include <cstdint>
#include <string>

namespace pipeline {

class CheckedFile {
  public:
    // Takes an open descriptor (read and write) of an empty file.
    explicit CheckedFile(int fd);
    ~CheckedFile();
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    bool seek(std::int64_t offset);
    std::int64_t tell() const { return position_; }
    std::size_t read(void* buffer, std::size_t size);
    std::size_t write(const void* buffer, std::size_t size);
    std::size_t pread(void* buffer, std::size_t size, std::int64_t offset);
    std::size_t pwrite(const void* buffer, std::size_t size, std::int64_t offset);
    std::size_t size() const { return static_cast<std::size_t>(end_); }

    // Flushes the file to the disk and closes it. Returns the first failure
    // of any write, the flush or the close as a text ("No space left on
    // device"), or "" when every byte is on the disk.
    std::string finish();

    // The first failure so far, as a text; "" when none.
    std::string failure() const;

  private:
    void fail(int error);

    int fd_;
    std::int64_t position_ = 0;
    std::int64_t end_ = 0;  // the file's size as written
    int error_ = 0;         // errno of the first failure
};

}  // namespace pipeline
