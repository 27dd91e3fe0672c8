// A downloaded update package on disk: created by the download, kept open from its verification
// to its installation so that exactly the verified bytes are installed, and removed with its last
// owner.
#pragma once

#include <filesystem>

namespace pellum {

class PackageFile {
 public:
  // Takes over the file at `path`, open at `fd`.
  PackageFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&& other) noexcept;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  // Closes the file and removes it.
  ~PackageFile();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  void release();
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace pellum
