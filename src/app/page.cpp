/*
 * Keeps the page's files sorted by path so that find can search by halves.
 */
#include "app/page.h"

#include <algorithm>

namespace kl::app {

PageTree::PageTree(std::vector<PageFile> files) : files_(std::move(files)) {
  std::ranges::sort(files_, {}, &PageFile::path);
}

const PageFile* PageTree::find(std::string_view path) const {
  auto it = std::ranges::lower_bound(files_, path, {}, &PageFile::path);
  // The search gives the first path not below the one asked for, so "index.htm" lands on
  // "index.html" and must be turned down here.
  if (it == files_.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace kl::app
