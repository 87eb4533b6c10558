// Recognising DICOM files and turning dropped paths into rows and browser
// items, against an in-memory browser tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "study_store/dicom_file.h"
#include "tests/support/dicom_fixtures.h"

namespace fs = std::filesystem;

namespace {

// Items with their parent, text and column values, children in insert order.
class FakeTree : public BrowserTree {
 public:
  struct Item {
    std::string parent, text;
    std::map<std::string, std::string> values;
  };
  std::map<std::string, Item> items;
  std::map<std::string, std::vector<std::string>> kids;  // "" = top level

  // Ids run I1, I2 and so on from a counter that never goes back, so a removed item's id is not
  // handed out again. The parent is not checked for existence.
  std::string insert(const std::string& parent, const std::string& text) override {
    std::string iid = "I" + std::to_string(++serial_);
    items[iid] = Item{parent, text, {}};
    kids[parent].push_back(iid);
    return iid;
  }
  // An unknown id throws std::out_of_range here, so a write to a removed or invented item fails
  // the test instead of creating an entry.
  void set(const std::string& iid, const std::string& column, const std::string& value) override {
    items.at(iid).values[column] = value;
  }
  // A column that was never set is created empty and read as "", while an unknown item throws.
  std::string get(const std::string& iid, const std::string& column) override { return items.at(iid).values[column]; }
  // Removes the subtree depth first. The loop walks a copy of the child list because each nested
  // call erases its own id from the original. The item's record goes last, since its parent field
  // is needed to find the sibling list.
  void remove(const std::string& iid) override {
    for (const auto& c : std::vector<std::string>(kids[iid])) remove(c);
    kids.erase(iid);
    auto& sib = kids[items.at(iid).parent];
    sib.erase(std::find(sib.begin(), sib.end(), iid));
    items.erase(iid);
  }
  bool exists(const std::string& iid) override { return items.count(iid) != 0; }
  std::vector<std::string> children(const std::string& parent) override { return kids[parent]; }

 private:
  int serial_ = 0;
};

// Just enough of a Part 10 file for the test: a preamble and "DICM".
void write_dicm(const std::string& path, size_t extra = 10) {
  std::ofstream out(path, std::ios::binary);
  // The preamble is written as a std::string because that carries its length; a plain character
  // literal would end at its first NUL and write nothing.
  out << std::string(128, '\0') << "DICM" << std::string(extra, 'x');
}
void write_text(const std::string& path) { std::ofstream(path) << "not an image\n"; }

// Works for folder rows only: on a single-file row std::get throws std::bad_variant_access, and a
// row or column out of range throws as well.
std::string slice_path(const Dicom_file& df, int row, int col) {
  return std::get<SlicePaths>(df.ret_directory.at(row))->at(col);
}

// The magic must stand at offset 128 exactly. With 127 leading bytes "DICM" begins one byte early
// and is refused, and with 128 a file of 132 bytes is already long enough.
TEST(IsDicom, LooksForDicmBehindThePreamble) {
  fixtures::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    bool expect;
  } cases[] = {
      {"short", std::string(127, '\0') + "DICM", false},          // 131 bytes ending in DICM
      {"exact", std::string(128, '\0') + "DICM", true},           // nothing after the magic
      {"longer", std::string(128, 'z') + "DICM" + std::string(5000, '\x01'), true},
      {"wrong_magic", std::string(128, '\0') + "DICN" + "xxxx", false},
      {"magic_at_0", "DICM" + std::string(200, '\0'), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before is_dicom opens it.
    std::ofstream(dir.file(c.name), std::ios::binary) << c.bytes;
    EXPECT_EQ(Dicom_file::is_dicom(dir.file(c.name)), c.expect);
  }
  // Neither a missing file, a folder nor an unreadable file is DICOM.
  EXPECT_FALSE(Dicom_file::is_dicom(dir.file("missing")));
  EXPECT_FALSE(Dicom_file::is_dicom(dir.path()));
  std::string locked = dir.file("locked");
  write_dicm(locked);
  fs::permissions(locked, fs::perms::none);
  if (!std::ifstream(locked)) EXPECT_FALSE(Dicom_file::is_dicom(locked));  // root reads anyway
}

// Each test gets a new folder, tree and store, so row numbers start at 0 every time.
class Search : public testing::Test {
 protected:
  fixtures::TempDir dir;
  FakeTree tree;
  Dicom_file df;

  // Checks one browser item against everything a search should have written to it. The columns are
  // read with at(), which throws for a missing key, so a file row must have its "col" set to an
  // empty string and not merely left out.
  void expect_item(const std::string& iid, const std::string& parent, const std::string& text,
                   const std::string& fullpath, const std::string& kind, const std::string& row,
                   const std::string& col) {
    const auto& it = tree.items.at(iid);
    EXPECT_EQ(it.parent, parent);
    EXPECT_EQ(it.text, text);
    EXPECT_EQ(it.values.at("fullpath"), fullpath);
    EXPECT_EQ(it.values.at("kind"), kind);
    EXPECT_EQ(it.values.at("row"), row);
    EXPECT_EQ(it.values.at("col"), col);
  }
};

TEST_F(Search, OneFileMakesOneRow) {
  const std::string f = dir.file("one.dcm");
  write_dicm(f);
  EXPECT_EQ(df.serch_file(tree, {f}, true), 1);
  EXPECT_EQ(df.dicom_f_num, 1);
  ASSERT_EQ(df.ret_directory.size(), 1u);
  // A row is a variant: a single file is held as a plain string, a folder as a list of slice
  // paths.
  EXPECT_EQ(std::get<std::string>(df.ret_directory[0]), f);
  EXPECT_EQ(std::get<std::string>(df.d_data.at(0)), f);
  ASSERT_EQ(tree.kids[""].size(), 1u);
  const std::string iid = tree.kids[""][0];
  expect_item(iid, "", "one.dcm", f, "file", "0", "");
  // A row without a column is keyed with nullopt, which keeps it apart from column 0 of a folder
  // in the same row.
  EXPECT_EQ(df.index_to_iid, (std::map<RowCol, std::string>{{{0, std::nullopt}, iid}}));
}

TEST_F(Search, FolderKeepsOnlyItsDicomFilesOneLevelDeep) {
  const std::string folder = dir.file("series");
  fs::create_directory(folder);
  for (const char* n : {"a.dcm", "b.dcm", "c.dcm"}) write_dicm(folder + "/" + n);
  write_text(folder + "/notes.txt");
  fs::create_directory(folder + "/sub");
  write_dicm(folder + "/sub/deep.dcm");

  EXPECT_EQ(df.serch_file(tree, {folder}, true), 3);
  ASSERT_EQ(df.ret_directory.size(), 1u);
  ASSERT_EQ(df.d_data.size(), 1u);
  const auto& L = *std::get<SlicePaths>(df.ret_directory[0]);
  ASSERT_EQ(L.size(), 3u);
  // The folder's own item has no column, so it is looked up under {0, nullopt}; its slices follow
  // under {0, 0} to {0, 2}.
  const std::string top = df.index_to_iid.at({0, std::nullopt});
  expect_item(top, "", "series", folder, "folder", "0", "");
  const auto& kids = tree.kids[top];
  ASSERT_EQ(kids.size(), 3u);
  // One column number must lead to the same slice by three ways: the path list, the order of the
  // child items and the index map.
  for (int col = 0; col < 3; ++col) {
    SCOPED_TRACE(col);
    const std::string name = fs::path(L[col]).filename().string();
    EXPECT_EQ(L[col], folder + "/" + name);
    expect_item(kids[col], top, name, L[col], "file", "0", std::to_string(col));
    EXPECT_EQ(df.index_to_iid.at({0, col}), kids[col]);
  }
  // Four entries are the folder and its three slices.
  EXPECT_EQ(df.index_to_iid.size(), 4u);
  EXPECT_EQ(tree.items.size(), 4u);  // the text file and the sub-folder appear nowhere
}

TEST_F(Search, FolderWithoutDicomFilesLeavesNothing) {
  const std::string empty = dir.file("empty"), texts = dir.file("texts"), f = dir.file("x.dcm");
  fs::create_directory(empty);
  fs::create_directory(texts);
  write_text(texts + "/a.txt");
  write_dicm(f);
  // The file is dropped between two folders that yield nothing, yet it gets row 0: a folder
  // without DICOM files must not use up a row number or leave its item in the tree.
  EXPECT_EQ(df.serch_file(tree, {empty, f, texts}, true), 1);
  ASSERT_EQ(df.ret_directory.size(), 1u);
  ASSERT_EQ(df.d_data.size(), 1u);
  EXPECT_EQ(std::get<std::string>(df.ret_directory[0]), f);
  EXPECT_EQ(tree.items.size(), 1u);
  expect_item(tree.kids[""][0], "", "x.dcm", f, "file", "0", "");
  EXPECT_EQ(df.index_to_iid.size(), 1u);
}

TEST_F(Search, UnlistableFolderIsSkippedLikeAnEmptyOne) {
  const std::string locked = dir.file("locked");
  fs::create_directory(locked);
  write_dicm(locked + "/a.dcm");
  fs::permissions(locked, fs::perms::none);
  std::error_code ec;
  // Some users, such as root, can list a folder whatever its permissions say. The test would prove
  // nothing then, so it restores the rights and skips itself.
  if (fs::directory_iterator(locked, ec) != fs::directory_iterator() && !ec) {
    fs::permissions(locked, fs::perms::owner_all);
    GTEST_SKIP() << "running with rights that read any folder";
  }
  EXPECT_EQ(df.serch_file(tree, {locked}, true), 0);
  EXPECT_TRUE(df.ret_directory.empty());
  EXPECT_TRUE(df.d_data.empty());
  EXPECT_TRUE(df.index_to_iid.empty());
  EXPECT_TRUE(tree.items.empty());
  // Without these rights the folder's content could not be deleted by an ordinary user.
  fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(Search, AppendNumbersAfterExistingRowsAndCountsOnlyThisDrop) {
  const std::string folder = dir.file("f");
  fs::create_directory(folder);
  write_dicm(folder + "/1.dcm");
  write_dicm(folder + "/2.dcm");
  write_dicm(dir.file("a.dcm"));
  write_dicm(dir.file("b.dcm"));
  // The folder becomes row 0 with two slices and the file row 1, so the count of 3 is in files,
  // not rows.
  ASSERT_EQ(df.serch_file(tree, {folder, dir.file("a.dcm")}, true), 3);

  // The new file takes row 2, but the result and dicom_f_num restart at 1 for this drop.
  EXPECT_EQ(df.serch_file(tree, {dir.file("b.dcm")}, true), 1);
  EXPECT_EQ(df.dicom_f_num, 1);
  ASSERT_EQ(df.ret_directory.size(), 3u);
  EXPECT_EQ(std::get<std::string>(df.ret_directory[2]), dir.file("b.dcm"));
  ASSERT_EQ(tree.kids[""].size(), 3u);
  expect_item(tree.kids[""][2], "", "b.dcm", dir.file("b.dcm"), "file", "2", "");
  EXPECT_EQ(df.index_to_iid.at({2, std::nullopt}), tree.kids[""][2]);
  // Five keys: the folder, its two slices and the two single files.
  EXPECT_EQ(df.index_to_iid.size(), 5u);

  // Without append the store's paths and map start over (the browser does not).
  EXPECT_EQ(df.serch_file(tree, {dir.file("a.dcm")}, false), 1);
  // The file is now row 0 again, and the old keys are gone from the map although the browser still
  // holds the earlier items.
  ASSERT_EQ(df.ret_directory.size(), 1u);
  EXPECT_EQ(df.d_data.size(), 1u);
  EXPECT_EQ(df.index_to_iid.size(), 1u);
  EXPECT_EQ(tree.items.at(df.index_to_iid.at({0, std::nullopt})).values.at("row"), "0");
}

TEST_F(Search, PathsAreCleanedOfBracesAndBackslashes) {
  const std::string folder = dir.file("a b");
  fs::create_directory(folder);
  write_dicm(folder + "/s.dcm");
  std::string file = dir.file("with space.dcm");
  write_dicm(file);
  std::string backslashed = dir.path() + "\\a b";  // a folder written with a backslash
  std::string trailing = folder + "/";

  // None of the three exists under its dropped spelling except the last. The first loses its
  // braces, the second also has its backslash turned into a slash, and the third is taken with its
  // trailing slash.
  const std::vector<std::string> drops{"{" + file + "}", "{{" + backslashed + "}", trailing};
  ASSERT_EQ(df.serch_file(tree, drops, true), 3);
  ASSERT_EQ(df.ret_directory.size(), 3u);
  EXPECT_EQ(std::get<std::string>(df.ret_directory[0]), file);
  expect_item(df.index_to_iid.at({0, std::nullopt}), "", "with space.dcm", file, "file", "0", "");
  // The item carries the cleaned path, so later lookups by "fullpath" find the real folder.
  expect_item(df.index_to_iid.at({1, std::nullopt}), "", "a b", folder, "folder", "1", "");
  EXPECT_EQ(slice_path(df, 1, 0), folder + "/s.dcm");
  // A folder path ending in "/" gets no second one.
  expect_item(df.index_to_iid.at({2, std::nullopt}), "", "a b", trailing, "folder", "2", "");
  EXPECT_EQ(slice_path(df, 2, 0), folder + "/s.dcm");
  EXPECT_EQ(tree.items.at(df.index_to_iid.at({2, 0})).values.at("fullpath"), folder + "/s.dcm");
}

TEST_F(Search, PathThatIsNeitherFileNorFolderIsReportedAndSkipped) {
  write_dicm(dir.file("a.dcm"));
  write_dicm(dir.file("b.dcm"));
  const std::string ghost = dir.file("ghost");
  // The capture must be ended by GetCapturedStdout before the checks, otherwise later output would
  // be swallowed as well.
  testing::internal::CaptureStdout();
  int n = df.serch_file(tree, {dir.file("a.dcm"), "{" + ghost + "}", dir.file("b.dcm")}, true);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(n, 2);
  // The message names the path without its braces, so it is printed from the cleaned form.
  EXPECT_NE(out.find(ghost + " はファイルでもディレクトリでもありません。\n"), std::string::npos) << out;
  ASSERT_EQ(df.ret_directory.size(), 2u);
  EXPECT_EQ(std::get<std::string>(df.ret_directory[1]), dir.file("b.dcm"));
  // The second file has row 1 and not 2, since a skipped path takes no number.
  EXPECT_EQ(tree.items.at(df.index_to_iid.at({1, std::nullopt})).values.at("row"), "1");
}

// Slices come in name order (listing_order.h) whatever order the file system
// keeps them in: here they are created scrambled, with names in mixed case.
TEST_F(Search, SlicesComeInNameOrder) {
  const std::string folder = dir.file("many");
  fs::create_directory(folder);
  std::vector<std::string> names;
  for (int i = 1; i <= 40; ++i) {
    char name[16];
    // Every third name is in lower case, as in IM0001, IM0002, im0003. A plain byte comparison
    // would put those after all the upper-case ones.
    std::snprintf(name, sizeof name, i % 3 ? "IM%04d" : "im%04d", i);
    names.push_back(name);
  }
  std::vector<std::string> scrambled = names;
  // Each step swaps two entries, so no name is lost or doubled and the creation order is the same
  // on every run; i = 1 swaps with position 17.
  for (size_t i = 0; i < scrambled.size(); ++i) std::swap(scrambled[i], scrambled[i * 17 % scrambled.size()]);
  for (const auto& n : scrambled) write_dicm(folder + "/" + n);
  write_dicm(folder + "/A.dcm");
  write_dicm(folder + "/a.dcm");
  // Both names sort before the numbered ones because A precedes I, and between the two the
  // upper-case one goes first.
  names.insert(names.begin(), {"A.dcm", "a.dcm"});

  ASSERT_EQ(df.serch_file(tree, {folder}, true), 42);
  const auto& L = *std::get<SlicePaths>(df.ret_directory[0]);
  const auto& kids = tree.kids[df.index_to_iid.at({0, std::nullopt})];
  ASSERT_EQ(L.size(), names.size());
  for (size_t col = 0; col < names.size(); ++col) {
    SCOPED_TRACE(col);
    EXPECT_EQ(L[col], folder + "/" + names[col]);
    EXPECT_EQ(tree.items.at(kids[col]).text, names[col]);
  }
}

// A dropped path that exists is searched as it is, though the cleaning would
// turn it into another existing one; a backslash in an entry's name stays.
TEST_F(Search, ExistingDroppedPathIsSearchedAsItIs) {
  write_dicm(dir.file("scan.dcm"));
  write_dicm(dir.file("scan.dcm}"));
  const std::string brace = dir.file("{");
  fs::create_directory(brace);
  write_dicm(brace + "/in.dcm");
  const std::string f = dir.file("f");
  fs::create_directories(f + "/a");
  write_dicm(f + "/a\\b.dcm");
  write_dicm(f + "/a/b.dcm");  // one level down: not a slice of f

  // Each dropped path yields one file. Cleaning would turn the first into scan.dcm, which also
  // exists, so a wrong rewrite shows up as the wrong file and not as a missing one.
  ASSERT_EQ(df.serch_file(tree, {dir.file("scan.dcm}"), brace, f}, true), 3);
  ASSERT_EQ(df.ret_directory.size(), 3u);
  expect_item(df.index_to_iid.at({0, std::nullopt}), "", "scan.dcm}", dir.file("scan.dcm}"), "file", "0", "");
  expect_item(df.index_to_iid.at({1, std::nullopt}), "", "{", brace, "folder", "1", "");
  EXPECT_EQ(*std::get<SlicePaths>(df.ret_directory[1]), std::vector<std::string>{brace + "/in.dcm"});
  // The list holds the name with the backslash; a path with it turned into a slash would name the
  // file one level down, which exists too.
  EXPECT_EQ(*std::get<SlicePaths>(df.ret_directory[2]), std::vector<std::string>{f + "/a\\b.dcm"});
  EXPECT_EQ(tree.items.at(df.index_to_iid.at({2, 0})).text, "a\\b.dcm");
}

TEST_F(Search, FolderRowSharesOneListBetweenRetDirectoryAndDData) {
  const std::string folder = dir.file("f");
  fs::create_directory(folder);
  for (const char* n : {"1", "2", "3"}) write_dicm(folder + "/" + n);
  ASSERT_EQ(df.serch_file(tree, {folder}, true), 3);
  auto& via_ret = *std::get<SlicePaths>(df.ret_directory[0]);
  // The name is copied before the erase, because a reference into the vector would afterwards
  // refer to the next element.
  const std::string gone = via_ret[1];
  via_ret.erase(via_ret.begin() + 1);
  // The erase went through ret_directory alone, so the shorter list seen here proves that both
  // members point to one object. Code that drops a slice must therefore not erase it a second time
  // through d_data.
  const auto& via_d = *std::get<SlicePaths>(df.d_data[0]);
  EXPECT_EQ(via_d.size(), 2u);
  EXPECT_EQ(std::find(via_d.begin(), via_d.end(), gone), via_d.end());
}

TEST(SetIndex, WritesRowAndColAndReplacesTheKey) {
  FakeTree tree;
  Dicom_file df;
  std::string a = tree.insert("", "a"), b = tree.insert(a, "b"), c = tree.insert("", "c");
  df.set_index(tree, a, 4, std::nullopt);
  df.set_index(tree, b, 4, 12);
  // The key {4, nullopt} now leads to c. Item a keeps its column text "4", because replacing a key
  // changes the map and not the item that held it before.
  df.set_index(tree, c, 4, std::nullopt);  // same key as a: replaced
  EXPECT_EQ(tree.items[a].values["row"], "4");
  EXPECT_EQ(tree.items[a].values["col"], "");
  EXPECT_EQ(tree.items[b].values["col"], "12");
  EXPECT_EQ(df.index_to_iid, (std::map<RowCol, std::string>{{{4, std::nullopt}, c}, {{4, 12}, b}}));
}

}  // namespace
