#include "rovivoz_ided/files/trusted_directories.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

namespace rovivoz_ided::files {
namespace {

class TrustCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "trust"; }
    std::string message(int reason) const override {
        switch (static_cast<Distrust>(reason)) {
            case Distrust::owned_by_another_account:
                return "a directory on the path is owned by another account";
            case Distrust::writable_by_others:
                return "a directory on the path is writable by other accounts";
            case Distrust::not_a_regular_file:
                return "not a regular file (a link, a FIFO, a directory or a device is there)";
        }
        return "untrusted path";
    }
};

std::string octal_mode(mode_t mode) {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "%04o", static_cast<unsigned>(mode & 07777));
    return text.data();
}

DirectoryFault system_fault(const std::filesystem::path& directory, int error_number) {
    const std::error_code error(error_number, std::system_category());
    return {directory, error, directory.native() + ": " + error.message()};
}

// Whether a directory that is there may be used: nobody but this account and root may change
// what is in it.
std::optional<DirectoryFault> judge(const std::filesystem::path& directory,
                                    const struct stat& info) {
    if (!S_ISDIR(info.st_mode)) {
        return system_fault(directory, ENOTDIR);
    }
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        return DirectoryFault{directory, Distrust::owned_by_another_account,
                              directory.native() + " is owned by another account (uid " +
                                  std::to_string(info.st_uid) + ")"};
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
        return DirectoryFault{directory, Distrust::writable_by_others,
                              directory.native() +
                                  " is writable by group or others and has no sticky bit (mode " +
                                  octal_mode(info.st_mode) + ")"};
    }
    return std::nullopt;
}

// nullopt when nothing is there.
std::expected<std::optional<struct stat>, DirectoryFault> look_at(
    const std::filesystem::path& directory) {
    struct stat info {};
    if (::lstat(directory.c_str(), &info) == 0) {
        return info;
    }
    if (errno == ENOENT) {
        return std::nullopt;
    }
    return std::unexpected(system_fault(directory, errno));
}

}  // namespace

const std::error_category& trust_category() {
    static const TrustCategory category;
    return category;
}

std::error_code make_error_code(Distrust reason) {
    return {static_cast<int>(reason), trust_category()};
}

std::expected<void, DirectoryFault> make_trusted_directories(const std::filesystem::path& dir,
                                                             mode_t mode) {
    std::error_code error;
    // Links on the existing part are resolved, so that what is judged is each real directory
    // the kernel passes through, not the link that names it.
    const std::filesystem::path resolved =
        std::filesystem::weakly_canonical(std::filesystem::absolute(dir, error), error);
    if (error) {
        return std::unexpected(DirectoryFault{dir, error, dir.native() + ": " + error.message()});
    }
    const mode_t made_mode = mode & ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
    std::filesystem::path walked;
    bool making = false;
    for (const auto& part : resolved) {
        walked /= part;
        if (!making) {
            auto found = look_at(walked);
            if (!found) {
                return std::unexpected(found.error());
            }
            if (*found) {
                if (auto fault = judge(walked, **found)) {
                    return std::unexpected(*fault);
                }
                continue;
            }
            making = true;
        }
        if (::mkdir(walked.c_str(), made_mode) != 0 && errno != EEXIST) {
            return std::unexpected(system_fault(walked, errno));
        }
        auto made = look_at(walked);
        if (!made || !*made) {
            return std::unexpected(made ? system_fault(walked, ENOENT) : made.error());
        }
        if (auto fault = judge(walked, **made)) {
            return std::unexpected(*fault);
        }
    }
    return {};
}

}  // namespace rovivoz_ided::files
