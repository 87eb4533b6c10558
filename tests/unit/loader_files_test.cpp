// The loading thread over a store whose rows are set up directly: what each
// row appends, the row range, a file that ends the load, the cancel, and rows
// dropped by a clear before they were appended. The event loop is a bare Tcl
// one (no display), driven until the load has ended.
#include <gtest/gtest.h>
#include <tcl.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/tk/post_to_ui.h"
#include "study_store/dicom_file.h"
#include "study_store/slice_loader.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using fixtures::FixtureSpec;

// The marker goes into the patient name and all nine pixels, so a test can tell from the tags or
// the image which file ended up in a row or col. ct(3) is patient P3 and holds -1021 once
// rescaled.
FixtureSpec ct(int marker) {
  FixtureSpec s;
  s.rows = s.cols = 3;
  s.modality = "CT";
  s.window_center = {40};
  s.window_width = {400};
  s.patient_name = "P" + std::to_string(marker);
  s.pixels.assign(9, marker);
  return s;
}

FixtureSpec cr(int marker) {
  FixtureSpec s = ct(marker);
  s.modality = "CR";
  s.window_center.clear();
  s.window_width.clear();
  return s;
}

// Members are public because the case tables use them through a Loader&; protected ones could not
// be reached that way from the derived test classes.
class Loader : public testing::Test {
 public:
  static void SetUpTestSuite() { Tcl_FindExecutable(nullptr); }
  void SetUp() override {
    interp_ = Tcl_CreateInterp();
    tk::init_post_to_ui();
  }
  void TearDown() override {
    // The hook lives outside the fixture and the tests' lambdas capture this, so one left set
    // would reach a destroyed object in the next test.
    loader_file_counted_hook = nullptr;
    tk::retire_posted_events();
    Tcl_DeleteInterp(interp_);
  }

  std::string file(const std::string& name, const FixtureSpec& spec) {
    std::string p = dir_.file(name);
    fixtures::write_fixture(p, spec);
    return p;
  }
  // A folder row; its slices are written under a folder of that name.
  void add_folder(const std::string& name, const std::vector<FixtureSpec>& slices) {
    std::filesystem::create_directories(dir_.file(name));
    auto paths = std::make_shared<std::vector<std::string>>();
    // Col order is the order of this list, not of the names: sorted as text, s10.dcm would come
    // before s2.dcm.
    for (size_t c = 0; c < slices.size(); ++c) paths->push_back(file(name + "/s" + std::to_string(c) + ".dcm", slices[c]));
    DF.ret_directory.emplace_back(paths);
    DF.d_data.emplace_back(paths);
  }
  void add_file(const std::string& path) {
    DF.ret_directory.emplace_back(path);
    DF.d_data.emplace_back(path);
  }

  // Empties the six per-row result lists but keeps ret_directory and d_data, so the next load can
  // read the same rows again. Leaving one list out would break the equal lengths that loaded_rows
  // checks.
  void clear_loaded() {
    DF.i_data.clear();
    DF.dicom_tags.clear();
    DF.w_WL.clear();
    DF.xray_WL.clear();
    DF.xray_WW.clear();
    DF.slice_num.clear();
  }
  void clear_rows() {
    clear_loaded();
    DF.ret_directory.clear();
    DF.d_data.clear();
  }

  // Runs the event loop until the store sees the load ended.
  void drive() {
    // TCL_DONT_WAIT makes Tcl_DoOneEvent return 0 when nothing is ready; the short sleep then
    // avoids a busy loop, and the deadline is checked even if no event comes. A failed ASSERT_LT
    // only returns from drive, so the caller carries on.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (DF.loading_thread_alive()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "load did not end";
      if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The load must still count as alive before any event has run, however quickly the files were
  // read; drive then handles the events that append rows and end it.
  void load() {
    DF.open_dicom_file();
    EXPECT_TRUE(DF.loading_thread_alive());
    drive();
  }
  // The result lists run in parallel, one element per row. EXPECT is used because ASSERT cannot
  // leave a function that returns a value.
  size_t loaded_rows() const {
    const size_t n = DF.i_data.size();
    EXPECT_EQ(DF.dicom_tags.size(), n);
    EXPECT_EQ(DF.w_WL.size(), n);
    EXPECT_EQ(DF.xray_WL.size(), n);
    EXPECT_EQ(DF.xray_WW.size(), n);
    EXPECT_EQ(DF.slice_num.size(), n);
    return n;
  }
  // With col the row must hold a vector of tags, without it a single one. std::get throws on the
  // other shape, so the call also checks which kind of row was stored.
  std::string patient(size_t row, std::optional<size_t> col = std::nullopt) const {
    const TagsMap& t = col ? std::get<std::vector<TagsMap>>(DF.dicom_tags[row]).at(*col) : std::get<TagsMap>(DF.dicom_tags[row]);
    return t->get_text("PatientName", "N/A");
  }

  fixtures::TempDir dir_;
  Tcl_Interp* interp_ = nullptr;
  Dicom_file DF;
};

TEST_F(Loader, FolderAndSingleFileRowsGetTheirShapes) {
  add_folder("mixed", {ct(1), cr(2), ct(3)});
  add_file(file("single_ct.dcm", ct(4)));
  add_file(file("single_cr.dcm", cr(5)));
  // A stale count, to show that a load starts again from zero. It counts files, not rows: 3 + 1 +
  // 1 = 5 for three rows.
  DF.comp_num = 99;
  load();

  ASSERT_EQ(loaded_rows(), 3u);
  EXPECT_EQ(DF.comp_num, 5);

  // Folder row: one entry per col, in col order.
  const auto& w = DF.w_WL[0];
  ASSERT_EQ(w.size(), 3u);
  ASSERT_TRUE(w[0] && w[2]);
  EXPECT_EQ(w[0]->WL, 40);
  EXPECT_EQ(w[0]->WW, 400);
  EXPECT_FALSE(w[1]);
  EXPECT_EQ(std::get<std::vector<double>>(DF.xray_WL[0]), (std::vector<double>{0.5, 0.5, 0.5}));
  EXPECT_EQ(std::get<std::vector<double>>(DF.xray_WW[0]), (std::vector<double>{1.0, 1.0, 1.0}));
  const auto& images = std::get<std::vector<arr::Image>>(DF.i_data[0]);
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].dtype(), arr::DType::f32);  // rescaled CT
  EXPECT_EQ(images[1].dtype(), arr::DType::i16);  // radiograph as stored
  EXPECT_EQ(patient(0, 0), "P1");
  EXPECT_EQ(patient(0, 2), "P3");

  // Single-file rows: plain values, one window entry at col 0.
  ASSERT_EQ(DF.w_WL[1].size(), 1u);
  ASSERT_TRUE(DF.w_WL[1][0]);
  ASSERT_EQ(DF.w_WL[2].size(), 1u);
  EXPECT_FALSE(DF.w_WL[2][0]);
  for (size_t r : {1u, 2u}) {
    EXPECT_EQ(std::get<double>(DF.xray_WL[r]), 0.5);
    EXPECT_EQ(std::get<double>(DF.xray_WW[r]), 1.0);
    EXPECT_TRUE(std::holds_alternative<arr::Image>(DF.i_data[r]));
  }
  EXPECT_EQ(patient(1), "P4");
  EXPECT_EQ(patient(2), "P5");
  EXPECT_EQ(DF.slice_num, (std::vector<int>{0, 0, 0}));
}

TEST_F(Loader, EndOfLoadPrintsTheWindowEntriesAsStored) {
  // A single-file row holds a list of one entry, a pair or None; a folder
  // row one entry per slice, a pair or [None].
  const struct Case {
    const char* name;
    std::function<void(Loader&)> rows;
    const char* printed;
  } cases[] = {
      {"single radiograph", [](Loader& t) { t.add_file(t.file("cr.dcm", cr(1))); }, "[[None]]"},
      {"single CT", [](Loader& t) { t.add_file(t.file("ct.dcm", ct(1))); }, "[[[40, 400]]]"},
      {"folder", [](Loader& t) { t.add_folder("f", {cr(1), ct(2)}); }, "[[[None], [40, 400]]]"},
      {"every shape",
       [](Loader& t) {
         t.add_folder("g", {ct(1), cr(2), ct(3)});
         t.add_file(t.file("ct.dcm", ct(4)));
         t.add_file(t.file("cr.dcm", cr(5)));
       },
       "[[[40, 400], [None], [40, 400]], [[40, 400]], [None]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_rows();
    c.rows(*this);
    testing::internal::CaptureStdout();
    load();
    const std::string out = testing::internal::GetCapturedStdout();
    // The newlines make the text match a full line. Without them the expected [[None]] would also
    // be found inside [[[None]]], the form of a folder with one radiograph.
    EXPECT_NE(out.find(std::string("\n") + c.printed + "\n"), std::string::npos) << out;
  }
}

TEST_F(Loader, ManySlicesKeepColOrder) {
  std::vector<FixtureSpec> slices;
  for (int c = 0; c < 40; ++c) slices.push_back(c % 3 ? cr(c) : ct(c));
  add_folder("many", slices);
  load();
  ASSERT_EQ(loaded_rows(), 1u);
  const auto& images = std::get<std::vector<arr::Image>>(DF.i_data[0]);
  ASSERT_EQ(images.size(), 40u);
  for (size_t c = 0; c < 40; ++c) {
    EXPECT_EQ(patient(0, c), "P" + std::to_string(c));
    EXPECT_EQ(DF.w_WL[0][c].has_value(), c % 3 == 0);
    const double first = images[c].visit([](const auto* p) { return static_cast<double>(p[0]); });
    // Col 3 is a CT, so 3 - 1024 = -1021; col 4 is a radiograph and stays 4. The literal 1024.0
    // makes the subtraction double, where size_t would wrap below zero.
    EXPECT_EQ(first, c % 3 ? c : c - 1024.0) << "col " << c;
  }
  EXPECT_EQ(DF.comp_num, 40);
}

TEST_F(Loader, RowRange) {
  struct Case {
    std::optional<int> start, end;
    std::vector<std::string> patients;
  };
  // start is the first row loaded and end the row before which the load stops, so 1 to 2 loads
  // just P1. Without a start it begins at row 0, without an end it runs through the last row.
  const Case cases[] = {
      {std::nullopt, std::nullopt, {"P0", "P1", "P2"}},
      {1, 2, {"P1"}},
      {1, std::nullopt, {"P1", "P2"}},
      {std::nullopt, 1, {"P0"}},
  };
  for (int r = 0; r < 3; ++r) add_file(file("r" + std::to_string(r) + ".dcm", cr(r)));
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start.value_or(-1) << " end " << c.end.value_or(-1));
    clear_loaded();
    DF.load_start = c.start;
    DF.load_end = c.end;
    load();
    ASSERT_EQ(loaded_rows(), c.patients.size());
    for (size_t i = 0; i < c.patients.size(); ++i) EXPECT_EQ(patient(i), c.patients[i]);
    EXPECT_EQ(DF.comp_num, static_cast<int>(c.patients.size()));
  }
}

TEST_F(Loader, UnreadableFileEndsTheLoadKeepingEarlierRows) {
  struct Case {
    const char* name;
    std::function<std::string(Loader&)> make_bad;
  };
  const Case cases[] = {
      {"no pixel data",
       [](Loader& t) {
         FixtureSpec s = cr(9);
         s.with_pixel_data = false;
         return t.file("nopix.dcm", s);
       }},
      {"truncated in the pixel data",
       [](Loader& t) {
         FixtureSpec s = cr(9);
         // 64 x 64 pixels of 16 bits take 8192 bytes, so cutting 4000 bytes off the end lands
         // inside the pixel data. The nine pixels of cr would fill only 18.
         s.rows = s.cols = 64;
         s.pixels.assign(64 * 64, 9);
         std::string whole = t.file("whole.dcm", s);
         std::string cut = t.dir_.file("cut.dcm");
         fixtures::write_truncated_copy(whole, cut, std::filesystem::file_size(whole) - 4000);
         return cut;
       }},
      {"not there any more", [](Loader& t) { return t.dir_.file("gone.dcm"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_rows();
    add_file(file("first.dcm", ct(1)));
    // The bad file sits between two good ones. a.dcm is read and counted, but a folder row is
    // appended whole or not at all, so nothing of it is kept and last.dcm is not loaded.
    auto slices = std::make_shared<std::vector<std::string>>(
        std::vector<std::string>{file("a.dcm", cr(2)), c.make_bad(*this), file("b.dcm", cr(3))});
    DF.ret_directory.emplace_back(slices);
    add_file(file("last.dcm", cr(4)));

    testing::internal::CaptureStderr();
    load();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(err.empty());
    ASSERT_EQ(loaded_rows(), 1u);
    EXPECT_EQ(patient(0), "P1");
    EXPECT_EQ(DF.comp_num, 2);  // the first file and the folder's first slice
  }
}

TEST_F(Loader, FailedLoadKeepsTheStoreBusyUntilTheClear) {
  FixtureSpec no_pixels = cr(9);
  no_pixels.with_pixel_data = false;
  add_file(file("good.dcm", ct(1)));
  add_file(file("bad.dcm", no_pixels));
  add_file(file("never.dcm", cr(2)));

  testing::internal::CaptureStderr();
  load();
  EXPECT_FALSE(DF.loading_thread_alive());
  EXPECT_TRUE(DF.busy());  // the failing row has no loaded lists
  DF.discard_pending_rows();
  EXPECT_FALSE(DF.busy());

  // A clear that comes before the failed load's end reaches the main thread.
  clear_loaded();
  DF.open_dicom_file();
  // Joining without running events leaves the failed end unhandled. The discard then comes first,
  // and handling the end afterwards must not leave the store busy.
  DF.join_loading_thread();
  EXPECT_TRUE(DF.busy());
  DF.discard_pending_rows();
  drive();
  EXPECT_FALSE(DF.busy());
  testing::internal::GetCapturedStderr();

  // A load that reads every file, and one that is cancelled, hold nothing.
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "complete");
    clear_rows();
    add_file(file("a.dcm", ct(1)));
    add_file(file("b.dcm", ct(2)));
    // The flag is set from the hook, once the load is running, because a new load starts by
    // clearing it.
    loader_file_counted_hook = [this, cancel](int) { DF.cancel_flag = cancel; };
    load();
    EXPECT_FALSE(DF.busy());
  }
}

TEST_F(Loader, CancelMidFolderAppendsNothingOfIt) {
  add_file(file("first.dcm", ct(1)));
  std::vector<FixtureSpec> slices;
  for (int c = 0; c < 12; ++c) slices.push_back(cr(c));
  add_folder("folder", slices);
  add_file(file("last.dcm", cr(4)));
  // Count 3 is the folder's second slice, after first.dcm and the folder's first, so the cancel
  // falls at a fixed file and does not depend on timing.
  loader_file_counted_hook = [this](int n) {
    if (n == 3) DF.cancel_flag = true;
  };
  testing::internal::CaptureStdout();
  load();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("キャンセルフラグによる停止処理"), std::string::npos);
  ASSERT_EQ(loaded_rows(), 1u);
  EXPECT_EQ(patient(0), "P1");
  EXPECT_EQ(DF.comp_num, 3);

  // The next load starts with the flag cleared.
  loader_file_counted_hook = nullptr;
  // Row 2 is last.dcm. The earlier results are not cleared, so its row joins P1 for two in all,
  // while the file count restarts and ends at 1.
  DF.load_start = 2;
  load();
  EXPECT_EQ(loaded_rows(), 2u);
  EXPECT_EQ(DF.comp_num, 1);
}

TEST_F(Loader, RowsOfADiscardedLoadAreNotAppended) {
  add_file(file("a.dcm", ct(1)));
  add_folder("f", {cr(2), cr(3)});
  DF.open_dicom_file();
  DF.join_loading_thread();  // every row is read and posted, none appended yet
  EXPECT_EQ(loaded_rows(), 0u);
  DF.discard_pending_rows();
  drive();
  EXPECT_EQ(loaded_rows(), 0u);
  // Files are counted as they are read, so the count is 1 + 2 = 3 although no row was appended.
  EXPECT_EQ(DF.comp_num, 3);

  // A later load is not affected by the earlier discard.
  load();
  EXPECT_EQ(loaded_rows(), 2u);
}

}  // namespace
