/*
 * Owns a package file's descriptor and path. A move leaves the source holding -1 and an empty
 * path.
 */
#include "updates/package_file.h"

#include <unistd.h>

#include <utility>

namespace pellum {

PackageFile::PackageFile(PackageFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}

PackageFile& PackageFile::operator=(PackageFile&& other) noexcept {
  // Without this guard a self-move would close and unlink the kept file.
  if (this != &other) {
    release();
    path_ = std::exchange(other.path_, {});
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PackageFile::~PackageFile() { release(); }

void PackageFile::release() {
  // release closes the descriptor and unlinks the path, and is safe to repeat.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace pellum
