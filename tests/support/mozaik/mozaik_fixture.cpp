// Writes a sample Mozaik install for the demo: mozaik-fixture <dir>
#include <cstdio>
#include <exception>

#include "base/text.h"
#include "support/mozaik/fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mozaik-fixture <dir>\n");
    return 2;
  }
  try {
    kl::mozaik::fixture::writeSample(kl::pathFromUtf8(argv[1]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mozaik-fixture: %s\n", e.what());
    return 1;
  }
  std::printf("%s\n", argv[1]);
  return 0;
}
