#include "study_store/slice_loader.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

std::function<void(int comp_num)> loader_file_counted_hook;
std::function<void()> loader_thread_started_hook;

namespace {

const dicom::Value* value_of(const dicom::DataSet& ds, const char* keyword) {
  const dicom::Value* v = ds.find(keyword);
  return v && v->count() > 0 ? v : nullptr;
}

const dicom::Value& required(const dicom::DataSet& ds, const char* keyword) {
  const dicom::Value* v = value_of(ds, keyword);
  if (!v) throw dicom::ReadError(std::string("the file has no ") + keyword);
  return *v;
}

// In steps of eight, which the compiler turns into vector instructions; the
// arithmetic is the same double multiply and add per element either way.
template <class T> void rescale_into(const T* p, float* out, size_t n, double slope, double intercept) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (size_t k = 0; k < 8; ++k) out[i + k] = static_cast<float>(static_cast<double>(p[i + k]) * slope + intercept);
  for (; i < n; ++i) out[i] = static_cast<float>(static_cast<double>(p[i]) * slope + intercept);
}

arr::Image rescaled(const arr::Image& stored, double slope, double intercept) {
  auto buf = std::make_shared<arr::Buffer>(stored.size() * sizeof(float));
  auto* out = reinterpret_cast<float*>(buf->data());
  stored.visit([&](const auto* p) { rescale_into(p, out, stored.size(), slope, intercept); });
  return arr::Image(stored.rows(), stored.cols(), arr::DType::f32, std::move(buf));
}

// max - value in the image's own element type; integer results that do not
// fit wrap as they would in that type.
arr::Image inverted(const arr::Image& stored) {
  auto buf = std::make_shared<arr::Buffer>(stored.size() * arr::dtype_size(stored.dtype()));
  stored.visit([&](const auto* p) {
    using T = std::remove_cv_t<std::remove_pointer_t<decltype(p)>>;
    const size_t n = stored.size();
    auto* out = reinterpret_cast<T*>(buf->data());
    if (n == 0) return;
    const T top = *std::max_element(p, p + n);
    for (size_t i = 0; i < n; ++i) {
      if constexpr (std::is_floating_point_v<T>)
        out[i] = top - p[i];
      else
        out[i] = static_cast<T>(static_cast<int64_t>(top) - static_cast<int64_t>(p[i]));
    }
  });
  return arr::Image(stored.rows(), stored.cols(), stored.dtype(), std::move(buf));
}

}  // namespace

LoadedSlice derive_slice(dicom::DicomFile file) {
  dicom::DataSet& ds = file.ds;
  LoadedSlice out;
  out.modality = required(ds, "Modality").str();
  if (!file.pixels) throw dicom::ReadError("the file has no PixelData");

  const bool has_window = value_of(ds, "WindowCenter") && value_of(ds, "WindowWidth");
  if (out.modality == "CT" && has_window) {
    const double slope = required(ds, "RescaleSlope").first_number();
    const double intercept = required(ds, "RescaleIntercept").first_number();
    out.window = WindowPair{required(ds, "WindowCenter").first_number(), required(ds, "WindowWidth").first_number()};
    out.image = rescaled(*file.pixels, slope, intercept);
  } else if (out.modality == "CT" || out.modality == "OT" || out.modality == "CR") {
    if (out.modality == "CT") out.modality = "OTHER";
    const bool monochrome1 = required(ds, "PhotometricInterpretation").str() == "MONOCHROME1";
    out.image = monochrome1 ? inverted(*file.pixels) : std::move(*file.pixels);
  } else {
    // Other modalities are shown like a radiograph: stored values, no window.
    out.image = std::move(*file.pixels);
  }
  file.pixels.reset();

  // Elements without a keyword (private tags) are not part of the tags map.
  std::erase_if(ds.elements, [](const dicom::Element& e) { return e.keyword.empty(); });
  out.tags = std::make_shared<const dicom::DataSet>(std::move(ds));
  return out;
}
