#pragma once
// A minisign key pair and signatures made by the minisign program itself,
// so the updater is checked against an independent signer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/base64.h"
#include "platform/child_process.h"

namespace testsupport {

class MinisignSigner {
 public:
  explicit MinisignSigner(std::filesystem::path dir, const std::string& name = "k")
      : pub_(dir / (name + ".pub")), sec_(dir / (name + ".key")) {
    auto r = child_process::run("minisign", {"-G", "-W", "-f", "-p", pub_.string(), "-s", sec_.string()});
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
  }
  // The signature file's text; legacy signs the whole file ("Ed").
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& trusted = "release") const {
    std::vector<std::string> args{"-S", "-s", sec_.string(), "-m", file.string(), "-t", trusted};
    if (legacy) args.insert(args.begin() + 1, "-l");
    auto r = child_process::run("minisign", args);
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
    return read(file.string() + ".minisig");
  }
  const std::filesystem::path& public_key_file() const { return pub_; }
  // The key as the configuration holds it: the key file in base64.
  std::string key_config() const { return base64::encode(read(pub_)); }

 private:
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path pub_, sec_;
};

}  // namespace testsupport
