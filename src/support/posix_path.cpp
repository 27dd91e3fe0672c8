/*
 * Manipulates path text the way a POSIX shell user reads it, looking only at strings and never at
 * the file system. normalize does the real work. join concatenates the non-empty parts with "/"
 * and normalizes the result, and resolve walks the parts from `cwd`, letting an absolute part
 * restart, then normalizes. extname builds on basename, and basename and dirname both strip
 * trailing slashes first while keeping a lone "/".
 */
#include "support/posix_path.h"

namespace pellum::posix_path {
namespace {

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string basename(std::string_view path, std::string_view suffix) {
  if (path.empty()) return "";
  path = without_trailing_slashes(path);
  if (path == "/") return "/";
  // The name is the text after the last slash, or all of it when there is none: "/usr/lib" gives
  // "lib".
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix)) name.remove_suffix(suffix.size());
  return std::string(name);
}

std::string dirname(std::string_view path) {
  path = without_trailing_slashes(path);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = path.substr(0, slash);
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  return dir.empty() ? "/" : std::string(dir);
}

std::string extname(std::string_view path) {
  std::string name = basename(path);
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

std::string normalize(std::string_view path) {
  const bool absolute = is_absolute(path);
  std::vector<std::string_view> names;
  std::size_t at = 0;
  // The <= takes one extra turn past the end, so the last name is read even without a trailing
  // slash. Empty names from "//" and "." names are dropped.
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(at, end - at);
    at = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // ".." cancels the previous real name. At the start of a relative path, or after a kept
      // "..", it is kept. Above the root of an absolute path it is dropped: "/../a" gives "/a".
      if (!names.empty() && names.back() != "..") names.pop_back();
      else if (!absolute) names.push_back(name);
      continue;
    }
    names.push_back(name);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += '/';
    out += names[i];
  }
  return out.empty() ? "." : out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string path(cwd);
  for (const auto& part : parts) {
    if (part.empty()) continue;
    path = is_absolute(part) ? part : path + "/" + part;
  }
  // Only an empty `cwd` with no non-empty parts leaves the path empty; that falls back to "/".
  return normalize(path.empty() ? "/" : path);
}

}  // namespace pellum::posix_path
