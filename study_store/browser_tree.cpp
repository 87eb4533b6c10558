#include "study_store/browser_tree.h"

#include "platform/tk/interp.h"
#include "platform/tk/path_text.h"

using tk::TclObj;

// Texts and values are names and paths: bytes, which reach the tree as the
// text that stands for them, so a name that is no UTF-8 still shows and a
// path reads back as it was set.

std::string TkBrowserTree::insert(const std::string& parent, const std::string& text) {
  return interp_.call({path_, "insert", parent, "end", "-text", tk::tcl_text_from_path(text), "-open", "false"}).str();
}

void TkBrowserTree::set(const std::string& iid, const std::string& column, const std::string& value) {
  interp_.call({path_, "set", iid, column, tk::tcl_text_from_path(value)});
}

std::string TkBrowserTree::get(const std::string& iid, const std::string& column) {
  return tk::path_from_tcl_text(interp_.call({path_, "set", iid, column}).str());
}

void TkBrowserTree::remove(const std::string& iid) {
  // delete takes a list of items: one element, whatever the id holds.
  interp_.call({path_, "delete", TclObj::list({iid})});
}

bool TkBrowserTree::exists(const std::string& iid) {
  return interp_.call({path_, "exists", iid}).str() == "1";
}

std::vector<std::string> TkBrowserTree::children(const std::string& parent) {
  return interp_.split_list(interp_.call({path_, "children", parent}));
}
