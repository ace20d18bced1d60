// The routes as a function of a request: no sockets.
#include "app/routes.h"

#include <gtest/gtest.h>

#include "support/app/harness.h"
#include "support/sys/fake_browser.h"

namespace kl::app {
namespace {

std::string header(const Reply& r, std::string_view name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return "<none>";
}

// Each row sends one request through both `lane` and `handle`, so a path whose lane and handler
// disagree fails here. The wrong-token and no-token rows expect `Lane::quick` even for
// `/api/push`, so a refused push does not take the push lane.
TEST(Routes, OneTablePicksTheLaneAndTheHandler) {
  test::AppHarness h;
  // Must come before the requests: the state and refresh rows expect `"connected":true`.
  h.connect();
  test::FakeBrowser browser;
  Routes routes(*h.app, PageTree({PageFile{"index.html", "<p>"}}), browser, "token", "127.0.0.1:1");
  // A body that does open a link, shared by the 404 and 403 rows, so their refusal can come only
  // from the path or the token.
  const std::string open = R"({"url":"https://app.kerfloom.test/jobs/1"})";
  struct Case {
    std::string target, token, body;
    Lane lane;
    int status;
    std::string has;  // a piece of the answer's body
  } cases[] = {
      {"/api/state", "token", "", Lane::quick, 200, R"("connected":true)"},
      {"/api/progress", "token", "", Lane::quick, 200, R"("running":false)"},
      {"/api/refresh", "token", "", Lane::read, 200, R"("connected":true)"},
      {"/api/search?q=%zz", "token", "", Lane::slow, 400, "The search text could not be read."},
      {"/api/connect", "token", "nope", Lane::slow, 400, "Paste the connection code."},
      {"/api/push", "token", "{}", Lane::push, 400, "Choose a job to push to."},
      {"/api/open", "token", "nope", Lane::slow, 400, "Nothing to open."},
      // Past the table nothing runs: an unknown path is a page file, and one without the token is refused.
      {"/api/opening", "token", open, Lane::quick, 404, "404 page not found"},
      {"/api/open", "wrong", open, Lane::quick, 403, "forbidden"},
      {"/api/push", "", "{}", Lane::quick, 403, "forbidden"},
  };
  for (const Case& c : cases) {
    Request request{c.target, "127.0.0.1:1", c.token, "", c.body};
    EXPECT_EQ(routes.lane(request), c.lane) << c.target;
    Reply r = routes.handle(Context::background(), request);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_NE(r.body.find(c.has), std::string::npos) << c.target << ": " << r.body;
  }
  // No row may have reached the browser, neither the bad body nor the two refusals that carried a
  // good one.
  EXPECT_TRUE(browser.opened.empty());

  // The same body with the right path and token does open, which shows that the empty list above
  // was not the body's doing.
  Request opening{"/api/open", "127.0.0.1:1", "token", "", open};
  EXPECT_EQ(routes.handle(Context::background(), opening).status, 200);
  EXPECT_EQ(browser.opened, std::vector<std::string>{"https://app.kerfloom.test/jobs/1"});
}

TEST(Routes, APageFileComesCompressedWhenTheBrowserTakesGzip) {
  test::AppHarness h;
  test::FakeBrowser browser;
  // The packed texts are not real gzip; they only have to differ, so that the body tells which
  // entry was served. The packed script is shorter than its original (10 bytes against 400), the
  // packed icon longer (25 against 4).
  const std::string script(400, 'a'), packed = "gzip bytes", icon = "icon", bigger = "a much longer packed icon";
  Routes routes(*h.app,
                PageTree({{"index.html", "<p>"},
                          {"assets/app.js", script},
                          {"assets/app.js.gz", packed},
                          {"favicon.ico", icon},
                          {"favicon.ico.gz", bigger}}),
                browser, "token", "127.0.0.1:1");
  struct Case {
    // An entry naming gzip outranks `*`: `gzip; q=0.000, *` gets the plain script, while `*;q=0,
    // gzip;q=0.1` gets the packed one. With no gzip entry, `*;q=0.5` covers it.
    std::string target, acceptEncoding;
    std::string body, encoding, vary;
  } cases[] = {
      {"/assets/app.js", "gzip, deflate, br, zstd", packed, "gzip", "Accept-Encoding"},
      {"/assets/app.js", "GZIP", packed, "gzip", "Accept-Encoding"},
      {"/assets/app.js", "br;q=1, *;q=0.5", packed, "gzip", "Accept-Encoding"},
      {"/assets/app.js", "", script, "<none>", "Accept-Encoding"},
      {"/assets/app.js", "br, deflate", script, "<none>", "Accept-Encoding"},
      {"/assets/app.js", "gzip;q=0", script, "<none>", "Accept-Encoding"},
      {"/assets/app.js", "gzip; q=0.000, *", script, "<none>", "Accept-Encoding"},
      {"/assets/app.js", "*;q=0, gzip;q=0.1", packed, "gzip", "Accept-Encoding"},
      {"/assets/app.js", "gzip;q=0.001", packed, "gzip", "Accept-Encoding"},
      // A copy that came out larger is never served, and no variant is announced.
      {"/favicon.ico", "gzip", icon, "<none>", "<none>"},
      {"/", "gzip", "<p>", "<none>", "<none>"},
  };
  for (const Case& c : cases) {
    // The token is empty: page files are served without one.
    Request request{c.target, "127.0.0.1:1", "", c.acceptEncoding};
    Reply r = routes.handle(Context::background(), request);
    EXPECT_EQ(r.status, 200) << c.target << " " << c.acceptEncoding;
    EXPECT_EQ(r.body, c.body) << c.target << " " << c.acceptEncoding;
    EXPECT_EQ(header(r, "Content-Encoding"), c.encoding) << c.target << " " << c.acceptEncoding;
    // The script carries `Vary` even when sent plain, since a cache must know that another browser
    // may get a different body for the same path.
    EXPECT_EQ(header(r, "Vary"), c.vary) << c.target << " " << c.acceptEncoding;
    // The type follows the path asked for, so the packed script is still JavaScript and not a gzip
    // file.
    EXPECT_EQ(header(r, "Content-Type"), c.target == "/assets/app.js" ? "text/javascript; charset=utf-8"
                                         : c.target == "/"            ? "text/html; charset=utf-8"
                                                                      : "image/x-icon");
  }
}

}  // namespace
}  // namespace kl::app
