// Image: a two-dimensional grey array of one element type, rows × cols,
// row-major. The pixel buffer is shared and immutable once built, so a data
// element (the Pixel Data bytes) and the image can hold the same bytes without
// a second copy. Arithmetic goes through xtensor views (view<T>()) or through
// to_float().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <xtensor/xadapt.hpp>
#include <xtensor/xtensor.hpp>

namespace arr {

enum class DType { u8, i8, u16, i16, u32, i32, f32, f64 };

size_t dtype_size(DType t);
const char* dtype_name(DType t);

template <class T> constexpr DType dtype_of();
template <> constexpr DType dtype_of<uint8_t>() { return DType::u8; }
template <> constexpr DType dtype_of<int8_t>() { return DType::i8; }
template <> constexpr DType dtype_of<uint16_t>() { return DType::u16; }
template <> constexpr DType dtype_of<int16_t>() { return DType::i16; }
template <> constexpr DType dtype_of<uint32_t>() { return DType::u32; }
template <> constexpr DType dtype_of<int32_t>() { return DType::i32; }
template <> constexpr DType dtype_of<float>() { return DType::f32; }
template <> constexpr DType dtype_of<double>() { return DType::f64; }

// Bytes with an alignment fit for any element type. A buffer of some size
// made on a thread that has an arena in scope (ArenaScope) lives in one of
// the arena's blocks; any other has memory of its own.
class Buffer {
 public:
  explicit Buffer(size_t bytes);
  Buffer(const void* src, size_t bytes);
  // bytes of memory that `owner` keeps alive (no copy).
  Buffer(std::byte* data, size_t bytes, std::shared_ptr<void> owner)
      : data_(data), size_(bytes), memory_(std::move(owner)) {}
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  const std::byte* data() const { return data_; }
  std::byte* data() { return data_; }
  size_t size() const { return size_; }

 private:
  std::byte* data_ = nullptr;
  size_t size_ = 0;
  std::shared_ptr<void> memory_;  // what data_ points into
};

// Memory for the many large buffers one load keeps: blocks of huge pages,
// shared by the threads of the load and carved in page steps, so that the
// kernel maps them in 2 MiB steps instead of faulting in every 4 KiB page.
// When the last buffer carved from a block is gone, the block is kept for
// the next load (its pages stay mapped) and returned to the system after
// 30 s unused. Any thread.
class BlockArena {
 public:
  // huge_pages false: blocks of just the size asked for, in ordinary pages.
  explicit BlockArena(size_t block_bytes = size_t{64} << 20, bool huge_pages = true);
  ~BlockArena();
  BlockArena(const BlockArena&) = delete;
  BlockArena& operator=(const BlockArena&) = delete;
  // bytes of memory (page-aligned, populated); the second member keeps them.
  std::pair<std::byte*, std::shared_ptr<void>> carve(size_t bytes);

  // Buffers smaller than this keep to the ordinary allocator.
  static constexpr size_t kMinBytes = size_t{64} << 10;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// While one lives, the large Buffers made on its thread come from the arena.
class ArenaScope {
 public:
  explicit ArenaScope(BlockArena& arena);
  ~ArenaScope();
  ArenaScope(const ArenaScope&) = delete;
  ArenaScope& operator=(const ArenaScope&) = delete;

 private:
  BlockArena* previous_;
};

class Image {
 public:
  Image() = default;
  // Takes a buffer of at least rows*cols*dtype_size(t) bytes.
  Image(size_t rows, size_t cols, DType t, std::shared_ptr<const Buffer> buf);
  // A zero-filled image of its own.
  static Image zeros(size_t rows, size_t cols, DType t);
  // Copies an xtensor into an image of its element type.
  template <class T> static Image from(const xt::xtensor<T, 2>& a);

  bool empty() const { return !buf_; }
  size_t rows() const { return rows_; }
  size_t cols() const { return cols_; }
  size_t size() const { return rows_ * cols_; }
  DType dtype() const { return dtype_; }
  const std::shared_ptr<const Buffer>& buffer() const { return buf_; }
  const std::byte* bytes() const { return buf_ ? buf_->data() : nullptr; }

  template <class T> const T* data() const {
    check<T>();
    return reinterpret_cast<const T*>(buf_->data());
  }
  // A read-only rows × cols xtensor view of the pixels (no copy).
  template <class T> auto view() const {
    std::array<size_t, 2> shape{rows_, cols_};
    return xt::adapt(data<T>(), size(), xt::no_ownership(), shape);
  }
  // Every element as 32-bit float, in a new array.
  xt::xtensor<float, 2> to_float() const;
  double min() const;
  double max() const;

  // Calls f(const T* data) with the element type of the image.
  template <class F> decltype(auto) visit(F&& f) const;

 private:
  template <class T> void check() const {
    if (dtype_ != dtype_of<T>()) throw std::logic_error(std::string("image holds ") + dtype_name(dtype_));
  }
  size_t rows_ = 0, cols_ = 0;
  DType dtype_ = DType::u8;
  std::shared_ptr<const Buffer> buf_;
};

template <class T> Image Image::from(const xt::xtensor<T, 2>& a) {
  auto buf = std::make_shared<Buffer>(a.data(), a.size() * sizeof(T));
  return Image(a.shape()[0], a.shape()[1], dtype_of<T>(), std::move(buf));
}

template <class F> decltype(auto) Image::visit(F&& f) const {
  switch (dtype_) {
    case DType::u8: return f(data<uint8_t>());
    case DType::i8: return f(data<int8_t>());
    case DType::u16: return f(data<uint16_t>());
    case DType::i16: return f(data<int16_t>());
    case DType::u32: return f(data<uint32_t>());
    case DType::i32: return f(data<int32_t>());
    case DType::f32: return f(data<float>());
    case DType::f64: return f(data<double>());
  }
  throw std::logic_error("bad dtype");
}

}  // namespace arr
