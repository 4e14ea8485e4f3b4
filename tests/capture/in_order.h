#pragma once
// Whether a text holds each of some lines, in that order.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace rig {

inline ::testing::AssertionResult in_order(const std::string& all, std::initializer_list<std::string_view> parts) {
  size_t at = 0;
  for (auto p : parts) {
    const size_t found = all.find(p, at);
    if (found == std::string::npos)
      return ::testing::AssertionFailure() << "\"" << p << "\" is missing or out of order in:\n" << all;
    at = found + p.size();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace rig
