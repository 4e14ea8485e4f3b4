// Every meetings test writes its meetings log inside a throwaway home.
#include <gtest/gtest.h>

#include <memory>

#include "support/temp_home.h"

namespace {

struct HomeEnvironment : ::testing::Environment {
  std::unique_ptr<testsupport::TempHome> home;
  void SetUp() override { home = std::make_unique<testsupport::TempHome>(); }
  void TearDown() override { home.reset(); }
};

[[maybe_unused]] const auto* const kHome = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

}  // namespace
