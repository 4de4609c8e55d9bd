// Project files: any text is either refused with a usage error or read as
// a project that formatProject writes back as text read as the same project.
#include <pipeline/errors.h>
#include <pipeline/settings/project_file.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

[[noreturn]] void broken(const char* what, const std::string& detail) {
    std::fprintf(stderr, "fuzz_project: %s\n%s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    pipeline::Project project;
    try {
        project = pipeline::parseProject(text, "");
    } catch (const pipeline::UsageError& error) {
        // One line naming the place at fault.
        if (std::string_view(error.what()).find('\n') != std::string_view::npos) {
            broken("a message of more than one line", error.what());
        }
        return 0;
    }
    const std::string written = pipeline::formatProject(project);
    try {
        const std::string again = pipeline::formatProject(pipeline::parseProject(written, ""));
        if (again != written) broken("written back as another project", written + "\n" + again);
    } catch (const pipeline::UsageError& error) {
        broken("its own text is refused", written + "\n" + error.what());
    }
    return 0;
}
