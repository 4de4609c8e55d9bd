#include "pipeline/files/same_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

namespace pipeline {
namespace {

namespace fs = std::filesystem;

// A field in a folder's name ("shot_%04d/a.png") has no one folder to list;
// its frames are looked at one by one, up to this many.
constexpr std::int64_t MaxFramesLookedAt = 100000;

using FileId = std::pair<dev_t, ino_t>;

// The file a name leads to, through every link; none when there is none.
std::optional<FileId> idOf(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return std::nullopt;
    return FileId{status.st_dev, status.st_ino};
}

// Where a name's links lead, also when the last one leads to no file yet
// (a link to an output that is still to be written).
fs::path whereLinksLead(const fs::path& file) {
    std::error_code error;
    fs::path at = fs::absolute(file, error);
    for (int hop = 0; hop < 40 && fs::is_symlink(at, error); ++hop) {
        const fs::path target = fs::read_symlink(at, error);
        if (error) break;
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    const fs::path resolved = fs::weakly_canonical(at, error);
    return error ? at.lexically_normal() : resolved;
}

fs::path resolvedFolder(const std::string& folder) {
    std::error_code error;
    const fs::path absolute = fs::absolute(folder.empty() ? "." : folder, error);
    const fs::path canonical = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : canonical;
}

// Calls visit(path, frame) for each file of the pattern in [first, last]
// that exists (as a file or a link).
template <typename Visit>
void forEachExisting(const FramePattern& pattern, std::int64_t first, std::int64_t last,
                     Visit&& visit) {
    std::error_code error;
    auto present = [&](const fs::path& file) {
        return fs::symlink_status(file, error).type() != fs::file_type::not_found && !error;
    };
    if (!pattern.hasFrameField()) {
        const fs::path file = pattern.expand(first);
        if (present(file)) visit(file, first);
        return;
    }
    if (pattern.fieldInFolderName()) {
        for (std::int64_t frame = first; frame <= last && frame - first < MaxFramesLookedAt;
             ++frame) {
            const fs::path file = pattern.expand(frame);
            if (present(file)) visit(file, frame);
        }
        return;
    }
    const std::string folder = pattern.folder().empty() ? "." : pattern.folder();
    const FramePattern listed = pattern.inFolder(folder);
    for (fs::directory_iterator entry(folder, fs::directory_options::skip_permission_denied, error),
         end;
         !error && entry != end; entry.increment(error)) {
        const auto frame = listed.frameOf(entry->path().string());
        if (frame && *frame >= first && *frame <= last) visit(entry->path(), *frame);
    }
}

}  // namespace

std::optional<ReplacedInput> outputReplacingAnInput(const FramePattern& reads,
                                                    const FramePattern& writes, std::int64_t first,
                                                    std::int64_t last) {
    struct Input {
        std::string name;
        fs::path resolved;  // where its links lead
    };
    std::vector<Input> inputs;
    std::map<FileId, std::size_t> inputById;
    forEachExisting(reads, first, last, [&](const fs::path& file, std::int64_t) {
        if (const auto id = idOf(file)) inputById.emplace(*id, inputs.size());
        inputs.push_back({file.string(), whereLinksLead(file)});
    });
    if (inputs.empty()) return std::nullopt;

    std::optional<ReplacedInput> found;
    auto consider = [&](std::int64_t frame, std::size_t input) {
        if (!found || frame < found->frame) found = ReplacedInput{frame, inputs[input].name};
    };
    // An output that exists and is an input file, by another name or a hard link.
    forEachExisting(writes, first, last, [&](const fs::path& file, std::int64_t frame) {
        if (const auto id = idOf(file)) {
            if (const auto input = inputById.find(*id); input != inputById.end()) {
                consider(frame, input->second);
            }
        }
    });
    // An input that is a link to an output's name, which the write would
    // replace (the output may not exist yet, or be a link itself).
    const FramePattern resolvedWrites = writes.inFolder(resolvedFolder(writes.folder()).string());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (!writes.hasFrameField()) {
            if (inputs[i].resolved.string() == resolvedWrites.expand(first)) consider(first, i);
        } else if (const auto frame = resolvedWrites.frameOf(inputs[i].resolved.string());
                   frame && *frame >= first && *frame <= last) {
            consider(*frame, i);
        }
    }
    return found;
}

}  // namespace pipeline
