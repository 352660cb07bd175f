/*
 * Walks a directory path name by name from the root, creates the directories that are missing, and
 * stops at the first thing another account could change. The walk keeps a queue of names still to
 * visit and the directory reached so far. Each name is looked up without following links: a
 * directory is judged and stepped into, while a link has its target's names put at the front of
 * the queue. A failure travels back unchanged as a DirectoryFault with the path, an error code and
 * finished text.
 */
#include "rovivoz_ided/files/trusted_directories.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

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
        // An error_code can carry any int, so a value outside the enum gets this general text.
        return "untrusted path";
    }
};

std::string octal_mode(mode_t mode) {
    std::array<char, 8> text{};
    // The mask drops the file-type bits but keeps the sticky bit: 041777 prints as 1777, 040755 as
    // 0755.
    std::snprintf(text.data(), text.size(), "%04o", static_cast<unsigned>(mode & 07777));
    return text.data();
}

DirectoryFault system_fault(const std::filesystem::path& directory, int error_number) {
    const std::error_code error(error_number, std::system_category());
    return {directory, error, directory.native() + ": " + error.message()};
}

bool owned_by_another_account(const struct stat& info) {
    return info.st_uid != ::geteuid() && info.st_uid != 0;
}

DirectoryFault owned_by_another(const std::filesystem::path& path, const struct stat& info,
                                std::string_view what) {
    // The enum value converts to an error_code through make_error_code, which is what makes
    // refused() true for this fault.
    return {path, Distrust::owned_by_another_account,
            path.native() + " " + std::string(what) + " owned by another account (uid " +
                std::to_string(info.st_uid) + ")"};
}

// Whether a directory that is there may be used: nobody but this account and root may change
// what is in it.
std::optional<DirectoryFault> judge(const std::filesystem::path& directory,
                                    const struct stat& info) {
    if (!S_ISDIR(info.st_mode)) {
        return system_fault(directory, ENOTDIR);
    }
    // Ownership is tested before the mode, so a foreign directory that is also writable by others
    // is reported as foreign.
    if (owned_by_another_account(info)) {
        return owned_by_another(directory, info, "is");
    }
    // The sticky bit restricts deleting and renaming entries to their owner, the directory's owner
    // and root. Mode 1777 passes, 0775 is refused.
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
    // lstat describes a link itself, not its target, so the link's owner can be judged before it
    // is followed.
    if (::lstat(directory.c_str(), &info) == 0) {
        return info;
    }
    // Only ENOENT means that nothing is there; an error such as EACCES ends the walk and never
    // leads to a mkdir.
    if (errno == ENOENT) {
        return std::nullopt;
    }
    return std::unexpected(system_fault(directory, errno));
}

using Parts = std::deque<std::filesystem::path>;

void push_front_parts(Parts& parts, const std::filesystem::path& path) {
    parts.insert(parts.begin(), path.begin(), path.end());
}

// The path as the kernel walks it: each existing directory judged where it really is, each
// link on the way judged by its owner (who may point it elsewhere) and then followed; what is
// missing from the first absent name on is made. `..` steps back from where the walk really is.
class TrustedWalk {
  public:
    // Clearing the write bits here keeps them off whatever the umask is: 0777 becomes 0755.
    explicit TrustedWalk(mode_t mode)
        : made_mode_(mode & ~static_cast<mode_t>(S_IWGRP | S_IWOTH)) {}

    std::expected<void, DirectoryFault> walk(const std::filesystem::path& absolute) {
        Parts parts;
        push_front_parts(parts, absolute.relative_path());
        walked_ = absolute.root_path();
        // The root is not among the queued names, so it is judged before the first step.
        if (auto root = there(walked_); !root) {
            return std::unexpected(root.error());
        } else if (auto fault = judge(walked_, *root)) {
            return std::unexpected(*fault);
        }
        while (!parts.empty()) {
            const std::filesystem::path part = std::move(parts.front());
            parts.pop_front();
            // Iterating a path with a trailing slash yields an empty last name.
            if (part.empty() || part == ".") {
                continue;
            }
            if (part == "..") {
                // Links are already resolved in walked_, so its textual parent is the real one.
                // The root's parent is the root itself.
                walked_ = walked_.parent_path();
                continue;
            }
            if (auto stepped = step(walked_ / part, parts); !stepped) {
                return stepped;
            }
        }
        return {};
    }

  private:
    static constexpr int max_links = 40;

    std::expected<void, DirectoryFault> step(const std::filesystem::path& next, Parts& parts) {
        auto found = find_or_make(next);
        if (!found) {
            return std::unexpected(found.error());
        }
        const struct stat& info = *found;
        // Must come before judge, which would answer ENOTDIR for a link.
        if (S_ISLNK(info.st_mode)) {
            return follow(next, info, parts);
        }
        if (auto fault = judge(next, info)) {
            return std::unexpected(*fault);
        }
        walked_ = next;
        return {};
    }

    // What is at `next`, made first when the walk has reached the missing part.
    std::expected<struct stat, DirectoryFault> find_or_make(const std::filesystem::path& next) {
        if (!making_) {
            auto found = look_at(next);
            if (!found) {
                return std::unexpected(found.error());
            }
            if (const auto& info = *found) {
                return *info;
            }
            // Below a directory just made nothing is expected to exist, so later names go straight
            // to mkdir.
            making_ = true;
        }
        if (::mkdir(next.c_str(), made_mode_) != 0 && errno != EEXIST) {
            return std::unexpected(system_fault(next, errno));
        }
        // Made here or, meanwhile, by someone else: judged either way.
        return there(next);
    }

    static std::expected<struct stat, DirectoryFault> there(const std::filesystem::path& path) {
        auto found = look_at(path);
        if (!found) {
            return std::unexpected(found.error());
        }
        const auto& info = *found;
        if (!info) {
            // Here a missing name is a failure: it vanished after mkdir, or the root could not be
            // found.
            return std::unexpected(system_fault(path, ENOENT));
        }
        return *info;
    }

    std::expected<void, DirectoryFault> follow(const std::filesystem::path& link,
                                               const struct stat& info, Parts& parts) {
        if (owned_by_another_account(info)) {
            return std::unexpected(owned_by_another(link, info, "is a link"));
        }
        // Counts links over the whole walk, so a link that leads back to itself ends with ELOOP at
        // the 41st.
        if (++links_ > max_links) {
            return std::unexpected(system_fault(link, ELOOP));
        }
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(link, error);
        if (error) {
            return std::unexpected(system_fault(link, error.value()));
        }
        // With walked_ at /srv, a link to data/x and "app" still queued, the queue becomes data,
        // x, app. A relative target continues from /srv, because step has not moved walked_ onto
        // the link.
        push_front_parts(parts, target.relative_path());
        if (target.is_absolute()) {
            walked_ = target.root_path();
        }
        // The target may lead to existing directories, so names are looked up again before
        // anything is made.
        making_ = false;
        return {};
    }

    mode_t made_mode_;
    // Holds only directories that were judged, with no links left in it.
    std::filesystem::path walked_;
    bool making_ = false;
    int links_ = 0;
};

}  // namespace

const std::error_category& trust_category() {
    // Categories compare by address, so refused() relies on this being the one instance.
    static const TrustCategory category;
    return category;
}

std::error_code make_error_code(Distrust reason) {
    return {static_cast<int>(reason), trust_category()};
}

std::expected<void, DirectoryFault> make_trusted_directories(const std::filesystem::path& dir,
                                                             mode_t mode) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(dir, error);
    if (error) {
        return std::unexpected(DirectoryFault{dir, error, dir.native() + ": " + error.message()});
    }
    return TrustedWalk(mode).walk(absolute);
}

}  // namespace rovivoz_ided::files
