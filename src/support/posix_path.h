// Path text as a POSIX shell user reads it: no file is looked at, only the text. Each function
// answers as the table says (the same table is in the page interface's documentation):
//
// | function          | gives                                              | examples                              |
// |-------------------|----------------------------------------------------|---------------------------------------|
// | basename(p)       | the last name, trailing "/" ignored, as basename(1)| "/usr/lib/" -> "lib", "/" -> "/", "" -> "" |
// | basename(p, ext)  | the same without the suffix `ext`, unless that is  | ("a.txt", ".txt") -> "a",             |
// |                   | the whole name                                     | (".txt", ".txt") -> ".txt"            |
// | dirname(p)        | everything before the last name, as dirname(1)     | "/usr/lib/" -> "/usr", "lib" -> ".", "/" -> "/", "" -> "." |
// | extname(p)        | the last name's text after its last ".", without    | "a.tar.gz" -> "gz", ".bashrc" -> "",  |
// |                   | the dot; "" when there is none or it starts the name| "a." -> "", "a.d/b" -> ""             |
// | is_absolute(p)    | whether it starts with "/"                         | "/a" -> true, "a" -> false            |
// | normalize(p)      | "//" and "." removed, "x/.." taken away, no        | "/a//b/./../c/" -> "/a/c", "" -> ".", |
// |                   | trailing "/"; ".." above "/" stays at "/", leading | "/../a" -> "/a", "../a/.." -> "..",   |
// |                   | ".." of a relative path are kept                   | "a/.." -> "."                         |
// | join(ps)          | the parts with "/" between them, normalized; an    | ("a", "/b") -> "a/b", ("a", "") -> "a",|
// |                   | absolute part does not restart; no part: "."       | () -> "."                             |
// | resolve(ps, cwd)  | `cd` into each part in turn from `cwd`: an absolute| ("a", "/b", "c") -> "/b/c",           |
// |                   | part restarts, the answer is absolute, normalized  | ("x") from "/w" -> "/w/x"             |
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellum::posix_path {

std::string basename(std::string_view path, std::string_view suffix = {});
std::string dirname(std::string_view path);
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);
std::string normalize(std::string_view path);
std::string join(const std::vector<std::string>& parts);
// `cwd` is taken as absolute.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);

}  // namespace pellum::posix_path
