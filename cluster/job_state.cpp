/*
 * Turns what scontrol prints into task states, and a task's log into the few lines worth showing.
 * The output is cut into lines and each line into Key=Value fields, from which stateOf fills a
 * TaskState; parseTaskStates files these under their array indices, while parseJobState takes the
 * first record. Parsing is lenient: what cannot be read is passed over and a missing field keeps
 * its default, so callers must expect absent tasks. The results own their text and may outlive the
 * input.
 */
#include "job_state.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace cluster {
namespace {

// "Key=" starts a field; a word without one continues the last value
// ("Reason=launch failed requeued held", "JobName=two words").
std::optional<std::size_t> keyLength(std::string_view word) {
    // A key starts with a letter; any character outside the set below, met before '=', makes the
    // word part of a value. "CPUs/Task=4" gives 9.
    if (word.empty() || !std::isalpha(static_cast<unsigned char>(word[0]))) return std::nullopt;
    for (std::size_t i = 1; i < word.size(); ++i) {
        const char c = word[i];
        if (c == '=') return i;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != ':' && c != '/') {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::map<std::string, std::string, std::less<>> fieldsOf(std::string_view line) {
    std::map<std::string, std::string, std::less<>> fields;
    // The value begun last, which later words continue. Inserting into a std::map does not move
    // its elements, so the pointer stays good as fields grows.
    std::string* last = nullptr;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        const std::string_view word = line.substr(at, end - at);
        at = end + 1;
        // Blanks in a row make empty words, so a continued value keeps one blank where the text
        // had several. Words before the first key are dropped.
        if (word.empty()) continue;
        if (const auto key = keyLength(word)) {
            last = &fields[std::string(word.substr(0, *key))];
            *last = word.substr(*key + 1);
        } else if (last != nullptr) {
            *last += ' ';
            *last += word;
        }
    }
    return fields;
}

std::optional<std::int64_t> number(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "4x" stops short of the end, and empty or too large text
    // sets error.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "3", "2-5", "0-9%2", "1,4-6": the task indices a record stands for.
std::vector<std::int64_t> taskIndices(std::string_view text) {
    // What follows '%' is the limit on tasks running at once, not an index.
    text = text.substr(0, text.find('%'));
    std::vector<std::int64_t> indices;
    while (!text.empty()) {
        const std::size_t comma = std::min(text.find(','), text.size());
        const std::string_view part = text.substr(0, comma);
        // Behind the last part there is no comma to step over, and remove_prefix must not go past
        // the end.
        text.remove_prefix(std::min(comma + 1, text.size()));
        const std::size_t dash = part.find('-');
        const auto first = number(part.substr(0, dash));
        const auto last = dash == std::string_view::npos ? first : number(part.substr(dash + 1));
        // An unreadable part is skipped alone; the others still count.
        if (!first || !last) continue;
        for (std::int64_t i = *first; i <= *last; ++i) indices.push_back(i);
    }
    return indices;
}

using Fields = std::map<std::string, std::string, std::less<>>;

TaskState stateOf(const Fields& fields) {
    TaskState task;
    if (const auto state = fields.find("JobState"); state != fields.end())
        task.state = state->second;
    if (const auto reason = fields.find("Reason"); reason != fields.end()) {
        task.reason = reason->second;
    }
    if (const auto code = fields.find("ExitCode"); code != fields.end()) {
        const std::string_view text = code->second;
        const std::size_t colon = text.find(':');
        // The field reads exit code, colon, signal: "0:9" gives exitCode 0 and signal 9.
        task.exitCode = static_cast<int>(number(text.substr(0, colon)).value_or(0));
        if (colon != std::string_view::npos) {
            task.signal = static_cast<int>(number(text.substr(colon + 1)).value_or(0));
        }
    }
    return task;
}

std::vector<Fields> recordsOf(std::string_view scontrolOutput) {
    std::vector<Fields> records;
    while (!scontrolOutput.empty()) {
        const std::size_t end = std::min(scontrolOutput.find('\n'), scontrolOutput.size());
        Fields fields = fieldsOf(scontrolOutput.substr(0, end));
        scontrolOutput.remove_prefix(std::min(end + 1, scontrolOutput.size()));
        // Only a line with a JobState is a job's record; blank lines and messages fall out here.
        if (fields.contains("JobState")) records.push_back(std::move(fields));
    }
    return records;
}

}  // namespace

std::map<std::int64_t, TaskState> parseTaskStates(std::string_view scontrolOutput) {
    std::map<std::int64_t, TaskState> tasks;
    for (const Fields& fields : recordsOf(scontrolOutput)) {
        const auto index = fields.find("ArrayTaskId");
        if (index == fields.end()) continue;
        const TaskState task = stateOf(fields);
        // A record for a range gives all its tasks the same state. If an index comes twice, the
        // later record holds.
        for (const std::int64_t i : taskIndices(index->second)) tasks[i] = task;
    }
    return tasks;
}

std::optional<TaskState> parseJobState(std::string_view scontrolOutput) {
    const auto records = recordsOf(scontrolOutput);
    if (records.empty()) return std::nullopt;
    return stateOf(records.front());
}

std::string describe(const TaskState& task) {
    std::string text = task.state;
    if (task.exitCode != 0) text += ", exit code " + std::to_string(task.exitCode);
    if (task.signal != 0) text += ", signal " + std::to_string(task.signal);
    return text;
}

std::vector<std::string> telling(std::string_view log, std::size_t atMost) {
    std::vector<std::string> lines;
    while (!log.empty()) {
        const std::size_t end = std::min(log.find('\n'), log.size());
        std::string_view line = log.substr(0, end);
        log.remove_prefix(std::min(end + 1, log.size()));
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        // Both marks are asked for, so that a line such as "frame 12: cannot write" is kept: it
        // may be the reason for the failure.
        const bool progress = line.starts_with("frame ") && line.find(" -> ") != line.npos;
        if (line.empty() || progress || line.starts_with("chunk ")) continue;
        lines.emplace_back(line);
    }
    // The surplus goes from the front, as a failure shows at the end of a log: of 11 lines with
    // atMost 8, the first 3 are dropped.
    if (lines.size() > atMost) lines.erase(lines.begin(), lines.end() - static_cast<long>(atMost));
    return lines;
}

}  // namespace cluster
