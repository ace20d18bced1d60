/*
 * Builds the page from the files in the program and fails when index.html is not among them.
 */
#include "app/page.h"

namespace kl::app {

Result<PageTree> embeddedPage() {
  PageTree tree(embeddedPageFiles());
  if (tree.find("index.html") == nullptr) return fail("the program was built without its page (no index.html)");
  return tree;
}

}  // namespace kl::app
