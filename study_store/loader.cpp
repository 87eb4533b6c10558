// The loading thread of Dicom_file.
//
// open_dicom_file() runs on the main thread: it copies the paths of the rows
// to load into a LoadJob that the loader owns, so the loading thread never
// reads the store's lists (the main thread may change them meanwhile), and
// starts loading_thread. load_files() reads the job's files in order; a few
// worker threads (one decoder each) read ahead, but results are taken, counted
// and printed strictly in file order, so the progress, the cancel and the
// failure path are those of a one-file-at-a-time loader. A finished row goes
// back to the main thread as one posted closure that appends all of its lists
// at once, unless a clear (discard_pending_rows) came in between. The last
// closure of a load marks it ended, after every row it delivered.
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/tk/post_to_ui.h"
#include "study_store/dicom_file.h"
#include "study_store/slice_loader.h"

struct Dicom_file::LoadJob {
  struct Row {
    int row = 0;
    bool folder = false;
    std::vector<std::string> paths;  // one for a single-file row
  };
  std::vector<Row> rows;
  int generation = 0;
};

namespace {

std::string py_bool(bool b) { return b ? "True" : "False"; }

std::string fmt_number(double v) {
  std::ostringstream os;
  os.precision(12);
  os << v;
  return os.str();
}

std::string fmt_entry(const WindowEntry& e) {
  return e ? "[" + fmt_number(e->WL) + ", " + fmt_number(e->WW) + "]" : "None";
}

// w_WL as the store holds it: a single-file row's entry is the list of its
// one window entry, [[WL, WW]] or [None]; a folder row's entries are
// [WL, WW] or [None] per slice.
std::string fmt_window_entries(const std::vector<std::vector<WindowEntry>>& w_WL, const std::vector<PerRow<double>>& xray_WL) {
  std::string out = "[";
  for (size_t r = 0; r < w_WL.size(); ++r) {
    if (r) out += ", ";
    const bool folder = r < xray_WL.size() && is_list(xray_WL[r]);
    const auto& row = w_WL[r];
    out += "[";
    for (size_t c = 0; c < row.size(); ++c) {
      if (c) out += ", ";
      out += folder && !row[c] ? "[None]" : fmt_entry(row[c]);
    }
    out += "]";
  }
  return out + "]";
}

// One file's outcome as a worker left it.
struct FileResult {
  enum class State { pending, done, failed, not_started } state = State::pending;
  LoadedSlice slice;
  std::string error;
};

// Reads the files of a load ahead of the loader on a few threads, each with
// its own decoder. Files are started in index order and never more than
// `ahead` past the one the loader is waiting for, which bounds the memory
// held by results not yet taken. No file is started once the cancel flag is
// set or a file has failed; files already started are finished.
class FileReadPool {
 public:
  FileReadPool(const std::vector<std::string>& files, const std::atomic<bool>& cancel, unsigned workers)
      : files_(files), cancel_(cancel), results_(files.size()), ahead_(2 * static_cast<size_t>(workers)),
        running_(workers) {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }

  ~FileReadPool() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  // Waits for file i and hands over its result; not_started when no worker
  // will read it (cancel, or a failure before it).
  FileResult take(size_t i) {
    std::unique_lock lock(mu_);
    waiting_for_ = i;
    cv_.notify_all();
    cv_.wait(lock, [&] {
      return results_[i].state != FileResult::State::pending || (i >= next_ && (closed_ || running_ == 0));
    });
    FileResult r = std::move(results_[i]);
    if (r.state == FileResult::State::pending) r.state = FileResult::State::not_started;
    results_[i] = FileResult{};
    return r;
  }

 private:
  void work() {
    arr::ArenaScope arena(arena_);
    dicom::Reader reader;
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stopping_ || closed_ || next_ >= files_.size() || next_ < waiting_for_ + ahead_; });
      if (stopping_ || closed_ || next_ >= files_.size()) break;
      if (cancel_.load()) {
        closed_ = true;
        break;
      }
      const size_t i = next_++;
      lock.unlock();
      FileResult r;
      try {
        r.slice = derive_slice(reader.read(files_[i]));
        r.state = FileResult::State::done;
      } catch (const std::exception& e) {
        r.error = e.what();
        r.state = FileResult::State::failed;
      } catch (...) {
        r.error = "unknown error while reading " + files_[i];
        r.state = FileResult::State::failed;
      }
      lock.lock();
      if (r.state == FileResult::State::failed) closed_ = true;
      results_[i] = std::move(r);
      cv_.notify_all();
    }
    --running_;
    cv_.notify_all();
  }

  const std::vector<std::string>& files_;
  const std::atomic<bool>& cancel_;
  arr::BlockArena arena_;  // the pixels and images the load keeps
  std::vector<FileResult> results_;
  const size_t ahead_;
  unsigned running_;        // workers not yet ended
  std::mutex mu_;
  std::condition_variable cv_;
  size_t next_ = 0;         // the next file a worker may start
  size_t waiting_for_ = 0;  // the file the loader waits for
  bool closed_ = false;     // no file is started any more
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // last: they use everything above
};

// What one finished row hands to the main thread.
struct RowData {
  bool folder = false;
  std::vector<arr::Image> images;
  std::vector<WindowEntry> windows;
  std::vector<TagsMap> tags;
};

// Appends a finished row to every loaded list at once (main thread).
void append_loaded_row(Dicom_file& d, RowData& row) {
  const size_t n = row.images.size();
  if (row.folder) {
    d.i_data.emplace_back(std::move(row.images));
    d.w_WL.push_back(std::move(row.windows));
    d.dicom_tags.emplace_back(std::move(row.tags));
    d.xray_WL.emplace_back(std::vector<double>(n, 0.5));
    d.xray_WW.emplace_back(std::vector<double>(n, 1.0));
  } else {
    d.dicom_tags.emplace_back(std::move(row.tags.at(0)));
    d.i_data.emplace_back(std::move(row.images.at(0)));
    d.w_WL.push_back({row.windows.at(0)});
    d.xray_WL.emplace_back(0.5);
    d.xray_WW.emplace_back(1.0);
  }
  d.slice_num.push_back(0);
}

unsigned worker_count(size_t files) {
  unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::clamp<size_t>(files, 1, std::min(hw, 16u)));
}

std::string first_values(const dicom::DataSet& ds, const char* keyword) {
  const dicom::Value* v = ds.find(keyword);
  return v ? v->str() : "None";
}

}  // namespace

Dicom_file::~Dicom_file() {
  *alive_ = nullptr;
  join_loading_thread();
}

void Dicom_file::open_dicom_file() {
  cancel_flag = false;
  // Reset here, before the loading thread and the progress thread start, so
  // that neither of them ever reads the previous load's count.
  comp_num = 0;
  load_failed_ = false;
  loader_state = LoaderState::running;
  std::cout << "dicomファイルを開いていく！！" << std::endl;
  // A previous load has ended by now (the drop refuses to start a second
  // one); its thread only needs reaping.
  join_loading_thread();

  const int size = static_cast<int>(ret_directory.size());
  const int start = std::clamp(load_start.value_or(0), 0, size);
  const int end = std::clamp(load_end.value_or(size), start, size);
  auto job = std::make_shared<LoadJob>();
  job->generation = load_generation;
  for (int r = start; r < end; ++r) {
    LoadJob::Row row;
    row.row = r;
    if (const auto* slices = std::get_if<SlicePaths>(&ret_directory[r])) {
      row.folder = true;
      if (*slices) row.paths = **slices;
    } else {
      row.paths.push_back(std::get<std::string>(ret_directory[r]));
    }
    job->rows.push_back(std::move(row));
  }
  load_job_ = std::move(job);
  load_running_ = true;
  loading_thread = std::thread([this] {
    if (loader_thread_started_hook) loader_thread_started_hook();
    load_files();
  });
}

void Dicom_file::load_files() {
  // Called without open_dicom_file (on the main thread), the loader takes
  // its rows from the store as open_dicom_file would.
  if (!load_job_) {
    comp_num = 0;
    loader_state = LoaderState::running;
    const int size = static_cast<int>(ret_directory.size());
    auto job = std::make_shared<LoadJob>();
    job->generation = load_generation;
    for (int r = std::clamp(load_start.value_or(0), 0, size); r < std::clamp(load_end.value_or(size), 0, size); ++r) {
      LoadJob::Row row{r, std::holds_alternative<SlicePaths>(ret_directory[r]), {}};
      if (row.folder) row.paths = *std::get<SlicePaths>(ret_directory[r]);
      else row.paths.push_back(std::get<std::string>(ret_directory[r]));
      job->rows.push_back(std::move(row));
    }
    load_job_ = std::move(job);
  }
  const std::shared_ptr<const LoadJob> job = load_job_;
  const std::shared_ptr<Dicom_file*> link = alive_;

  std::vector<std::string> files;
  for (const auto& row : job->rows) files.insert(files.end(), row.paths.begin(), row.paths.end());

  bool failed = false;  // stopped at a file that could not be read
  try {
    FileReadPool pool(files, cancel_flag, worker_count(files.size()));
    size_t next_file = 0;
    bool stopped = false;
    for (const auto& row : job->rows) {
      if (cancel_flag) {
        std::cout << "キャンセルフラグによる停止処理 " << py_bool(cancel_flag) << std::endl;
        break;
      }
      std::cout << "行番号：" << row.row << std::endl;
      auto data = std::make_shared<RowData>();
      data->folder = row.folder;
      for (const std::string& path : row.paths) {
        if (cancel_flag) {
          std::cout << "キャンセルフラグによる停止処理 " << py_bool(cancel_flag) << std::endl;
          stopped = true;
          break;
        }
        FileResult r = pool.take(next_file++);
        if (r.state == FileResult::State::not_started) {
          // Only a cancel leaves a file unread before any failure.
          std::cout << "キャンセルフラグによる停止処理 " << py_bool(cancel_flag) << std::endl;
          stopped = true;
          break;
        }
        if (r.state == FileResult::State::failed) {
          std::cerr << "読み込みエラー：" << r.error << std::endl;
          stopped = failed = true;
          break;
        }
        LoadedSlice& s = r.slice;
        const int n = ++comp_num;
        const dicom::DataSet& ds = *s.tags;
        if (s.modality == "OTHER") std::cout << "CT扱いだが、ウィンドウ幅、もしくはウィンドウレベルが無い！" << std::endl;
        std::cout << n << " " << path << "\n"
                  << "キャンセルフラグ：" << py_bool(cancel_flag) << "\n"
                  << "モダリティ：" << s.modality << "\n"
                  << "WL/WW（ファイル）：" << first_values(ds, "WindowCenter") << " " << first_values(ds, "WindowWidth")
                  << "\n"
                  << "WL/WW（採用）：" << fmt_entry(s.window) << std::endl;
        data->images.push_back(std::move(s.image));
        data->windows.push_back(s.window);
        data->tags.push_back(std::move(s.tags));
        if (loader_file_counted_hook) loader_file_counted_hook(n);
      }
      if (stopped) break;
      tk::post_to_ui([link, job, data] {
        Dicom_file* store = *link;
        if (!store || store->load_job_ != job || store->load_generation != job->generation) return;
        append_loaded_row(*store, *data);
      });
    }
  } catch (const std::exception& e) {
    std::cerr << "読み込みエラー：" << e.what() << std::endl;
    failed = true;
  }

  std::cout << "ファイル読み込み完了\n" << comp_num << std::endl;
  loader_state = failed ? LoaderState::failed : LoaderState::ended;
  tk::post_to_ui([link, job, failed] {
    Dicom_file* store = *link;
    if (!store || store->load_job_ != job) return;
    std::cout << fmt_window_entries(store->w_WL, store->xray_WL) << std::endl;
    store->load_running_ = false;
    // A clear since (the progress window's cancel) has already let go of
    // the failed load's rows.
    if (failed && store->load_generation == job->generation) store->load_failed_ = true;
  });
}

bool Dicom_file::loading_thread_alive() const { return load_running_; }

bool Dicom_file::busy() const { return load_running_ || load_watched_ || load_failed_; }

void Dicom_file::discard_pending_rows() {
  ++load_generation;
  load_failed_ = false;
}

void Dicom_file::join_loading_thread() {
  if (loading_thread.joinable() && loading_thread.get_id() != std::this_thread::get_id()) loading_thread.join();
}
