#pragma once
// A throw-away data directory for the radio's tests, and small file and digest helpers.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "zorvel/radio/app_dirs.h"

namespace zorvel::radio::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, std::string_view bytes, fs::perms mode = fs::perms::owner_read |
                                                                                       fs::perms::owner_write) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  fs::permissions(path, mode);
}

// A SHA-256 digest in lower-case hex.
inline std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  constexpr char digits[] = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(digits[digest[i] >> 4]);
    out.push_back(digits[digest[i] & 0x0f]);
  }
  return out;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DataDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zorvel-radio-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    dirs_.data = root_ / "data";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A stand-in for an outside program, preferred to the system's copy.
  void fake_tool(std::string_view name, std::string_view script) {
    const fs::path tools = *dirs_.data / "tools";
    fs::create_directories(tools);
    fs::permissions(tools, fs::perms::owner_all, fs::perm_options::replace);
    write_file(tools / name, "#!/bin/sh\n" + std::string(script) + "\n", fs::perms::owner_all);
  }
  // A short real MP3 made by ffmpeg.
  fs::path make_mp3(const std::string& name, double seconds = 1.0, int frequency = 440) {
    const fs::path path = root_ / name;
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=" + std::to_string(frequency) +
                                ":duration=" + std::to_string(seconds) + " -c:a libmp3lame -b:a 64k '" +
                                path.string() + "' </dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << "ffmpeg is needed (scripts/setup.sh installs it)";
    return path;
  }

  fs::path root_;
  AppDirs dirs_;
};

}  // namespace zorvel::radio::testing
