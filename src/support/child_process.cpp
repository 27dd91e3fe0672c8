#include "support/child_process.h"

namespace pellum {

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) pid_ = std::exchange(other.pid_, -1);
  return *this;
}

ChildProcess::~ChildProcess() = default;

}  // namespace pellum
