#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace vorn_test {

// A tmpfs of a given size on an empty directory, unmounted when it goes.
class SmallTmpfs {
  public:
    explicit SmallTmpfs(std::filesystem::path mount_point) : mount_point_(std::move(mount_point)) {}
    ~SmallTmpfs() {
        if (mounted_) {
            umount2(mount_point_.c_str(), MNT_DETACH);
        }
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    // "" on success, else the reason.
    std::string mount(const std::string& size) {
        if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0,
                    ("mode=0755,size=" + size).c_str()) != 0) {
            return std::strerror(errno);
        }
        mounted_ = true;
        return "";
    }
    bool grow(const std::string& size) {
        return ::mount("tmpfs", mount_point_.c_str(), "tmpfs", MS_REMOUNT,
                       ("size=" + size).c_str()) == 0;
    }

  private:
    std::filesystem::path mount_point_;
    bool mounted_ = false;
};

}  // namespace vorn_test
