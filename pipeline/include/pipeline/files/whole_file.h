// Small text files (a job script, a saved project) put in place whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pipeline {

// Writes text to a hidden temporary file beside `file`, flushes it to the
// disk and renames it over `file`, so that the file is never half written.
// `executable` adds the execute permissions. Throws RunError naming the
// file and `what` ("the job's script"), with nothing left behind.
void writeWholeFile(const std::filesystem::path& file, std::string_view text, std::string_view what,
                    bool executable = false);

}  // namespace pipeline
