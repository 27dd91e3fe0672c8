/*
 * Implements the id table. add hands out increasing ids, find and close look them up, and clear
 * empties everything, all under one mutex. Entries leave the maps under the lock, but the table's
 * references to them are released only after the lock is dropped.
 */
#include "desktop/resources.h"

namespace pellum::desktop {

std::string ResourceTable::unknown(Id id) {
  return "resource id " + std::to_string(id) + " is not open (never made, or closed)";
}

std::expected<ResourceTable::Id, std::string> ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  // The limit counts open entries, so closing one makes room again but never frees its id for
  // reuse.
  if (open_.size() >= MAX_OPEN)
    return std::unexpected("too many open resources (at most " + std::to_string(MAX_OPEN) +
                           "): close some first");
  // Wrapping round would hand out ids that pages may still hold as closed.
  if (next_ == 0) return std::unexpected(std::string("no resource ids are left"));
  // next_ becomes 0 only after the 32-bit counter wraps, so the last id ever handed out is
  // 4294967295.
  Id id = next_++;
  open_.emplace(id, std::move(resource));
  return id;
}

std::shared_ptr<Resource> ResourceTable::find(Id id) const {
  std::lock_guard lock(mutex_);
  auto it = open_.find(id);
  return it == open_.end() ? nullptr : it->second;
}

std::expected<void, std::string> ResourceTable::close(Id id) {
  std::shared_ptr<Resource> gone;  // released outside the lock: a resource may close others
  {
    std::lock_guard lock(mutex_);
    auto it = open_.find(id);
    if (it == open_.end()) return std::unexpected(unknown(id));
    // Moved out so that the resource's destructor, if this was its last owner, runs when gone
    // leaves scope after the lock is released.
    gone = std::move(it->second);
    open_.erase(it);
  }
  return {};
}

void ResourceTable::clear() {
  // Swapped into locals for the same reason as in close: destructors run when these locals go out
  // of scope, outside the lock.
  std::map<Id, std::shared_ptr<Resource>> open;
  std::map<std::type_index, std::shared_ptr<void>> shared;
  {
    std::lock_guard lock(mutex_);
    open.swap(open_);
    shared.swap(shared_);
  }
}

}  // namespace pellum::desktop
