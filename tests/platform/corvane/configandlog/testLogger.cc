// Tests of Corvane::Logger: one message per stream, the entry format, the severity filter, writers on
// many threads, flush, overflow of the queue, sinks, and stopping at process exit.
#include <Corvane/Exception.h>
#include <Corvane/Logger.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Corvane::Logger;
using Severity = Corvane::Logger::Severity;
using namespace std::chrono_literals;

namespace {

  // The shared upper bound for every wait on the logger or a Gate, so a broken logger fails the
  // test instead of hanging it; tests that expect a time-out use their own short limit (50ms).
  constexpr auto waitLimit = std::chrono::milliseconds(10s);

  // Collects what a logger delivers.
  class Capture {
   public:
    // The returned sink captures `this`, so this Capture must outlive every logger it is given to;
    // each test declares its Capture before its Logger for that reason.
    Logger::Sink sink() {
      // The mutex is needed because the sink runs on the logger's own thread while the test reads
      // the vectors from its thread.
      return [this](const std::string& formatted, const Logger::Message& message) {
        std::lock_guard lock(mutex_);
        formatted_.push_back(formatted);
        messages_.push_back(message);
      };
    }
    // Each accessor returns a copy taken under the lock, so a test can inspect it while the logger
    // keeps writing.
    std::vector<Logger::Message> messages() const {
      std::lock_guard lock(mutex_);
      return messages_;
    }
    std::vector<std::string> texts() const {
      std::lock_guard lock(mutex_);
      std::vector<std::string> result;
      for(const auto& m : messages_) result.push_back(m.text);
      return result;
    }
    std::vector<std::string> formatted() const {
      std::lock_guard lock(mutex_);
      return formatted_;
    }

   private:
    // `mutable` so the const accessors can still lock.
    mutable std::mutex mutex_;
    std::vector<std::string> formatted_;
    std::vector<Logger::Message> messages_;
  };

  // A door a sink can wait at (bounded) until the test opens it.
  class Gate {
   public:
    // notify_all wakes every waiter; a Gate is opened once and never closed again.
    void open() {
      std::lock_guard lock(mutex_);
      open_ = true;
      changed_.notify_all();
    }
    // Returns false only when waitLimit passed with the gate still shut, so callers can assert on
    // it; the predicate also covers a gate opened before the wait began.
    bool waitOpen() {
      std::unique_lock lock(mutex_);
      return changed_.wait_for(lock, waitLimit, [&] { return open_; });
    }

   private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_{false};
  };

  // A logger of its own with a capturing sink, for tests that need no process-wide state.
  class LoggerTest : public ::testing::Test {
   protected:
    // The sink is installed in the constructor, before any test body logs, so no message reaches
    // the default sink.
    LoggerTest() { logger.setSink(capture.sink()); }

    Capture capture; // declared first: outlives the logger and its thread
    Logger logger;
  };

  /********************************************************************************************************************/

  struct StreamCase {
    // Shown by SCOPED_TRACE when a case fails.
    std::string name;
    // Sends to the fixture's logger; the case passes when exactly `expected` arrives.
    std::function<void(Logger&)> send;
    std::vector<std::string> expected; // the raw texts, in order
  };

  // The cases share one logger, so `done` counts the texts earlier cases produced and each case
  // checks only the new tail.
  TEST_F(LoggerTest, EachStreamIsOneMessage) {
    const std::vector<StreamCase> cases{
        {"pieces", [](Logger& l) { l.stream(Severity::info, "src") << "a" << 42 << ' ' << 1.5 << std::string("z"); },
            {"a42 1.5z"}},
        {"nothing streamed", [](Logger& l) { l.stream(Severity::info, "src"); }, {""}},
        {"end of line", [](Logger& l) { l.stream(Severity::info, "src") << "line" << std::endl; }, {"line\n"}},
        {"flush sends nothing early", [](Logger& l) { l.stream(Severity::info, "src") << "a" << std::flush << "b"; },
            {"ab"}},
        {"two statements",
            [](Logger& l) {
              l.stream(Severity::info, "src") << "first";
              l.stream(Severity::info, "src") << "second";
            },
            {"first", "second"}},
        {"a named stream ends with its scope",
            [](Logger& l) {
              // A named stream sends only when it is destroyed, so "inner" (a temporary that ends
              // with its statement) arrives first and "xy" arrives second.
              auto s = l.stream(Severity::info, "src");
              s << "x";
              l.stream(Severity::info, "src") << "inner";
              s << "y";
            },
            {"inner", "xy"}},
        {"moved stream sends once",
            [](Logger& l) {
              auto s = l.stream(Severity::info, "src");
              s << "x";
              // The moved-from `s` must send nothing when it is destroyed, or the case would see
              // an empty extra message besides "xy".
              auto t = std::move(s);
              t << "y";
            },
            {"xy"}},
        {"log()", [](Logger& l) { l.log(Severity::info, "src", "direct"); }, {"direct"}},
    };
    std::size_t done = 0;
    for(const auto& c : cases) {
      SCOPED_TRACE(c.name);
      c.send(logger);
      // Each case flushes before reading, so its messages are all delivered before the size check.
      ASSERT_TRUE(logger.flushFor(waitLimit));
      auto texts = capture.texts();
      ASSERT_EQ(texts.size(), done + c.expected.size());
      // Example: after "pieces" and "nothing streamed" done is 2, and "end of line" expects
      // texts[2..] to equal {"line\n"}.
      EXPECT_EQ(std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(done), texts.end()), c.expected);
      done = texts.size();
    }
    for(const auto& m : capture.messages()) {
      EXPECT_EQ(m.source, "src");
      EXPECT_EQ(m.severity, Severity::info);
    }
  }

  /********************************************************************************************************************/

  // 2026-12-10 14:03:22.123 local time.
  std::chrono::system_clock::time_point fixedTime() {
    // tm_year counts from 1900 and tm_mon from zero.
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 10;
    local.tm_hour = 14;
    local.tm_min = 3;
    local.tm_sec = 22;
    // -1 lets mktime decide whether daylight saving applies, so the stamp renders the same local
    // clock time in any zone.
    local.tm_isdst = -1;
    // The milliseconds are added after mktime because std::tm has no field below seconds.
    return std::chrono::system_clock::from_time_t(std::mktime(&local)) + 123ms;
  }

  // Calls the static format directly, with no logger thread, so the exact text of an entry can be
  // compared.
  TEST(LoggerFormat, Entries) {
    // The stamp is 24 characters; every continuation line is indented by that width.
    const std::string stamp = "2026-12-10 14:03:22.123 ";
    const std::string indent(stamp.size(), ' ');
    struct Case {
      Severity severity;
      std::string source, text, expected;
    };
    // Severity names are padded to 7 characters plus one space. Trailing line ends, "\r\n"
    // included, are dropped. Each inner line break becomes "\n" plus the indent. An empty inner
    // line keeps only its indent, and a leading break leaves the first line empty.
    const std::vector<Case> cases{
        {Severity::trace, "s", "t", stamp + "TRACE   [s] t"},
        {Severity::debug, "s", "t", stamp + "DEBUG   [s] t"},
        {Severity::info, "tessarel", "started", stamp + "INFO    [tessarel] started"},
        {Severity::warning, "WindowLengthSetter", "rejected", stamp + "WARNING [WindowLengthSetter] rejected"},
        {Severity::error, "s", "t", stamp + "ERROR   [s] t"},
        {Severity::info, "s", "", stamp + "INFO    [s] "},
        {Severity::info, "s", "ends\n", stamp + "INFO    [s] ends"},
        {Severity::info, "s", "ends\r\n\n", stamp + "INFO    [s] ends"},
        {Severity::info, "s", "one\ntwo\nthree", stamp + "INFO    [s] one\n" + indent + "two\n" + indent + "three"},
        {Severity::info, "s", "one\r\ntwo\r\n", stamp + "INFO    [s] one\n" + indent + "two"},
        {Severity::info, "s", "one\n\nthree", stamp + "INFO    [s] one\n" + indent + "\n" + indent + "three"},
        {Severity::info, "s", "\nafter", stamp + "INFO    [s] \n" + indent + "after"},
    };
    for(const auto& c : cases) {
      SCOPED_TRACE(c.text);
      EXPECT_EQ(Logger::format({fixedTime(), c.severity, c.source, c.text}), c.expected);
    }
  }

  TEST_F(LoggerTest, SinkGetsFormattedEntryAndRawFields) {
    auto before = std::chrono::system_clock::now();
    // The raw text keeps its trailing newline, while the formatted string passed to the sink goes
    // through format(), which strips it.
    logger.stream(Severity::warning, "WindowLengthSetter") << "first\nsecond\n";
    ASSERT_TRUE(logger.flushFor(waitLimit));
    auto after = std::chrono::system_clock::now();
    auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0].severity, Severity::warning);
    EXPECT_EQ(messages[0].source, "WindowLengthSetter");
    EXPECT_EQ(messages[0].text, "first\nsecond\n");
    // The time is stamped when the message is sent, so it must lie between the two clock readings
    // taken around the send.
    EXPECT_GE(messages[0].time, before);
    EXPECT_LE(messages[0].time, after);
    // The formatted argument must equal format() of the raw message, so a sink may use either one.
    EXPECT_EQ(capture.formatted().at(0), Logger::format(messages[0]));
  }

  /********************************************************************************************************************/

  // Counts how often it is formatted, to see that filtered streams skip the formatting.
  struct Expensive {
    // A pointer, so the copy held by the stream still counts into the test's local int.
    int* count;
  };
  // Counting happens only if the stream actually inserts the value; a filtered stream must not
  // call this at all.
  std::ostream& operator<<(std::ostream& out, const Expensive& e) {
    ++*e.count;
    return out << "expensive";
  }

  // The check covers all 25 pairs of minimum and message severity, through both stream() and
  // log().
  TEST_F(LoggerTest, MinimumSeverityFiltersWhereSent) {
    const std::vector<Severity> all{
        Severity::trace, Severity::debug, Severity::info, Severity::warning, Severity::error};
    // A fresh logger's default minimum is debug, so trace is filtered until the minimum is
    // lowered.
    EXPECT_EQ(logger.minimumSeverity(), Severity::debug);
    for(auto minimum : all) {
      logger.setMinimumSeverity(minimum);
      EXPECT_EQ(logger.minimumSeverity(), minimum);
      for(auto severity : all) {
        SCOPED_TRACE(std::string(Logger::severityName(minimum)) + " / " + std::string(Logger::severityName(severity)));
        auto before = capture.messages().size();
        int formatted = 0;
        logger.stream(severity, "src") << Expensive{&formatted};
        logger.log(severity, "src", "direct");
        ASSERT_TRUE(logger.flushFor(waitLimit));
        // Severities are ordered by their enum values; for example, minimum warning lets warning
        // and error pass but drops trace, debug and info.
        bool passes = static_cast<int>(severity) >= static_cast<int>(minimum);
        EXPECT_EQ(logger.isEnabled(severity), passes);
        EXPECT_EQ(capture.messages().size() - before, passes ? 2U : 0U);
        // A passing stream formats its value exactly once; a filtered one never formats it.
        EXPECT_EQ(formatted, passes ? 1 : 0);
      }
    }
  }

  /********************************************************************************************************************/

  TEST_F(LoggerTest, ConcurrentWritersLoseAndMixNothing) {
    constexpr int nThreads = 8;
    constexpr int nMessages = 2000;
    // The capacity equals the total of 16000 messages, so no message is dropped even if the logger
    // thread falls behind all writers.
    logger.setQueueCapacity(nThreads * nMessages);
    {
      // jthreads join when this inner block ends, so every message is sent before the flush below.
      std::vector<std::jthread> writers;
      for(int t = 0; t < nThreads; ++t) {
        writers.emplace_back([this, t] {
          for(int m = 0; m < nMessages; ++m) {
            // Each message carries a line break, so two writers interleaving inside one message
            // would show up as a mismatched text.
            logger.stream(Severity::info, "thread" + std::to_string(t)) << "thread " << t << " message " << m << '\n'
                                                                        << "second line of " << m;
          }
        });
      }
    }
    // Flushing only after the join means the flush has every message to wait for.
    ASSERT_TRUE(logger.flushFor(waitLimit));
    auto messages = capture.messages();
    ASSERT_EQ(messages.size(), std::size_t{nThreads * nMessages});
    std::vector<int> next(nThreads, 0); // each thread's messages arrive whole and in its order
    for(const auto& m : messages) {
      // substr(6) skips the word "thread" in the source and leaves the writer's number.
      int t = std::stoi(m.source.substr(6));
      ASSERT_GE(t, 0);
      ASSERT_LT(t, nThreads);
      // next[t] is the index the t-th writer should be at, so the check proves per-thread order
      // and wholeness together.
      auto expected = "thread " + std::to_string(t) + " message " + std::to_string(next[t]) + "\nsecond line of " +
          std::to_string(next[t]);
      ASSERT_EQ(m.text, expected);
      ++next[t];
    }
    for(int t = 0; t < nThreads; ++t) EXPECT_EQ(next[t], nMessages);
  }

  TEST_F(LoggerTest, FlushReturnsWhenEverythingIsWritten) {
    for(int round = 1; round <= 5; ++round) {
      // 1000 messages per round; after round r the capture must hold r*1000 texts, so each flush
      // waited for all of them.
      for(int i = 0; i < 1000; ++i) logger.log(Severity::info, "src", std::to_string(i));
      ASSERT_TRUE(logger.flushFor(waitLimit));
      EXPECT_EQ(capture.messages().size(), std::size_t(round * 1000));
    }
    logger.flush(); // nothing queued: returns at once
  }

  // The sink holds the logger thread, so flushFor with a short limit must report false instead of
  // blocking.
  TEST_F(LoggerTest, FlushTimesOutWhileTheSinkIsStuck) {
    Gate entered, release;
    logger.setSink([&](const std::string&, const Logger::Message&) {
      entered.open();
      release.waitOpen();
    });
    logger.log(Severity::info, "src", "stuck");
    ASSERT_TRUE(entered.waitOpen());
    // 50ms is short on purpose: the sink cannot finish until `release` opens.
    EXPECT_FALSE(logger.flushFor(50ms));
    release.open();
    EXPECT_TRUE(logger.flushFor(waitLimit));
  }

  /********************************************************************************************************************/

  struct OverflowCase {
    // A capacity of one or more, since each case passes it directly to setQueueCapacity.
    std::size_t capacity;
    int sent; // while the sink is held
    std::size_t dropped;
  };

  TEST(LoggerOverflow, OldestMessagesAreDroppedAndCounted) {
    // Example {3, 10, 7}: with "held" inside the sink, ten messages go into a queue of three. m0
    // to m6 give way, so the capture should hold "held", the notice "7 log messages dropped", then
    // m7, m8 and m9.
    const std::vector<OverflowCase> cases{{3, 10, 7}, {5, 5, 0}, {1, 4, 3}, {4, 5, 1}};
    for(const auto& c : cases) {
      SCOPED_TRACE("capacity " + std::to_string(c.capacity) + ", sent " + std::to_string(c.sent));
      Capture capture;
      Gate entered, release;
      auto inner = capture.sink();
      Logger logger;
      logger.setQueueCapacity(c.capacity);
      EXPECT_EQ(logger.queueCapacity(), c.capacity);
      logger.setSink([&](const std::string& formatted, const Logger::Message& message) {
        entered.open();
        release.waitOpen();
        inner(formatted, message);
      });
      // While this message sits in the sink, every later message stays queued, which makes the
      // count of drops exact.
      logger.log(Severity::info, "src", "held"); // the logger thread waits in the sink with this one
      ASSERT_TRUE(entered.waitOpen());
      for(int i = 0; i < c.sent; ++i) logger.log(Severity::info, "src", "m" + std::to_string(i));
      release.open();
      ASSERT_TRUE(logger.flushFor(waitLimit));

      std::vector<std::string> expected{"held"};
      if(c.dropped > 0) expected.push_back(std::to_string(c.dropped) + " log messages dropped");
      // The survivors are the newest `capacity` messages, in the order they were sent.
      for(auto i = static_cast<int>(c.dropped); i < c.sent; ++i) expected.push_back("m" + std::to_string(i));
      EXPECT_EQ(capture.texts(), expected);
      if(c.dropped > 0) {
        // The drop notice arrives right after "held", as a warning from the source "Logger".
        auto notice = capture.messages().at(1);
        EXPECT_EQ(notice.severity, Severity::warning);
        EXPECT_EQ(notice.source, "Logger");
      }
    }
  }

  TEST(LoggerOverflow, AFloodBelowWarningNeverCostsAWarningOrAnError) {
    Capture capture;
    Gate entered, release;
    auto inner = capture.sink();
    Logger logger;
    // Capacity 4 is below the 8 warnings and errors sent, so keeping all of them shows that they
    // never give way to the flood or to each other.
    logger.setQueueCapacity(4);
    logger.setSink([&](const std::string& formatted, const Logger::Message& message) {
      entered.open();
      release.waitOpen();
      inner(formatted, message);
    });
    logger.log(Severity::info, "src", "held");
    ASSERT_TRUE(entered.waitOpen());
    logger.log(Severity::warning, "other", "w1");
    // 100 + 100 info lines here and "last" below make 201, the number the notice is expected to
    // report.
    for(int i = 0; i < 100; ++i) logger.log(Severity::info, "flood", "i" + std::to_string(i));
    logger.log(Severity::error, "other", "e1");
    for(int i = 100; i < 200; ++i) logger.log(Severity::info, "flood", "i" + std::to_string(i));
    // more important messages than the capacity: all kept
    for(int i = 0; i < 6; ++i) logger.log(Severity::warning, "other", "w" + std::to_string(i + 2));
    logger.log(Severity::info, "flood", "last");
    release.open();
    ASSERT_TRUE(logger.flushFor(waitLimit));
    std::vector<std::string> important;
    for(auto& message : capture.messages()) {
      if(message.source == "other") important.push_back(message.text);
    }
    // The order of important messages is kept exactly as sent.
    EXPECT_EQ(important, (std::vector<std::string>{"w1", "e1", "w2", "w3", "w4", "w5", "w6", "w7"}));
    // every line of the flood gave way, and the notice counts them
    auto texts = capture.texts();
    ASSERT_GE(texts.size(), 2u);
    // texts[0] is "held"; the notice follows it before any surviving message.
    EXPECT_EQ(texts[1], "201 log messages dropped");
  }

  /********************************************************************************************************************/

  TEST_F(LoggerTest, SinkMayLogAndFlushButNotReplaceItself) {
    // Atomic because it is set on the logger thread and read on the test thread.
    std::atomic<bool> setSinkThrew{false};
    bool nested = false;
    logger.setSink([&](const std::string&, const Logger::Message& message) {
      if(message.text != "outer") return;
      // The sink runs on the logger thread, so a flush that waited for the running sink would wait
      // for itself.
      logger.flush(); // must not wait for itself
      EXPECT_TRUE(logger.flushFor(waitLimit));
      try {
        // Replacing the sink from inside it is expected to throw logic_error rather than deadlock
        // or swap the running sink.
        logger.setSink({});
      }
      catch(const Corvane::logic_error&) {
        setSinkThrew = true;
      }
      // This message is queued while "outer" is still being written, so a second flush below is
      // needed to see it delivered.
      logger.log(Severity::info, "src", "inner");
      nested = true;
    });
    logger.log(Severity::info, "src", "outer");
    ASSERT_TRUE(logger.flushFor(waitLimit));
    // The flush also orders the sink's write of `nested` before the test thread reads it.
    ASSERT_TRUE(logger.flushFor(waitLimit)); // the inner message
    EXPECT_TRUE(nested);
    EXPECT_TRUE(setSinkThrew);
  }

  // Each flush separates the two sinks' messages, so any leak into the wrong sink would show up.
  TEST_F(LoggerTest, ReplacedSinkIsNoLongerCalled) {
    logger.log(Severity::info, "src", "to the first");
    ASSERT_TRUE(logger.flushFor(waitLimit));
    Capture second;
    logger.setSink(second.sink());
    logger.log(Severity::info, "src", "to the second");
    ASSERT_TRUE(logger.flushFor(waitLimit));
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"to the first"});
    EXPECT_EQ(second.texts(), std::vector<std::string>{"to the second"});
  }

  // setSink from another thread must block until the sink that is running returns.
  TEST_F(LoggerTest, SetSinkWaitsForTheRunningSink) {
    Gate entered, release;
    std::atomic<bool> left{false};
    logger.setSink([&](const std::string&, const Logger::Message&) {
      entered.open();
      release.waitOpen();
      left = true;
    });
    logger.log(Severity::info, "src", "held");
    ASSERT_TRUE(entered.waitOpen());
    std::atomic<bool> leftWhenReplaced{false};
    // `left` is set just before the old sink returns, so reading true afterwards proves setSink
    // waited.
    std::jthread replacer([&] {
      logger.setSink(capture.sink());
      leftWhenReplaced = left.load();
    });
    release.open();
    replacer.join();
    EXPECT_TRUE(leftWhenReplaced);
  }

  // A sink that throws must not lose the entry: the formatted line is expected on standard output
  // instead.
  TEST_F(LoggerTest, ThrowingSinkFallsBackToStandardOutput) {
    logger.setSink([](const std::string&, const Logger::Message&) { throw std::runtime_error("broken"); });
    // Capture starts before the log call, since the logger thread may write at any time after it.
    testing::internal::CaptureStdout();
    logger.log(Severity::error, "src", "still visible");
    ASSERT_TRUE(logger.flushFor(waitLimit));
    auto out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR   [src] still visible\n"), std::string::npos) << out;
  }

  // A logger whose sink was never set writes each formatted entry to standard output.
  TEST(LoggerDefaultSink, WritesOneLinePerEntryToStandardOutput) {
    Logger logger;
    testing::internal::CaptureStdout();
    logger.log(Severity::info, "src", "one");
    logger.log(Severity::error, "src", "two\nlines\n");
    ASSERT_TRUE(logger.flushFor(waitLimit));
    auto out = testing::internal::GetCapturedStdout();
    auto first = out.find(" INFO    [src] one\n");
    auto second = out.find(" ERROR   [src] two\n");
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_LT(first, second);
    // 24 spaces is the stamp's width, so "lines" is the indented continuation of the second entry.
    EXPECT_NE(out.find("\n" + std::string(24, ' ') + "lines\n"), std::string::npos) << out;
  }

  /********************************************************************************************************************/

  TEST(LoggerShutdown, WritesQueuedMessagesIsIdempotentAndLaterMessagesGoDirect) {
    // The Gate makes every write wait until `opener` runs, so shutdown has queued work to finish.
    Capture capture;
    Gate release;
    auto inner = capture.sink();
    Logger logger;
    logger.setSink([&](const std::string& formatted, const Logger::Message& message) {
      release.waitOpen();
      inner(formatted, message);
    });
    for(int i = 0; i < 100; ++i) logger.log(Severity::info, "src", std::to_string(i));
    // The gate opens from another thread while shutdown is already waiting, so shutdown must wait
    // for the sink and not just for an empty queue.
    std::jthread opener([&] { release.open(); });
    // Calling shutdown again, here and from another thread, must return without error.
    logger.shutdown(); // writes all 100 before it returns
    EXPECT_EQ(capture.messages().size(), 100U);
    logger.shutdown();
    std::jthread([&] { logger.shutdown(); }).join();

    // After shutdown the message is passed to the sink on the calling thread, so the capture holds
    // it at once.
    logger.log(Severity::info, "src", "after shutdown");
    auto texts = capture.texts(); // written by this thread, no flush needed
    ASSERT_EQ(texts.size(), 101U);
    EXPECT_EQ(texts.back(), "after shutdown");
    logger.flush();
    EXPECT_TRUE(logger.flushFor(waitLimit));
  }

  // The destructor alone must write all 500 queued messages; the Capture sits outside the scope so
  // it outlives the logger.
  TEST(LoggerShutdown, DestructionWritesQueuedMessages) {
    Capture capture;
    {
      Logger logger;
      logger.setSink(capture.sink());
      for(int i = 0; i < 500; ++i) logger.stream(Severity::info, "src") << i;
    }
    EXPECT_EQ(capture.messages().size(), 500U);
  }

  // shutdown(50ms) gives up on the stuck sink and writes the queue another way.
  TEST(LoggerShutdown, StuckSinkDoesNotHangIt) {
    Gate entered, release;
    Capture capture;
    auto inner = capture.sink();
    Logger logger; // destroyed first: waits for the thread that shutdown left behind
    logger.setSink([&](const std::string& formatted, const Logger::Message& message) {
      entered.open();
      release.waitOpen();
      inner(formatted, message);
    });
    logger.log(Severity::info, "src", "stuck");
    ASSERT_TRUE(entered.waitOpen());
    testing::internal::CaptureStdout();
    logger.log(Severity::info, "src", "queued");
    // After the limit the queued message is expected on standard output.
    logger.shutdown(50ms);
    // Still on standard output, after "queued", since the sink is still held.
    logger.log(Severity::info, "src", "after"); // written around the stuck sink
    EXPECT_TRUE(logger.flushFor(waitLimit));
    auto out = testing::internal::GetCapturedStdout();
    auto queued = out.find("INFO    [src] queued\n");
    auto after = out.find("INFO    [src] after\n");
    ASSERT_NE(queued, std::string::npos) << out;
    ASSERT_NE(after, std::string::npos) << out;
    EXPECT_LT(queued, after);
    // "stuck" is still inside the held sink and never reached standard output before it was read.
    EXPECT_EQ(out.find("stuck"), std::string::npos) << out;
    // Opening lets the left-behind thread finish, so the logger's destructor can join it.
    release.open();
  }

  /********************************************************************************************************************/

  // The process-wide logger; each test restores what it changes.
  class GlobalLoggerTest : public ::testing::Test {
   protected:
    // The process-wide logger outlives this fixture, so the destructor undoes everything the test
    // changed.
    GlobalLoggerTest() { Logger::instance().setSink(capture.sink()); }
    ~GlobalLoggerTest() override {
      // Flushing first ensures no message is still headed for this fixture's capture when it is
      // destroyed.
      Logger::instance().flush();
      // Replaces the capturing sink with an empty one before `capture` is destroyed.
      Logger::instance().setSink({});
      Logger::instance().setMinimumSeverity(Severity::debug);
    }
    Capture capture;
  };

  TEST_F(GlobalLoggerTest, FreeFunctionWritesToTheInstance) {
    // instance() returns the same object on every call.
    EXPECT_EQ(&Logger::instance(), &Logger::instance());
    Corvane::logger(Severity::info, "tessarel") << "version " << 8 << '.' << 7;
    Corvane::logger(Severity::warning, "MultiClientFirmwareMutex") << "time-out";
    ASSERT_TRUE(Logger::instance().flushFor(waitLimit));
    auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(messages[0].source, "tessarel");
    EXPECT_EQ(messages[0].text, "version 8.7");
    EXPECT_EQ(messages[1].severity, Severity::warning);
    EXPECT_EQ(messages[1].source, "MultiClientFirmwareMutex");
  }

  // toSeverity clamps: numbers below 0 give trace and numbers above 4 give error. For example -5
  // gives trace and 100 gives error.
  TEST_F(GlobalLoggerTest, NumericSeverities) {
    Logger::instance().setMinimumSeverity(Severity::trace);
    // The minimum is set to trace first, so every case, trace included, reaches the sink.
    const std::vector<std::pair<int, Severity>> cases{{-5, Severity::trace}, {0, Severity::trace},
        {1, Severity::debug}, {2, Severity::info}, {3, Severity::warning}, {4, Severity::error}, {5, Severity::error},
        {100, Severity::error}};
    for(const auto& [number, severity] : cases) {
      EXPECT_EQ(Logger::toSeverity(number), severity) << number;
      Corvane::logger(number, "GainTable") << number;
    }
    ASSERT_TRUE(Logger::instance().flushFor(waitLimit));
    auto messages = capture.messages();
    ASSERT_EQ(messages.size(), cases.size());
    for(std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(messages[i].severity, cases[i].second) << cases[i].first;
      EXPECT_EQ(messages[i].text, std::to_string(cases[i].first));
    }
  }

  /********************************************************************************************************************/
  // Process exit, in child processes. Exit hooks run in reverse order of registration, so a hook
  // registered before the logger's first use runs after the logger's own hook, and one registered
  // after it runs before.

  std::atomic<int> exitDelivered{0};
  // Globals, because exit hooks cannot capture locals.
  Gate sinkEntered, exitGate;

  // Runs after the logger's own exit hook, so the count it prints shows what was written before
  // the logger stopped.
  void reportDelivered() {
    std::fprintf(stderr, "delivered %d\n", exitDelivered.load());
    // Sent after the logger stopped; the sink below prints it to stderr so the death test can
    // match it.
    Corvane::logger(Severity::info, "late") << "after the exit hook";
  }

  // Queues `count` messages that the logger thread cannot write before the process ends: the sink
  // holds the first message until the exit has begun, and the others are sent meanwhile.
  void logThenExit(int count) {
    // Registered before the first call to instance(), so by the rule above it runs after the
    // logger's exit hook.
    std::atexit(reportDelivered);
    auto& logger = Logger::instance();
    // Registered after instance() is first used, so it runs before the logger's hook and releases
    // the held sink only once exit has begun.
    std::atexit([] { exitGate.open(); });
    // A capacity of `count` holds the remaining count-1 messages, so the queue drops nothing and
    // all `count` must be delivered.
    logger.setQueueCapacity(static_cast<std::size_t>(count));
    logger.setSink([](const std::string& formatted, const Logger::Message& message) {
      sinkEntered.open();
      exitGate.waitOpen();
      // The death test matches stderr only, so the late entry is printed there.
      if(message.source == "late") std::fprintf(stderr, "%s\n", formatted.c_str());
      ++exitDelivered;
    });
    Corvane::logger(Severity::info, "src") << 0;
    // Aborting, rather than exiting with code 3, makes a sink that never started fail the test.
    if(!sinkEntered.waitOpen()) std::abort();
    for(int i = 1; i < count; ++i) Corvane::logger(Severity::info, "src") << i;
    // Exit code 3 tells this path apart from a crash or abort.
    std::exit(3);
  }

  TEST(LoggerExitDeathTest, ExitFromMainThreadWritesEverything) {
    // The logger owns a thread, and the threadsafe style re-runs the test binary in the child
    // instead of forking a multi-threaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        logThenExit(5000), testing::ExitedWithCode(3), "delivered 5000\n.*INFO    \\[late\\] after the exit hook");
  }

  // std::exit from a thread other than main must also wait for the queued messages before the
  // process ends.
  TEST(LoggerExitDeathTest, ExitFromAnotherThreadWritesEverything) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
          std::thread worker([] { logThenExit(5000); });
          worker.join();
        },
        testing::ExitedWithCode(3), "delivered 5000\n");
  }

} // namespace
