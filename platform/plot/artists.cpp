/*
 * Parses colour strings and keeps the picture an ImageArtist shows. The artist holds either grey
 * or RGB data: setting one drops the other, and rgb_ having a value marks which is current.
 * Setters that alter data or colour limits must bump version_, or a renderer caching on it would
 * keep drawing the old picture.
 */
#include "platform/plot/artists.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <unordered_map>

namespace plot {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

Color parse_color(const std::string& colour) {
  std::string s;
  for (char c : colour) s.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  // Seven characters are #RRGGBB, nine add an alpha pair. A "#" string of another length falls
  // through to the names and throws there.
  if (!s.empty() && s[0] == '#' && (s.size() == 7 || s.size() == 9)) {
    double comp[4] = {0, 0, 0, 1};
    // i steps over digit pairs, with the "#" shifting them by one. For "#ff8000", i = 2 reads
    // "80", and 128 / 255 goes to comp[1].
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
      int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
      if (hi < 0 || lo < 0) throw std::invalid_argument("bad colour: " + colour);
      comp[i / 2] = (hi * 16 + lo) / 255.0;
    }
    return {comp[0], comp[1], comp[2], comp[3]};
  }
  // The single letters are not all aliases: "y", "c" and "m" are darker than the full names.
  static const std::unordered_map<std::string, Color> named = {
      {"black", {0, 0, 0, 1}},       {"k", {0, 0, 0, 1}},
      {"white", {1, 1, 1, 1}},       {"w", {1, 1, 1, 1}},
      {"red", {1, 0, 0, 1}},         {"r", {1, 0, 0, 1}},
      {"green", {0, 128 / 255.0, 0, 1}}, {"g", {0, 0.5, 0, 1}},
      {"lime", {0, 1, 0, 1}},
      {"blue", {0, 0, 1, 1}},        {"b", {0, 0, 1, 1}},
      {"yellow", {1, 1, 0, 1}},      {"y", {0.75, 0.75, 0, 1}},
      {"cyan", {0, 1, 1, 1}},        {"c", {0, 0.75, 0.75, 1}},
      {"magenta", {1, 0, 1, 1}},     {"m", {0.75, 0, 0.75, 1}},
      {"gray", {128 / 255.0, 128 / 255.0, 128 / 255.0, 1}},
      {"grey", {128 / 255.0, 128 / 255.0, 128 / 255.0, 1}},
      {"orange", {1, 165 / 255.0, 0, 1}},
      {"none", {0, 0, 0, 0}},
  };
  auto it = named.find(s);
  if (it == named.end()) throw std::invalid_argument("unknown colour: " + colour);
  return it->second;
}

void ImageArtist::set_data(arr::Image grey) {
  grey_ = std::move(grey);
  // rows() and cols() look at rgb_ first, so an old RGB picture would hide the new grey data.
  rgb_.reset();
  ++version_;
}

void ImageArtist::set_data(const xt::xtensor<float, 2>& grey) { set_data(arr::Image::from(grey)); }

void ImageArtist::set_rgb(xt::xtensor<uint8_t, 3> rgb) {
  // Checked before anything is assigned, so a refused array leaves the current picture in place.
  if (rgb.dimension() != 3 || rgb.shape()[2] != 3) throw std::invalid_argument("RGB data must be H x W x 3");
  rgb_ = std::move(rgb);
  grey_ = arr::Image();
  ++version_;
}

size_t ImageArtist::rows() const { return rgb_ ? rgb_->shape()[0] : grey_.rows(); }
size_t ImageArtist::cols() const { return rgb_ ? rgb_->shape()[1] : grey_.cols(); }

void ImageArtist::set_clim(double vmin, double vmax) {
  // Setting the same limits again keeps the version, and with it the renderers' caches.
  if (vmin == vmin_ && vmax == vmax_) return;
  vmin_ = vmin;
  vmax_ = vmax;
  ++version_;
}

// Leaves version_ alone, so a change of extent cannot be noticed through version().
void ImageArtist::set_extent(double left, double right, double bottom, double top) {
  extent_ = {left, right, bottom, top};
}

}  // namespace plot
