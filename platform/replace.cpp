// Replacing a file through a temporary file and a rename, and changing one
// where it stands without losing its old bytes to a full disk.
//
// The temporary file is made in the target's own directory, through the
// directory's descriptor (so a target path of any legal length can be
// replaced), and the rename stays on one file system and is atomic: readers
// see the old file or the new one, never a mix, and a full disk or a kill
// leaves the old one whole. A terminating signal removes the temporary file
// (runtime/termination.h). The new file takes the target's owner, permission
// bits and extended attributes (the ACL among them) before it is renamed;
// what cannot be carried over is a reason to write in place, never to leave
// the file more open than it was. Links are followed by hand to the file they
// name.
//
// Some targets are written in place:
// - what is not a regular file, and files of the kernel's own file systems
//   (/proc, /sys), which are interfaces rather than contents: as they stand;
// - a path through a link that the kernel keeps under /proc (/dev/stdout
//   leads to /proc/self/fd/1): it names an open file, not a place;
// - a file with other hard links, which a new file would part from them, and
//   a file we may write but not replace (its directory refuses a new file or
//   the rename, as a sticky /tmp does; it belongs to someone we cannot give
//   the new file to; its attributes cannot be copied): with the room reserved
//   first (write_into).
#include "platform/replace.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>
#include <vector>

#include "platform/io.h"
#include "runtime/termination.h"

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

// A replacement is written in pieces of this size, with a look for a
// terminating signal between them.
constexpr size_t write_piece = size_t(8) << 20;

// An errno answering the step it failed in.
int failure(Step step, int err, Step* failed) {
    if (failed) *failed = step;
    return err;
}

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

std::string name_of(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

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

// What is not a regular file takes the bytes as they come.
int write_as_it_stands(const std::string& path, std::string_view bytes, Step* failed) {
    io::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return failure(Step::opening, errno, failed);
    int err = io::write_all(fd.get(), bytes.data(), bytes.size()) ? 0 : errno;
    if (!fd.reset() && !err) err = errno;
    return err ? failure(Step::writing, err, failed) : 0;
}

// Writes bytes at offset at of a regular file of old_size bytes. The room is
// reserved first where the file system can, and the bytes past the old end go
// before those over old bytes and are cut off again when they fail, so that
// where it cannot a full disk still leaves the old bytes.
int write_at(int fd, std::string_view bytes, off_t at, off_t old_size) {
    if (bytes.empty()) return 0;
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, at, off_t(bytes.size())) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS)
        return errno;
    size_t over = size_t(std::clamp<off_t>(old_size - at, 0, off_t(bytes.size())));
    std::string_view past = bytes.substr(over);
    if (!past.empty() && !io::write_all_at(fd, past.data(), past.size(), at + off_t(over))) {
        int err = errno;
        (void)!::ftruncate(fd, old_size);
        return err;
    }
    return io::write_all_at(fd, bytes.data(), over, at) ? 0 : errno;
}

// A whole write over the file where it stands.
int write_over(const std::string& path, std::string_view bytes, Step* failed) {
    io::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) return failure(Step::opening, errno, failed);
    int err = write_at(fd.get(), bytes, 0, st.st_size);
    if (!err && off_t(bytes.size()) < st.st_size && ::ftruncate(fd.get(), off_t(bytes.size())) != 0)
        err = errno;
    if (!fd.reset() && !err) err = errno;
    return err ? failure(Step::writing, err, failed) : 0;
}

// The directory a file is made in, by descriptor.
struct Directory {
    io::Fd fd;
    std::string name;  // the target's name in it
};

// A temporary file in the directory, of a name no other file has, removed
// by a terminating signal until it is renamed. A new target gets the
// permission bits any new file gets; a replacement starts private until it
// has the target's.
class Temporary {
public:
    Temporary(const Directory& dir, mode_t mode) : dir_(dir) {
        static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        for (int attempt = 0; attempt < 100; ++attempt) {
            unsigned char pick[8];
            if (::getrandom(pick, sizeof pick, 0) != ssize_t(sizeof pick)) {
                err_ = errno;
                return;
            }
            std::string name = ".zan-";
            for (unsigned char c : pick) name += letters[c % (sizeof letters - 1)];
            termination::SignalsHeld held;
            fd_.reset(::openat(dir.fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
            err_ = fd_ ? 0 : errno;
            if (fd_) {
                name_ = name;
                slot_ = termination::remember_temporary(dir.fd.get(), name.c_str());
                return;
            }
            if (err_ != EEXIST) return;
        }
    }
    ~Temporary() {
        if (name_.empty()) return;
        termination::SignalsHeld held;
        ::unlinkat(dir_.fd.get(), name_.c_str(), 0);
        termination::forget_temporary(slot_);
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    int fd() const { return fd_.get(); }
    // The errno of a file that could not be made, else 0.
    int error() const { return err_; }
    // Closes the file; false when the close reports a failure.
    bool close() { return fd_.reset(); }
    // Renames it over the target, after which it is no longer ours to
    // remove; answers 0 or the errno.
    int rename_over_target() {
        termination::SignalsHeld held;
        if (::renameat(dir_.fd.get(), name_.c_str(), dir_.fd.get(), dir_.name.c_str()) != 0) return errno;
        termination::forget_temporary(slot_);
        name_.clear();
        return 0;
    }

private:
    const Directory& dir_;
    std::string name_;  // empty while there is no file of ours
    io::Fd fd_;
    int slot_ = -1;
    int err_ = 0;
};

// Copies the extended attributes of the file at path to fd; false when one
// cannot be read or set.
bool copy_attributes(const std::string& path, int fd) {
    ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    std::string names(size_t(size), '\0');
    size = ::llistxattr(path.c_str(), names.data(), names.size());
    if (size < 0) return false;
    names.resize(size_t(size));
    std::vector<char> value;
    for (size_t at = 0; at < names.size(); at += std::char_traits<char>::length(names.data() + at) + 1) {
        const char* name = names.data() + at;
        ssize_t n = ::lgetxattr(path.c_str(), name, nullptr, 0);
        if (n < 0) return false;
        value.resize(size_t(n));
        n = ::lgetxattr(path.c_str(), name, value.data(), value.size());
        if (n < 0 || ::fsetxattr(fd, name, value.data(), size_t(n), 0) != 0) return false;
    }
    return true;
}

// The target's owner (first: a change of owner clears the set-id bits),
// permission bits and extended attributes; refused where one cannot be had.
int take_over(int fd, const Target& t) {
    bool other = t.st.st_uid != ::geteuid() || t.st.st_gid != ::getegid();
    if (other && ::fchown(fd, t.st.st_uid, t.st.st_gid) != 0) return refused;
    if (::fchmod(fd, t.st.st_mode & 07777) != 0) return errno;
    return copy_attributes(t.path, fd) ? 0 : refused;
}

bool refusal(int err) { return err == EACCES || err == EPERM; }

int write_replacing(const Target& t, std::string_view bytes, Access access, Step* failed) {
    Directory dir{io::Fd(::open(parent_of(t.path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
                  name_of(t.path)};
    if (!dir.fd) return failure(Step::opening, errno, failed);
    Temporary temp(dir, t.exists || access == Access::private_ ? 0600 : 0666);
    if (int err = temp.error()) return refusal(err) ? refused : failure(Step::opening, err, failed);
    int err = t.exists && access == Access::keep ? take_over(temp.fd(), t) : 0;
    if (err == refused) return refused;
    // A terminating signal takes the temporary file: the write ends at the
    // next piece rather than going on into a file that is gone.
    for (size_t at = 0; !err && at < bytes.size(); at += write_piece) {
        termination::end_if_asked();
        if (!io::write_all(temp.fd(), bytes.data() + at, std::min(write_piece, bytes.size() - at))) err = errno;
    }
    termination::end_if_asked();
    if (!err && ::fsync(temp.fd()) != 0) err = errno;
    if (!temp.close() && !err) err = errno;
    if (err) return failure(Step::writing, err, failed);
    termination::end_if_asked();
    err = temp.rename_over_target();
    return refusal(err) ? refused : err ? failure(Step::writing, err, failed) : 0;
}

}  // namespace

int write_file(const std::string& path, std::string_view bytes, Access access, Step* failed) {
    Target t = find_target(path);
    if (t.err) return failure(Step::opening, t.err, failed);
    if (t.in_place) return write_as_it_stands(path, bytes, failed);
    if (t.exists && t.st.st_nlink > 1) return write_over(t.path, bytes, failed);
    int err = write_replacing(t, bytes, access, failed);
    return err == refused ? write_over(t.path, bytes, failed) : err;
}

int write_into(const std::string& path, std::string_view bytes, int64_t at, Step* failed) {
    io::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (at < 0 ? O_APPEND : 0), 0666));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) return failure(Step::opening, errno, failed);
    int err = 0;
    if (!S_ISREG(st.st_mode)) {
        if (at > 0 && ::lseek(fd.get(), at, SEEK_SET) < 0) return failure(Step::opening, errno, failed);
        err = io::write_all(fd.get(), bytes.data(), bytes.size()) ? 0 : errno;
    } else {
        // Appending, the kernel puts the bytes at the end, wherever it is by then.
        err = write_at(fd.get(), bytes, at < 0 ? st.st_size : at, st.st_size);
    }
    if (!fd.reset() && !err) err = errno;
    return err ? failure(Step::writing, err, failed) : 0;
}

}  // namespace zan::platform::replace
