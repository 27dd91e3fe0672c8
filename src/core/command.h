// What a command body of the front end gets and gives: the application, the call's decoded
// arguments and caller, and a JSON value or a display text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/desktop.h"

namespace pellum {

using Json = desktop::Json;
using CommandResult = std::expected<Json, std::string>;

// The named arguments of one call. Every accessor fails with the invalid-arguments text that
// names the key, the command and what was wrong; a body returns that text before doing anything.
class CommandArgs {
 public:
  CommandArgs(std::string command, Json args) : command_(std::move(command)), args_(std::move(args)) {}

  std::expected<std::string, std::string> string(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  // Absent or null: none.
  std::expected<std::optional<std::string>, std::string> optional_string(std::string_view key) const;
  // An array of integers 0 to 255.
  std::expected<std::vector<std::uint8_t>, std::string> bytes(std::string_view key) const;
  // The raw value of a required key, for bodies that decode records themselves.
  std::expected<Json, std::string> value(std::string_view key) const;

  // The invalid-arguments text for `key` with the decoder's message.
  std::string invalid(std::string_view key, std::string_view message) const;

  const std::string& command() const { return command_; }

 private:
  const Json* find(std::string_view key) const;
  std::string command_;
  Json args_;
};

struct CommandCall {
  desktop::App& app;
  CommandArgs args;
  desktop::Caller caller;
};

// A short description of a JSON value for decoder messages, e.g. "integer `5`".
std::string describe_json(const Json& value);

}  // namespace pellum
