#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/types.h>

namespace rovivoz_ided::files {

// Why a path is not used, as codes of trust_category(). Any other failure (a directory that
// cannot be made or looked at) is the system's error.
enum class Distrust {
    // A directory on the path belongs to an account other than this process's or root's.
    owned_by_another_account = 1,
    // A directory on the path lets group or others write, and has no sticky bit.
    writable_by_others,
    // Where a file is to be written there is a link, a FIFO, a directory or another odd file.
    not_a_regular_file,
};

const std::error_category& trust_category();
std::error_code make_error_code(Distrust reason);

// A directory that was refused or could not be made: which one, and why.
struct DirectoryFault {
    std::filesystem::path directory;
    std::error_code error;

    // True when the directory exists but is not to be trusted (error is a Distrust).
    bool refused() const { return error.category() == trust_category(); }
    // "<directory> is owned by another account (uid 1001)", "<directory> is writable by group
    // or others and has no sticky bit (mode 0777)", or "<directory>: <the system's error>".
    std::string text;
};

// Looks at every directory that already exists on `dir`'s path, from the root down, as the
// kernel resolves it (through any symbolic link on the way), and refuses the first one that
// another account could change: owned by an account other than this process's effective one
// or root, or writable by group or others without the sticky bit (/tmp passes). Only when all
// pass are the missing directories made, with `mode` less the umask and never writable by
// group or others. A directory that appears meanwhile is judged like one that was there.
std::expected<void, DirectoryFault> make_trusted_directories(const std::filesystem::path& dir,
                                                             mode_t mode);

}  // namespace rovivoz_ided::files

template <>
struct std::is_error_code_enum<rovivoz_ided::files::Distrust> : std::true_type {};
