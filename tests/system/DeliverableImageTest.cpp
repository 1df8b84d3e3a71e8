// Each deliverable opens on its own with local symbols, needing nothing of the process but the platform.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(DeliverableImage, TarvusbOpensWithLocalSymbols) {
  void* library = dlopen(TARVUSB_IMAGE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "DriverEntry"), nullptr) << "its symbols stay local to the library";
  dlclose(library);
}

}  // namespace
