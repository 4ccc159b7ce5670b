// Files: the small layer over POSIX files that the engine reads and writes
// through (attachments, message files, saved bodies, dialog copies).
// Every function reports failure by its result; nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace eml::platform {

enum class FileResult { kOk, kNotFound, kExists, kNoMemory, kIoError, kTooLarge };

// Reads a whole file (opened for reading, shared with other readers) into
// out. Files of 4 GiB or more are refused with kTooLarge, since the engine's
// lengths are 32-bit.
FileResult ReadWholeFile(const char* path, std::string& out) noexcept;

// A file created for writing.
//
// With overwrite, an existing regular file is replaced whole or not at all:
// the bytes go to a temporary file created exclusively in the target's
// directory with the old file's mode, which Close flushes and renames over
// the target; any failure removes the temporary file and leaves the old one
// untouched. The owner is kept where the process may set it; other hard
// links keep the old text; a file the process may not write is refused as
// before. A symbolic link is followed: the file it names is replaced and the
// link stays. Anything else (a new file, a device, a FIFO, or a file in a
// directory the process may not create files in) is written in place.
class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile(OutputFile&& other) noexcept;
    // Destroyed without Close, a replacement is abandoned.
    ~OutputFile() { Discard(); }

    // Creates the file: replacing an existing one when overwrite is true,
    // failing with kExists otherwise.
    FileResult Create(const char* path, bool overwrite) noexcept;
    FileResult Write(std::string_view bytes) noexcept;
    // Flushes and closes (and puts a replacement in place); the result tells
    // whether all the data reached the file, so it fails after a failed
    // Write, which also abandons a replacement.
    FileResult Close() noexcept;
    // Closes, abandoning a replacement (the old file stays as it was).
    void Discard() noexcept;
    bool IsOpen() const noexcept { return fd_ >= 0; }

  private:
    struct OldFile {
        unsigned mode, owner, group;
    };
    // False when the directory takes no new files, so the target is
    // written in place instead; else result tells how the creation went.
    bool CreateReplacement(const char* path, OldFile old, FileResult& result) noexcept;
    void Reset() noexcept;

    int fd_ = -1;
    bool failed_ = false;
    std::string temporary_;  // empty when writing in place
    std::string target_;
};

// Writes a whole file in one go (create as above, write, close).
FileResult WriteWholeFile(const char* path, std::string_view bytes, bool overwrite) noexcept;

FileResult CopyFileTo(const char* from, const char* to, bool overwrite) noexcept;
bool DeleteFileAt(const char* path) noexcept;
bool FileExists(const char* path) noexcept;
// Size in bytes, or -1.
std::int64_t FileSize(const char* path) noexcept;

// The system's temporary directory (TMPDIR, else /tmp), without a trailing slash.
std::string TemporaryDirectory();

// The last component of a path (after the last '/').
std::string_view BaseName(std::string_view path) noexcept;

}  // namespace eml::platform
