// Size-based rotation of the shell's plain-text logs: above the limit the live file becomes
// NAME.1, older generations move up to NAME.3, and the oldest is dropped. Never fails.
#pragma once

#include <cstdint>
#include <filesystem>

namespace pellum {

inline constexpr std::uint64_t SHELL_LOG_MAX_BYTES = 2 * 1024 * 1024;
inline constexpr std::uint64_t AGENTD_LOG_MAX_BYTES = 5 * 1024 * 1024;

// Rotates only when the file is strictly larger than `max_bytes`; each step's failure is
// ignored and the next step runs. The live file is moved; its next writer creates it anew.
void rotate_log(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace pellum
