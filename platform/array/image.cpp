/*
 * Supplies the memory behind images and reads their pixels by element type. A large Buffer made
 * while an ArenaScope is active on its thread is carved from a shared Block; other buffers come
 * from aligned_alloc. Each carved buffer holds a shared_ptr to its block, so the mapping outlives
 * the arena if need be. When the last holder goes, the block passes to the process-wide
 * KeptMappings, which hands it to a later Block of equal size or unmaps it from a background
 * thread.
 */
#include "platform/array/image.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace arr {

size_t dtype_size(DType t) {
  switch (t) {
    case DType::u8: case DType::i8: return 1;
    case DType::u16: case DType::i16: return 2;
    case DType::u32: case DType::i32: case DType::f32: return 4;
    case DType::f64: return 8;
  }
  // Reached only by a value outside the enumeration.
  return 1;
}

const char* dtype_name(DType t) {
  switch (t) {
    case DType::u8: return "uint8";
    case DType::i8: return "int8";
    case DType::u16: return "uint16";
    case DType::i16: return "int16";
    case DType::u32: return "uint32";
    case DType::i32: return "int32";
    case DType::f32: return "float32";
    case DType::f64: return "float64";
  }
  return "?";
}

namespace {

// The arena of the innermost ArenaScope on this thread, or null for ordinary allocation. Other
// threads do not see it, so each needs a scope of its own.
thread_local BlockArena* t_arena = nullptr;

constexpr size_t kPage = 4096;
constexpr size_t kHugePage = size_t{2} << 20;

// Rounds up to a multiple of step, which must not be zero: 5000 with step 4096 gives 8192, and
// 8192 stays 8192.
size_t round_up(size_t n, size_t step) { return (n + step - 1) / step * step; }

// Mappings that a load's buffers have left: the next load takes them over
// with their pages in place (a page the kernel must zero and map costs more
// than filling it), and they go back to the system after they have been idle
// for a while.
class KeptMappings {
 public:
  static constexpr std::chrono::seconds kIdle{30};

  static KeptMappings& get() {
    static KeptMappings* k = [] {
      auto* made = new KeptMappings;  // never destroyed: buffers may outlive static objects
      // At exit the releaser thread is joined, though the object itself remains usable.
      std::atexit([] { get().stop(); });
      return made;
    }();
    return *k;
  }

  // A kept mapping of exactly this size, or null.
  std::byte* take(size_t size) {
    // The size must match exactly because the Block unmaps or keeps the mapping by its own size.
    // The bytes of the earlier use are still in it.
    std::lock_guard lock(mu_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
      if (it->size == size) {
        std::byte* p = it->base;
        kept_.erase(it);
        return p;
      }
    return nullptr;
  }

  void keep(std::byte* base, size_t size) {
    std::unique_lock lock(mu_);
    // After stop no thread would release the mapping later, so it is unmapped here, outside the
    // lock.
    if (stopped_) {
      lock.unlock();
      munmap(base, size);
      return;
    }
    kept_.push_back({base, size, std::chrono::steady_clock::now()});
    // The releaser starts with the first mapping kept, so a program that never keeps one has no
    // extra thread.
    if (!releaser_.joinable()) releaser_ = std::thread([this] { release_idle(); });
    cv_.notify_all();
  }

 private:
  struct Kept {
    std::byte* base;
    size_t size;
    std::chrono::steady_clock::time_point since;
  };

  void stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    // Joined without holding mu_, since the releaser must take that mutex to leave its wait.
    if (releaser_.joinable()) releaser_.join();
  }

  void release_idle() {
    std::unique_lock lock(mu_);
    while (!stopped_) {
      // Wakes at least about once a second, so a mapping goes roughly 30 to 31 seconds after it
      // was kept. A notification only brings the check forward.
      cv_.wait_for(lock, std::chrono::seconds(1));
      const auto now = std::chrono::steady_clock::now();
      std::vector<Kept> idle;
      std::erase_if(kept_, [&](const Kept& k) {
        // If stop was called during the wait, age no longer counts and this pass takes every kept
        // mapping.
        if (!stopped_ && now - k.since < kIdle) return false;
        idle.push_back(k);
        return true;
      });
      // munmap on large ranges can be slow, so it runs unlocked; the entries have already left
      // kept_, so take cannot hand them out.
      lock.unlock();
      for (const Kept& k : idle) munmap(k.base, k.size);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Kept> kept_;
  bool stopped_ = false;
  std::thread releaser_;
};

// One mapping, aligned to a huge page so that all of it can be mapped in
// huge pages.
struct Block {
  Block(size_t bytes, bool huge) : size(round_up(bytes, huge ? kHugePage : kPage)) {
    // A mapping taken over is already aligned and mapped, but its contents are not zero as those
    // of a fresh one are.
    if ((base = KeptMappings::get().take(size))) return;
    if (!huge) {
      void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      base = static_cast<std::byte*>(p);
      return;
    }
    // mmap promises only page alignment, so one huge page extra is mapped and the surplus trimmed.
    // For a 64 MiB block, 66 MiB are mapped; if the start lies 1 MiB past a boundary, 1 MiB is cut
    // at each end. An aligned start leaves all 2 MiB at the tail.
    const size_t mapped = size + kHugePage;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    auto* raw = static_cast<std::byte*>(p);
    auto* aligned = reinterpret_cast<std::byte*>(round_up(reinterpret_cast<uintptr_t>(raw), kHugePage));
    if (aligned > raw) munmap(raw, static_cast<size_t>(aligned - raw));
    if (std::byte* tail = aligned + size; tail < raw + mapped) munmap(tail, static_cast<size_t>(raw + mapped - tail));
    base = aligned;
    // Only advice: if the kernel declines, the block works with ordinary pages.
    madvise(base, size, MADV_HUGEPAGE);
  }
  ~Block() { KeptMappings::get().keep(base, size); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  std::byte* base = nullptr;
  size_t size = 0;
};

}  // namespace

struct BlockArena::Impl {
  size_t block_bytes;
  bool huge_pages;
  std::mutex mu;
  std::shared_ptr<Block> block;
  // Offset of the first free byte in block, a multiple of kPage; mu guards it and block.
  size_t used = 0;
};

BlockArena::BlockArena(size_t block_bytes, bool huge_pages) : impl_(std::make_unique<Impl>()) {
  impl_->block_bytes = block_bytes;
  impl_->huge_pages = huge_pages;
}
BlockArena::~BlockArena() = default;

std::pair<std::byte*, std::shared_ptr<void>> BlockArena::carve(size_t bytes) {
  // At least one page, even for zero bytes: 100000 bytes take 25 pages, or 102400 bytes.
  const size_t n = round_up(std::max<size_t>(bytes, 1), kPage);
  std::shared_ptr<Block> block;
  size_t at;
  {
    std::lock_guard lock(impl_->mu);
    // The rest of the old block is given up, and the buffers carved from it keep it alive. A
    // request above block_bytes gets a block sized for it.
    if (!impl_->block || impl_->block->size - impl_->used < n) {
      impl_->block = std::make_shared<Block>(std::max(impl_->block_bytes, n), impl_->huge_pages);
      impl_->used = 0;
    }
    block = impl_->block;
    at = impl_->used;
    impl_->used += n;
  }
  // Populating happens after the lock is released, so other threads can carve meanwhile; this
  // range belongs to this caller alone.
  std::byte* p = block->base + at;
#ifdef MADV_POPULATE_WRITE
  // All pages at once rather than one fault each (where the kernel has it).
  madvise(p, n, MADV_POPULATE_WRITE);
#endif
  return {p, std::move(block)};
}

// Scopes nest: the destructor restores the arena that was active before. They must end in reverse
// order, on the thread that made them.
ArenaScope::ArenaScope(BlockArena& arena) : previous_(t_arena) { t_arena = &arena; }
ArenaScope::~ArenaScope() { t_arena = previous_; }

Buffer::Buffer(size_t bytes) : size_(bytes) {
  if (t_arena && bytes >= BlockArena::kMinBytes) {
    auto [p, memory] = t_arena->carve(bytes);
    data_ = p;
    memory_ = std::move(memory);
    return;
  }
  // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes become 128, and 0
  // becomes 64. size_ keeps the size asked for.
  size_t rounded = (std::max<size_t>(bytes, 1) + 63) / 64 * 64;
  data_ = static_cast<std::byte*>(std::aligned_alloc(64, rounded));
  if (!data_) throw std::bad_alloc();
  memory_ = std::shared_ptr<void>(data_, [](void* q) { std::free(q); });
}

Buffer::Buffer(const void* src, size_t bytes) : Buffer(bytes) {
  if (bytes) std::memcpy(data_, src, bytes);
}

Image::Image(size_t rows, size_t cols, DType t, std::shared_ptr<const Buffer> buf)
    : rows_(rows), cols_(cols), dtype_(t), buf_(std::move(buf)) {
  if (!buf_ || buf_->size() < rows * cols * dtype_size(t)) throw std::invalid_argument("image buffer too small");
}

Image Image::zeros(size_t rows, size_t cols, DType t) {
  auto buf = std::make_shared<Buffer>(rows * cols * dtype_size(t));
  // A new Buffer is not cleared and may carry bytes from an earlier load, so the fill is needed.
  std::memset(buf->data(), 0, buf->size());
  return Image(rows, cols, t, std::move(buf));
}

xt::xtensor<float, 2> Image::to_float() const {
  xt::xtensor<float, 2> out = xt::xtensor<float, 2>::from_shape({rows_, cols_});
  float* o = out.data();
  visit([&](const auto* p) {
    // 32-bit integers beyond 2^24 and doubles may be rounded to the nearest float.
    for (size_t i = 0, n = size(); i < n; ++i) o[i] = static_cast<float>(p[i]);
  });
  return out;
}

double Image::min() const {
  if (size() == 0) throw std::logic_error("min of an empty image");
  return visit([&](const auto* p) { return static_cast<double>(*std::min_element(p, p + size())); });
}

double Image::max() const {
  if (size() == 0) throw std::logic_error("max of an empty image");
  return visit([&](const auto* p) { return static_cast<double>(*std::max_element(p, p + size())); });
}

}  // namespace arr
