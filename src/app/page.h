#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"

namespace kl::app {

// One file of the page: its path below the page's root ("index.html",
// "assets/index-1a2b.js") and its bytes.
struct PageFile {
  std::string_view path;
  std::string_view data;
};

// The page's files, found by path. The bytes are not owned: they live in the
// program image (or, in tests, in the test's own strings).
class PageTree {
 public:
  PageTree() = default;
  explicit PageTree(std::vector<PageFile> files);

  const PageFile* find(std::string_view path) const;

 private:
  std::vector<PageFile> files_;  // sorted by path
};

// The files that the build embedded (a generated source).
std::vector<PageFile> embeddedPageFiles();

// The embedded page; fails when the build carried no index.html.
Result<PageTree> embeddedPage();

}  // namespace kl::app
