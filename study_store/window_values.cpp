// The store's window arithmetic and the removal of slices from a folder row.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "study_store/dicom_file.h"

namespace {

// Bounds of a window; the half width is floored toward minus infinity, so an
// odd (or fractional) width loses its remainder and a negative one grows.
struct Bounds {
  double lower, upper;
};

Bounds window_bounds(double WL, double WW) {
  double half = std::floor(WW / 2.0);
  return {WL - half, WL + half};
}

// Raise to lower first, then cap at upper: when the bounds cross, everything
// lands on upper (std::clamp would be undefined there).
template <class T>
void clip_into(const T* src, float* dst, size_t n, Bounds b) {
  const float lo = static_cast<float>(b.lower), hi = static_cast<float>(b.upper);
  for (size_t i = 0; i < n; ++i) {
    float v = static_cast<float>(src[i]);
    v = std::max(v, lo);
    dst[i] = std::min(v, hi);
  }
}

std::string fmt(double v) {
  std::ostringstream os;
  os.precision(12);
  os << v;
  return os.str();
}

std::string fmt(const WindowEntry& e) {
  if (!e) return "None";
  return "[" + fmt(e->WL) + ", " + fmt(e->WW) + "]";
}

template <class T>
void erase_col(std::vector<T>& list, int col) {
  if (col >= 0 && col < static_cast<int>(list.size())) list.erase(list.begin() + col);
}

// Removes entry col of a per-row list's row entry when that entry is a list.
template <class T>
void erase_col_in_row(std::vector<PerRow<T>>& lists, int row, int col) {
  if (row < 0 || row >= static_cast<int>(lists.size())) return;
  if (auto* v = std::get_if<std::vector<T>>(&lists[row])) erase_col(*v, col);
}

}  // namespace

xt::xtensor<float, 2> Dicom_file::apply_window(const arr::Image& image, double WL, double WW) {
  auto out = xt::xtensor<float, 2>::from_shape({image.rows(), image.cols()});
  if (image.size() == 0) return out;
  Bounds b = window_bounds(WL, WW);
  image.visit([&](const auto* p) { clip_into(p, out.data(), image.size(), b); });
  return out;
}

xt::xtensor<float, 2> Dicom_file::apply_window(const xt::xtensor<float, 2>& image, double WL, double WW) {
  auto out = xt::xtensor<float, 2>::from_shape(image.shape());
  clip_into(image.data(), out.data(), image.size(), window_bounds(WL, WW));
  return out;
}

void Dicom_file::change_W_level(int now_w, int slice_num, double c_v_WL, double c_v_WW) {
  std::cout << "ウィンドウレベル操作関数呼び出し\n"
            << now_w << " " << slice_num << " " << fmt(c_v_WL) << " " << fmt(c_v_WW) << "\n";
  if (now_w < 0 || now_w >= static_cast<int>(w_WL.size())) throw std::out_of_range("change_W_level: no such row");
  auto& row = w_WL[now_w];
  std::cout << (row.empty() ? std::string("None") : fmt(row.front())) << std::endl;
  if (slice_num < 0 || slice_num >= static_cast<int>(row.size()))
    throw std::out_of_range("change_W_level: no such col");
  WindowEntry& e = row[slice_num];
  if (!e) throw std::logic_error("change_W_level: the slice has no window pair");
  e->WL += c_v_WL;
  e->WW += c_v_WW;
}

void Dicom_file::delete_cols_in_row(int row, const std::set<int>& cols) {
  if (row < 0 || row >= static_cast<int>(ret_directory.size())) return;
  auto* paths = std::get_if<SlicePaths>(&ret_directory[row]);
  if (!paths || !*paths) return;

  for (auto it = cols.rbegin(); it != cols.rend(); ++it) {
    const int col = *it;
    if (col < 0 || col >= static_cast<int>((*paths)->size())) continue;
    erase_col(**paths, col);
    erase_col_in_row(i_data, row, col);
    erase_col_in_row(dicom_tags, row, col);
    if (row < static_cast<int>(w_WL.size())) erase_col(w_WL[row], col);
    erase_col_in_row(xray_WL, row, col);
    erase_col_in_row(xray_WW, row, col);
  }

  if (row < static_cast<int>(slice_num.size()) && row < static_cast<int>(i_data.size())) {
    if (auto* images = std::get_if<std::vector<arr::Image>>(&i_data[row])) {
      const int n = static_cast<int>(images->size());
      int& s = slice_num[row];
      if (n == 0) {
        s = 0;
      } else {
        if (s >= n) s = n - 1;
        if (s < 0) s = 0;
      }
    }
  }
}
