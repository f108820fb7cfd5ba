#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zorvel/webshell/invocation.h"

namespace zorvel::webshell {
namespace {

struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<bool, std::string>> answers;

  Responder::Sink sink() {
    return [this](bool ok, std::string json) {
      std::lock_guard lock(mutex);
      answers.emplace_back(ok, std::move(json));
    };
  }
};

TEST(ResponderTest, AnswersOnceWhateverCopyAnswers) {
  Recorder recorder;
  {
    Responder first(recorder.sink(), "echo");
    Responder copy = first;
    EXPECT_TRUE(copy.resolve(R"({"b":1,"a":2})"));
    EXPECT_FALSE(first.resolve("1"));
    EXPECT_FALSE(first.reject_message("late"));
    EXPECT_TRUE(first.answered());
  }
  ASSERT_EQ(recorder.answers.size(), 1u);
  EXPECT_TRUE(recorder.answers[0].first);
  EXPECT_EQ(recorder.answers[0].second, R"({"b":1,"a":2})");
}

TEST(ResponderTest, RejectionsTable) {
  struct Case {
    const char* what;
    std::function<void(const Responder&)> answer;
    bool ok;
    const char* json;
  };
  const Case cases[] = {
      {"message", [](const Responder& r) { r.reject_message("tx_denied"); }, false, R"("tx_denied")"},
      {"message with quotes", [](const Responder& r) { r.reject_message("say \"hi\""); }, false,
       R"("say \"hi\"")"},
      {"error value", [](const Responder& r) { r.reject(R"({"code":3})"); }, false, R"({"code":3})"},
      {"invalid reply", [](const Responder& r) { r.resolve("{oops"); }, false,
       R"("command \"cmd\" replied with invalid JSON")"},
      {"invalid error", [](const Responder& r) { r.reject("not json"); }, false,
       R"("command \"cmd\" failed with an invalid error value")"},
      {"dropped", [](const Responder&) {}, false, R"("command \"cmd\" ended without a reply")"},
      {"null reply", [](const Responder& r) { r.resolve("null"); }, true, "null"},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    {
      Responder responder(recorder.sink(), "cmd");
      c.answer(responder);
    }
    ASSERT_EQ(recorder.answers.size(), 1u) << c.what;
    EXPECT_EQ(recorder.answers[0].first, c.ok) << c.what;
    EXPECT_EQ(recorder.answers[0].second, c.json) << c.what;
  }
}

TEST(ResponderTest, MovedFromCopyNeitherAnswersNorRejectsOnDrop) {
  Recorder recorder;
  std::optional<Responder> kept;
  {
    Responder responder(recorder.sink(), "cmd");
    kept.emplace(std::move(responder));
    EXPECT_FALSE(responder.resolve("1"));  // NOLINT: use after move is the point
  }
  EXPECT_TRUE(recorder.answers.empty());
  kept.reset();
  ASSERT_EQ(recorder.answers.size(), 1u);
  EXPECT_FALSE(recorder.answers[0].first);
}

TEST(ResponderTest, RacingThreadsAnswerExactlyOnce) {
  for (int round = 0; round < 50; ++round) {
    Recorder recorder;
    std::atomic<int> wins = 0;
    {
      Responder responder(recorder.sink(), "race");
      std::vector<std::thread> threads;
      for (int i = 0; i < 4; ++i) {
        threads.emplace_back([responder, i, &wins] {
          if (responder.resolve(std::to_string(i))) ++wins;
        });
      }
      for (auto& thread : threads) thread.join();
    }
    EXPECT_EQ(wins.load(), 1);
    EXPECT_EQ(recorder.answers.size(), 1u);
  }
}

}  // namespace
}  // namespace zorvel::webshell
