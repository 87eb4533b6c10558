// Selection in the study browser: raise the series' window without taking the
// keyboard focus from the tree, and show the chosen slice.
#include <algorithm>
#include <deque>
#include <iostream>

#include "main/app.h"
#include "mp_window_mod/mp_window_mod.h"
#include "viewer/viewer.h"

using tk::TclObj;

namespace {

std::string opt_text(const std::optional<int>& v) { return v ? std::to_string(*v) : "None"; }
std::string pair_text(const std::optional<int>& a, const std::optional<int>& b) {
  return "(" + opt_text(a) + ", " + opt_text(b) + ")";
}

// Empty text is a legal value and gives nullopt; the tree keeps the col of a series node as "".
// Other text must be a number in full: "12" gives 12, while "12a" stops after two of its three
// characters and throws, as does text that does not start with a number.
std::optional<int> parse_index(const std::string& text) {
  if (text.empty()) return std::nullopt;
  size_t used = 0;
  const int v = std::stoi(text, &used, 10);
  if (used != text.size()) throw std::invalid_argument("not a decimal index: " + text);
  return v;
}

}  // namespace

App::TreeIndex App::_tree_get_index(const std::string& iid) {
  TreeIndex t;
  t.kind = tree->get(iid, "kind");
  t.row = parse_index(tree->get(iid, "row"));
  t.col = parse_index(tree->get(iid, "col"));
  return t;
}

// Searches breadth first, one parent at a time: the direct children of a node are tested for a
// file before its sub-folders are entered, so a file next to a sub-folder wins over one inside it.
// The start node itself is not tested, and nullopt means that no file lies below it.
std::optional<std::string> App::_find_first_file_under(const std::string& iid) {
  std::deque<std::string> queue{iid};
  while (!queue.empty()) {
    const std::string item = queue.front();
    queue.pop_front();
    const auto kids = tree->children(item);
    for (const auto& k : kids)
      if (tree->get(k, "kind") == "file") return k;
    // Children join at the back, so nodes are visited level by level in tree order.
    queue.insert(queue.end(), kids.begin(), kids.end());
  }
  return std::nullopt;
}

// Shows a slice only when row, window and image list all exist; otherwise it leaves the shown
// state as it is. The row indexes w_num and the DF lists, while the value read from w_num is a
// window slot, a separate numbering that must not be mixed with the row.
void App::_safe_change_to(std::optional<int> row, std::optional<int> slice_num) {
  if (!row || !slice_num) return;
  if (*row < 0 || *row >= static_cast<int>(w_num.size())) return;
  const int win_id = w_num[static_cast<size_t>(*row)];
  if (win_id < 0 || win_id >= m_window1->num_slots() || m_window1->frame_list[static_cast<size_t>(win_id)].empty()) {
    std::cout << "[select] window not opened: row=" << *row << " win_id=" << win_id << std::endl;
    return;
  }
  size_t n = 0;
  try {
    // These two checks throw into the catch below so that a missing row and a row with a single
    // image are logged and skipped in the same way.
    if (static_cast<size_t>(*row) >= DF->i_data.size()) throw std::out_of_range("list index out of range");
    const auto& entry = DF->i_data[static_cast<size_t>(*row)];
    if (!is_list(entry)) throw std::invalid_argument("the row holds a single image");
    n = std::get<std::vector<arr::Image>>(entry).size();
  } catch (const std::exception& e) {
    std::cout << "[select] DF.i_data[" << *row << "] not accessible: " << e.what() << std::endl;
    return;
  }
  if (n == 0) return;
  // Clamps to the valid slices: with n = 5, a request for 7 gives 4 and one for -1 gives 0. The
  // early return for n == 0 is needed because the upper bound would be -1.
  const int s = std::max(0, std::min(*slice_num, static_cast<int>(n) - 1));
  DF->slice_num.at(static_cast<size_t>(*row)) = s;
  // The viewer gets the new slice before refresh draws the canvas; the other way round the old
  // picture would be drawn.
  viewer->change_dicom_image(*row, s);
  m_window1->refresh(win_id);
}

void App::on_tree_select() {
  tk::Interp& tcl = *root_;
  const auto iids = tcl.split_list(tcl.call({tree->path(), "selection"}));
  if (iids.empty()) return;
  std::string iid = tcl.call({tree->path(), "focus"}).str();
  // With several items selected, the focus item decides what is shown; only when there is none
  // does the last selected item stand in.
  if (iid.empty()) iid = iids.back();

  const std::string text = tcl.call({tree->path(), "item", iid, "-text"}).str();
  const std::string fullpath = tree->get(iid, "fullpath");
  auto [row, col, kind] = _tree_get_index(iid);

  std::optional<int> slot;
  // The slot looked up here is used only for the log line; _safe_change_to does its own lookup.
  if (row && *row >= 0 && *row < static_cast<int>(w_num.size())) slot = w_num[static_cast<size_t>(*row)];
  std::cout << "[select] row = " << opt_text(row) << " col = " << opt_text(col) << " w_num = " << opt_text(slot)
            << std::endl;
  std::cout << "\n----- Select (focus) -----\n"
            << "iid   : " << iid << "\n"
            << "text  : " << text << "\n"
            << "kind  : " << kind << "\n"
            << "path  : " << fullpath << "\n"
            << "index : " << pair_text(row, col) << "\n"
            << "---------------------------" << std::endl;
  if (!row) {
    std::cout << "[select] row is None -> skip" << std::endl;
    return;
  }

  // A row beyond the slots (a drop during a running load) has no window to raise.
  if (*row >= 0 && *row < m_window1->num_slots()) m_window1->s_window_raise(*row, false, false);

  // Raising may hand the focus to the image window; take it back once the
  // window manager has acted.
  tcl.call({"after", "1", TclObj::list({"refocus_tree", iid})});

  // A node that is not a file stands for the first file below it, and that file's row and col
  // replace the node's own for the image change.
  if (kind != "file") {
    const auto target = _find_first_file_under(iid);
    if (!target) {
      std::cout << "[select] no file under this node -> skip image change" << std::endl;
      return;
    }
    const TreeIndex t = _tree_get_index(*target);
    row = t.row;
    col = t.col;
    std::cout << "[select] folder selected -> use first file: " << *target << " index=" << pair_text(row, col)
              << std::endl;
  }
  if (!col) {
    std::cout << "[select] kind=file but col is None -> skip" << std::endl;
    return;
  }
  _safe_change_to(row, col);
}

void App::refocus_tree(const std::string& iid) {
  tk::Interp& tcl = *root_;
  // Two different focuses are set: first the keyboard focus of the application goes to the tree
  // widget, then the tree's own focus item is set to iid.
  tcl.call({"focus", tree->path()});
  tcl.call({tree->path(), "focus", iid});
}

// A missing col looks up the key of the series node itself; a given col looks up one slice. An
// unknown pair only prints a message and leaves the selection alone.
void App::select_by_index(int row, std::optional<int> col) {
  const auto it = DF->index_to_iid.find(RowCol{row, col});
  if (it == DF->index_to_iid.end()) {
    std::cout << "該当するTreeviewノードが見つかりません: " << pair_text(row, col) << std::endl;
    return;
  }
  tk::Interp& tcl = *root_;
  const TclObj iid(it->second);
  tcl.call({tree->path(), "see", iid});
  // The item goes in as a one-element Tcl list, so an id containing spaces stays one item.
  tcl.call({tree->path(), "selection", "set", TclObj::list({iid})});
  // on_tree_select reads the focus item before the selection, so both must name the same node.
  tcl.call({tree->path(), "focus", iid});
}

// Rows count from 0, so this selects the second series; with fewer than two, select_by_index only
// prints its message.
void App::test_select() { select_by_index(1, std::nullopt); }
