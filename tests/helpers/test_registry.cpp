/*
 * Checks a registry kept on disk, where a key is a folder and its value is a file inside that
 * folder, and then the helpers that reach it through backslash-separated paths. The fixture opens
 * a root key below a temporary folder and closes it after the test. Results are compared both
 * through the API and through tree(), which shows what was really created on disk. Tests that
 * empty the root also replace root_, because TearDown closes whatever handle it holds.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/registry_value.h"
#include "platform/registry.h"
#include "tests/helpers/temp_dir.h"

using namespace helpers;
using namespace velmora;
namespace fs = std::filesystem;

namespace {

const std::string kValueFile = kRegDefaultValueFile;

// Every path below base, relative to it, sorted; folders end in '/'.
std::vector<std::string> tree(const std::string& base) {
  // The error_code overloads do not throw, so a folder that cannot be opened gives an empty list.
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(base, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = it->path().lexically_relative(base).string();
    // is_directory follows links, so a link to a folder needs the second test to be listed without
    // a slash.
    if (it->is_directory() && !it->is_symlink()) rel += '/';
    out.push_back(rel);
  }
  // Directory iteration has no fixed order. Expected lists have to be written in the same byte
  // order.
  std::sort(out.begin(), out.end());
  return out;
}

// A file that cannot be opened reads as "", just like an empty one.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The count includes the "." and ".." entries and the descriptor opendir itself uses, so only the
// difference between two calls means anything.
int open_descriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    root_path_ = dir_.file("root");
    root_ = OpenRootKey(root_path_.c_str());
    ASSERT_NE(root_, nullptr);
  }
  void TearDown() override { RegCloseKey(root_); }

  // Paths below the temp folder that lie outside the root.
  std::vector<std::string> outside() {
    // The root folder is listed as "root/" and is left out along with its contents; a sibling such
    // as "root2/" would be reported.
    std::vector<std::string> out;
    for (const std::string& p : tree(dir_.path()))
      if (p.rfind("root/", 0) != 0) out.push_back(p);
    return out;
  }
  // The buffer is filled with '#' and holds no NUL of its own, so reg_get_value has to end the
  // text even when it finds no value. Reading can also create keys, so compare tree() first where
  // the folders matter.
  std::string get(const std::string& path, int32_t size = 64) {
    std::vector<char> value(static_cast<size_t>(size), '#');
    EXPECT_EQ(reg_get_value(path.c_str(), value.data(), size, root_), value.data());
    return std::string(value.data());
  }

  test::TempDir dir_;
  std::string root_path_;
  // GoogleTest runs TearDown even after a failed ASSERT in SetUp, so RegCloseKey can receive this
  // initial nullptr.
  RegKey root_ = nullptr;
};

}  // namespace

TEST_F(Registry, StoreKeepsKeysAsFoldersAndValuesAsFiles) {
  RegKey key = nullptr;
  ASSERT_EQ(RegCreateKey(root_, "Software", &key), kRegOk);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(RegSetValue(key, "Velmora", "one"), kRegOk);
  // An empty name addresses the value of the key itself, while "Velmora" is stored as a subfolder
  // with its own value file.
  EXPECT_EQ(RegSetValue(key, "", "itself"), kRegOk);
  EXPECT_EQ(RegSetValue(key, "Velmora", "two"), kRegOk);

  char buffer[16];
  int32_t size = sizeof buffer;
  EXPECT_EQ(RegQueryValue(key, "Velmora", buffer, &size), kRegOk);
  EXPECT_STREQ(buffer, "two");
  // The size counts the NUL: three letters and one more byte.
  EXPECT_EQ(size, 4);
  size = sizeof buffer;
  EXPECT_EQ(RegQueryValue(key, "", buffer, &size), kRegOk);
  EXPECT_STREQ(buffer, "itself");

  RegKey same = nullptr;
  // Creating an empty name opens the same key again. The second handle must be closed separately.
  ASSERT_EQ(RegCreateKey(key, "", &same), kRegOk);
  size = sizeof buffer;
  EXPECT_EQ(RegQueryValue(same, "", buffer, &size), kRegOk);
  EXPECT_STREQ(buffer, "itself");
  RegCloseKey(same);
  RegCloseKey(key);

  // No temporary file is left behind by the writes.
  EXPECT_EQ(tree(root_path_), (std::vector<std::string>{"Software/", "Software/Velmora/",
                                                        "Software/Velmora/" + kValueFile,
                                                        "Software/" + kValueFile}));
  EXPECT_EQ(read_file(root_path_ + "/Software/Velmora/" + kValueFile), "two");
}

TEST_F(Registry, StoreQueryCutsLongValuesAndDoesNotCreate) {
  ASSERT_EQ(RegSetValue(root_, "k", "abcdef"), kRegOk);
  char buffer[8] = "#######";
  // Four bytes hold "abc" and its NUL. The size then comes back as 7, the room the whole value
  // needs.
  int32_t size = 4;
  EXPECT_EQ(RegQueryValue(root_, "k", buffer, &size), kRegMoreData);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(size, 7);
  // A null buffer only asks for the size, and so gives kRegOk rather than kRegMoreData.
  size = 0;
  EXPECT_EQ(RegQueryValue(root_, "k", nullptr, &size), kRegOk);
  EXPECT_EQ(size, 7);

  // A missing key must leave the buffer untouched, whereas an existing key without a value
  // succeeds with an empty text.
  std::strcpy(buffer, "keep");
  size = sizeof buffer;
  EXPECT_EQ(RegQueryValue(root_, "missing", buffer, &size), kRegNotFound);
  EXPECT_STREQ(buffer, "keep");
  RegKey key = nullptr;
  ASSERT_EQ(RegCreateKey(root_, "empty", &key), kRegOk);
  size = sizeof buffer;
  EXPECT_EQ(RegQueryValue(key, "", buffer, &size), kRegOk);
  EXPECT_STREQ(buffer, "");
  RegCloseKey(key);
  EXPECT_EQ(tree(root_path_),
            (std::vector<std::string>{"empty/", "k/", "k/" + kValueFile}));
}

TEST_F(Registry, StoreRefusesNamesThatLeaveTheKey) {
  // The link leads back to the temporary folder, so a write that followed it would land outside
  // the root, where outside() would list it.
  fs::create_symlink(dir_.path(), root_path_ + "/link");
  for (const char* name : {".", "..", "a/b", "/abs", "a\\b", "link"}) {
    // Starts as a non-null handle to show that a refused RegCreateKey resets it to nullptr.
    RegKey key = reinterpret_cast<RegKey>(1);
    EXPECT_NE(RegCreateKey(root_, name, &key), kRegOk) << name;
    EXPECT_EQ(key, nullptr) << name;
    EXPECT_NE(RegSetValue(root_, name, "x"), kRegOk) << name;
    char buffer[4] = "abc";
    int32_t size = sizeof buffer;
    EXPECT_NE(RegQueryValue(root_, name, buffer, &size), kRegOk) << name;
    EXPECT_STREQ(buffer, "abc") << name;
  }
  EXPECT_EQ(tree(root_path_), std::vector<std::string>{"link"});
  EXPECT_TRUE(outside().empty());
}

// The last name in a path selects the value and the names before it are opened as keys, created
// where missing. Names are taken from left to right, so "a\..\b" leaves the folder a behind before
// the parent name is refused. A path without a backslash writes nothing.
TEST_F(Registry, HelpersReadAndWriteByKeyPath) {
  struct Case {
    const char* name;
    const char* path;
    std::vector<std::string> tree;  // below the root after writing "v"
    const char* read_back;
  } cases[] = {
      {"three names", "Software\\Velmora\\Volume",
       {"Software/", "Software/Velmora/", "Software/Velmora/Volume/",
        "Software/Velmora/Volume/" + kValueFile},
       "v"},
      {"no backslash", "Volume", {}, ""},
      {"trailing backslash names the key itself", "Software\\Velmora\\",
       {"Software/", "Software/Velmora/", "Software/Velmora/" + kValueFile}, "v"},
      {"empty name opens the same key", "a\\\\b", {"a/", "a/b/", "a/b/" + kValueFile}, "v"},
      {"only a backslash", "\\", {kValueFile}, "v"},
      {"parent name refused", "..\\x", {}, ""},
      {"parent name in the middle", "a\\..\\b", {"a/"}, ""},
      {"slash inside a name", "a/b\\c", {}, ""},
      {"lone full stop", ".", {}, ""},
      {"full stop as the last name", "a\\.", {"a/"}, ""},
      {"parent as the last name", "a\\..", {"a/"}, ""},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_path_);
    fs::create_directory(root_path_);
    // The old handle was opened on the folder just removed, so the root has to be opened again
    // before the next row.
    RegCloseKey(root_);
    root_ = OpenRootKey(root_path_.c_str());
    ASSERT_NE(root_, nullptr);
    reg_set_value(c.path, "v", root_);
    // Compared before get(), which may create keys on its way to the value.
    EXPECT_EQ(tree(root_path_), c.tree) << c.name;
    EXPECT_TRUE(outside().empty()) << c.name;
    EXPECT_EQ(get(c.path), c.read_back) << c.name;
  }
}

TEST_F(Registry, ReadingCreatesEveryKeyButTheLast) {
  EXPECT_EQ(get("A\\B\\C"), "");
  EXPECT_EQ(tree(root_path_), (std::vector<std::string>{"A/", "A/B/"}));
}

// The capacity includes the NUL: 4 leaves room for "abc", 7 just fits "abcdef", and 1 holds only
// the NUL.
TEST_F(Registry, SizeIsTheBuffersCapacity) {
  reg_set_value("k\\v", "abcdef", root_);
  EXPECT_EQ(get("k\\v", 4), "abc");
  EXPECT_EQ(get("k\\v", 7), "abcdef");
  EXPECT_EQ(get("k\\v", 1), "");
}

TEST_F(Registry, OverLongAndOverDeepPathsAreRefused) {
  struct Case {
    const char* name;
    std::string path;
    bool written;
  } cases[] = {
      {"259 characters", std::string(200, 'a') + "\\" + std::string(58, 'b'), true},
      {"260 characters", std::string(200, 'a') + "\\" + std::string(59, 'b'), false},
  };
  std::string deep31, deep32;
  // Each round adds two characters. The deeper path is only 65 characters long, so it is refused
  // for its depth and not for its length.
  for (int i = 0; i < 31; ++i) deep31 += "k\\";
  deep32 = deep31 + "k\\";
  const Case deep[] = {{"31 names before the last", deep31 + "v", true},
                       {"32 names before the last", deep32 + "v", false}};
  for (const Case* set : {static_cast<const Case*>(cases), static_cast<const Case*>(deep)}) {
    // Both arrays must keep exactly two rows, since the bound is fixed and set is a bare pointer.
    for (int i = 0; i < 2; ++i) {
      const Case& c = set[i];
      fs::remove_all(root_path_);
      fs::create_directory(root_path_);
      RegCloseKey(root_);
      root_ = OpenRootKey(root_path_.c_str());
      reg_set_value(c.path.c_str(), "v", root_);
      EXPECT_EQ(get(c.path), c.written ? "v" : "") << c.name;
      // A refused path must not leave even its leading folders behind, neither from the write nor
      // from the read.
      EXPECT_EQ(tree(root_path_).empty(), !c.written) << c.name;
    }
  }
}

TEST_F(Registry, HandlesAreAllClosed) {
  // One write before the first count keeps anything opened on first use, and then kept, out of the
  // comparison.
  reg_set_value("warm\\up", "x", root_);
  const int before = open_descriptors();
  // Mixes complete paths with ones refused halfway, where the keys already opened must still be
  // closed. One handle lost per round would raise the count by 50.
  for (int i = 0; i < 50; ++i) {
    reg_set_value("a\\b\\c\\d", "x", root_);
    get("a\\b\\c\\d");
    get("a\\..\\b");
    reg_set_value("a\\b\\..\\d", "x", root_);
  }
  EXPECT_EQ(open_descriptors(), before);
}
