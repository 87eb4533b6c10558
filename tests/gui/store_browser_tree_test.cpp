// The search filling a real ttk::treeview: texts and paths with Tcl's special
// characters and Japanese reach the items intact.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/tk/interp.h"
#include "platform/tk/path_text.h"
#include "study_store/dicom_file.h"
#include "tests/support/dicom_fixtures.h"

namespace fs = std::filesystem;

namespace {

// Writes the 128-byte preamble and the DICM marker that open a DICOM file. What follows is no real
// data set, so these files serve for a search but not for reading an image.
void write_dicm(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(128, '\0') << "DICM" << "rest";
}

// The column names given to the treeview in SetUp are the keys the tests later pass to get(). The
// tree is declared after the interpreter it uses and so is destroyed before it.
class TkTree : public testing::Test {
 protected:
  tk::Interp tcl;
  fixtures::TempDir dir;
  std::unique_ptr<TkBrowserTree> tree;
  Dicom_file df;

  void SetUp() override {
    tcl.call({"ttk::treeview", ".t", "-columns", tk::TclObj::list({"fullpath", "kind", "row", "col"})});
    tree = std::make_unique<TkBrowserTree>(tcl, ".t");
  }
  // This and open() ask the widget directly, so the checks on text and open state don't depend on
  // the tree class being tested.
  std::string text(const std::string& iid) { return tcl.call({".t", "item", iid, "-text"}).str(); }
  bool open(const std::string& iid) { return tcl.call({".t", "item", iid, "-open"}).str() == "1"; }
};

TEST_F(TkTree, SpecialCharactersReachTextAndFullpathIntact) {
  const std::string odd = "a b{c}[d]$e 日本語";
  const std::string folder = dir.file(odd);
  fs::create_directory(folder);
  const std::string slice = folder + "/" + odd + ".dcm";
  write_dicm(slice);
  fs::create_directory(dir.file("x;\"q\""));
  const std::string file = dir.file("x;\"q\"") + "/$HOME [exit 3].dcm";
  write_dicm(file);

  // The second path arrives in braces, as Tcl quotes a list element with special characters. The
  // braces must be gone from the stored path, which is compared with the bare one below. The
  // result counts the two files, not the folder.
  ASSERT_EQ(df.serch_file(*tree, {folder, "{" + file + "}"}, true), 2);

  const auto top = tree->children("");
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(text(top[0]), odd);
  EXPECT_EQ(tree->get(top[0], "fullpath"), folder);
  EXPECT_EQ(tree->get(top[0], "kind"), "folder");
  EXPECT_EQ(tree->get(top[0], "row"), "0");
  EXPECT_EQ(tree->get(top[0], "col"), "");
  EXPECT_FALSE(open(top[0]));

  const auto kids = tree->children(top[0]);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(text(kids[0]), odd + ".dcm");
  EXPECT_EQ(tree->get(kids[0], "fullpath"), slice);
  EXPECT_EQ(tree->get(kids[0], "kind"), "file");
  EXPECT_EQ(tree->get(kids[0], "row"), "0");
  EXPECT_EQ(tree->get(kids[0], "col"), "0");
  // The key is the pair of row and column, so row 0, column 0 leads to the item of the first
  // folder's only file.
  EXPECT_EQ(df.index_to_iid.at({0, 0}), kids[0]);

  EXPECT_EQ(text(top[1]), "$HOME [exit 3].dcm");
  EXPECT_EQ(tree->get(top[1], "fullpath"), file);
  // A file given on its own takes a row of its own, here the one after the folder's row 0.
  EXPECT_EQ(tree->get(top[1], "row"), "1");
}

// A Latin-1 name is bytes that are no UTF-8: the tree holds the text that
// stands for them (Tk showed raw bytes as an empty line) and gives the path
// back as it was.
TEST_F(TkTree, NameThatIsNoUtf8ShowsAndReadsBackAsItsBytes) {
  const std::string folder = dir.file("f");
  fs::create_directory(folder);
  // The byte e9 would open a three-byte UTF-8 sequence, but a plain dot follows, so the name can't
  // be decoded as UTF-8.
  const std::string name = "caf\xe9.dcm";
  write_dicm(folder + "/" + name);
  ASSERT_EQ(df.serch_file(*tree, {folder}, true), 1);
  const auto kids = tree->children(tree->children("")[0]);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(text(kids[0]), tk::tcl_text_from_path(name));
  EXPECT_EQ(tree->get(kids[0], "fullpath"), folder + "/" + name);
}

TEST_F(TkTree, EmptyFolderLeavesNoItemAndRemoveTakesChildren) {
  fs::create_directory(dir.file("empty"));
  fs::create_directory(dir.file("full"));
  write_dicm(dir.file("full") + "/1");
  write_dicm(dir.file("full") + "/2");
  ASSERT_EQ(df.serch_file(*tree, {dir.file("empty"), dir.file("full")}, true), 2);
  auto top = tree->children("");
  ASSERT_EQ(top.size(), 1u);
  // The empty folder came first in the list yet used up no row, so the full one still gets 0.
  EXPECT_EQ(tree->get(top[0], "row"), "0");
  const auto kids = tree->children(top[0]);
  ASSERT_EQ(kids.size(), 2u);

  // The child ids were fetched beforehand, so the checks below can show that removing the folder
  // took its files along.
  tree->remove(top[0]);
  EXPECT_FALSE(tree->exists(top[0]));
  EXPECT_FALSE(tree->exists(kids[0]));
  EXPECT_TRUE(tree->children("").empty());
}

}  // namespace
