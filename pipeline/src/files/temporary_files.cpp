/*
 * Tracks output files that are still under a temporary path, so that a stopped render can delete
 * them. A path enters the set in create() and leaves it through rename() onto its target or
 * through discard(); abandon() deletes the rest and makes later create() and rename() calls throw.
 * One mutex guards the set and the flag.
 */
#include "pipeline/files/temporary_files.h"

#include <system_error>

#include "pipeline/errors.h"

namespace pipeline {

namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const fs::path& target, const std::string& why) {
    throw RunError(target.string() + ": " + why);
}

}  // namespace

bool TemporaryFiles::create(const fs::path& path, const fs::path& target,
                            const std::function<bool(const fs::path&)>& make) {
    std::lock_guard lock(mutex_);
    if (abandoned_) fail(target, "not written: the render was stopped");
    // Recorded before make runs, so that abandon() also finds a file that make left half done.
    paths_.insert(path);
    return make(path);
}

void TemporaryFiles::rename(const fs::path& path, const fs::path& target,
                            const std::function<void()>& renamed) {
    std::lock_guard lock(mutex_);
    if (abandoned_) fail(target, "not written: the render was stopped");
    std::error_code error;
    fs::rename(path, target, error);
    if (error) fail(target, "cannot replace the file: " + error.message());
    paths_.erase(path);
    if (renamed) renamed();
}

void TemporaryFiles::discard(const fs::path& path) {
    std::lock_guard lock(mutex_);
    paths_.erase(path);
    std::error_code ignored;
    fs::remove(path, ignored);
}

bool TemporaryFiles::abandon(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_, std::defer_lock);
    // create() holds the lock while make runs, so the wait is bounded; on false nothing was
    // deleted or marked.
    if (!lock.try_lock_for(patience)) return false;
    abandoned_ = true;
    for (const auto& path : paths_) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
    paths_.clear();
    return true;
}

namespace {
thread_local const WriteObserver* currentObserver = nullptr;
}  // namespace

WriteObserver::WriteObserver(std::function<void()> landed)
    : landed_(std::move(landed)), outer_(currentObserver) {
    currentObserver = this;
}

// Observers nest per thread, so they must be destroyed in reverse order of construction.
WriteObserver::~WriteObserver() { currentObserver = outer_; }

const WriteObserver* WriteObserver::current() { return currentObserver; }

TemporaryFiles& temporaryFiles() {
    static TemporaryFiles files;
    return files;
}

}  // namespace pipeline
