/*
 * Decodes typed command arguments from a CommandArgs record. Each decoder returns either the value
 * or the invalid-arguments text that CommandArgs builds. integer_arg is the core check, and
 * rid_arg and the optional forms narrow or wrap it. The optional decoders first ask `present`, so
 * an absent key and a JSON null both give an empty optional rather than an error. options_arg
 * turns a nested object into a CommandArgs of its own under the same command, so errors in its
 * fields are reported the same way.
 */
#include <limits>

#include "shell/served_commands.h"

namespace pellum {
namespace {

// Absent and null are treated alike. Either one gives nullopt, and a lookup error from value() is
// not passed on here.
std::optional<Json> present(const CommandArgs& args, std::string_view key) {
  auto value = args.value(key);
  if (!value || value->is_null()) return std::nullopt;
  return *value;
}

}  // namespace

std::expected<std::int64_t, std::string> integer_arg(const CommandArgs& args, std::string_view key,
                                                     std::int64_t min, std::int64_t max) {
  auto value = args.value(key);
  if (!value) return std::unexpected(value.error());
  // A JSON number with a fraction, such as 2.5, fails here even when it lies within range.
  const bool integral = value->is_number_integer() || value->is_number_unsigned();
  if (!integral)
    return std::unexpected(args.invalid(key, "invalid type: " + describe_json(*value) + ", expected an integer"));
  bool in_range = false;
  // Unsigned values are compared as uint64_t so that a number above the int64_t maximum is not
  // wrapped to a negative. A min of zero or below sets no lower bound for them. With min 1 and max
  // 10, an unsigned 0 fails the n >= 1 test.
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    in_range = n <= static_cast<std::uint64_t>(max) && (min <= 0 || n >= static_cast<std::uint64_t>(min));
  } else {
    const auto n = value->get<std::int64_t>();
    in_range = n >= min && n <= max;
  }
  if (!in_range)
    return std::unexpected(args.invalid(key, "invalid value: " + describe_json(*value) + ", expected an integer from " +
                                                 std::to_string(min) + " to " + std::to_string(max)));
  return value->get<std::int64_t>();
}

std::expected<desktop::ResourceTable::Id, std::string> rid_arg(const CommandArgs& args, std::string_view key) {
  // Ids start at 1, so 0 and negative numbers fail with the range message from integer_arg.
  auto id = integer_arg(args, key, 1, std::numeric_limits<desktop::ResourceTable::Id>::max());
  if (!id) return std::unexpected(id.error());
  return static_cast<desktop::ResourceTable::Id>(*id);
}

std::expected<std::optional<std::int64_t>, std::string> optional_integer_arg(const CommandArgs& args,
                                                                              std::string_view key, std::int64_t min,
                                                                              std::int64_t max) {
  // Only presence is checked here; the type and range checks and their error texts come from
  // integer_arg.
  if (!present(args, key)) return std::optional<std::int64_t>();
  auto n = integer_arg(args, key, min, max);
  if (!n) return std::unexpected(n.error());
  return std::optional<std::int64_t>(*n);
}

std::expected<std::optional<desktop::ResourceTable::Id>, std::string> optional_rid_arg(const CommandArgs& args,
                                                                                        std::string_view key) {
  auto id = optional_integer_arg(args, key, 1, std::numeric_limits<desktop::ResourceTable::Id>::max());
  if (!id) return std::unexpected(id.error());
  if (!*id) return std::optional<desktop::ResourceTable::Id>();
  return std::optional<desktop::ResourceTable::Id>(static_cast<desktop::ResourceTable::Id>(**id));
}

std::expected<Json, std::string> sequence_arg(const CommandArgs& args, std::string_view key) {
  auto value = args.value(key);
  if (!value) return std::unexpected(value.error());
  if (!value->is_array())
    return std::unexpected(args.invalid(key, "invalid type: " + describe_json(*value) + ", expected a sequence"));
  return *value;
}

std::expected<std::optional<bool>, std::string> optional_bool_arg(const CommandArgs& args, std::string_view key) {
  if (!present(args, key)) return std::optional<bool>();
  auto flag = args.boolean(key);
  if (!flag) return std::unexpected(flag.error());
  return std::optional<bool>(*flag);
}

std::expected<CommandArgs, std::string> options_arg(const CommandArgs& args, std::string_view key) {
  auto value = present(args, key);
  // An absent or null options key gives an empty object, so every option read from it then counts
  // as absent.
  if (!value) return CommandArgs(args.command(), Json::object());
  if (!value->is_object())
    return std::unexpected(args.invalid(key, "invalid type: " + describe_json(*value) + ", expected a map"));
  return CommandArgs(args.command(), *value);
}

}  // namespace pellum
