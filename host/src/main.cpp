// Process entry. The release program takes no arguments and reads no
// settings of its own; the test program also accepts --automation.
#include <cstring>

#include "app.h"
#include "bundle.h"

int main(int argc, char** argv) {
  bool automation = false;
#ifdef FALAVO_WITH_AUTOMATION
  for (int i = 1; i < argc; ++i) automation = automation || std::strcmp(argv[i], "--automation") == 0;
#else
  (void)argc;
  (void)argv;
#endif
  return falavo::run(falavo::embedded_bundle_table(), automation);
}
