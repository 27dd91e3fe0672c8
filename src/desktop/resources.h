// What the pages of one application hold by number: images, menus and their entries, tray
// icons. Ids count up from 1 and are never handed out twice, so an id once closed stays
// unknown. Safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

namespace pellum::desktop {

class Resource {
 public:
  virtual ~Resource() = default;
  // What the page calls this kind of resource in failure texts ("image", "menu", "tray icon").
  virtual std::string_view kind() const = 0;
};

class ResourceTable {
 public:
  using Id = std::uint32_t;
  // More than a page has any use for at once; beyond it adding fails.
  static constexpr std::size_t MAX_OPEN = 10'000;

  std::expected<Id, std::string> add(std::shared_ptr<Resource> resource);
  // The open resource `id` when it is a T; the failure text names the id, what it is and what
  // was `wanted` ("an image").
  template <class T>
  std::expected<std::shared_ptr<T>, std::string> get(Id id, std::string_view wanted) const {
    auto found = find(id);
    if (!found) return std::unexpected(unknown(id));
    auto typed = std::dynamic_pointer_cast<T>(found);
    if (!typed)
      return std::unexpected("resource id " + std::to_string(id) + " is a " + std::string(found->kind()) +
                             ", not " + std::string(wanted));
    return typed;
  }
  std::shared_ptr<Resource> find(Id id) const;
  std::expected<void, std::string> close(Id id);
  // Drops every resource and shared value (the application is going).
  void clear();

  // One value of type T for the whole table, made on first use: state that a kind of resource
  // keeps for the application (the tray icons by their ids).
  template <class T>
  std::shared_ptr<T> shared() {
    std::lock_guard lock(mutex_);
    auto& slot = shared_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return std::static_pointer_cast<T>(slot);
  }

  static std::string unknown(Id id);

 private:
  mutable std::mutex mutex_;
  Id next_ = 1;
  std::map<Id, std::shared_ptr<Resource>> open_;
  std::map<std::type_index, std::shared_ptr<void>> shared_;
};

}  // namespace pellum::desktop
