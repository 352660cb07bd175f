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
    // A directory or a link on the path belongs to an account other than this process's or
    // root's.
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
    // "<directory> is owned by another account (uid 1001)", "<link> is a link owned by another
    // account (uid 1001)", "<directory> is writable by group or others and has no sticky bit
    // (mode 0777)", or "<directory>: <the system's error>".
    std::string text;
};

// Walks `dir`'s path as the kernel does, from the root down, and refuses the first thing on it
// that another account could change: an existing directory owned by an account other than this
// process's effective one or root, or writable by group or others without the sticky bit (/tmp
// passes), or a symbolic link owned by such an account (it could point the path elsewhere; a
// link of this account or root is followed, and the directories it leads to are judged in
// turn). Only up to the first missing name is anything judged before making starts: the missing
// directories are made with `mode` less the umask, never writable by group or others, and each
// is judged as made (one that appeared meanwhile is judged like one that was there).
std::expected<void, DirectoryFault> make_trusted_directories(const std::filesystem::path& dir,
                                                             mode_t mode);

}  // namespace rovivoz_ided::files

template <>
struct std::is_error_code_enum<rovivoz_ided::files::Distrust> : std::true_type {};
