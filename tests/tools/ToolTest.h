// SPDX-License-Identifier: BSD-2-Clause-Patent
// The fixture of the tool's tests: runs capsuleprep's command line in-process
// (the tool builds its own host machine, so a test holds none), with a
// scratch directory of its own for images and outputs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "ImageBuilder.h"
#include "ModuleRecords.h"
#include "SampleImage.h"
#include "Tool.h"

namespace tooltest {

namespace fs = std::filesystem;
namespace ib = imagebuilder;

// A stream that takes nothing, as /dev/full does.
class FullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override {
    errno = ENOSPC;
    return traits_type::eof();
  }
  std::streamsize xsputn(const char *, std::streamsize) override {
    errno = ENOSPC;
    return 0;
  }
};

// The capsules the tool writes: a 0x20-byte header, then the body; a
// flash-update capsule's body is the flash image.
constexpr uint32_t CapsuleHeaderSize = 0x20;
constexpr uint64_t FlashCapsuleSize = CapsuleHeaderSize + FLASH_IMAGE_SIZE;

struct ToolResult {
  int Status = 0;
  std::string Out;
  std::string Err;
};

// The findings of that code in a check --json report.
inline std::vector<nlohmann::json> FindingsOf(const nlohmann::json &Report, const std::string &Code) {
  std::vector<nlohmann::json> Found;
  for (const nlohmann::json &F : Report.at("findings"))
    if (F.at("code") == Code) Found.push_back(F);
  return Found;
}

// The same of a check --json run's output.
inline std::vector<nlohmann::json> FindingsOf(const ToolResult &Result, const std::string &Code) {
  return FindingsOf(nlohmann::json::parse(Result.Out), Code);
}

class ToolTest : public ::testing::Test {
 public:
  void SetUp() override {
    const ::testing::TestInfo *Info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string Name = std::string(Info->test_suite_name()) + "." + Info->name();
    for (char &C : Name) {
      if (C == '/') C = '_';
    }
    Scratch = fs::temp_directory_path() / ("capsuleprep-tooltest-" + std::to_string(getpid()) + "-" + Name);
    fs::remove_all(Scratch);
    fs::create_directories(Scratch);
  }
  void TearDown() override { fs::remove_all(Scratch); }

  std::string PathOf(const std::string &Name) const { return (Scratch / Name).string(); }

  static ToolResult Run(const std::vector<std::string> &Arguments) {
    std::ostringstream Out;
    std::ostringstream Err;
    int Status = capsuleprep::RunTool(Arguments, Out, Err);
    return {Status, Out.str(), Err.str()};
  }

  // A run whose standard output takes nothing, as /dev/full: its status and
  // its standard error.
  static ToolResult RunIntoFullOutput(const std::vector<std::string> &Arguments) {
    FullBuffer Full;
    std::ostream Out(&Full);
    std::ostringstream Err;
    int Status = capsuleprep::RunTool(Arguments, Out, Err);
    return {Status, "", Err.str()};
  }

  std::string WriteFile(const std::string &Name, const std::vector<uint8_t> &Bytes) const {
    std::string Path = PathOf(Name);
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Bytes.data()), Bytes.size());
    return Path;
  }

  std::string WriteImage(const std::string &Name, const ib::FlashImageDescription &Description) const {
    return WriteFile(Name, ib::BuildFlashImage(Description).Bytes);
  }

  // The default sample, written by the tool.
  std::string WriteSample(const std::string &Name = "s.bin") const {
    EXPECT_EQ(Run({"sample", "-o", PathOf(Name)}).Status, 0);
    return PathOf(Name);
  }

  static std::vector<uint8_t> ReadFile(const std::string &Path) {
    std::ifstream In(Path, std::ios::binary);
    std::vector<uint8_t> Bytes(fs::file_size(Path));
    In.read(reinterpret_cast<char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    return Bytes;
  }

  // inspect --json of the file, which must succeed.
  static nlohmann::json InspectJson(const std::string &Path, std::vector<std::string> Options = {}) {
    std::vector<std::string> Arguments = {"inspect", Path, "--json"};
    Arguments.insert(Arguments.end(), Options.begin(), Options.end());
    ToolResult Result = Run(Arguments);
    EXPECT_EQ(Result.Status, 0) << Result.Err;
    EXPECT_EQ(Result.Err, "");
    return nlohmann::json::parse(Result.Out);
  }

  fs::path Scratch;
};

}  // namespace tooltest
