// The pollers' replies read as records (object and array forms, defaults, wrong types), the task
// name in its run-status URL, and the notification body taken from a suggestion notice.
#include <gtest/gtest.h>

#include "notify_poller/scheduled_tasks.h"
#include "notify_poller/suggestions.h"

namespace pellum {
namespace {

// Task lists come as an object whose "tasks" entries are objects with a name and an enabled flag
// that defaults to true, or as an array holding one array of [name, enabled?] pairs; anything
// else, including a null flag or a repeated key, refuses the whole reply.
TEST(TaskListReply, AcceptedAndRefusedForms) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::vector<std::pair<std::string, bool>>> tasks;  // none: invalid
  };
  using V = std::vector<std::pair<std::string, bool>>;
  const Case cases[] = {
      {"object", R"({"tasks":[{"name":"a","enabled":false},{"name":"b"}]})", V{{"a", false}, {"b", true}}},
      {"array forms", R"([[["a",true],["b"]]])", V{{"a", true}, {"b", true}}},
      {"empty object", "{}", V{}},
      {"empty array", "[]", V{}},
      {"other keys ignored", R"( {"next":null,"tasks":[{"name":"a","x":1}]} )", V{{"a", true}}},
      {"bare array of task objects", R"([{"name":"a"}])", std::nullopt},
      {"enabled null", R"({"tasks":[{"name":"a"},{"name":"b","enabled":null}]})", std::nullopt},
      {"name missing", R"({"tasks":[{"enabled":true}]})", std::nullopt},
      {"repeated key", R"({"tasks":[{"name":"a","name":"b"}]})", std::nullopt},
      {"too many elements", R"([[],1])", std::nullopt},
      {"trailing text", R"({"tasks":[]} x)", std::nullopt},
      {"not JSON", "<html>Unauthorized</html>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_task_list(c.body);
    // ASSERT ends the whole test on a mismatch, not just this case, since the comparison below
    // needs a parsed value.
    ASSERT_EQ(parsed.has_value(), c.tasks.has_value());
    if (!parsed) continue;
    V got;
    // Reduces each task to its name and flag so the cases can be written as pairs.
    for (const auto& t : *parsed) got.emplace_back(t.name, t.enabled);
    EXPECT_EQ(got, *c.tasks);
  }
}

// A null error reads as no error and an empty object as an empty status, while a null status or a
// non-string error refuses the reply.
TEST(RunStatusReply, AcceptedAndRefusedForms) {
  struct Case {
    const char* name;
    std::string body;
    bool valid;
    std::string status;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"status and error", R"({"status":"error","error":"boom"})", true, "error", "boom"},
      {"error null", R"({"status":"completed","error":null})", true, "completed", std::nullopt},
      {"empty object", "{}", true, "", std::nullopt},
      {"array form", R"(["running"])", true, "running", std::nullopt},
      {"status null", R"({"status":null})", false, "", std::nullopt},
      {"error number", R"({"status":"error","error":3})", false, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_run_status(c.body);
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (!parsed) continue;
    EXPECT_EQ(parsed->status, c.status);
    EXPECT_EQ(parsed->error, c.error);
  }
}

// Letters, digits and -._~ stay; every other byte of the UTF-8 text becomes % and two upper-case
// hex digits, so é gives %C3%A9 and % itself gives %25.
TEST(TaskNameInUrl, PercentEncodedExceptUnreserved) {
  EXPECT_EQ(encode_task_name("Daily report"), "Daily%20report");
  EXPECT_EQ(encode_task_name("a/b"), "a%2Fb");
  EXPECT_EQ(encode_task_name("\u00e9"), "%C3%A9");
  EXPECT_EQ(encode_task_name("x~y_z.w-v"), "x~y_z.w-v");
  EXPECT_EQ(encode_task_name("?#%+"), "%3F%23%25%2B");
}

// Notices are not deduplicated: two with id "1" both come back, in order.
TEST(SuggestionReply, AcceptedAndRefusedForms) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::vector<std::string>> ids;  // none: invalid
  };
  using V = std::vector<std::string>;
  const Case cases[] = {
      {"object", R"({"notices":[{"id":"1","title":"T","start":"s","body":"b"}]})", V{"1"}},
      {"array form with id and title only", R"([[["1","T"]]])", V{"1"}},
      {"empty object", "{}", V{}},
      {"empty array", "[]", V{}},
      {"empty notices", R"({"notices":[]})", V{}},
      {"same id twice", R"({"notices":[{"id":"1","title":"a"},{"id":"1","title":"b"}]})", V{"1", "1"}},
      {"bare array of notice objects", R"([{"id":"1","title":"T"}])", std::nullopt},
      {"one notice without title", R"({"notices":[{"id":"1","title":"T"},{"id":"2"}]})", std::nullopt},
      {"body null", R"({"notices":[{"id":"1","title":"T","body":null}]})", std::nullopt},
      {"notice with five elements", R"([[["1","T","","",""]]])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_suggestion_notices(c.body);
    ASSERT_EQ(parsed.has_value(), c.ids.has_value());
    if (!parsed) continue;
    V got;
    for (const auto& n : *parsed) got.push_back(n.id);
    EXPECT_EQ(got, *c.ids);
  }
}

// A non-empty body is shown even if it is only white space; otherwise the 5 bytes from position 11
// of start are shown, if start has at least 16 bytes and neither cut falls inside a UTF-8
// character.
TEST(SuggestionBody, BodyElseClockPartOfStart) {
  struct Case {
    const char* name;
    std::string start;
    std::string body;
    std::string shown;
  };
  const Case cases[] = {
      {"body as given", "2025-03-07T09:30:00Z", "  ", "  "},
      {"ISO date-time", "2025-03-07T09:30:00Z", "", "09:30"},
      {"exactly 16 bytes", "2025-03-07 09:30", "", "09:30"},
      {"15 bytes", "2025-03-07T9:30", "", ""},
      {"no start", "", "", ""},
      {"position 11 inside a character", "2025-03-07\u00e9:30:00", "", ""},
      {"position 16 inside a character", "2025-03-07T09:3\u00e9", "", ""},
      {"character wholly inside", "2025-03-07T0\u00e9:0:00", "", "0\u00e9:0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The notice is built positionally as id, title, start and body.
    EXPECT_EQ(notification_body({"id", "title", c.start, c.body}), c.shown);
  }
}

}  // namespace
}  // namespace pellum
