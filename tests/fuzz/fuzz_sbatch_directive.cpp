// The words of an "#SBATCH" line: whatever directiveWord writes, sbatch's
// reading of the line (tests/cluster/directive_reader.h) gives back as the
// same words; what it refuses holds a line break or a NUL. The input is
// two words, split at its first 0xff byte.
#include <pipeline/errors.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "batch_script.h"
#include "directive_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\xff');
    const std::vector<std::string> words = {
        std::string(input.substr(0, split)),
        split == std::string_view::npos ? std::string() : std::string(input.substr(split + 1))};
    std::string line = "#SBATCH";
    for (const std::string& word : words) {
        try {
            line += " " + cluster::directiveWord(word);
        } catch (const pipeline::UsageError&) {
            if (word.find_first_of(std::string_view("\n\0", 2)) == std::string::npos) {
                std::fprintf(stderr, "fuzz_sbatch_directive: a word refused for nothing\n");
                std::abort();
            }
            return 0;
        }
    }
    if (cluster::test::readDirective(line) != words) {
        std::fprintf(stderr, "fuzz_sbatch_directive: the line reads back otherwise\n%s\n",
                     line.c_str());
        std::abort();
    }
    return 0;
}
