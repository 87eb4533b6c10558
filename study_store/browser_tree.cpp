#include "study_store/browser_tree.h"

#include "platform/tk/interp.h"

using tk::TclObj;

std::string TkBrowserTree::insert(const std::string& parent, const std::string& text) {
  return interp_.call({path_, "insert", parent, "end", "-text", text, "-open", "false"}).str();
}

void TkBrowserTree::set(const std::string& iid, const std::string& column, const std::string& value) {
  interp_.call({path_, "set", iid, column, value});
}

std::string TkBrowserTree::get(const std::string& iid, const std::string& column) {
  return interp_.call({path_, "set", iid, column}).str();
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
