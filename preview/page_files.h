// The page's files, compiled into the program from page/ (see
// embed_files.cmake), so the server never reads a file to serve it.
#pragma once

#include <span>
#include <string_view>

namespace preview {

struct PageFile {
    std::string_view path;  // as requested: "/", "/preview.js", ...
    std::string_view contentType;
    std::string_view body;
};

std::span<const PageFile> pageFiles();

}  // namespace preview
