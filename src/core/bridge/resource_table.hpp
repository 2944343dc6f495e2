#pragma once
// Host objects that the page refers to by id between commands.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/result.hpp"

namespace tavrilon {

class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  // Stores `object` under a fresh id, drawn at random until unused.
  std::uint32_t add(std::shared_ptr<Resource> object);
  std::shared_ptr<Resource> get(std::uint32_t rid) const;
  // Removes and returns the object; null when the id is not here.
  std::shared_ptr<Resource> take(std::uint32_t rid);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<Resource>> objects_;
};

// The tables of one host: one per web view, one per window, one for the
// application. The set of labels is fixed before the first request.
class ResourceRegistry {
 public:
  void add_window(const std::string& window, const std::string& webview);

  ResourceTable* webview(const std::string& label);
  ResourceTable* window(const std::string& label);
  ResourceTable& app() { return app_; }

  // Looks in the web view's table, then the window's, then the
  // application's; one lock at a time. The object is dropped outside the
  // lock, so its destructor may take other locks.
  Status close(std::uint32_t rid, const std::string& window, const std::string& webview);

 private:
  std::map<std::string, std::unique_ptr<ResourceTable>> webviews_, windows_;
  ResourceTable app_;
};

}  // namespace tavrilon
