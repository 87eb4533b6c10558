// BrowserTree: the three tree-view commands the store's search uses (insert
// at the end, set a column, delete with children), and the look-ups that
// deletion and renumbering need. TkBrowserTree drives the real ttk::treeview.
#pragma once

#include <string>
#include <vector>

namespace tk { class Interp; }

class BrowserTree {
 public:
  virtual ~BrowserTree() = default;
  // Inserts an item at the end of parent's children ("" = top level), closed,
  // with the given text; returns its id.
  virtual std::string insert(const std::string& parent, const std::string& text) = 0;
  virtual void set(const std::string& iid, const std::string& column, const std::string& value) = 0;
  virtual std::string get(const std::string& iid, const std::string& column) = 0;
  virtual void remove(const std::string& iid) = 0;  // with its children
  virtual bool exists(const std::string& iid) = 0;
  virtual std::vector<std::string> children(const std::string& parent) = 0;
};

class TkBrowserTree : public BrowserTree {
 public:
  TkBrowserTree(tk::Interp& interp, std::string path) : interp_(interp), path_(std::move(path)) {}
  std::string insert(const std::string& parent, const std::string& text) override;
  void set(const std::string& iid, const std::string& column, const std::string& value) override;
  std::string get(const std::string& iid, const std::string& column) override;
  void remove(const std::string& iid) override;
  bool exists(const std::string& iid) override;
  std::vector<std::string> children(const std::string& parent) override;
  const std::string& path() const { return path_; }

 private:
  tk::Interp& interp_;
  std::string path_;
};
