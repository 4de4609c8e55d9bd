// Locale texts: reading the locale file and looking keyed texts up in it.
#include <fstream>

#include "host_state.h"

namespace refhost::detail {

// Key "=" default: the localised text of the key, else the default.
std::string localise(const std::unordered_map<std::string, std::string>& locale,
                     const std::string& keyed) {
    const auto eq = keyed.find('=');
    const std::string key = keyed.substr(0, eq);
    if (const auto it = locale.find(key); it != locale.end()) return it->second;
    return eq == std::string::npos ? keyed : keyed.substr(eq + 1);
}

std::unordered_map<std::string, std::string> readLocaleFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw Error("cannot read the locale file " + path.string());
    std::unordered_map<std::string, std::string> texts;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0) {
            throw Error(path.string() + ":" + std::to_string(number) + ": expected key=text");
        }
        texts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return texts;
}

}  // namespace refhost::detail
