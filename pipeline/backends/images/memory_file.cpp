/*
 * Backs an OpenImageIO IOProxy with a caller's vector, which must outlive it. The sequential read
 * and write go through pread and pwrite at m_pos and then advance it, while seek only moves it.
 * The first failed allocation sets error_, after which writes are dropped yet reported as
 * complete, so failure() must be checked before the bytes are used.
 */
#include "memory_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace pipeline {

MemoryFile::MemoryFile(std::vector<std::uint8_t>& bytes, const std::string& name)
    : IOProxy(name, IOProxy::Write), bytes_(bytes) {
    bytes_.clear();
}

bool MemoryFile::seek(std::int64_t offset) {
    if (offset < 0) return false;
    m_pos = offset;
    return true;
}

std::size_t MemoryFile::pwrite(const void* buffer, std::size_t size, std::int64_t offset) {
    if (offset < 0) return 0;
    // An empty write returns before the resize, so it never extends the file.
    if (error_ != 0 || size == 0) return size;
    const auto at = static_cast<std::size_t>(offset);
    const auto* from = static_cast<const std::uint8_t*>(buffer);
    try {
        // A write past the end leaves a hole of zeros, as a file does.
        if (at > bytes_.size()) bytes_.resize(at);
        // Writing 8 bytes at offset 6 into 10 held ones overwrites 4 and appends 4.
        const std::size_t over = std::min(size, bytes_.size() - at);
        if (over > 0) std::memcpy(bytes_.data() + at, from, over);
        bytes_.insert(bytes_.end(), from + over, from + size);
    } catch (const std::bad_alloc&) {
        error_ = ENOMEM;
    } catch (const std::length_error&) {
        error_ = EFBIG;
    }
    return size;
}

std::size_t MemoryFile::write(const void* buffer, std::size_t size) {
    const std::size_t written = pwrite(buffer, size, m_pos);
    m_pos += static_cast<std::int64_t>(written);
    return written;
}

std::size_t MemoryFile::pread(void* buffer, std::size_t size, std::int64_t offset) {
    // The second test also keeps the subtraction below from wrapping.
    if (offset < 0 || static_cast<std::size_t>(offset) >= bytes_.size()) return 0;
    const std::size_t got = std::min(size, bytes_.size() - static_cast<std::size_t>(offset));
    if (got > 0) std::memcpy(buffer, bytes_.data() + offset, got);
    return got;
}

std::size_t MemoryFile::read(void* buffer, std::size_t size) {
    const std::size_t got = pread(buffer, size, m_pos);
    m_pos += static_cast<std::int64_t>(got);
    return got;
}

std::string MemoryFile::failure() const { return error_ != 0 ? std::strerror(error_) : ""; }

}  // namespace pipeline
