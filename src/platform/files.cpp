/*
 * Reads whole files into memory and writes files through OutputFile, whose calls run Create,
 * Write, then Close. When an existing regular file is overwritten, the bytes normally go to a
 * temporary file beside it, which Close renames over the target; otherwise they go straight into
 * the named file. A non-empty temporary_ tells the two ways apart. A failed Write is remembered
 * until Close, which then reports it and drops the temporary file.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/no_memory.h"

namespace eml::platform {

namespace {

// A file of exactly 4294967295 bytes is still read; one byte more gives kTooLarge.
constexpr std::int64_t kMaxFileSize = 0xFFFFFFFFll;

FileResult FromErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return FileResult::kNotFound;
        case EEXIST:
            return FileResult::kExists;
        case ENOMEM:
            return FileResult::kNoMemory;
        default:
            return FileResult::kIoError;
    }
}

}  // namespace

FileResult ReadWholeFile(const char* path, std::string& out) noexcept {
    out.clear();
    if (path == nullptr || *path == '\0') return FileResult::kNotFound;
    int fd;
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer; such a
    // file is refused below, and reads of regular files ignore the flag.
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return FromErrno(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return FileResult::kIoError;
    }
    if (info.st_size > kMaxFileSize) {
        ::close(fd);
        return FileResult::kTooLarge;
    }
    // The size is taken once, so bytes appended during the read are left out.
    if (!RanWithoutExhaustion([&] { out.resize(static_cast<std::size_t>(info.st_size)); })) {
        ::close(fd);
        return FileResult::kNoMemory;
    }
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            out.clear();
            return FileResult::kIoError;
        }
        if (n == 0) break;  // the file shrank while we read it
        done += static_cast<std::size_t>(n);
    }
    // Drops the unread tail: if 1000 bytes were expected and the file ended at 600, out holds 600.
    out.resize(done);
    ::close(fd);
    return FileResult::kOk;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(other.fd_),
      failed_(other.failed_),
      temporary_(std::move(other.temporary_)),
      target_(std::move(other.target_)) {
    // The descriptor and names now belong to this object; Discard here would close and unlink
    // them.
    other.Reset();
}

// Forgets the state without closing or unlinking, so the descriptor must already be closed or
// handed over.
void OutputFile::Reset() noexcept {
    fd_ = -1;
    failed_ = false;
    temporary_.clear();
    target_.clear();
}

FileResult OutputFile::Create(const char* path, bool overwrite) noexcept {
    Discard();
    if (path == nullptr || *path == '\0') return FileResult::kNotFound;
    struct stat info {};
    // stat follows links, so a link to a regular file counts; devices and FIFOs are opened in
    // place.
    if (overwrite && ::stat(path, &info) == 0 && S_ISREG(info.st_mode)) {
        FileResult result = FileResult::kOk;
        const OldFile old{info.st_mode & 07777u, info.st_uid, info.st_gid};
        // False means no temporary file may be made in that directory, so the old file is
        // truncated in place below.
        if (CreateReplacement(path, old, result)) return result;
    }
    // O_NONBLOCK only for the open: a FIFO nobody reads fails at once
    // (ENXIO) instead of waiting; writes then block as usual.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (overwrite ? O_TRUNC : O_EXCL);
    do {
        fd_ = ::open(path, flags, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return FromErrno(errno);
    const int status = ::fcntl(fd_, F_GETFL);
    if (status < 0 || ::fcntl(fd_, F_SETFL, status & ~O_NONBLOCK) < 0) {
        // Saved first, because the calls in Discard can change errno.
        const int error = errno;
        Discard();
        return FromErrno(error);
    }
    return FileResult::kOk;
}

// Returns true when result is final, success or failure, and false when the caller should write in
// place.
bool OutputFile::CreateReplacement(const char* path, OldFile old, FileResult& result) noexcept {
    // Stands for the failures below that set nothing more exact.
    result = FileResult::kIoError;
    // A file the process may not write stays refused, as when written in place.
    if (::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) {
        result = FromErrno(errno);
        return true;
    }
    // A link is replaced by the file it names, in that file's directory.
    char* resolved = nullptr;
    struct stat link {};
    if (::lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
        resolved = ::realpath(path, nullptr);
        if (resolved == nullptr) {
            if (errno == ENOMEM) result = FileResult::kNoMemory;
            return true;
        }
    }
    const bool named = RanWithoutExhaustion([&] {
        target_ = resolved != nullptr ? resolved : path;
        // ".name.XXXXXX" beside the target; a long name is shortened so the
        // temporary one stays within the 255 bytes a directory entry allows.
        const std::size_t slash = target_.rfind('/');
        const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
        temporary_.assign(target_, 0, base);
        temporary_ += '.';
        // "out/a.eml" becomes "out/.a.eml.XXXXXX". A 255-byte name gives 1 + 240 + 7 = 248 bytes.
        temporary_.append(target_, base, 240);
        temporary_ += ".XXXXXX";
    });
    std::free(resolved);
    if (!named) {
        Reset();
        result = FileResult::kNoMemory;
        return true;
    }
    // mkostemp fills in the X's in temporary_ itself, so the string then names the real file.
    fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        const int error = errno;
        // Clearing temporary_ matters for the fallback: Close would otherwise try to rename a file
        // that was never made.
        Reset();
        if (error == EACCES || error == EPERM) return false;
        result = FromErrno(error);
        return true;
    }
    // The owner only where allowed (root, or a group of one's own); the mode
    // after it, since a change of owner clears set-id bits.
    (void)::fchown(fd_, static_cast<uid_t>(old.owner), static_cast<gid_t>(old.group));
    if (::fchmod(fd_, static_cast<mode_t>(old.mode)) != 0) {
        Discard();
        return true;
    }
    result = FileResult::kOk;
    return true;
}

// May be called repeatedly; each call continues where the last one ended.
FileResult OutputFile::Write(std::string_view bytes) noexcept {
    if (fd_ < 0) return FileResult::kIoError;
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            return FileResult::kIoError;
        }
        // A write may take only part: after 4 of 10 bytes, the loop goes on with the other 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return FileResult::kOk;
}

FileResult OutputFile::Close() noexcept {
    if (fd_ < 0) return FileResult::kOk;
    if (temporary_.empty()) {
        const bool closed = ::close(fd_) == 0;
        // Read before Reset clears failed_.
        const bool written = !failed_;
        Reset();
        return closed && written ? FileResult::kOk : FileResult::kIoError;
    }
    // The data must be on disk before the rename makes it the target.
    bool done = !failed_ && ::fsync(fd_) == 0;
    // close stands first in the condition so that it runs even when fsync failed.
    done = ::close(fd_) == 0 && done;
    fd_ = -1;
    done = done && ::rename(temporary_.c_str(), target_.c_str()) == 0;
    // Until the rename succeeds the target keeps its old contents, so removing the temporary file
    // undoes everything.
    if (!done) ::unlink(temporary_.c_str());
    Reset();
    return done ? FileResult::kOk : FileResult::kIoError;
}

// A file opened in place has no temporary name, so it is closed but stays on disk.
void OutputFile::Discard() noexcept {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    Reset();
}

FileResult WriteWholeFile(const char* path, std::string_view bytes, bool overwrite) noexcept {
    OutputFile file;
    FileResult result = file.Create(path, overwrite);
    if (result != FileResult::kOk) return result;
    result = file.Write(bytes);
    // Close runs even after a failed write, to release the descriptor and temporary file; the
    // write's error is the one returned.
    FileResult closed = file.Close();
    return result != FileResult::kOk ? result : closed;
}

// The source is read completely before the target is opened, so a failed read leaves the target
// untouched. The whole content is held in memory, and ReadWholeFile's size limit applies.
FileResult CopyFileTo(const char* from, const char* to, bool overwrite) noexcept {
    std::string data;
    FileResult result = ReadWholeFile(from, data);
    if (result != FileResult::kOk) return result;
    return WriteWholeFile(to, data, overwrite);
}

// Removes a link itself, not the file it names.
bool DeleteFileAt(const char* path) noexcept {
    return path != nullptr && ::unlink(path) == 0;
}

// True for directories too; false for a link whose target is gone.
bool FileExists(const char* path) noexcept {
    struct stat info {};
    return path != nullptr && ::stat(path, &info) == 0;
}

std::int64_t FileSize(const char* path) noexcept {
    struct stat info {};
    if (path == nullptr || ::stat(path, &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

std::string TemporaryDirectory() {
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. Trailing slashes go, but a lone "/" stays: "/var/tmp//"
    // gives "/var/tmp".
    std::string result = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

// The result points into path's own bytes. "a/b.txt" gives "b.txt", and "a/" gives an empty name.
std::string_view BaseName(std::string_view path) noexcept {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace eml::platform
