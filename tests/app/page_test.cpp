#include <regex>

#include <gtest/gtest.h>

#include "app/page.h"
#include "support/result.h"

namespace kl::app {
namespace {

// The build embeds the page whole: every file that index.html and its stylesheets
// name is in the tree, so the program needs nothing beside it. The page names its
// files relative to the document, and a stylesheet relative to its own folder.
TEST(EmbeddedPage, CarriesEveryFileThePageNames) {
  auto page = embeddedPage();
  ASSERT_OK(page);
  const PageFile* index = page->find("index.html");
  ASSERT_NE(index, nullptr);
  std::vector<std::string> named;
  std::string html(index->data);
  std::regex attribute(R"#((?:src|href)="\./([^"]+)")#");
  for (std::sregex_iterator it(html.begin(), html.end(), attribute), end; it != end; ++it) named.push_back((*it)[1]);
  ASSERT_FALSE(named.empty());
  std::regex url(R"#(url\((?:\./)?([^)]+)\))#");
  for (const std::string& file : std::vector<std::string>(named)) {
    if (!file.ends_with(".css")) continue;
    const PageFile* css = page->find(file);
    ASSERT_NE(css, nullptr) << file;
    std::string text(css->data);
    std::string folder = file.substr(0, file.rfind('/') + 1);
    for (std::sregex_iterator it(text.begin(), text.end(), url), end; it != end; ++it) {
      std::string name = (*it)[1].str();
      EXPECT_FALSE(name.starts_with("/")) << name;
      named.push_back(folder + name);
    }
  }
  for (const std::string& file : named) EXPECT_NE(page->find(file), nullptr) << file;
}

}  // namespace
}  // namespace kl::app
