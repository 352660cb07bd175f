#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "file_text.hpp"

namespace vorn_test {

// What an operator or logrotate may do to an open log file while the writer holds it.
struct PathChange {
    const char* name;
    std::function<void(const std::filesystem::path& file)> apply;
    // What the path holds right after the change, before the writer writes to it again.
    std::string left_at_path;
};

inline void PrintTo(const PathChange& change, std::ostream* out) {
    *out << change.name;
}

inline std::vector<PathChange> path_changes() {
    namespace fs = std::filesystem;
    return {
        {"DirectoryRemoved", [](const fs::path& file) { fs::remove_all(file.parent_path()); }, ""},
        {"FileRenamed", [](const fs::path& file) { fs::rename(file, file.string() + ".1"); }, ""},
        // In one step, as a rename over it does: a path that is missing for a moment could
        // have the writer make a file there that the replacement then throws away.
        {"FileReplaced",
         [](const fs::path& file) {
             const fs::path replacement = file.string() + ".new";
             write_file(replacement, "another writer's line\n");
             fs::rename(replacement, file);
         },
         "another writer's line\n"},
    };
}

inline std::string path_change_name(const testing::TestParamInfo<PathChange>& info) {
    return info.param.name;
}

}  // namespace vorn_test
