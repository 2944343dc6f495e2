/*
 * Keeps host objects under random ids in separately locked tables, and finds the tables by window
 * or web view label. Ids are unique within one table only, so close walks the tables from
 * narrowest to widest and stops at the first hit. The label maps have no lock of their own:
 * add_window must be finished before other threads look labels up.
 */
#include "core/bridge/resource_table.hpp"

#include "core/bridge/secure_random.hpp"

namespace tavrilon {

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> object) {
  std::lock_guard lock(mutex_);
  std::uint32_t rid;
  // Draw and insert happen under one lock, so no other add can claim the id in between.
  do rid = secure_random_u32();
  while (objects_.contains(rid));
  objects_.emplace(rid, std::move(object));
  return rid;
}

std::shared_ptr<Resource> ResourceTable::get(std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(rid);
  return it == objects_.end() ? nullptr : it->second;
}

std::shared_ptr<Resource> ResourceTable::take(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(rid);
  if (it == objects_.end()) return nullptr;
  // Moved out first, so that erase removes an empty pointer and cannot destroy the object under
  // the lock.
  auto object = std::move(it->second);
  objects_.erase(it);
  return object;
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return objects_.size();
}

void ResourceRegistry::add_window(const std::string& window, const std::string& webview) {
  // A label already present keeps its table and the objects in it.
  if (!windows_.contains(window)) windows_.emplace(window, std::make_unique<ResourceTable>());
  if (!webviews_.contains(webview)) webviews_.emplace(webview, std::make_unique<ResourceTable>());
}

ResourceTable* ResourceRegistry::webview(const std::string& label) {
  auto it = webviews_.find(label);
  return it == webviews_.end() ? nullptr : it->second.get();
}

ResourceTable* ResourceRegistry::window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Status ResourceRegistry::close(std::uint32_t rid, const std::string& window_label,
                               const std::string& webview_label) {
  for (ResourceTable* table : {webview(webview_label), window(window_label), &app_}) {
    if (!table) continue;
    if (auto object = table->take(rid)) return {};  // dropped here, no lock held
  }
  return Error{"The resource id " + std::to_string(rid) + " is invalid."};
}

}  // namespace tavrilon
