// How the loopback server fails the running test on a model request whose
// purpose was not scripted.
#include <gtest/gtest.h>

#include <string>

namespace testsupport {

void fail_unscripted_purpose(const std::string& purpose) {
  ADD_FAILURE() << "model request with unscripted purpose " << purpose;
}

}  // namespace testsupport
