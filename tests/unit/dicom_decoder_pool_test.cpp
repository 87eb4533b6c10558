// The decoder processes outlive the Readers that use them, are replaced when
// one ended while idle, end after their idle time, and go with the program
// however it ends.
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dicom/decoder_pool.h"
#include "platform/dicom/dicom_reader.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using namespace std::chrono_literals;

class DecoderPool : public ::testing::Test {
 protected:
  void SetUp() override {
    dicom::set_decoder_idle_time(60s);
    dicom::end_idle_decoders();
    ASSERT_EQ(dicom::running_decoders(), 0u);
    fixtures::write_fixture(path, fixtures::FixtureSpec{});
  }
  void TearDown() override { dicom::set_decoder_idle_time(60s); }

  fixtures::TempDir dir;
  std::string path = dir.file("slice.dcm");
};

// Waits up to a few seconds for the count of running decoders to become n.
bool becomes(size_t n) {
  for (int i = 0; i < 300 && dicom::running_decoders() != n; ++i) std::this_thread::sleep_for(10ms);
  return dicom::running_decoders() == n;
}

TEST_F(DecoderPool, ReadersOneAfterAnotherUseOneDecoder) {
  for (int i = 0; i < 3; ++i) {
    dicom::Reader reader;
    ASSERT_TRUE(reader.read(path).pixels.has_value());
    EXPECT_EQ(dicom::running_decoders(), 1u) << "reader " << i;
  }
  // Readers in several threads at once take a decoder each; afterwards they
  // are all kept for the next load.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      dicom::Reader reader;
      for (int i = 0; i < 5; ++i) reader.read(path);
    });
  for (auto& t : threads) t.join();
  const size_t kept = dicom::running_decoders();
  EXPECT_GE(kept, 1u);
  EXPECT_LE(kept, 4u);
  std::vector<std::thread> again;
  for (int t = 0; t < 4; ++t)
    again.emplace_back([&] {
      dicom::Reader reader;
      reader.read(path);
    });
  for (auto& t : again) t.join();
  EXPECT_LE(dicom::running_decoders(), 4u);
}

TEST_F(DecoderPool, StartedAheadAndEndedAfterTheIdleTime) {
  dicom::start_decoders_ahead(3);
  dicom::wait_for_decoders_started();
  EXPECT_EQ(dicom::running_decoders(), 3u);
  dicom::set_decoder_idle_time(50ms);
  EXPECT_TRUE(becomes(0));
  // They come back on demand.
  dicom::Reader reader;
  EXPECT_TRUE(reader.read(path).pixels.has_value());
  EXPECT_EQ(dicom::running_decoders(), 1u);
}

TEST_F(DecoderPool, DecoderThatEndedWhileIdleIsReplacedWithoutAFailedRead) {
  dicom::Decoder d = dicom::take_decoder();
  ASSERT_TRUE(d.valid());
  kill(-d.pid, SIGKILL);
  std::this_thread::sleep_for(50ms);
  dicom::give_back_decoder(std::move(d));

  dicom::Reader reader;
  EXPECT_TRUE(reader.read(path).pixels.has_value());
  EXPECT_EQ(reader.decoder_deaths(), 0u);
  EXPECT_EQ(dicom::running_decoders(), 1u);
}

// A program with decoders running that ends by a signal: to itself alone,
// or to its whole process group, as Ctrl-C in its terminal or the terminal
// closing sends it. Nothing of its decoders may be left: no folder in its
// temporary folder, no process.
struct EndingSignal {
  int sig;
  bool whole_group;
};

std::string PrintToString(const EndingSignal& e) {
  return std::string(sigabbrev_np(e.sig)) + (e.whole_group ? "_to_the_group" : "_to_the_program");
}

class DecoderPoolOfAProgramEndedBySignal : public ::testing::TestWithParam<EndingSignal> {};

// Processes whose environment holds the entry (the decoders and the process
// forking them inherit the dying program's).
size_t processes_with(const std::string& entry) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& p : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = p.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid())) continue;
    std::ifstream in(p.path() / "environ", std::ios::binary);
    std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string nul(1, '\0');
    n += (nul + env).find(nul + entry + nul) != std::string::npos;
  }
  return n;
}

// Not on the fixture: the dying program runs the test again, and what it
// makes on the way is not cleaned up after it.
TEST_P(DecoderPoolOfAProgramEndedBySignal, LeavesNoFolderAndNoProcess) {
  const EndingSignal how = GetParam();
  // The pool's threads run in this process already: the dying program must
  // start afresh, not as a fork of this one. It runs this test again up to
  // the statement, so it takes the folder from the environment it inherits
  // from here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::optional<fixtures::TempDir> own_tmp;
  if (!std::getenv("KORVEL_TEST_KILLED_TMPDIR")) {
    own_tmp.emplace();
    setenv("KORVEL_TEST_KILLED_TMPDIR", own_tmp->path().c_str(), 1);
  }
  const std::string tmp = std::getenv("KORVEL_TEST_KILLED_TMPDIR");
  EXPECT_EXIT(
      {
        // A process group of its own, as a program started from a shell
        // has, so that the group's signal reaches nothing of the test's.
        setpgid(0, 0);
        setenv("TMPDIR", tmp.c_str(), 1);
        dicom::start_decoders_ahead(3);
        dicom::wait_for_decoders_started();
        if (dicom::running_decoders() == 3) kill(how.whole_group ? 0 : getpid(), how.sig);
        std::this_thread::sleep_for(10s);
        std::_Exit(1);
      },
      ::testing::KilledBySignal(how.sig), "");
  unsetenv("KORVEL_TEST_KILLED_TMPDIR");
  auto folders_left = [&] {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp))
      n += e.path().filename().string().starts_with("korvel-decoder-");
    return n;
  };
  const std::string marker = "KORVEL_TEST_KILLED_TMPDIR=" + tmp;
  for (int i = 0; i < 1000 && (folders_left() > 0 || processes_with(marker) > 0); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(folders_left(), 0u);
  EXPECT_EQ(processes_with(marker), 0u);
}

INSTANTIATE_TEST_SUITE_P(Signals, DecoderPoolOfAProgramEndedBySignal,
                         ::testing::Values(EndingSignal{SIGINT, true}, EndingSignal{SIGINT, false},
                                           EndingSignal{SIGTERM, true}, EndingSignal{SIGTERM, false},
                                           EndingSignal{SIGHUP, true}, EndingSignal{SIGHUP, false},
                                           EndingSignal{SIGKILL, false}),
                         [](const auto& info) { return PrintToString(info.param); });

}  // namespace
