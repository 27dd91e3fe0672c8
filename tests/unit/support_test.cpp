/*
 * These tests cover three support pieces. Guarded wraps a value behind a lock and becomes poisoned
 * when a holder's scope is left by an exception thrown while it held the lock. json_record offers
 * a plain parse, a strict parse that refuses repeated keys, and read, which maps an object or
 * array onto a fixed field list with defaults, all limited to a maximum nesting depth. The last
 * tests run coroutines on the runtime through sleep, co_spawn and block_on.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/async.h"
#include "support/guarded.h"
#include "support/json_record.h"

namespace pellum {
namespace {

TEST(Guarded, ExceptionInsideAHolderPoisonsTheValue) {
  Guarded<int> value(1);
  {
    // The first scope ends normally, so the lock is released without poisoning.
    auto locked = value.lock();
    ASSERT_TRUE(locked);
    **locked = 2;
  }
  EXPECT_FALSE(value.is_poisoned());
  try {
    auto locked = value.lock();
    **locked = 3;
    // This throw leaves the holder's scope while it holds the lock, which poisons the value;
    // afterwards lock() yields a false result.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.is_poisoned());
  EXPECT_FALSE(value.lock());
}

TEST(Guarded, ExceptionAlreadyInFlightBeforeLockingDoesNotPoison) {
  Guarded<int> value(1);
  struct Unwinder {
    Guarded<int>& v;
    // The lock is taken only after the exception is already unwinding, so that exception does not
    // count against this holder.
    ~Unwinder() { auto l = v.lock(); }  // locks and unlocks during unwinding
  };
  try {
    Unwinder u{value};
    throw std::runtime_error("x");
  } catch (...) {
  }
  EXPECT_FALSE(value.is_poisoned());
}

TEST(JsonRecord, AcceptsObjectAndArrayFormsAndRefusesTheRest) {
  // Field "a" has no default and is required; "b" defaults to 7.
  const std::vector<json_record::Field> fields{{"a"}, {"b", nlohmann::json(7)}};
  struct Case { std::string text; std::optional<std::vector<nlohmann::json>> values; };
  using V = std::vector<nlohmann::json>;
  // The rows show that object keys are matched by name in any order and that extra keys are
  // ignored. Array form is positional, and a short array takes the defaults. The record is refused
  // on an empty or long array, a missing required field, or any repeated key at the record's own
  // level. It is also refused on trailing text, a second value, a non-record, empty input or a
  // leading BOM.
  for (const auto& c : std::vector<Case>{
           {R"({"a":1,"b":2})", V{1, 2}},
           {R"({"b":2,"a":1,"other":[1,{"x":1}]})", V{1, 2}},
           {R"({"a":1})", V{1, 7}},
           {" \t\r\n[1,2] \n", V{1, 2}},
           {"[1]", V{1, 7}},
           {"[]", std::nullopt},
           {"[1,2,3]", std::nullopt},
           {R"({"b":2})", std::nullopt},
           {R"({"a":1,"a":2})", std::nullopt},
           {R"({"a":1,"a":1,"x":0})", std::nullopt},
           {R"({"a":1,"x":0,"x":1})", std::nullopt},  // a repeat among the record's own keys
           // Other keys are skipped whatever their values hold.
           {R"({"a":1,"x":{"k":1,"k":2}})", V{1, 7}},
           {R"({"a":[{"k":1,"k":2}]})", V{nlohmann::json::parse(R"([{"k":2}])"), 7}},
           {R"({"a":1} x)", std::nullopt},
           {R"({"a":1}{})", std::nullopt},
           {"\"a\"", std::nullopt},
           {"", std::nullopt},
           {"\xef\xbb\xbf{\"a\":1}", std::nullopt},
       }) {
    auto got = json_record::read(c.text, fields);
    if (c.values) {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *c.values) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
}

template <class Expected>
std::string error_of(const Expected& result) {
  // Success maps to an empty string, so one EXPECT_EQ can compare both outcomes against an
  // expected error text.
  return result ? std::string() : result.error();
}

TEST(JsonRecord, ListsOfRecordsAreReadAsRecordsToo) {
  const std::vector<json_record::Field> items{{"id"}, {"n", nlohmann::json(0)}};
  // "list" defaults to an empty array, and each of its items is read as its own record with "id"
  // required and "n" defaulting to 0, in either object or array form.
  const std::vector<json_record::Field> fields{{"list", nlohmann::json::array(), items}};
  struct Case { std::string text; std::optional<std::string> values; };  // values as compact JSON
  for (const auto& c : std::vector<Case>{
           {R"({"list":[{"id":"a"},["b",2]]})", R"([[["a",0],["b",2]]])"},
           {R"([[["a"]]])", R"([[["a",0]]])"},
           {"{}", "[[]]"},
           {R"({"list":[{"id":"a","x":{"k":1,"k":2}}]})", R"([[["a",0]]])"},
           {R"({"list":[{"id":"a","id":"b"}]})", std::nullopt},
           {R"({"list":[{"id":"a","n":1,"n":1}]})", std::nullopt},
           {R"({"list":[{"n":1}]})", std::nullopt},
           {R"({"list":[["a",1,2]]})", std::nullopt},
           {R"({"list":["a"]})", std::nullopt},
       }) {
    auto got = json_record::read(c.text, fields);
    if (c.values) {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(nlohmann::json(*got).dump(), *c.values) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
}

TEST(JsonRecord, NestingStopsAtItsLimitInEveryParser) {
  using json_record::MAX_DEPTH;
  // Even levels open {"k": and odd levels open [. For example, 3 levels give {"k":[{"k":0}]}.
  auto nested = [](std::size_t levels, std::string inner = "") {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += i % 2 ? "[" : "{\"k\":";
    text += inner.empty() ? "0" : inner;
    for (std::size_t i = levels; i-- > 0;) text += i % 2 ? "]" : "}";
    return text;
  };
  const std::vector<json_record::Field> fields{{"k"}};
  const std::string refused = "nested deeper than 512 levels";
  // Deep enough to overflow the stack of any recursive walk over the parsed value.
  for (std::size_t levels : {MAX_DEPTH + 1, std::size_t(200'000)}) {
    SCOPED_TRACE(levels);
    const std::string text = nested(levels);
    EXPECT_EQ(error_of(json_record::parse(text)), refused);
    EXPECT_EQ(error_of(json_record::parse_strict(text)), refused);
    EXPECT_EQ(error_of(json_record::read(text, fields)), refused);
  }
  // Exactly MAX_DEPTH levels are accepted by all three parsers, and the plain parse dumps back to
  // the same text.
  const std::string deepest = nested(MAX_DEPTH);
  auto parsed = json_record::parse(deepest);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->dump(), deepest);
  EXPECT_TRUE(json_record::parse_strict(deepest));
  EXPECT_TRUE(json_record::read(deepest, fields));
}

TEST(JsonRecord, PlainParseKeepsTheLastOfARepeatedKeyAndRefusesTrailingText) {
  // The plain parse keeps the last of a repeated key, whereas parse_strict refuses a repeat even
  // inside a nested array and names the key.
  EXPECT_EQ(json_record::parse(R"({"a":1,"a":2})").value_or(nullptr), nlohmann::json::parse(R"({"a":2})"));
  EXPECT_FALSE(json_record::parse(R"({"a":1} x)"));
  EXPECT_FALSE(json_record::parse(""));
  EXPECT_EQ(error_of(json_record::parse_strict(R"({"a":[{"k":1,"k":2}]})")), "duplicate field `k`");
}

// A page's call may carry an array of many small objects (a menu's entries): each parser reads it
// in one pass, not once more for every object that ends.
TEST(JsonRecord, AnArrayOfAHundredThousandObjectsIsReadWholeByEveryParser) {
  std::string text = "[";
  for (int i = 0; i < 100'000; ++i) text += (i ? ",{\"k\":" : "{\"k\":") + std::to_string(i) + "}";
  text += "]";
  // Both results are built before the loop; each must keep all 100,000 objects, with the last one
  // holding 99,999.
  for (const auto& parsed : {json_record::parse(text), json_record::parse_strict(text)}) {
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->size(), 100'000u);
    EXPECT_EQ((*parsed)[99'999]["k"], 99'999);
  }
}

TEST(Runtime, SleepWaitsWithoutHoldingAThreadAndBlockOnReturnsTheValue) {
  auto start = std::chrono::steady_clock::now();
  // Many concurrent sleeps finish although the pool has only a few workers.
  int done = runtime::block_on([]() -> Task<int> {
    auto counter = std::make_shared<std::atomic<int>>(0);
    auto executor = co_await asio::this_coro::executor;
    // The deadline of time_point::max means this timer ends only when the 50th sleeper cancels it.
    asio::steady_timer all_done(executor, asio::steady_timer::time_point::max());
    for (int i = 0; i < 50; ++i) {
      // all_done is captured by reference; that holds up because the outer coroutine stays
      // suspended on it until the last sleeper has cancelled it.
      asio::co_spawn(executor, [counter, &all_done]() -> Task<void> {
        co_await runtime::sleep(std::chrono::milliseconds(50));
        if (++*counter == 50) all_done.cancel();
      }, asio::detached);
    }
    boost::system::error_code ec;
    // redirect_error stores the cancellation in ec instead of throwing, so the wake-up caused by
    // cancel() is not reported as an error.
    co_await all_done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return counter->load();
  }());
  EXPECT_EQ(done, 50);
  // All 50 sleeps overlap, so the elapsed time only has to exceed one sleep's 50 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(Runtime, BlockOnRethrowsTheTasksException) {
  // The exception is thrown after the task has suspended once, and block_on must still rethrow it
  // to its caller.
  EXPECT_THROW(runtime::block_on([]() -> Task<int> {
                 co_await runtime::sleep(std::chrono::milliseconds(1));
                 throw std::runtime_error("boom");
               }()),
               std::runtime_error);
}

}  // namespace
}  // namespace pellum
