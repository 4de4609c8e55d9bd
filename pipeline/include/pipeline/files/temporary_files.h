// The temporary files that writes go to first, listed so that an exit that
// cannot wait for the writes can remove them, and the files put in place
// reported to whoever counts them.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>

namespace pipeline {

// While one lives on a thread, each file that writeImage puts in place on
// that thread is reported to it right after the rename, before a forced
// exit (which takes the temporary files' lock first) can count the files
// written: the count it prints is then never one short.
class WriteObserver {
  public:
    explicit WriteObserver(std::function<void()> landed);
    ~WriteObserver();
    WriteObserver(const WriteObserver&) = delete;
    WriteObserver& operator=(const WriteObserver&) = delete;

    // The observer living on this thread, or none.
    static const WriteObserver* current();
    void landed() const { landed_(); }

  private:
    std::function<void()> landed_;
    const WriteObserver* outer_;
};

// Where temporary files are listed: what a back-end library sees of the
// program's one list. Only virtual functions, defined here, so that a
// back-end holds no copy of the list's code, which would be a list of its own.
class TemporaryFileList {
  public:
    virtual ~TemporaryFileList() = default;
    // Lists `path`, then calls make(path) to create the file and returns its
    // answer. Throws RunError naming `target` once abandoned.
    virtual bool create(const std::filesystem::path& path, const std::filesystem::path& target,
                        const std::function<bool(const std::filesystem::path&)>& make) = 0;
    // Renames the file over `target`, unlists it and calls `renamed` (when
    // not empty) before letting go of the list. Throws RunError naming `target`
    // when that fails, or once abandoned (the file is gone by then).
    virtual void rename(const std::filesystem::path& path, const std::filesystem::path& target,
                        const std::function<void()>& renamed) = 0;
    // Removes the file and unlists it.
    virtual void discard(const std::filesystem::path& path) = 0;
};

// Temporary files being written, listed so that an exit that cannot wait
// for the writes can remove them. Each file is created and renamed while the
// list is locked, so whoever holds the lock sees every temporary on disk.
class TemporaryFiles final : public TemporaryFileList {
  public:
    TemporaryFiles() = default;
    TemporaryFiles(const TemporaryFiles&) = delete;
    TemporaryFiles& operator=(const TemporaryFiles&) = delete;

    bool create(const std::filesystem::path& path, const std::filesystem::path& target,
                const std::function<bool(const std::filesystem::path&)>& make) override;
    void rename(const std::filesystem::path& path, const std::filesystem::path& target,
                const std::function<void()>& renamed = {}) override;
    void discard(const std::filesystem::path& path) override;
    // Removes every listed file; from then on create and rename fail. Waits
    // at most `patience` for a create in progress (a hung network folder) and
    // returns false, removing nothing, when it gives up.
    bool abandon(std::chrono::milliseconds patience);

  private:
    std::timed_mutex mutex_;
    std::set<std::filesystem::path> paths_;
    bool abandoned_ = false;
};

// The list writeImage uses.
TemporaryFiles& temporaryFiles();

}  // namespace pipeline
