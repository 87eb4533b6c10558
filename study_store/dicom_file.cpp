/*
 * Sorts dropped paths into rows of the store and items of the tree. Each path is resolved first; a
 * DICOM file then becomes a top-level item, and a folder becomes one whose children are the DICOM
 * files directly inside it, as subfolders are not entered. The row number written to the tree and
 * to index_to_iid is the position in d_data, so ret_directory and d_data must grow in step. Pixels
 * are not read here, only file headers.
 */
#include "study_store/dicom_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "study_store/dropped_path.h"
#include "study_store/listing_order.h"

namespace fs = std::filesystem;

namespace {

std::string after_last_slash(const std::string& p) {
  size_t pos = p.rfind('/');
  return pos == std::string::npos ? p : p.substr(pos + 1);
}

// A folder dropped as "/a/b/" is still shown as "b".
std::string folder_name(const std::string& p) {
  size_t end = p.find_last_not_of('/');
  if (end == std::string::npos) return p;  // "/" itself
  return after_last_slash(p.substr(0, end + 1));
}

// The error_code overload keeps a path that cannot be examined from throwing; it simply counts as
// no regular file.
bool is_regular_file(const std::string& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::path(p), ec);
}

bool is_directory(const std::string& p) {
  std::error_code ec;
  return fs::is_directory(fs::path(p), ec);
}

// Entry names in listing order (listing_order.h), not in the file system's
// own order. A folder that cannot be listed (or stops being listable
// half-way) yields what was read so far.
std::vector<std::string> list_entry_names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(fs::path(folder), ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  sort_in_listing_order(names);
  return names;
}

}  // namespace

Dicom_file::Dicom_file() { std::cout << "イニシャライズ処理" << std::endl; }

bool Dicom_file::is_dicom(const std::string& file_path) {
  std::ifstream in(file_path, std::ios::binary);
  if (!in) return false;
  char head[132];
  in.read(head, sizeof head);
  // A file shorter than 132 bytes cannot hold the 128-byte preamble and the four-letter mark after
  // it.
  if (in.gcount() != static_cast<std::streamsize>(sizeof head)) return false;
  return std::equal(head + 128, head + 132, "DICM");
}

void Dicom_file::set_index(BrowserTree& tree, const std::string& iid, int row, std::optional<int> col) {
  tree.set(iid, "row", std::to_string(row));
  // A top item gets an empty col text, which keeps it distinct from slice 0, whose text is "0".
  tree.set(iid, "col", col ? std::to_string(*col) : std::string());
  index_to_iid[RowCol{row, col}] = iid;
}

int Dicom_file::serch_file(BrowserTree& tree, const std::vector<std::string>& paths, bool append) {
  if (!append) {
    ret_directory.clear();
    d_data.clear();
    index_to_iid.clear();
  }
  // Counts this call alone, even when appending to earlier rows.
  dicom_f_num = 0;

  for (const auto& raw : paths) {
    const std::string path = resolve_dropped_path(raw);

    if (is_regular_file(path)) {
      if (!is_dicom(path)) continue;
      ++dicom_f_num;
      d_data.emplace_back(path);
      const int row = static_cast<int>(d_data.size()) - 1;
      const std::string iid = tree.insert("", after_last_slash(path));
      tree.set(iid, "fullpath", path);
      tree.set(iid, "kind", "file");
      set_index(tree, iid, row, std::nullopt);
      ret_directory.emplace_back(path);

    } else if (is_directory(path)) {
      auto L = std::make_shared<std::vector<std::string>>();
      const std::string folder_iid = tree.insert("", folder_name(path));
      tree.set(folder_iid, "fullpath", path);
      tree.set(folder_iid, "kind", "folder");
      // The list goes in while still empty; the pointer is shared, so slices pushed below appear
      // in this row too.
      d_data.emplace_back(L);
      const int row = static_cast<int>(d_data.size()) - 1;
      set_index(tree, folder_iid, row, std::nullopt);

      const std::string prefix = path.ends_with('/') ? path : path + "/";
      for (const auto& name : list_entry_names(path)) {
        // A backslash in an entry's name is part of the name.
        const std::string full = prefix + name;
        if (!is_regular_file(full) || !is_dicom(full)) continue;
        // Cols count accepted files only: if the second of three entries is no DICOM file, the
        // others get cols 0 and 1.
        const int col = static_cast<int>(L->size());
        ++dicom_f_num;
        const std::string iid = tree.insert(folder_iid, name);
        tree.set(iid, "fullpath", full);
        tree.set(iid, "kind", "file");
        set_index(tree, iid, row, col);
        L->push_back(full);
      }

      if (L->empty()) {
        // A folder without DICOM files (or one that could not be listed)
        // leaves no row behind.
        tree.remove(folder_iid);
        // Gives the row number back. With two rows present the folder held row 2, and the next
        // accepted path takes 2 again; a leftover map entry would point at the removed item.
        d_data.pop_back();
        index_to_iid.erase(RowCol{row, std::nullopt});
      } else {
        // Added only once the folder is known to hold slices, so a rejected folder needs no
        // undoing here.
        ret_directory.emplace_back(L);
      }

    } else {
      std::cout << path << " はファイルでもディレクトリでもありません。" << std::endl;
    }
  }
  return dicom_f_num;
}
