// The image area and resources' close. Images are decoded by the desktop layer on a thread of
// their own, so a large or malformed one never holds up the main thread; what is handed over is
// bounded (bytes here, pixels by the desktop layer) and so are the decodes running at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "shell/image_resource.h"
#include "shell/served_commands.h"
#include "support/thread.h"

namespace pellum {
namespace {

// A cap of 16 MiB on the bytes handed over, whether they come from the page or from a file.
constexpr std::size_t MAX_IMAGE_BYTES = 16 * 1024 * 1024;
constexpr int MAX_IMAGE_JOBS = 4;

// The number of image jobs running now. A slot is taken in off_main and given back when the job
// ends or when its thread could not start.
std::atomic<int> image_jobs{0};

std::string too_large(std::size_t size) {
  return "the image is " + std::to_string(size) + " bytes, more than " + std::to_string(MAX_IMAGE_BYTES);
}

Json image_answer(desktop::ResourceTable::Id rid, const desktop::Icon& icon) {
  return Json{{"rid", rid}, {"width", icon.width}, {"height", icon.height}};
}

// The resource is shared, so the answer can read its size after the table has taken it. If the
// table refuses it, its error is the answer.
CommandResult add_image(desktop::App& app, desktop::Icon icon) {
  auto resource = std::make_shared<ImageResource>(std::move(icon));
  auto rid = app.resources().add(resource);
  if (!rid) return std::unexpected(rid.error());
  return image_answer(*rid, resource->icon);
}

// Runs `job` on a thread of its own and answers with what it gives; refused while as many jobs
// as allowed are running.
void off_main(ServedCall& call, std::string name, std::function<CommandResult()> job) {
  // fetch_add reserves a slot before the test, so two calls racing for the last slot cannot both
  // pass. With 4 jobs running, a fifth call sees 4, is refused and gives its slot back.
  if (image_jobs.fetch_add(1) >= MAX_IMAGE_JOBS) {
    image_jobs.fetch_sub(1);
    call.responder->reject("too many images are being read at once (at most " + std::to_string(MAX_IMAGE_JOBS) +
                           "); try again when one is done");
    return;
  }
  auto responder = call.responder;
  // The job frees its slot before it replies, so a caller that retries after the answer finds the
  // slot free.
  auto started = spawn_thread(std::move(name), [responder, job = std::move(job)] {
    CommandResult result = job();
    image_jobs.fetch_sub(1);
    desktop::reply(*responder, std::move(result));
  });
  if (!started) {
    // No thread started, so the job will never run and its slot is given back here.
    image_jobs.fetch_sub(1);
    call.responder->reject(started.error());
    return;
  }
  started->detach();
}

// The whole of a regular file of at most MAX_IMAGE_BYTES; never waits on a pipe or device.
std::expected<std::vector<std::uint8_t>, std::string> read_image_file(const std::string& path) {
  // O_NONBLOCK keeps the open itself from waiting on a FIFO with no writer. The file type is then
  // checked on the opened descriptor, not on the path.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected("cannot open " + path + ": " + std::strerror(errno));
  struct stat info {};
  // A placeholder; every branch below replaces it.
  std::expected<std::vector<std::uint8_t>, std::string> result = std::unexpected(std::string());
  if (fstat(fd, &info) != 0) {
    result = std::unexpected("cannot read " + path + ": " + std::strerror(errno));
  } else if (!S_ISREG(info.st_mode)) {
    result = std::unexpected(path + " is not a file");
  } else if (static_cast<std::uint64_t>(info.st_size) > MAX_IMAGE_BYTES) {
    result = std::unexpected(too_large(static_cast<std::size_t>(info.st_size)));
  } else {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      // End of file, or an error other than EINTR, stops the loop; the bytes read so far are kept.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);  // a file that shrank meanwhile is read as it is now
    result = std::move(bytes);
  }
  ::close(fd);
  return result;
}

void image_new(ServedCall& call) {
  const auto& args = call.args;
  // All checks sit in one lambda, so each early return becomes the single reply below.
  auto reply = [&]() -> CommandResult {
    auto width = integer_arg(args, "width", 1, desktop::App::MAX_IMAGE_PIXELS);
    if (!width) return std::unexpected(width.error());
    auto height = integer_arg(args, "height", 1, desktop::App::MAX_IMAGE_PIXELS);
    if (!height) return std::unexpected(height.error());
    // Each side may reach MAX_IMAGE_PIXELS on its own, but their product may not. With width 2 and
    // height equal to the cap, both pass one by one and the product, twice the cap, fails here.
    if (*width * *height > desktop::App::MAX_IMAGE_PIXELS)
      return std::unexpected(args.invalid("width", "the image would be " + std::to_string(*width * *height) +
                                                       " pixels, more than " +
                                                       std::to_string(desktop::App::MAX_IMAGE_PIXELS)));
    auto rgba = args.bytes("rgba");
    if (!rgba) return std::unexpected(rgba.error());
    // Four bytes per pixel (RGBA): for example, a 2 x 3 image needs exactly 24 bytes.
    if (rgba->size() != static_cast<std::size_t>(*width * *height * 4))
      return std::unexpected(args.invalid("rgba", std::to_string(rgba->size()) + " bytes for " + std::to_string(*width) +
                                                      " x " + std::to_string(*height) + " pixels, expected " +
                                                      std::to_string(*width * *height * 4)));
    return add_image(call.app, desktop::Icon{std::move(*rgba), static_cast<int>(*width), static_cast<int>(*height)});
  }();
  desktop::reply(*call.responder, std::move(reply));
}

void from_bytes(ServedCall& call) {
  auto value = call.args.value("bytes");
  // A JSON array's element count is checked before bytes() converts it, so an oversized array is
  // refused before any vector is built.
  if (value && value->is_array() && value->size() > MAX_IMAGE_BYTES) {
    call.responder->reject(too_large(value->size()));
    return;
  }
  auto bytes = call.args.bytes("bytes");
  if (!bytes) {
    call.responder->reject(bytes.error());
    return;
  }
  desktop::App& app = call.app;
  // The bytes move into the job, and decoding runs on its own thread under the job cap.
  off_main(call, "image-decode", [&app, bytes = std::move(*bytes)]() -> CommandResult {
    auto icon = app.decode_image(bytes);
    if (!icon) return std::unexpected(icon.error());
    return add_image(app, std::move(*icon));
  });
}

void from_path(ServedCall& call) {
  auto path = call.args.string("path");
  if (!path) {
    call.responder->reject(path.error());
    return;
  }
  desktop::App& app = call.app;
  // The file is read inside the job as well, so a slow or large read never holds up the main
  // thread.
  off_main(call, "image-read", [&app, path = std::move(*path)]() -> CommandResult {
    auto bytes = read_image_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    auto icon = app.decode_image(*bytes);
    if (!icon) return std::unexpected(icon.error());
    return add_image(app, std::move(*icon));
  });
}

std::expected<std::shared_ptr<ImageResource>, std::string> image_arg(ServedCall& call) {
  auto rid = rid_arg(call.args);
  if (!rid) return std::unexpected(rid.error());
  return call.app.resources().get<ImageResource>(*rid, "an image");
}

void rgba(ServedCall& call) {
  auto image = image_arg(call);
  if (!image) {
    call.responder->reject(image.error());
    return;
  }
  // Millions of numbers are a long answer to write: written off the main thread as well.
  off_main(call, "image-rgba", [image = std::move(*image)]() -> CommandResult {
    // The captured shared pointer keeps the pixels alive while they are written, even if the
    // resource is closed meanwhile.
    return Json(image->icon.rgba);
  });
}

// Reads only the stored size, so unlike rgba it needs no thread of its own.
CommandResult size(const ServedCall& call) {
  auto rid = rid_arg(call.args);
  if (!rid) return std::unexpected(rid.error());
  auto image = call.app.resources().get<ImageResource>(*rid, "an image");
  if (!image) return std::unexpected(image.error());
  return Json{{"width", (*image)->icon.width}, {"height", (*image)->icon.height}};
}

CommandResult close(const ServedCall& call) {
  // Registered under the resources plugin. It passes only the id to the table, with no type name.
  auto rid = rid_arg(call.args);
  if (!rid) return std::unexpected(rid.error());
  if (auto closed = call.app.resources().close(*rid); !closed) return std::unexpected(closed.error());
  return Json(nullptr);
}

}  // namespace

std::expected<std::optional<desktop::Icon>, std::string> image_of(desktop::App& app,
                                                                 std::optional<desktop::ResourceTable::Id> rid) {
  // No id gives success with no icon. An id that names no image is an error. The icon is returned
  // as a copy of the stored one.
  if (!rid) return std::optional<desktop::Icon>();
  auto image = app.resources().get<ImageResource>(*rid, "an image");
  if (!image) return std::unexpected(image.error());
  return std::optional<desktop::Icon>((*image)->icon);
}

void add_image_commands(ServedCommands& table) {
  table.emplace("plugin:image|new", image_new);
  table.emplace("plugin:image|from_bytes", from_bytes);
  table.emplace("plugin:image|from_path", from_path);
  table.emplace("plugin:image|rgba", rgba);
  // size and close are wrapped by now(). The other four take the call and answer through its
  // responder themselves.
  table.emplace("plugin:image|size", now(size));
  table.emplace("plugin:resources|close", now(close));
}

}  // namespace pellum
