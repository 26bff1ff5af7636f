// The whole-program tests run launcher.exe headless, as on a machine without
// a display: the launcher picks its display from DISPLAY.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class Headless : public ::testing::Environment {
public:
    void SetUp() override { unsetenv("DISPLAY"); }
};

const auto* const headless = ::testing::AddGlobalTestEnvironment(new Headless);

}  // namespace
