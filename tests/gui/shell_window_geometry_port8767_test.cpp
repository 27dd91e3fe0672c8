// The real `pellum` executable as a user starts it: its main window as the window manager sees
// it (title, owner, client area), what it shows on the screen, and its exit on SIGTERM.
#include <gtest/gtest.h>

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/process.h"

namespace pellum {
namespace {

using namespace std::chrono_literals;
using test::Process;
using test::ProcessOptions;

const std::string SHELL = PELLUM_BINARY_DIR "/pellum";
const std::filesystem::path ARTIFACTS = PELLUM_BINARY_DIR "/artifacts";

std::string on_path(const std::string& name) {
  std::istringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    auto candidate = std::filesystem::path(dir) / name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "/usr/bin/" + name;
}

// Runs xdotool to its end; its output, or none when it failed or did not end in time.
std::optional<std::string> xdotool(std::vector<std::string> arguments, std::chrono::milliseconds limit = 30s) {
  Process tool(ProcessOptions{on_path("xdotool"), std::move(arguments), {}, {}, {}});
  auto status = tool.wait_exit(limit);
  if (status != 0) return std::nullopt;
  return tool.output();
}

std::vector<std::string> non_empty_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// "KEY=value" lines of `getwindowgeometry --shell`.
std::map<std::string, std::string> shell_values(const std::string& text) {
  std::map<std::string, std::string> values;
  for (const auto& line : non_empty_lines(text))
    if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  return values;
}

struct PixbufUnref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// The window's pixels as they are on the screen, read over our own connection to its display.
Pixbuf capture(unsigned long xid, int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  GdkWindow* window = gdk_x11_window_foreign_new_for_display(display, xid);
  if (!window) return nullptr;
  Pixbuf pixels(gdk_pixbuf_get_from_window(window, 0, 0, width, height));
  g_object_unref(window);
  return pixels;
}

struct PixelSummary {
  std::size_t distinct_colours = 0;
  double dominant_share = 1.0;  // of the most frequent colour
};

PixelSummary summarise(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
  std::map<std::uint32_t, std::size_t> counts;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = data + y * stride + x * channels;
      ++counts[(std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]];
    }
  }
  std::size_t most = 0;
  for (const auto& [colour, count] : counts) most = std::max(most, count);
  return {counts.size(), static_cast<double>(most) / (static_cast<double>(width) * height)};
}

// A page, not an empty or single-colour surface: text and controls bring many colours (edges are
// antialiased), and no one colour covers nearly everything.
bool shows_content(const PixelSummary& s) { return s.distinct_colours > 16 && s.dominant_share < 0.98; }

class ShellWindow : public testing::Test {
 protected:
  void SetUp() override {
    shell_ = std::make_unique<Process>(ProcessOptions{
        SHELL, {}, {{"PELLUM_WEB_CONSOLE", "1"}}, {"VARDIN_BACKEND_BASE_URL"}, {}});
    ASSERT_TRUE(page_has_answered()) << "the page logged no command outcome:\n" << shell_->output();
  }

  // The stand-in page logs every command's outcome as "pellum: NAME -> outcome".
  bool page_has_answered() {
    static const std::regex outcome(R"(pellum: [a-z_]+ -> )");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::regex_search(shell_->output(), outcome)) return true;
      if (!shell_->running()) return false;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // The visible windows named exactly "Pellum".
  std::vector<std::string> pellum_windows() {
    auto found = xdotool({"search", "--sync", "--onlyvisible", "--name", "^Pellum$"});
    return found ? non_empty_lines(*found) : std::vector<std::string>{};
  }

  std::unique_ptr<Process> shell_;
};

TEST_F(ShellWindow, MainWindowIsTitledPellumAndHasA1280By860ClientArea) {
  auto windows = pellum_windows();
  ASSERT_EQ(windows.size(), 1u) << "windows named Pellum: " << windows.size();
  const std::string& id = windows.front();
  EXPECT_EQ(xdotool({"getwindowname", id}), "Pellum\n");
  EXPECT_EQ(xdotool({"getwindowpid", id}), std::to_string(shell_->pid()) + "\n");
  auto geometry = xdotool({"getwindowgeometry", "--shell", id});
  ASSERT_TRUE(geometry);
  auto values = shell_values(*geometry);
  EXPECT_EQ(values["WIDTH"], "1280") << *geometry;
  EXPECT_EQ(values["HEIGHT"], "860") << *geometry;
}

TEST_F(ShellWindow, MainWindowShowsThePageOnTheScreen) {
  auto windows = pellum_windows();
  ASSERT_FALSE(windows.empty());
  const unsigned long xid = std::stoul(windows.front());
  gdk_set_allowed_backends("x11");
  ASSERT_TRUE(gdk_init_check(nullptr, nullptr)) << "no display to read the screen from";

  // The page paints some time after its scripts have run: look until it shows or time is up.
  Pixbuf shot;
  PixelSummary summary;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  do {
    shot = capture(xid, 1280, 860);
    if (shot) summary = summarise(shot.get());
    if (shot && shows_content(summary)) break;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(shot) << "the window's pixels could not be read";

  std::filesystem::create_directories(ARTIFACTS);
  const auto path = ARTIFACTS / "main-window.png";
  GError* error = nullptr;
  EXPECT_TRUE(gdk_pixbuf_save(shot.get(), path.c_str(), "png", &error, nullptr))
      << (error ? error->message : "");
  g_clear_error(&error);

  EXPECT_EQ(gdk_pixbuf_get_width(shot.get()), 1280);
  EXPECT_EQ(gdk_pixbuf_get_height(shot.get()), 860);
  EXPECT_TRUE(shows_content(summary)) << summary.distinct_colours << " colours, the most frequent covers "
                                      << summary.dominant_share * 100 << "% (" << path << ")";
}

TEST_F(ShellWindow, SigtermEndsTheShellWithStatusZero) {
  shell_->signal(SIGTERM);
  EXPECT_EQ(shell_->wait_exit(30s), 0) << shell_->output();
}

}  // namespace
}  // namespace pellum
