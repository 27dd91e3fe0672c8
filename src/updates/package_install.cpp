#include "updates/package_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "support/fs.h"

namespace pellum {
namespace {

namespace fsys = std::filesystem;

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") out.push_back(part);
    start = slash + 1;
  }
  return out;
}

std::string archive_failure(archive* a, std::string_view what) {
  const char* message = archive_error_string(a);
  return std::string(what) + ": " + (message ? message : "unknown archive error");
}

constexpr size_t READ_BLOCK = 64 * 1024;

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::expected<void, std::string> copy_data(archive* in, archive* out) {
  const void* block;
  size_t size;
  la_int64_t offset;
  while (true) {
    int rc = archive_read_data_block(in, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc != ARCHIVE_OK) return std::unexpected(archive_failure(in, "corrupt package"));
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
      return std::unexpected(archive_failure(out, "cannot write the new tree"));
  }
}

// After unpacking, every link must resolve inside the tree as the kernel sees it; a lexical
// check alone can be fooled by links that point through other links.
std::expected<void, std::string> check_links_resolve_inside(const fsys::path& root) {
  std::error_code ec;
  const fsys::path base = fsys::canonical(root, ec);
  if (ec) return std::unexpected("cannot read the new tree: " + fs::os_error_text(ec.value()));
  for (auto it = fsys::recursive_directory_iterator(root, ec); !ec && it != fsys::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink()) continue;
    fsys::path resolved = fsys::weakly_canonical(it->path(), ec);
    if (ec) return std::unexpected("cannot resolve link " + it->path().string());
    auto rel = resolved.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..")
      return std::unexpected("package link points outside the install tree: " +
                             it->path().lexically_relative(root).string());
  }
  if (ec) return std::unexpected("cannot read the new tree: " + fs::os_error_text(ec.value()));
  return {};
}

// Exchanges the two trees in one step where the file system allows it; elsewhere moves the old
// one aside first and puts it back when the new one cannot take its place.
std::expected<void, std::string> swap_trees(const fsys::path& fresh, const fsys::path& installed) {
  if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS)
    return std::unexpected("cannot swap in the new tree: " + fs::os_error_text(errno));
  fsys::path aside = fresh;
  aside += ".old";
  if (::rename(installed.c_str(), aside.c_str()) != 0)
    return std::unexpected("cannot move the old tree aside: " + fs::os_error_text(errno));
  if (::rename(fresh.c_str(), installed.c_str()) != 0) {
    int error = errno;
    ::rename(aside.c_str(), installed.c_str());
    return std::unexpected("cannot swap in the new tree: " + fs::os_error_text(error));
  }
  // The caller removes `fresh`, which must now name the old tree as after an exchange.
  ::rename(aside.c_str(), fresh.c_str());
  return {};
}

}  // namespace

std::expected<void, std::string> check_entry_path(std::string_view path) {
  if (path.empty()) return std::unexpected(std::string("package entry without a name"));
  if (path.front() == '/') return std::unexpected("package entry with an absolute path: " + std::string(path));
  for (auto part : components(path))
    if (part == "..") return std::unexpected("package entry leaves the install tree: " + std::string(path));
  return {};
}

std::expected<void, std::string> check_link_target(std::string_view entry_path, std::string_view target) {
  auto refused = [&] {
    return std::unexpected("package link points outside the install tree: " + std::string(entry_path));
  };
  if (target.empty() || target.front() == '/') return refused();
  auto parts = components(entry_path);
  long depth = static_cast<long>(parts.size()) - 1;  // the link's own directory
  if (depth < 0) return refused();
  for (auto part : components(target)) {
    depth += part == ".." ? -1 : 1;
    if (depth < 0) return refused();
  }
  return {};
}

std::expected<void, std::string> unpack_package(int package_fd, const fsys::path& dest) {
  if (::lseek(package_fd, 0, SEEK_SET) != 0)
    return std::unexpected("cannot read the package: " + fs::os_error_text(errno));
  ReadArchive in(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_fd(in.get(), package_fd, READ_BLOCK) != ARCHIVE_OK)
    return std::unexpected(archive_failure(in.get(), "the package is no .tar.gz"));

  WriteArchive out(archive_write_disk_new(), archive_write_free);
  // Our own checks keep names relative; libarchive's refuse writing through links as well.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  archive_entry* entry;
  while (true) {
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return std::unexpected(archive_failure(in.get(), "corrupt package"));

    const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    if (auto ok = check_entry_path(name); !ok) return ok;
    if (components(name).empty()) continue;  // the tree's root: `dest` stands for it
    // The marker is the installer's to write; a package that brings its own (a link to one of
    // its files, say) could make the installer write through it.
    if (auto parts = components(name); parts.size() == 1 && parts[0] == INSTALL_TREE_MARKER)
      return std::unexpected("the package carries its own " + std::string(INSTALL_TREE_MARKER));

    // Device nodes, fifos and sockets have no place in an application tree.
    auto type = archive_entry_filetype(entry);
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      if (auto ok = check_entry_path(hardlink); !ok) return ok;
      archive_entry_copy_hardlink(entry, (dest / hardlink).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (auto ok = check_link_target(name, target ? target : ""); !ok) return ok;
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return std::unexpected("package entry of an unsupported kind: " + name);
    }
    archive_entry_copy_pathname(entry, (dest / name).c_str());

    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return std::unexpected(archive_failure(out.get(), "cannot write the new tree"));
    if (archive_entry_size(entry) > 0)
      if (auto ok = copy_data(in.get(), out.get()); !ok) return ok;
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return std::unexpected(archive_failure(out.get(), "cannot write the new tree"));
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return std::unexpected(archive_failure(out.get(), "cannot write the new tree"));
  return check_links_resolve_inside(dest);
}

std::optional<fsys::path> first_unwritable(const fsys::path& tree) {
  auto writable = [](const fsys::path& dir) {
    return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  };
  // Moving the tree aside and removing it takes its parent; in a sticky parent, owning it as well.
  const fsys::path parent = tree.parent_path();
  struct stat parent_stat, tree_stat;
  if (!writable(parent) || ::stat(parent.c_str(), &parent_stat) != 0) return parent;
  if (::lstat(tree.c_str(), &tree_stat) != 0) return tree;
  if ((parent_stat.st_mode & S_ISVTX) && ::geteuid() != 0 && tree_stat.st_uid != ::geteuid() &&
      parent_stat.st_uid != ::geteuid())
    return tree;

  // Removing the old tree empties every directory in it: each must be listable and writable.
  std::vector<fsys::path> pending{tree};
  while (!pending.empty()) {
    fsys::path dir = std::move(pending.back());
    pending.pop_back();
    if (!writable(dir) || ::faccessat(AT_FDCWD, dir.c_str(), R_OK, AT_EACCESS) != 0) return dir;
    std::error_code ec;
    for (fsys::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->symlink_status(ec).type() == fsys::file_type::directory) pending.push_back(it->path());
    if (ec) return dir;
  }
  return std::nullopt;
}

std::expected<void, std::string> write_marker(const fsys::path& tree) {
  // Created, never opened: whatever stands at that name already is refused, a link included.
  int fd = ::open((tree / INSTALL_TREE_MARKER).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(fs::os_error_text(errno));
  ::close(fd);
  return {};
}

std::expected<Installed, std::string> install_package(int package_fd, const InstallLocation& location) {
  const fsys::path installed = location.dir.lexically_normal();
  struct stat old_tree;
  if (::stat(installed.c_str(), &old_tree) != 0 || !S_ISDIR(old_tree.st_mode))
    return std::unexpected("install failed: no install tree at " + installed.string());
  // The whole directory is swapped out and removed, so it must be a tree of our own: a shell
  // placed straight into a shared directory such as /usr/bin must never take that with it.
  struct stat marker;
  if (::lstat((installed / INSTALL_TREE_MARKER).c_str(), &marker) != 0 || !S_ISREG(marker.st_mode))
    return std::unexpected("install failed: " + installed.string() + " is not a Pellum install tree (no " +
                           std::string(INSTALL_TREE_MARKER) + ")");
  // A tree that this user cannot take apart would be swapped out (its parent allows that) and
  // then stay behind half removed: refuse before anything is touched.
  if (auto blocked = first_unwritable(installed))
    return std::unexpected("install failed: " + blocked->string() + " is not writable by this user");

  std::string pattern = (installed.parent_path() / ("." + installed.filename().string() + std::string(LEFTOVER_INFIX) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    return std::unexpected("install failed: cannot create the new tree: " + fs::os_error_text(errno));
  const fsys::path fresh = pattern;
  auto discard = [&](std::string error) -> std::unexpected<std::string> {
    std::error_code ec;
    fsys::remove_all(fresh, ec);
    std::string text = "install failed: " + std::move(error);
    if (ec) text += " (the unpacked files are left at " + fresh.string() + ", removed at the next start)";
    return std::unexpected(std::move(text));
  };

  if (auto ok = unpack_package(package_fd, fresh); !ok) return discard(ok.error());
  struct stat exe;
  if (::lstat((fresh / location.executable).c_str(), &exe) != 0 || !S_ISREG(exe.st_mode) || !(exe.st_mode & S_IXUSR))
    return discard("the package holds no executable " + location.executable);
  if (auto marked = write_marker(fresh); !marked) return discard("cannot mark the new tree: " + marked.error());
  ::chmod(fresh.c_str(), old_tree.st_mode & 07777);

  if (auto ok = swap_trees(fresh, installed); !ok) return discard(ok.error());
  // `fresh` now names the old tree; the running process keeps its open files either way.
  std::error_code ec;
  fsys::remove_all(fresh, ec);
  if (ec) return Installed{fresh};
  return Installed{};
}

std::vector<fsys::path> remove_install_leftovers(const InstallLocation& location) {
  const fsys::path installed = location.dir.lexically_normal();
  const std::string prefix = "." + installed.filename().string() + std::string(LEFTOVER_INFIX);
  std::vector<fsys::path> stuck;
  std::error_code ec;
  for (fsys::directory_iterator it(installed.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // mkdtemp's six characters, and the ".old" of a swap done in two renames.
    const size_t rest = name.size() - std::min(name.size(), prefix.size());
    if (!name.starts_with(prefix) || (rest != 6 && !(rest == 10 && name.ends_with(".old")))) continue;
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    std::error_code failed;
    fsys::remove_all(it->path(), failed);
    if (failed) stuck.push_back(it->path());
  }
  return stuck;
}

}  // namespace pellum
