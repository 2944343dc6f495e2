/*
 * Fills the application, window and web view tables with objects that count their own destruction,
 * then closes them by id through the host's command. The counter shows that a close releases the
 * object, and the repeated close shows that the id is gone afterwards. A separate registry checks
 * that the caller's window limits which tables a close can reach.
 */
#include "core/bridge/resource_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "fakes.hpp"

namespace tavrilon {
namespace {

struct Probe final : Resource {
  std::atomic<int>* dropped;
  explicit Probe(std::atomic<int>* d) : dropped(d) {}
  ~Probe() override { ++*dropped; }
};

TEST(Resources, RandomIdsAndCloseSearchesEveryTableOnce) {
  BridgeHost host;
  std::atomic<int> dropped = 0;
  std::set<std::uint32_t> ids;
  for (int i = 0; i < 200; ++i) ids.insert(host.resources.app().add(std::make_shared<Probe>(&dropped)));
  // The set drops duplicates, so 200 entries mean that no two ids collided.
  EXPECT_EQ(ids.size(), 200u);
  EXPECT_EQ(host.resources.app().size(), 200u);
  // Not handed out in order.
  EXPECT_FALSE(std::is_sorted(ids.begin(), ids.end()) &&
               *ids.rbegin() - *ids.begin() == ids.size() - 1);

  const auto in_webview = host.resources.webview("main")->add(std::make_shared<Probe>(&dropped));
  const auto in_window = host.resources.window("main")->add(std::make_shared<Probe>(&dropped));
  const auto in_app = *ids.begin();
  for (const auto rid : {in_webview, in_window, in_app}) {
    host.send("plugin:resources|close", {{"rid", rid}});
    EXPECT_EQ(host.answer().payload, json(nullptr));
    host.send("plugin:resources|close", {{"rid", rid}});
    EXPECT_EQ(host.answer().payload,
              json("The resource id " + std::to_string(rid) + " is invalid."));
  }
  // Three first closes dropped one probe each and the three repeats dropped none.
  EXPECT_EQ(dropped, 3);
  EXPECT_EQ(host.resources.app().size(), 199u);

  // Another window's caller cannot reach this web view's table.
  ResourceRegistry registry;
  registry.add_window("main", "main");
  registry.add_window("other", "other");
  const auto rid = registry.webview("main")->add(std::make_shared<Probe>(&dropped));
  EXPECT_FALSE(registry.close(rid, "other", "other").ok());
  EXPECT_TRUE(registry.close(rid, "main", "main").ok());
}

}  // namespace
}  // namespace tavrilon
