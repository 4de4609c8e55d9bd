// Reads the words of an "#SBATCH" line back as sbatch 22.05 does, written
// apart from the generator so that each checks the other: blanks end a
// word outside quotes, even after a backslash; '\' takes the next character
// as it is, inside quotes too; '"' and '\'' quote up to the same quote; an
// unquoted '#' ends the line, and so does a line break. The letters
// "hetjob" and "packjob" (in any case) anywhere in the raw text are blanked
// first, as the strictest reading of them does, so that a word holding
// them reads back changed.
#pragma once

#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cluster::test {

// The words after "#SBATCH", or none for a quote left open (sbatch's
// "Unmatched" error) or a line that is no directive.
inline std::optional<std::vector<std::string>> readDirective(std::string line) {
    constexpr std::string_view Prefix = "#SBATCH";
    if (line.rfind(Prefix, 0) != 0) return std::nullopt;
    for (const std::string_view word : {std::string_view("hetjob"), std::string_view("packjob")}) {
        for (std::size_t i = 0; i + word.size() <= line.size(); ++i) {
            std::size_t k = 0;
            while (k < word.size() &&
                   std::tolower(static_cast<unsigned char>(line[i + k])) == word[k]) {
                ++k;
            }
            if (k == word.size()) line.replace(i, word.size(), word.size(), ' ');
        }
    }
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::vector<std::string> words;
    std::size_t at = Prefix.size();
    for (;;) {
        while (at < line.size() && blank(line[at]) && line[at] != '\n') ++at;
        if (at >= line.size() || line[at] == '\n' || line[at] == '#') return words;
        std::string word;
        bool escaped = false;
        char quote = 0;
        for (; at < line.size() && (quote != 0 || !blank(line[at])) && line[at] != '\n'; ++at) {
            const char c = line[at];
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
                continue;
            } else if (quote != 0) {
                if (c == quote) {
                    quote = 0;
                    continue;
                }
            } else if (c == '"' || c == '\'') {
                quote = c;
                continue;
            } else if (c == '#') {
                break;
            }
            word += c;
        }
        if (quote != 0) return std::nullopt;
        words.push_back(word);
        if (at < line.size() && line[at] == '#') return words;
    }
}

// Words that sbatch's own reading of "#SBATCH" lines would change: quotes
// of both kinds, backslashes, '#', blanks, a heterogeneous job's separator.
inline const std::vector<std::string> HostileWords = {"it's_####.png",
                                                      "a\\b/o_####.png",
                                                      "x'y'z/",
                                                      "a#b",
                                                      "two words",
                                                      "say \"hi\"",
                                                      "tab\there",
                                                      "cr\rvt\vff\f",
                                                      "\\",
                                                      "end\\",
                                                      "",
                                                      "#",
                                                      "ahetjobb",
                                                      "HetJob",
                                                      "packjob",
                                                      "PACKJOBhetjob",
                                                      "hethetjobjob",
                                                      "caf\xc3\xa9",
                                                      "\x01\x7f",
                                                      "'\"'\"",
                                                      "--x=\"a b\" 'c#d'"};

}  // namespace cluster::test
