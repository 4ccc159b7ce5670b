// The registry stand-in's tree, its text form and its file.
#include "runtime/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace eml::runtime {

namespace {

// Folds ASCII letters and leaves other bytes alone, so a byte of a multi-byte UTF-8 character is
// compared as it is. It doesn't depend on the process locale, which keeps the order of the maps
// stable.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Splits "a\b\c" into names; false when a name is invalid or there are
// too many.
bool SplitPath(std::string_view path, std::vector<std::string_view>* names) {
    std::size_t start = 0;
    // The bound is tested before a name is taken: a path of exactly kMaxKeyDepth names returns
    // true inside the loop, while one more name ends the loop and gives false.
    while (names->size() < kMaxKeyDepth) {
        std::size_t sep = path.find('\\', start);
        std::string_view name = path.substr(
            start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
        if (!ValidKeyName(name)) return false;
        names->push_back(name);
        if (sep == std::string_view::npos) return true;
        start = sep + 1;
    }
    return false;
}

// The counterpart of Unquote. Line breaks must be escaped because ParseRegistry cuts the text at
// '\n' and drops a '\r' at a line's end before it looks at quotes.
void Quote(std::string_view text, std::string* out) {
    *out += '"';
    for (char c : text) {
        switch (c) {
            case '\\':
                *out += "\\\\";
                break;
            case '"':
                *out += "\\\"";
                break;
            case '\n':
                *out += "\\n";
                break;
            case '\r':
                *out += "\\r";
                break;
            case '\t':
                *out += "\\t";
                break;
            default:
                *out += c;
        }
    }
    *out += '"';
}

// Reads a quoted text starting at line[*pos] == '"'.
bool Unquote(std::string_view line, std::size_t* pos, std::string* out) {
    if (*pos >= line.size() || line[*pos] != '"') return false;
    for (std::size_t i = *pos + 1; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            *pos = i + 1;
            return true;
        }
        if (c == '\\') {
            // A backslash as the last character has nothing to escape, so the text is malformed.
            if (++i >= line.size()) return false;
            switch (line[i]) {
                case '\\':
                    *out += '\\';
                    break;
                case '"':
                    *out += '"';
                    break;
                case 'n':
                    *out += '\n';
                    break;
                case 'r':
                    *out += '\r';
                    break;
                case 't':
                    *out += '\t';
                    break;
                default:
                    return false;
            }
        } else {
            *out += c;
        }
    }
    return false;
}

// Walks depth first and writes a section header even for a key without values, so that empty keys
// survive a round trip. The key passed in gets no section itself; its name is already part of
// path. Headers carry the full path, so the parser needs no nesting: key B under A is written as
// [A\B].
void FormatKey(const RegistryKey& key, const std::string& path, std::string* out) {
    for (const auto& [name, sub] : key.subkeys) {
        std::string subPath = path.empty() ? name : path + "\\" + name;
        *out += "\n[" + subPath + "]\n";
        if (sub->hasDefault) {
            *out += "default = ";
            Quote(sub->defaultValue, out);
            *out += '\n';
        }
        for (const auto& [valueName, value] : sub->values) {
            Quote(valueName, out);
            *out += " = ";
            Quote(value, out);
            *out += '\n';
        }
        FormatKey(*sub, subPath, out);
    }
}

// A relative or empty XDG_DATA_HOME is ignored, since a relative one would make the file depend on
// the current directory.
std::string DataDirectory() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && *home != '\0' ? home : "/tmp") + "/.local/share";
}

// Creates the parents first, as mkdir makes one level at a time. For "/a/b" it tries "/a" at pos 2
// and "/a/b" at pos 4; starting at 1 skips the root slash. EEXIST counts as success, which also
// covers another process creating the same directory meanwhile.
bool MakeDirectories(const std::string& dir) {
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            std::string part = dir.substr(0, pos);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

// Keeps a missing file (kFalse) apart from an unreadable one (kFailure): callers take the first
// for an empty registry, but must not do so for the second, or an update would overwrite existing
// data. The bytes are appended to out.
Status ReadFile(const std::string& path, std::string* out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? kFalse : kFailure;
    char buffer[65536];
    while (true) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return kFailure;
        }
        if (n == 0) break;
        out->append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return kOk;
}

// write may take fewer bytes than asked, so the loop drops what was written and goes on with the
// rest. A result of 0 counts as failure, which avoids looping without progress.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes the text to a fresh temporary file beside path, then renames it.
Status ReplaceFile(const std::string& path, std::string_view text) {
    // The process id separates processes and the counter separates calls within one process, so
    // two writers don't pick the same temporary name.
    static std::atomic<unsigned> counter{0};
    std::string temp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
    // Readable by all: a system-wide registry serves every user's hosts.
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return kFailure;
    // The data must reach the disk before the rename; otherwise a crash could leave the new name
    // pointing at incomplete contents.
    bool ok = WriteAll(fd, text) && fsync(fd) == 0;
    // close comes first in the expression so that the descriptor is released even when writing
    // failed. Its own failure counts too, as it can report a late write error.
    ok = close(fd) == 0 && ok;
    // rename swaps the file in one step, so a reader that opens path gets either the whole old
    // text or the whole new one.
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return kFailure;
    }
    // Make the rename itself durable.
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place here, so failing to open or sync the directory doesn't
    // change the result.
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return kOk;
}

// Removes temporary files that writers which died before their rename left
// beside path ("<name>.tmp.<pid>.<n>" of a process that no longer exists).
// Called with the lock held.
void RemoveStaleTemporaries(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // For "/x/registry.txt" the prefix is "registry.txt.tmp.", and strtol then reads 4711 from
    // "registry.txt.tmp.4711.0", stopping at the dot.
    std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp.";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> stale;
    while (dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        if (name.substr(0, prefix.size()) != prefix) continue;
        long pid = std::strtol(e->d_name + prefix.size(), nullptr, 10);
        // Signal 0 only probes whether the process exists. The test for pid > 0 matters because
        // kill treats 0 and negative numbers as process groups, and strtol gives 0 when there are
        // no digits. Other errors, such as EPERM for another user's live process, keep the file.
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            stale.emplace_back(name);
    }
    closedir(d);
    // Deleting waits until the listing is finished, so the directory isn't changed while readdir
    // walks it.
    for (const std::string& name : stale) unlink((dir + "/" + name).c_str());
}

// Holds the exclusive lock on "<path>.lock" for its lifetime.
class FileLock {
  public:
    explicit FileLock(const std::string& path) {
        fd_ = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) return;
        // A signal can interrupt the wait, so EINTR tries again. After another error fd_ returns
        // to -1, which makes Held() false and stops the destructor from closing twice.
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) close(fd_);  // closing releases the lock
    }
    bool Held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace

// Orders both maps, so names differing in ASCII case alone are one key. When the common part is
// equal, the shorter name comes first: "ab" sorts before "ABC" because 2 < 3. Taking string_view
// lets find work without building a std::string.
bool NoCaseLess::operator()(std::string_view a, std::string_view b) const noexcept {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        char x = Lower(a[i]), y = Lower(b[i]);
        // Comparing as unsigned gives the same order whether plain char is signed or not.
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    return a.size() < b.size();
}

bool ValidKeyName(std::string_view name) noexcept {
    if (name.empty()) return false;
    for (char c : name) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and
        // would be refused as control characters.
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// Follows one name per round: for "a\b" it looks up "a", sets start to 2 and looks up "b" below
// it. A missing name makes key null, which ends the loop. The pointer belongs to the tree and is
// valid until that key or one above it is removed.
RegistryKey* RegistryKey::Find(std::string_view path) noexcept {
    RegistryKey* key = this;
    std::size_t start = 0;
    while (key != nullptr) {
        std::size_t sep = path.find('\\', start);
        std::string_view name = path.substr(
            start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
        auto it = key->subkeys.find(name);
        key = it == key->subkeys.end() ? nullptr : it->second.get();
        if (sep == std::string_view::npos) break;
        start = sep + 1;
    }
    return key;
}

RegistryKey* RegistryKey::Create(std::string_view path) {
    std::vector<std::string_view> names;
    // The whole path is checked before the tree is touched, so a refused path leaves no partly
    // created keys.
    if (!SplitPath(path, &names)) return nullptr;
    RegistryKey* key = this;
    for (std::string_view name : names) {
        // An existing key is reused with its contents and its original spelling.
        auto it = key->subkeys.find(name);
        if (it == key->subkeys.end())
            it = key->subkeys.emplace(std::string(name), std::make_unique<RegistryKey>()).first;
        key = it->second.get();
    }
    return key;
}

// Erases through the parent, whose map owns the key: "a\b\c" finds "a\b" and erases "c" there.
// Pointers to the removed key or anything below it dangle afterwards.
bool RegistryKey::Remove(std::string_view path) noexcept {
    std::size_t sep = path.rfind('\\');
    RegistryKey* parent = sep == std::string_view::npos ? this : Find(path.substr(0, sep));
    if (parent == nullptr) return false;
    std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
    auto it = parent->subkeys.find(name);
    if (it == parent->subkeys.end()) return false;
    parent->subkeys.erase(it);
    return true;
}

std::string FormatRegistry(const RegistryKey& root) {
    std::string out =
        "# Component registry. Written by class registration; keep the format when editing.\n";
    FormatKey(root, "", &out);
    return out;
}

// Builds a separate tree and moves it into *root at the very end, so a failure leaves the caller's
// tree as it was. Sections may repeat or come in another order: Create finds or makes the key, and
// a later value replaces an earlier one of the same name.
Status ParseRegistry(std::string_view text, RegistryKey* root) noexcept {
    if (root == nullptr) return kNullPointer;
    try {
        RegistryKey parsed;
        RegistryKey* current = nullptr;
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t nl = text.find('\n', pos);
            if (nl == std::string_view::npos) nl = text.size();
            std::string_view line = text.substr(pos, nl - pos);
            pos = nl + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            std::size_t b = line.find_first_not_of(" \t");
            if (b == std::string_view::npos || line[b] == '#' || line[b] == ';') continue;
            line = line.substr(b);
            if (line[0] == '[') {
                // Searching from the end allows ']' within a key name. A position below 2 means an
                // empty name: "[]" has it at 1, "[a]" at 2.
                std::size_t close = line.rfind(']');
                if (close == std::string_view::npos || close < 2) return kInvalidArgument;
                current = parsed.Create(line.substr(1, close - 1));
                if (current == nullptr) return kInvalidArgument;
                continue;
            }
            // A value needs a section before it, as the root has no section of its own.
            if (current == nullptr) return kInvalidArgument;
            std::string name;
            std::size_t at = 0;
            // Unquoted default is the key's default value; "default" in quotes is an ordinary
            // named value. Longer words such as defaults fail at the test for '='.
            bool isDefault = line.substr(0, 7) == "default";
            if (isDefault)
                at = 7;
            else if (!Unquote(line, &at, &name))
                return kInvalidArgument;
            at = line.find_first_not_of(" \t", at);
            if (at == std::string_view::npos || line[at] != '=') return kInvalidArgument;
            at = line.find_first_not_of(" \t", at + 1);
            std::string value;
            if (at == std::string_view::npos || !Unquote(line, &at, &value))
                return kInvalidArgument;
            // Unquote left at behind the closing quote; only blanks may follow there.
            if (line.find_first_not_of(" \t", at) != std::string_view::npos)
                return kInvalidArgument;
            if (isDefault)
                current->SetDefault(std::move(value));
            else
                current->values[std::move(name)] = std::move(value);
        }
        *root = std::move(parsed);
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

std::string RegistryFilePath() {
    const char* file = std::getenv("ZEPO_REGISTRY_FILE");
    if (file != nullptr && *file != '\0') return file;
    return DataDirectory() + "/zepoemail/registry.txt";
}

// Takes no lock: updates replace the file by rename, so a read while one is running sees a
// complete text from before or after it.
Status ReadRegistry(RegistryKey* root) noexcept {
    if (root == nullptr) return kNullPointer;
    try {
        std::string text;
        Status s = ReadFile(RegistryFilePath(), &text);
        if (s == kFalse) {
            *root = RegistryKey();
            return kOk;
        }
        if (Failed(s)) return s;
        return ParseRegistry(text, root);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

// The lock spans reading, editing and writing, so an update can't overwrite another's change with
// a tree read earlier. edit must not call UpdateRegistry for the same file: the inner call would
// open the lock file again and wait for the outer one forever.
Status UpdateRegistry(const std::function<Status(RegistryKey& root)>& edit) noexcept {
    try {
        std::string path = RegistryFilePath();
        std::size_t slash = path.rfind('/');
        // The directory must exist before FileLock can create its file there. A bare file name, or
        // one directly under "/", has no directory to make.
        if (slash != std::string::npos && slash > 0 && !MakeDirectories(path.substr(0, slash)))
            return kFailure;
        FileLock lock(path);
        if (!lock.Held()) return kFailure;
        RemoveStaleTemporaries(path);
        RegistryKey root;
        std::string text;
        Status s = ReadFile(path, &text);
        if (Failed(s)) return s;
        if (s == kOk) {
            s = ParseRegistry(text, &root);
            if (Failed(s)) return s;  // never replace a file we could not read
        }
        s = edit(root);
        if (Failed(s)) return s;
        Status w = ReplaceFile(path, FormatRegistry(root));
        // The status from edit is passed on, so a success code other than kOk reaches the caller.
        return Failed(w) ? w : s;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

// Parses the whole file on each call; to look up several values, use ReadRegistry once and search
// the tree. out is written only when the value is found.
Status ReadRegistryValue(std::string_view path, std::string_view name, std::string* out) noexcept {
    if (out == nullptr) return kNullPointer;
    try {
        RegistryKey root;
        Status s = ReadRegistry(&root);
        if (Failed(s)) return s;
        const RegistryKey* key = root.Find(path);
        if (key == nullptr) return kFalse;
        if (name.empty()) {
            // hasDefault tells a default value set to empty text from one that was not set.
            if (!key->hasDefault) return kFalse;
            *out = key->defaultValue;
            return kOk;
        }
        auto it = key->values.find(name);
        if (it == key->values.end()) return kFalse;
        *out = it->second;
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

}  // namespace eml::runtime
