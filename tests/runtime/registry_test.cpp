// The registry stand-in: its tree, its text file, and updates from several
// processes at once.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

#include "runtime/registry.h"

namespace eml::runtime {
namespace {

// "k\k\...": a path of depth names.
std::string DeepPath(std::size_t depth) {
    // The first name is written before the loop, which adds depth - 1 more: depth 1 gives "k" and
    // depth 3 gives "k\k\k".
    std::string path = "k";
    for (std::size_t i = 1; i < depth; ++i) path += "\\k";
    return path;
}

std::string ReadText(const std::string& path) {
    // Binary mode keeps the bytes as stored, so two readings can be compared exactly. A file that
    // cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets its own registry file in a fresh directory.
class RegistryFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/zepo_registry_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Nothing here makes "sub", so the first update in a test has to create the directory
        // before it can write the file.
        file_ = dir_ + "/sub/registry.txt";
        // The variable belongs to the whole process and is inherited by forked children, which is
        // how the concurrent writers below come to share one file.
        setenv("ZEPO_REGISTRY_FILE", file_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ZEPO_REGISTRY_FILE");
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string dir_, file_;
};

TEST(RegistryTree, KeysCompareWithoutCaseAndKeepTheirCase) {
    RegistryKey root;
    RegistryKey* k = root.Create("Classes\\CLSID\\{ABC}");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(root.Find("classes\\clsid\\{abc}"), k);
    // Create on a key that exists hands back that key, found without regard to case, and adds no
    // second one.
    EXPECT_EQ(root.Create("CLASSES\\Clsid\\{abc}"), k);
    EXPECT_EQ(root.subkeys.begin()->first, "Classes");
    EXPECT_EQ(root.Find("Classes\\Nothing"), nullptr);
    EXPECT_EQ(root.Create("Classes\\\\x"), nullptr);  // empty name
    // The text form keeps a key path on one line, so a name with a newline could not be written
    // and read back.
    EXPECT_EQ(root.Create(std::string("a\nb")), nullptr);
    // Remove takes out the last key of the path and leaves its parent. A second call returns false
    // because the key is already gone.
    EXPECT_TRUE(root.Remove("classes\\CLSID"));
    EXPECT_EQ(root.Find("Classes\\CLSID"), nullptr);
    EXPECT_NE(root.Find("Classes"), nullptr);
    EXPECT_FALSE(root.Remove("Classes\\CLSID"));
}

TEST(RegistryTree, TextFormRoundTrips) {
    RegistryKey root;
    // The brackets in this name check that the parser does not end a header at the first "]" it
    // meets.
    RegistryKey* k = root.Create("Classes\\Odd [name]\\Inner");
    k->SetDefault("quote \" backslash \\ tab \t newline \n end");
    k->values["Threading Model"] = "Apartment";
    k->values["empty"] = "";
    // A key without values must still get a header of its own, or it would vanish on the way
    // through the text.
    root.Create("Classes\\Empty key");
    // This is the deepest path a tree accepts. The malformed rows in the next test go one level
    // further and must be refused.
    ASSERT_NE(root.Create(DeepPath(kMaxKeyDepth)), nullptr);
    std::string text = FormatRegistry(root);
    RegistryKey back;
    ASSERT_EQ(ParseRegistry(text, &back), kOk) << text;
    // Comparing the two texts covers the whole tree at once, including the order in which keys and
    // values are written.
    EXPECT_EQ(FormatRegistry(back), text);
    RegistryKey* inner = back.Find("Classes\\Odd [name]\\Inner");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->defaultValue, k->defaultValue);
    EXPECT_EQ(inner->values["threading model"], "Apartment");
    EXPECT_NE(back.Find("Classes\\Empty key"), nullptr);
    EXPECT_NE(text.find("[Classes\\Odd [name]\\Inner]\ndefault = \"quote \\\" backslash \\\\ tab "
                        "\\t newline \\n end\"\n"),
              std::string::npos)
        << text;
}

TEST(RegistryTree, RefusesMalformedText) {
    const std::string rows[] = {
        "default = \"no key yet\"\n",
        "[a]\nname = \"unquoted name\"\n",
        "[]\n",
        "[a\\\\b]\n",
        "[a]\n\"name\" \"value\"\n",
        "[a]\n\"name\" = value\n",
        "[a]\n\"name\" = \"unterminated\n",
        "[a]\n\"name\" = \"bad \\q escape\"\n",
        "[a]\n\"name\" = \"v\" trailing\n",
        "[a\n",
        "[" + DeepPath(kMaxKeyDepth + 1) + "]\n",  // nested deeper than a tree may be
    };
    for (const std::string& row : rows) {
        // Each row gets a fresh tree, so keys left by an earlier row cannot change the result.
        RegistryKey root;
        EXPECT_EQ(ParseRegistry(row, &root), kInvalidArgument) << row;
    }
    RegistryKey root;
    // Both comment signs, blank lines and CRLF line ends are accepted, and the carriage return
    // must not end up in the value.
    EXPECT_EQ(ParseRegistry("# comment\r\n; another\r\n\r\n[a]\r\ndefault = \"x\"\r\n", &root),
              kOk);
    EXPECT_EQ(root.Find("a")->defaultValue, "x");
}

TEST_F(RegistryFile, UpdatesAreWrittenAndFailedEditsWriteNothing) {
    std::string value;
    // A missing file reads as a registry without the key, so the answer is kFalse and not a
    // failure. The empty value name asks for the key's default value.
    EXPECT_EQ(ReadRegistryValue("Classes\\X", "", &value), kFalse);  // no file yet
    ASSERT_EQ(UpdateRegistry([](RegistryKey& root) {
                  RegistryKey* k = root.Create("Classes\\X");
                  k->SetDefault("one");
                  k->values["Named"] = "two";
                  return kOk;
              }),
              kOk);
    EXPECT_EQ(ReadRegistryValue("classes\\x", "", &value), kOk);
    EXPECT_EQ(value, "one");
    EXPECT_EQ(ReadRegistryValue("Classes\\X", "named", &value), kOk);
    EXPECT_EQ(value, "two");
    EXPECT_EQ(ReadRegistryValue("Classes\\X", "other", &value), kFalse);

    // The failing callback has already added Classes\Y to its tree when it returns, so only the
    // file's bytes show that the edit was dropped.
    const std::string before = ReadText(file_);
    EXPECT_EQ(UpdateRegistry([](RegistryKey& root) {
                  root.Create("Classes\\Y");
                  return kFailure;
              }),
              kFailure);
    EXPECT_EQ(ReadText(file_), before);

    // Only the file and its lock remain: no temporary files are left behind.
    int entries = 0;
    // Names that begin with a dot are skipped, which leaves "." and ".." out of the count.
    DIR* d = opendir((dir_ + "/sub").c_str());
    while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(entries, 2);
}

TEST_F(RegistryFile, TemporariesOfDeadWritersAreRemoved) {
    ASSERT_EQ(UpdateRegistry([](RegistryKey& root) {
                  root.Create("Classes\\X");
                  return kOk;
              }),
              kOk);
    // The child exits at once and is reaped, which yields the id of a process that no longer
    // exists. Without waitpid it would stay a zombie, and its id would still count as in use.
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    // A temporary's name carries its writer's process id before the last number, and that id
    // decides whether the file is stale.
    const std::string stale = file_ + ".tmp." + std::to_string(dead) + ".0";
    const std::string live = file_ + ".tmp." + std::to_string(getpid()) + ".999";
    std::ofstream(stale) << "half written";
    std::ofstream(live) << "being written";
    ASSERT_EQ(UpdateRegistry([](RegistryKey& root) {
                  root.Create("Classes\\Y");
                  return kOk;
              }),
              kOk);
    EXPECT_NE(access(stale.c_str(), F_OK), 0);
    EXPECT_EQ(access(live.c_str(), F_OK), 0);  // its writer still runs
    unlink(live.c_str());
}

TEST_F(RegistryFile, AFileThatCannotBeReadIsNeverReplaced) {
    ASSERT_EQ(UpdateRegistry([](RegistryKey& root) {
                  root.Create("Classes\\X");
                  return kOk;
              }),
              kOk);
    std::ofstream(file_, std::ios::app) << "garbage line\n";
    const std::string before = ReadText(file_);
    // The callback itself returns kOk, so the refusal has to come from reading the file. Writing
    // anyway would replace content that could not be understood.
    EXPECT_EQ(UpdateRegistry([](RegistryKey& root) {
                  root.Create("Classes\\Y");
                  return kOk;
              }),
              kInvalidArgument);
    EXPECT_EQ(ReadText(file_), before);
    RegistryKey root;
    EXPECT_EQ(ReadRegistry(&root), kInvalidArgument);
}

TEST(RegistryLocation, EnvironmentOverridesXdgDataDirectory) {
    const char* oldFile = std::getenv("ZEPO_REGISTRY_FILE");
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    // The values are copied because later setenv calls may invalidate the pointers from getenv.
    // Afterwards the pointers are only tested for null, so that a variable that was unset ends up
    // unset again and not empty.
    std::string savedFile = oldFile ? oldFile : "", savedXdg = oldXdg ? oldXdg : "";
    unsetenv("ZEPO_REGISTRY_FILE");
    setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(RegistryFilePath(), "/data/home/zepoemail/registry.txt");
    // A relative XDG_DATA_HOME is not used, and the path falls back to .local/share under HOME.
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    const char* home = std::getenv("HOME");
    if (home && *home) {
        EXPECT_EQ(RegistryFilePath(), std::string(home) + "/.local/share/zepoemail/registry.txt");
    }
    setenv("ZEPO_REGISTRY_FILE", "/etc/zepo/registry.txt", 1);
    EXPECT_EQ(RegistryFilePath(), "/etc/zepo/registry.txt");
    if (oldFile)
        setenv("ZEPO_REGISTRY_FILE", savedFile.c_str(), 1);
    else
        unsetenv("ZEPO_REGISTRY_FILE");
    if (oldXdg)
        setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

TEST_F(RegistryFile, ConcurrentProcessesLoseNoUpdate) {
    // Three processes with 30 updates each must leave 90 keys. An update reads, edits and replaces
    // the whole file, so two that overlapped without exclusion would lose one of the keys.
    constexpr int kProcesses = 3;
    constexpr int kUpdates = 30;
    pid_t children[kProcesses];
    for (int p = 0; p < kProcesses; ++p) {
        children[p] = fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            // A failed expectation in a child would not reach the parent's test result, so
            // failures are counted here and reported through the exit status.
            int failures = 0;
            for (int i = 0; i < kUpdates; ++i) {
                std::string key = "Classes\\P" + std::to_string(p) + "\\K" + std::to_string(i);
                failures += Failed(UpdateRegistry([&](RegistryKey& root) {
                    root.Create(key)->SetDefault(std::to_string(i));
                    return kOk;
                }));
            }
            // _exit ends the child without running the exit handlers or flushing the stream
            // buffers it inherited from the test runner.
            _exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    RegistryKey root;
    ASSERT_EQ(ReadRegistry(&root), kOk);
    for (int p = 0; p < kProcesses; ++p) {
        for (int i = 0; i < kUpdates; ++i) {
            std::string key = "Classes\\P" + std::to_string(p) + "\\K" + std::to_string(i);
            RegistryKey* k = root.Find(key);
            ASSERT_NE(k, nullptr) << key;
            EXPECT_EQ(k->defaultValue, std::to_string(i));
        }
    }
}

}  // namespace
}  // namespace eml::runtime
