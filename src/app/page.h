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
  // `documentPolicy`: the content security policy's directives that let the scripts
  // and the style written into index.html itself apply, each ending in "; "
  // ("script-src 'self' 'sha256-...'; ").
  explicit PageTree(std::vector<PageFile> files, std::string_view documentPolicy = {});

  const PageFile* find(std::string_view path) const;
  std::string_view documentPolicy() const { return documentPolicy_; }

 private:
  std::vector<PageFile> files_;  // sorted by path
  std::string_view documentPolicy_;
};

// The files that the build embedded, and the policy for index.html's own scripts and
// style (a generated source).
std::vector<PageFile> embeddedPageFiles();
std::string_view embeddedDocumentPolicy();

// The embedded page; fails when the build carried no index.html.
Result<PageTree> embeddedPage();

}  // namespace kl::app
