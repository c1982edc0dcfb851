// Replacing a file through a temporary file and a rename.
//
// The temporary file is made in the target's own directory, so the rename
// stays on one file system and is atomic: readers see the old file or the
// new one, never a mix, and a full disk or a kill leaves the old one whole.
// Links are followed by hand to the file they name. Some targets are written
// in place, as they always were:
// - what is not a regular file, and files of the kernel's own file systems
//   (/proc, /sys), which are interfaces rather than contents;
// - a path through a link that the kernel keeps under /proc (/dev/stdout
//   leads to /proc/self/fd/1): it names an open file, not a place;
// - a file we may write but not replace: its directory refuses a new file
//   or the rename (a sticky /tmp), or it belongs to someone we cannot give
//   the new file to.
#include "platform/replace.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/io.h"

namespace zan::platform::replace {

namespace {

constexpr int max_links = 40;

// Kernel file systems whose files are interfaces, not contents.
constexpr long pseudo_file_systems[] = {
    PROC_SUPER_MAGIC, SYSFS_MAGIC,      CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, DEBUGFS_MAGIC,
    TRACEFS_MAGIC,    SECURITYFS_MAGIC, EFIVARFS_MAGIC,     BPF_FS_MAGIC,
};

// What write_replacing answers when the file may be written but not replaced.
constexpr int refused = -1;

// The file that a path leads to: the one to replace, or a reason to write in
// place; err is the errno of a path that leads nowhere.
struct Target {
    std::string path;
    struct stat st {};
    bool exists = false;
    bool in_place = false;
    int err = 0;
};

std::string parent_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool in_pseudo_fs(const std::string& path) {
    struct statfs fs;
    if (::statfs(parent_of(path).c_str(), &fs) != 0) return false;
    return std::ranges::find(pseudo_file_systems, long(fs.f_type)) != std::end(pseudo_file_systems);
}

Target find_target(std::string path) {
    Target t;
    for (int links = 0;; ++links) {
        if (in_pseudo_fs(path)) {
            t.in_place = true;
            return t;
        }
        if (::lstat(path.c_str(), &t.st) != 0) {
            // A new file, or the missing file a dangling link names.
            if (errno != ENOENT) t.err = errno;
            t.path = path;
            return t;
        }
        if (!S_ISLNK(t.st.st_mode)) {
            t.path = path;
            t.exists = true;
            t.in_place = !S_ISREG(t.st.st_mode);
            return t;
        }
        char link[PATH_MAX];
        ssize_t n = links == max_links ? -1 : ::readlink(path.c_str(), link, sizeof link);
        if (n < 0 || size_t(n) == sizeof link) {
            t.err = links == max_links ? ELOOP : n < 0 ? errno : ENAMETOOLONG;
            return t;
        }
        std::string next(link, size_t(n));
        path = next.front() == '/' ? next : parent_of(path) + "/" + next;
    }
}

int write_in_place(const std::string& path, std::string_view bytes) {
    io::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return errno;
    int err = io::write_all(fd.get(), bytes.data(), bytes.size()) ? 0 : errno;
    if (!fd.reset() && !err) err = errno;
    return err;
}

// A new file of a name no other file has, beside the target. A new target
// gets the permission bits any new file gets; a replacement starts private
// until it has the target's.
int make_temporary(const Target& t, Access access, std::string& name) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    mode_t mode = t.exists || access == Access::private_ ? 0600 : 0666;
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char pick[8];
        if (::getrandom(pick, sizeof pick, 0) != ssize_t(sizeof pick)) return -1;
        name = parent_of(t.path) + "/.zan-";
        for (unsigned char c : pick) name += letters[c % (sizeof letters - 1)];
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// The target's owner and permission bits (the owner first: a change of owner
// clears the set-id bits).
int take_over(int fd, const Target& t, Access access) {
    if (access == Access::private_) return 0;
    if (t.exists) {
        bool other = t.st.st_uid != ::geteuid() || t.st.st_gid != ::getegid();
        if (other && ::fchown(fd, t.st.st_uid, t.st.st_gid) != 0) return refused;
        if (::fchmod(fd, t.st.st_mode & 07777) != 0) return errno;
    }
    return 0;
}

int write_replacing(const Target& t, std::string_view bytes, Access access) {
    std::string name;
    io::Fd fd(make_temporary(t, access, name));
    if (!fd) return errno == EACCES || errno == EPERM ? refused : errno;
    int err = take_over(fd.get(), t, access);
    if (!err && !io::write_all(fd.get(), bytes.data(), bytes.size())) err = errno;
    if (!err && ::fsync(fd.get()) != 0) err = errno;
    if (!fd.reset() && !err) err = errno;
    if (!err && ::rename(name.c_str(), t.path.c_str()) != 0)
        err = errno == EACCES || errno == EPERM ? refused : errno;
    if (err) ::unlink(name.c_str());
    return err;
}

}  // namespace

int write_file(const std::string& path, std::string_view bytes, Access access) {
    Target t = find_target(path);
    if (t.err) return t.err;
    if (t.in_place) return write_in_place(path, bytes);
    int err = write_replacing(t, bytes, access);
    return err == refused ? write_in_place(t.path, bytes) : err;
}

}  // namespace zan::platform::replace
