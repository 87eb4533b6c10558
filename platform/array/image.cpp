#include "platform/array/image.h"

#include <algorithm>
#include <cstdlib>

namespace arr {

size_t dtype_size(DType t) {
  switch (t) {
    case DType::u8: case DType::i8: return 1;
    case DType::u16: case DType::i16: return 2;
    case DType::u32: case DType::i32: case DType::f32: return 4;
    case DType::f64: return 8;
  }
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

void Buffer::Free::operator()(std::byte* p) const { std::free(p); }

Buffer::Buffer(size_t bytes) : size_(bytes) {
  size_t rounded = (std::max<size_t>(bytes, 1) + 63) / 64 * 64;
  data_.reset(static_cast<std::byte*>(std::aligned_alloc(64, rounded)));
  if (!data_) throw std::bad_alloc();
}

Buffer::Buffer(const void* src, size_t bytes) : Buffer(bytes) {
  if (bytes) std::memcpy(data_.get(), src, bytes);
}

Image::Image(size_t rows, size_t cols, DType t, std::shared_ptr<const Buffer> buf)
    : rows_(rows), cols_(cols), dtype_(t), buf_(std::move(buf)) {
  if (!buf_ || buf_->size() < rows * cols * dtype_size(t)) throw std::invalid_argument("image buffer too small");
}

Image Image::zeros(size_t rows, size_t cols, DType t) {
  auto buf = std::make_shared<Buffer>(rows * cols * dtype_size(t));
  std::memset(buf->data(), 0, buf->size());
  return Image(rows, cols, t, std::move(buf));
}

xt::xtensor<float, 2> Image::to_float() const {
  xt::xtensor<float, 2> out = xt::xtensor<float, 2>::from_shape({rows_, cols_});
  float* o = out.data();
  visit([&](const auto* p) {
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
