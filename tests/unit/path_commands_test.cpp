// The path area through the page's channel on the headless layer: each function's answers as a
// shell user would give them, and the arguments it refuses.
#include <gtest/gtest.h>

#include "fixtures/temp_home.h"
#include "shell_headless_fixture.h"

namespace pellum {
namespace {

using desktop::Json;

class PathCommands : public ShellOnHeadless {};

// command is the name after "plugin:path|". answer is either the expected value or, in the refusal
// test, the expected error string.
struct PathCase {
  std::string command;
  Json args;
  Json answer;
};

// Trailing and repeated slashes are ignored, so "/usr//lib//" gives base "lib". The root stays
// "/". An empty dirname is ".". An ext equal to the whole name is not removed, so ".txt" stays
// ".txt". extname has no dot and looks only at the last component: "a.d/b.png/" gives "png",
// ".bashrc" and "a." give "". join does not restart at an absolute part ("a","/b" gives "a/b"),
// skips empty parts, and gives "." for none. resolve restarts at an absolute part
// ("/w","a","/b","c" gives "/b/c"). ".." above the root is dropped for absolute paths but kept for
// relative ones.
TEST_F(PathCommands, AnswerAsTheShellsOwnPathToolsDo) {
  for (const auto& c : std::vector<PathCase>{
           {"basename", {{"path", "/usr/lib/"}}, "lib"},
           {"basename", {{"path", "/usr//lib//"}}, "lib"},
           {"basename", {{"path", "/"}}, "/"},
           {"basename", {{"path", "//"}}, "/"},
           {"basename", {{"path", ""}}, ""},
           {"basename", {{"path", "a.txt"}, {"ext", ".txt"}}, "a"},
           {"basename", {{"path", ".txt"}, {"ext", ".txt"}}, ".txt"},
           {"basename", {{"path", "a.txt"}, {"ext", ".md"}}, "a.txt"},
           {"basename", {{"path", "a.txt"}, {"ext", nullptr}}, "a.txt"},
           {"dirname", {{"path", "/usr/lib/"}}, "/usr"},
           {"dirname", {{"path", "/usr//lib"}}, "/usr"},
           {"dirname", {{"path", "lib"}}, "."},
           {"dirname", {{"path", "/"}}, "/"},
           {"dirname", {{"path", "/a"}}, "/"},
           {"dirname", {{"path", "//a"}}, "/"},
           {"dirname", {{"path", "a/b//"}}, "a"},
           {"dirname", {{"path", ""}}, "."},
           {"extname", {{"path", "a.tar.gz"}}, "gz"},
           {"extname", {{"path", "/x/.bashrc"}}, ""},
           {"extname", {{"path", "a."}}, ""},
           {"extname", {{"path", "a.d/b"}}, ""},
           {"extname", {{"path", "a.d/b.png/"}}, "png"},
           {"is_absolute", {{"path", "/a"}}, true},
           {"is_absolute", {{"path", "a/b"}}, false},
           {"is_absolute", {{"path", ""}}, false},
           {"normalize", {{"path", "/a//b/./../c/"}}, "/a/c"},
           {"normalize", {{"path", ""}}, "."},
           {"normalize", {{"path", "/../a"}}, "/a"},
           {"normalize", {{"path", "../a/.."}}, ".."},
           {"normalize", {{"path", "a/.."}}, "."},
           {"normalize", {{"path", "./../../x"}}, "../../x"},
           {"normalize", {{"path", "///"}}, "/"},
           {"join", {{"paths", Json::array({"a", "/b"})}}, "a/b"},
           {"join", {{"paths", Json::array({"a", "", "b/", "../c"})}}, "a/c"},
           {"join", {{"paths", Json::array({"/", "etc"})}}, "/etc"},
           {"join", {{"paths", Json::array()}}, "."},
           {"resolve", {{"paths", Json::array({"/w", "a", "/b", "c"})}}, "/b/c"},
           {"resolve", {{"paths", Json::array({"/w", "x/../y"})}}, "/w/y"},
           {"resolve", {{"paths", Json::array({"/", "..", ".."})}}, "/"},
       }) {
    auto answer = call("plugin:path|" + c.command, c.args);
    ASSERT_TRUE(answer.ok) << c.command << " " << c.args.dump() << ": " << answer.error;
    EXPECT_EQ(answer.value, c.answer) << c.command << " " << c.args.dump();
  }
}

// With no absolute part, resolve starts from the process's current directory.
TEST_F(PathCommands, ResolveStartsFromTheWorkingDirectory) {
  auto answer = call("plugin:path|resolve", {{"paths", Json::array({"x", "y"})}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value, (std::filesystem::current_path() / "x" / "y").string());
}

// An absolute XDG_CONFIG_HOME is used. The relative XDG_CACHE_HOME is ignored, so cache falls back
// to home/.cache, as the unset variables fall back to their defaults. The extra path is appended
// and normalized under the app's folder. "../x/./shell.log" climbs out of the appLog folder to
// home/.local/state/x/shell.log. "/abs" is appended under appData rather than replacing it.
TEST_F(PathCommands, NamedFoldersComeFromTheHomeAndTheXdgVariables) {
  test::TempHome home("path-dirs");
  home.set("XDG_CONFIG_HOME", (home.path() / "conf").string());
  home.set("XDG_CACHE_HOME", "relative/is/ignored");
  for (const char* unset : {"XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_DOWNLOAD_DIR"}) home.unset(unset);
  const std::string h = home.path().string();
  for (const auto& c : std::vector<std::pair<Json, std::string>>{
           {{{"directory", "home"}}, h},
           {{{"directory", "downloads"}, {"path", "a.txt"}}, h + "/Downloads/a.txt"},
           {{{"directory", "pictures"}}, h + "/Pictures"},
           {{{"directory", "config"}}, h + "/conf"},
           {{{"directory", "cache"}}, h + "/.cache"},
           {{{"directory", "appConfig"}}, h + "/conf/app.vardin.desktop"},
           {{{"directory", "appLog"}, {"path", "../x/./shell.log"}}, h + "/.local/state/x/shell.log"},
           {{{"directory", "appData"}, {"path", "/abs"}}, h + "/.local/share/app.vardin.desktop/abs"},
       }) {
    auto answer = call("plugin:path|resolve_directory", c.first);
    ASSERT_TRUE(answer.ok) << c.first.dump() << ": " << answer.error;
    EXPECT_EQ(answer.value, c.second) << c.first.dump();
  }
  // runtime has no fallback: an unset XDG_RUNTIME_DIR is refused with an error, not answered.
  auto runtime = call("plugin:path|resolve_directory", {{"directory", "runtime"}});
  EXPECT_EQ(runtime.error, "no runtime directory: XDG_RUNTIME_DIR is not set");
}

// Each refusal names the offending argument and the command. Names are matched exactly, so
// "Downloads" is unknown, and the error lists every accepted directory.
TEST_F(PathCommands, RefuseWhatIsNotAPathBeforeAnswering) {
  for (const auto& c : std::vector<PathCase>{
           {"basename", Json::object(), "invalid args `path` for command `basename`: command basename missing required key path"},
           {"dirname", {{"path", 5}}, "invalid args `path` for command `dirname`: invalid type: integer `5`, expected a string"},
           {"basename", {{"path", "a"}, {"ext", true}}, "invalid args `ext` for command `basename`: invalid type: boolean `true`, expected a string"},
           {"join", {{"paths", "a/b"}}, "invalid args `paths` for command `join`: invalid type: string \"a/b\", expected a sequence"},
           {"resolve", {{"paths", Json::array({"a", nullptr})}}, "invalid args `paths` for command `resolve`: invalid type: null, expected a string"},
           {"resolve_directory", {{"directory", "Downloads"}},
            "invalid args `directory` for command `resolve_directory`: unknown directory `Downloads`, expected one of "
            "home, desktop, documents, downloads, music, pictures, public, templates, videos, config, data, cache, "
            "state, runtime, temp, appConfig, appData, appLog, appCache"},
           {"resolve_directory", {{"directory", "home"}, {"path", Json::array()}},
            "invalid args `path` for command `resolve_directory`: invalid type: sequence, expected a string"},
       }) {
    auto answer = call("plugin:path|" + c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.error, c.answer.get<std::string>()) << c.command;
  }
}

TEST_F(PathCommands, AJoinOfManyPartsIsAnsweredWhole) {
  Json parts = Json::array();
  // Every third part, starting at 0, is "..". Each following "d","d","..", cancels one "d", so the
  // result grows as "../d/d/…" and starts with "..".
  for (int i = 0; i < 100'000; ++i) parts.push_back(i % 3 == 0 ? ".." : "d");
  auto answer = call("plugin:path|join", {{"paths", parts}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_TRUE(answer.value.get<std::string>().starts_with("..")) << answer.value.get<std::string>().substr(0, 20);
}

TEST_F(PathCommands, OtherWindowsAndPagesReachNone) {
  // The extra argument gives window, webview and origin. A page from a remote origin is refused
  // even in the main window.
  auto remote = call("plugin:path|join", {{"paths", Json::array({"a"})}},
                     {"main", "main", "https://example.com", false});
  EXPECT_EQ(remote.error, "plugin:path|join not allowed on window \"main\", webview \"main\", origin https://example.com");
}

}  // namespace
}  // namespace pellum
