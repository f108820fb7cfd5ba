// The double as a program: its ready line, the CA file, stdin control.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "zorvel/backend_double/server.h"
#include "zorvel/testing/process.h"

namespace zorvel::backend_double {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(Program, ServesWritesItsCaAndTakesCommands) {
  const fs::path dir = fs::temp_directory_path() / ("backend-double-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string ca = (dir / "ca.pem").string();
  const std::string script = std::string("printf 'session ") + std::string(kDefaultUser) +
                             " 60\\nbogus\\nquit\\n' | exec \"$0\" --ca-file \"$1\"";
  auto program = zorvel::testing::Process::start({"sh", "-c", script, ZORVEL_BACKEND_DOUBLE_PROGRAM, ca});
  ASSERT_TRUE(program);
  ASSERT_EQ(program->wait(20s), 0) << program->stderr_text();
  const std::string out = program->stdout_text();
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(^listening https://127\.0\.0\.1:\d+\n)"))) << out;
  EXPECT_NE(out.find("\nok {\"access_token\":\"at-"), std::string::npos) << out;
  EXPECT_NE(out.find("\nerror unknown command"), std::string::npos) << out;
  std::ifstream pem(ca);
  std::stringstream text;
  text << pem.rdbuf();
  EXPECT_TRUE(text.str().starts_with("-----BEGIN CERTIFICATE-----")) << text.str();
  fs::remove_all(dir);

  auto refused = zorvel::testing::Process::start({ZORVEL_BACKEND_DOUBLE_PROGRAM, "--port", "70000"});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->wait(10s), 2) << "no CA file and a bad port";
}

}  // namespace
}  // namespace zorvel::backend_double
