// Deleting series and slices from the study browser, renumbering rows and
// cols, and removing the series whose image window the user closed.
#include <algorithm>
#include <iostream>
#include <map>
#include <set>

#include "main/app.h"
#include "mp_window_mod/mp_window_mod.h"
#include "viewer/viewer.h"

using tk::TclObj;

namespace {

// Ignores an index outside the list, so lists that are shorter than others can be handed the same
// row number.
template <class List>
void _safe_del(List& lst, int idx) {
  if (idx >= 0 && static_cast<size_t>(idx) < lst.size()) lst.erase(lst.begin() + idx);
}

}  // namespace

// A click on an item that is already selected keeps the whole selection, so the menu can act on
// several items; a click elsewhere on an item makes it the only selection. Below the last item
// nothing is identified and no menu opens.
void App::tree_on_right_click(int y, int x_root, int y_root) {
  tk::Interp& tcl = *root_;
  const std::string& tv = tree->path();
  const std::string iid = tcl.call({tv, "identify", "item", "0", std::to_string(y)}).str();
  if (iid.empty()) return;

  const auto selection = tcl.split_list(tcl.call({tv, "selection"}));
  if (std::find(selection.begin(), selection.end(), iid) != selection.end()) {
    tcl.call({tv, "focus", iid});
  } else {
    tcl.call({tv, "selection", "set", TclObj::list({iid})});
    tcl.call({tv, "focus", iid});
  }
  try {
    tcl.call({"tk_popup", context_menu, std::to_string(x_root), std::to_string(y_root)});
  } catch (...) {
    // The menu's grab is released on both paths, before the error is passed on here and after a
    // normal popup below; a grab left in place would keep input away from the other windows.
    tcl.call({"grab", "release", context_menu});
    throw;
  }
  tcl.call({"grab", "release", context_menu});
}

// Sorts the selection into whole series and single slices. Whole series take precedence; otherwise
// slices are removed from the store, then from the tree, and a series left without slices is
// removed as a whole. Rows that keep slices are renumbered and redrawn.
void App::on_menu_delete() {
  // The loading thread appends to the rows of its range and the watch opens
  // their windows by row number: renumbering under it would corrupt both. A
  // failed load's rows wait for its cancel, which clears them.
  if (DF->busy()) {
    show_warning("読み込み中", "読み込み中のため、削除できません。読み込み完了後に再度お試しください。");
    return;
  }
  tk::Interp& tcl = *root_;
  const auto selected = tcl.split_list(tcl.call({tree->path(), "selection"}));
  if (selected.empty()) return;

  std::set<int> rows_delete_all;
  std::vector<int> col_rows;  // rows of cols_delete, in the order they entered it
  std::map<int, std::set<int>> cols_delete;
  for (const auto& iid : selected) {
    const auto [row, col, kind] = _tree_get_index(iid);
    if (!row) continue;
    // A folder node, or any node without a col, stands for its whole row.
    if (kind == "folder" || !col) {
      rows_delete_all.insert(*row);
    } else {
      // The row is noted only on its first slice, so col_rows holds no duplicates.
      if (!cols_delete.count(*row)) col_rows.push_back(*row);
      cols_delete[*row].insert(*col);
    }
  }

  // Slices selected together with a series are not deleted: with series 0 and slice 2 of series 1
  // selected, only series 0 goes.
  if (!rows_delete_all.empty()) {
    on_menu_delete_row_only(rows_delete_all);
    return;
  }

  // Emptiness is judged after delete_cols_in_row has run, and only for rows whose entry is a list
  // of paths.
  std::set<int> rows_become_empty;
  for (int row : col_rows) {
    DF->delete_cols_in_row(row, cols_delete[row]);
    if (row >= 0 && static_cast<size_t>(row) < DF->ret_directory.size()) {
      const auto& entry = DF->ret_directory[static_cast<size_t>(row)];
      if (const auto* paths = std::get_if<SlicePaths>(&entry); paths && *paths && (*paths)->empty())
        rows_become_empty.insert(row);
    }
  }
  // The nodes are looked up by the numbers they had when selected, so this must come before the
  // rebuild below gives the remaining slices new cols.
  for (int row : col_rows) {
    const auto& cols = cols_delete[row];
    for (auto it = cols.rbegin(); it != cols.rend(); ++it) {
      const auto found = DF->index_to_iid.find(RowCol{row, *it});
      if (found != DF->index_to_iid.end() && tree->exists(found->second)) tree->remove(found->second);
    }
  }

  // This path renumbers the whole tree and rebuilds the views itself, so the per-row rebuild below
  // is skipped.
  if (!rows_become_empty.empty()) {
    on_menu_delete_row_only(rows_become_empty);
    return;
  }

  for (int row : col_rows) rebuild_one_row_children_index(row);

  for (int row : col_rows) {
    if (row < 0 || static_cast<size_t>(row) >= DF->i_data.size()) continue;
    const auto* slices = std::get_if<std::vector<arr::Image>>(&DF->i_data[static_cast<size_t>(row)]);
    if (!slices || slices->empty()) continue;
    // A reference, so the clamped number is stored back. If slice 9 of 10 was shown and three
    // slices went, seven remain and the shown number becomes 6.
    int& shown = DF->slice_num.at(static_cast<size_t>(row));
    shown = std::max(0, std::min(shown, static_cast<int>(slices->size()) - 1));
    viewer->change_dicom_image(row, shown);
    // The window may be gone or not recorded yet; the slice is valid either way.
    try {
      m_window1->refresh(w_num.at(static_cast<size_t>(row)));
    } catch (const std::exception&) {
    }
  }
}

// Keeps windows, w_num, tree and store in step, and the order matters: windows are closed while
// w_num still maps old rows to slots, nodes are removed while index_to_iid still holds old rows,
// and only then are the numbers rebuilt from the tree. Rows outside a list are skipped.
void App::on_menu_delete_row_only(const std::set<int>& rows_to_delete, bool already_closed) {
  if (rows_to_delete.empty()) return;
  const int n_w = static_cast<int>(w_num.size());

  if (!already_closed) {
    for (auto it = rows_to_delete.rbegin(); it != rows_to_delete.rend(); ++it) {
      const int row = *it;
      if (row < 0 || row >= n_w) continue;
      const int slot = w_num[static_cast<size_t>(row)];
      try {
        // Closing through close_s_window marks the close as made by code, so s_window_callback
        // sends no close notice for it. A failure is logged and the row is still deleted.
        m_window1->close_s_window(slot);
      } catch (const std::exception& e) {
        std::cout << "[WARN] close_s_window failed: " << row << " " << slot << " " << e.what() << std::endl;
      }
    }
  }
  // Erasing runs from the highest row down so that the remaining numbers stay valid. For rows 1
  // and 3 in ascending order, erasing 1 would move old row 3 to 2, and the second erase would hit
  // old row 4.
  for (auto it = rows_to_delete.rbegin(); it != rows_to_delete.rend(); ++it)
    if (*it >= 0 && *it < static_cast<int>(w_num.size())) w_num.erase(w_num.begin() + *it);

  for (auto it = rows_to_delete.rbegin(); it != rows_to_delete.rend(); ++it) {
    const int row = *it;
    const auto top = DF->index_to_iid.find(RowCol{row, std::nullopt});
    if (top != DF->index_to_iid.end() && tree->exists(top->second)) {
      tree->remove(top->second);
      continue;
    }
    // Without a series node in the tree, each known node of the row is removed singly. The map
    // itself is left unchanged while it is being walked; the rebuild below clears it.
    for (const auto& [key, iid] : DF->index_to_iid)
      if (key.first == row && tree->exists(iid)) tree->remove(iid);
  }

  Dicom_file& d = *DF;
  // These lists run parallel, with one entry per series under the same row number. A new per-row
  // list in the store has to be erased here too, or its entries would belong to the wrong series
  // after a deletion.
  for (auto it = rows_to_delete.rbegin(); it != rows_to_delete.rend(); ++it) {
    const int row = *it;
    _safe_del(d.ret_directory, row);
    _safe_del(d.i_data, row);
    _safe_del(d.dicom_tags, row);
    _safe_del(d.w_WL, row);
    _safe_del(d.xray_WL, row);
    _safe_del(d.xray_WW, row);
    _safe_del(d.slice_num, row);
    _safe_del(d.display_mode, row);
    _safe_del(d.h_write_layer, row);
    _safe_del(d.h_rgb_image, row);
    _safe_del(d.h_tool, row);
    _safe_del(d.h_alpha, row);
    _safe_del(d.h_color, row);
    _safe_del(d.h_radius, row);
    _safe_del(d.last_mouse_pos, row);
    _safe_del(d.i_text_handles, row);
    _safe_del(d.d_data, row);
  }

  rebuild_indices_from_tree_for_df();
  viewer->rebuild_all_view_windows();
}

// Takes the order of the tree as the truth: a top-level node's position is its row, and a child's
// position is its col. If series 1 of 0, 1 and 2 was removed, the node of old row 2 becomes row 1
// and its slices move from keys (2, c) to (1, c).
void App::rebuild_indices_from_tree_for_df() {
  DF->index_to_iid.clear();
  const auto top = tree->children("");
  for (size_t r = 0; r < top.size(); ++r) {
    const int row = static_cast<int>(r);
    tree->set(top[r], "row", std::to_string(row));
    // An empty col reads back as nullopt in _tree_get_index, which marks the node as a whole
    // series.
    tree->set(top[r], "col", "");
    DF->index_to_iid[RowCol{row, std::nullopt}] = top[r];
    if (tree->get(top[r], "kind") != "folder") continue;
    const auto kids = tree->children(top[r]);
    for (size_t c = 0; c < kids.size(); ++c) {
      tree->set(kids[c], "row", std::to_string(row));
      tree->set(kids[c], "col", std::to_string(c));
      DF->index_to_iid[RowCol{row, static_cast<int>(c)}] = kids[c];
    }
  }
}

// Renumbers the slices of one series after some were deleted; the row number and the key of the
// series node stay. Does nothing if that node is unknown or gone from the tree.
void App::rebuild_one_row_children_index(int row) {
  const auto top = DF->index_to_iid.find(RowCol{row, std::nullopt});
  if (top == DF->index_to_iid.end() || !tree->exists(top->second)) return;
  const std::string parent = top->second;
  // Only keys with a col are dropped. Without this a stale key would survive: after one of cols 0
  // to 3 is deleted the loop writes 0 to 2, and key 3 would still name an old node.
  std::erase_if(DF->index_to_iid, [row](const auto& kv) { return kv.first.first == row && kv.first.second; });
  const auto kids = tree->children(parent);
  for (size_t c = 0; c < kids.size(); ++c) {
    tree->set(kids[c], "row", std::to_string(row));
    tree->set(kids[c], "col", std::to_string(c));
    DF->index_to_iid[RowCol{row, static_cast<int>(c)}] = kids[c];
  }
}

// Translates the slot of the closed window back to its row through w_num; a slot that no row uses
// is ignored. The flag true tells the row deletion not to close the window again.
void App::on_subwindow_closed(int win_id) {
  const auto it = std::find(w_num.begin(), w_num.end(), win_id);
  if (it == w_num.end()) return;
  const int row = static_cast<int>(it - w_num.begin());
  std::cout << "ウィンドウNo: [";
  for (size_t i = 0; i < w_num.size(); ++i) std::cout << (i ? ", " : "") << w_num[i];
  std::cout << "] " << row << std::endl;
  on_menu_delete_row_only({row}, true);
}
