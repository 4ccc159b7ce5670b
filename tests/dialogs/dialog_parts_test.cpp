// The dialogs' shared pieces that need no toolkit: names for temporary
// copies and save dialogs, the unique-file sequence and its limit, the
// private directory, the resize rule and the list's popup menus.

#include "dialogs/dialog_parts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <string>

#include "dialogs/dialog_resources.h"

namespace eml::dialogs {
namespace {

TEST(DialogNames, SafeTempNames) {
    struct Row {
        std::string cleaned;  // after the message's own cleaning
        std::string expected;
    };
    const std::string longBase(300, 'b');
    // Control characters and each byte that is not valid UTF-8 become "_", and the two directory
    // names give an empty result. Names are cut to 255 bytes by shortening the base: 300 letters
    // plus ".txt" keep 251 + 4. An extension too long to keep is itself cut, as in "x." plus 253.
    // The cut respects whole characters: after 249 letters the first two-byte character ends
    // exactly at 251 and stays, the second goes.
    const Row rows[] = {
        {"report.pdf", "report.pdf"},
        {"a_b.txt", "a_b.txt"},
        {".._x", ".._x"},
        {"..", ""},
        {".", ""},
        {"", ""},
        {"tab\there\x01.txt", "tab_here_.txt"},
        {"del\x7f", "del_"},
        {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
        {"bad\xff\xfe.txt", "bad__.txt"},
        {"short\xc3", "short_"},
        {"over\xc0\xaf", "over__"},
        {longBase + ".txt", std::string(251, 'b') + ".txt"},
        {longBase, std::string(255, 'b')},
        {"x." + longBase, "x." + std::string(253, 'b')},
        {std::string(253, 'b') + "\xc3\xa9\xc3\xa9.txt", std::string(251, 'b') + ".txt"},
        {std::string(249, 'b') + "\xc3\xa9\xc3\xa9.txt", std::string(249, 'b') + "\xc3\xa9.txt"},
    };
    for (const Row& row : rows) {
        const std::string name = SafeTempName(row.cleaned);
        EXPECT_EQ(name, row.expected) << row.cleaned;
        // The limit counts bytes, not characters, as file systems commonly do for one path
        // component.
        EXPECT_LE(name.size(), 255u) << row.cleaned;
    }
}

TEST(DialogNames, SaveDialogNames) {
    // The nine replaced characters are those Windows forbids in file names.
    EXPECT_EQ(SaveDialogName("a:b*c?d\"e<f>g|h\\i/j.txt"), "a_b_c_d_e_f_g_h_i_j.txt");
    EXPECT_EQ(SaveDialogName(std::string(300, 'x')), std::string(259, 'x'));
    // 258 letters and a two-byte character make 260 bytes, one over the limit of 259. The whole
    // character is dropped, since keeping its first byte would leave broken UTF-8.
    EXPECT_EQ(SaveDialogName(std::string(258, 'x') + "\xc3\xa9"), std::string(258, 'x'));
}

TEST(DialogNames, SplitsAtTheLastDot) {
    std::string base, extension;
    SplitName("archive.tar.gz", base, extension);
    EXPECT_EQ(base, "archive.tar");
    EXPECT_EQ(extension, ".gz");
    // The strings still hold the previous result here, so this also shows that a name without a
    // dot clears the extension. The dot belongs to the extension, which lets base + extension
    // rebuild the name.
    SplitName("README", base, extension);
    EXPECT_EQ(base, "README");
    EXPECT_EQ(extension, "");
}

// Gives each test its own TMPDIR, so a PrivateDirectory must be made in the test body, after
// SetUp. The rmdir in TearDown succeeds just on an empty directory, so what a test creates below
// tmp_ has to be gone by then.
class PrivateFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/partstest-XXXXXX";
        tmp_ = mkdtemp(pattern);
        setenv("TMPDIR", tmp_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TMPDIR");
        rmdir(tmp_.c_str());
    }
    std::string tmp_;
};

TEST_F(PrivateFiles, UniqueNamesInAPrivateDirectory) {
    PrivateDirectory directory;
    const std::string dir = directory.Path();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.rfind(tmp_ + "/zepoview-", 0), 0u) << dir;
    struct stat info {};
    ASSERT_EQ(stat(dir.c_str(), &info), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the check
    // fails if any of those is set too.
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    const char* expected[] = {"ATT1.ATT", "ATT2.ATT", "ATT3.ATT"};
    for (const char* name : expected) {
        std::string path;
        // The arguments are the same on each pass: the wanted name is tried first, then base,
        // number and extension counting from 2. The third call finds ATT1.ATT and ATT2.ATT taken
        // and ends at ATT3.ATT, so the sequence comes from what is on disk.
        const int fd = MakeUniqueTempFile(dir, "ATT1.ATT", "ATT", ".ATT", 2, path);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(WriteAndClose(fd, "x"));
        EXPECT_EQ(path, dir + name);
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
    // A planted link is never followed: the next number is taken.
    ASSERT_EQ(symlink("/etc/passwd", (dir + "r.txt").c_str()), 0);
    std::string path;
    const int fd = MakeUniqueTempFile(dir, "r.txt", "r", ".txt", 1, path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(path, dir + "r1.txt");
    // The directory still holds the three ATT files, the link and r1.txt, so removing it means
    // deleting its contents first.
    directory.Remove();
    EXPECT_NE(access(dir.c_str(), F_OK), 0);
}

// Retrying stops: after 100 numbers, and at once on an error other than
// an existing name.
TEST_F(PrivateFiles, RetriesAreBounded) {
    PrivateDirectory directory;
    const std::string dir = directory.Path();
    std::string path;
    // Takes the plain name "f". The loop then occupies each numbered name the function may try,
    // leaving no candidate for the next call.
    close(MakeUniqueTempFile(dir, "f", "f", "", 1, path));
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        close(open((dir + "f" + std::to_string(n)).c_str(), O_CREAT | O_WRONLY, 0600));
    }
    EXPECT_LT(MakeUniqueTempFile(dir, "f", "f", "", 1, path), 0);
    // path still held the file from the first successful call, so this shows that a failure clears
    // it.
    EXPECT_EQ(path, "");
    EXPECT_LT(MakeUniqueTempFile(dir + "missing/", "f", "f", "", 1, path), 0);
    // An empty directory, which would otherwise make "f" relative to the current directory, is
    // refused.
    EXPECT_LT(MakeUniqueTempFile("", "f", "f", "", 1, path), 0);
}

TEST(ResizeRule, StretchesAndGivesVerticalChangeToTheBody) {
    struct Row {
        std::int32_t width, height;
        toolkit::Rect body, list;
    };
    // The template at 1.5 x 1.625 pixels per unit: margin 10 (the "To:" label's left).
    const toolkit::Rect field{57, 37, 390, 20};
    const toolkit::Rect body{10, 128, 437, 169};
    const toolkit::Rect list{10, 302, 437, 65};
    // The margin of 10 is kept at the right and bottom, and the gap of 5 between body and list
    // stays. At 600x500 the list keeps its height, so its y is 500 - 10 - 65 = 425, and the body
    // gets 425 - 5 - 128 = 292. At 100x50 the same sums give -25 and -158: the rule itself does
    // not clamp.
    const Row rows[] = {
        {457, 377, {10, 128, 437, 169}, {10, 302, 437, 65}},  // unchanged size
        {600, 500, {10, 128, 580, 292}, {10, 425, 580, 65}},
        {300, 250, {10, 128, 280, 42}, {10, 175, 280, 65}},
        {100, 50, {10, 128, 80, -158}, {10, -25, 80, 65}},  // shown as 0 by the toolkit
    };
    for (const Row& row : rows) {
        // The rule changes the layout in place, so each row starts from the template's rectangles
        // instead of the previous row's result.
        ResizeLayout layout{{10, 50, 39, 21}, {field, field}, body, list};
        ApplyResizeRule(layout, row.width, row.height);
        const std::string at = std::to_string(row.width) + "x" + std::to_string(row.height);
        // A field keeps its left edge and stretches to the margin: at width 600 it becomes 600 -
        // 57 - 10 = 533.
        EXPECT_EQ(layout.fields[0].width, row.width - 57 - 10) << at;
        EXPECT_EQ(layout.fields[1].x, 57) << at;
        EXPECT_EQ(layout.body.width, row.body.width) << at;
        EXPECT_EQ(layout.body.height, row.body.height) << at;
        EXPECT_EQ(layout.body.y, row.body.y) << at;
        EXPECT_EQ(layout.list.y, row.list.y) << at;
        EXPECT_EQ(layout.list.height, row.list.height) << at;
        EXPECT_EQ(layout.list.width, row.list.width) << at;
    }
}

TEST(ListMenus, ChosenBySelectionAndFilledWithTheListState) {
    struct Row {
        bool composition;
        std::int32_t items, selected, view;
        bool saveAs;
        std::vector<std::pair<std::int32_t, std::int32_t>> expected;  // command, flags
    };
    const std::int32_t off = toolkit::kMenuDisabled;
    const std::int32_t on = toolkit::kMenuChecked;
    // Open appears once something is selected. In the view dialog the save command comes with it,
    // enabled by saveAs: the row with two selected has it off. The composition menu has no save
    // command; it offers 40013 with or without a selection and 40019 just with one. Select All is
    // disabled on an empty list, and the check mark follows the current view.
    const Row rows[] = {
        {false,
         0,
         0,
         toolkit::kLargeIcons,
         false,
         {{kCmdListSelectAll, off}, {kCmdLargeIcons, on}, {kCmdSmallIcons, 0}, {kCmdList, 0}}},
        {false,
         3,
         0,
         toolkit::kListView,
         false,
         {{kCmdListSelectAll, 0}, {kCmdLargeIcons, 0}, {kCmdSmallIcons, 0}, {kCmdList, on}}},
        {false,
         3,
         1,
         toolkit::kSmallIcons,
         true,
         {{kCmdOpen, 0},
          {kCmdSaveAttachment, 0},
          {kCmdListSelectAll, 0},
          {kCmdLargeIcons, 0},
          {kCmdSmallIcons, on},
          {kCmdList, 0}}},
        {false,
         3,
         2,
         toolkit::kLargeIcons,
         false,
         {{kCmdOpen, 0},
          {kCmdSaveAttachment, off},
          {kCmdListSelectAll, 0},
          {kCmdLargeIcons, on},
          {kCmdSmallIcons, 0},
          {kCmdList, 0}}},
        {true,
         0,
         0,
         toolkit::kLargeIcons,
         false,
         {{40013, 0},
          {kCmdListSelectAll, off},
          {kCmdLargeIcons, on},
          {kCmdSmallIcons, 0},
          {kCmdList, 0}}},
        {true,
         2,
         1,
         toolkit::kLargeIcons,
         false,
         {{kCmdOpen, 0},
          {40013, 0},
          {40019, 0},
          {kCmdListSelectAll, 0},
          {kCmdLargeIcons, on},
          {kCmdSmallIcons, 0},
          {kCmdList, 0}}},
    };
    int n = 0;
    for (const Row& row : rows) {
        toolkit::MenuEntry entries[16];
        const std::int32_t count = ListMenuFor(row.composition, row.items, row.selected, row.view,
                                               row.saveAs, entries, 16);
        std::vector<std::pair<std::int32_t, std::int32_t>> got;
        for (std::int32_t i = 0; i < count; ++i) {
            // Entries of other kinds are skipped, so the table compares commands and flags but not
            // how the menu is divided.
            if (entries[i].kind == toolkit::kMenuItem || entries[i].kind == toolkit::kMenuRadio) {
                got.emplace_back(entries[i].command, entries[i].flags);
            }
        }
        EXPECT_EQ(got, row.expected) << "row " << n++;
    }
}

TEST(DialogTexts, EngineTextsForWidgets) {
    setenv("LC_ALL", "C.UTF-8", 1);
    // Just the CR LF pair is shortened; a lone carriage return or line feed passes through
    // unchanged.
    EXPECT_EQ(ForWidget("one\r\ntwo\r\n"), "one\ntwo\n");
    EXPECT_EQ(ForWidget("bare\nlf and \r cr"), "bare\nlf and \r cr");
    EXPECT_EQ(ForWidget("caf\xc3\xa9"), "caf\xc3\xa9");
    // The byte 0xff cannot occur in UTF-8, so it is replaced rather than handed to the widget.
    EXPECT_EQ(ForWidget("bad\xff"), "bad?");
    setenv("LC_ALL", "en_US.ISO-8859-1", 1);
    unsetenv("LC_ALL");
}

TEST(DialogResources, TooltipsAndTemplate) {
    EXPECT_STREQ(LoadString(18), "Reply");
    EXPECT_STREQ(LoadString(19), "Reply to All");
    EXPECT_STREQ(LoadString(20), "Forward");
    EXPECT_STREQ(LoadString(12), "Copy");
    // An unknown number gives a null pointer, not an empty string, so callers have to check before
    // using the text.
    EXPECT_EQ(LoadString(99), nullptr);
    const toolkit::DialogTemplate& view = ViewDialogTemplate();
    EXPECT_EQ(view.width, 305);
    EXPECT_EQ(view.height, 233);
    EXPECT_EQ(view.closeCommand, kCmdClose);
    bool messageIcon = false;
    for (std::int32_t i = 0; i < view.iconCount; ++i) {
        // The result accumulates over the loop, so the message icon may stand at any position in
        // the template.
        messageIcon |= std::string(view.icons[i].name) == kMessageIcon;
        EXPECT_GT(view.icons[i].size, 8u);
    }
    EXPECT_TRUE(messageIcon);
}

}  // namespace
}  // namespace eml::dialogs
