/*
 * Sends notification requests through a test host and checks both the answer to the page and what
 * reached the fake desktop service. A shown notification may carry a channel; a click is reported
 * through it, and the channel ends when the platform releases the callback. Refused requests must
 * leave the service untouched, whether the arguments or the caller were at fault.
 */
#include <gtest/gtest.h>

#include "fakes.hpp"

namespace tavrilon {
namespace {

constexpr const char* kNotify = "plugin:notification|notify";
constexpr std::uint32_t kChannel = 77;

// Starts from a valid request so that a test states only what differs. A null member is removed
// and any other value replaces the default: `{{"tag", nullptr}}` sends no tag, `{{"tag", "task
// 1"}}` sends that one.
json request(json members = json::object()) {
  json r{{"title", "视频生成完成"}, {"body", "显白不挑皮肤\n点击查看"}, {"tag", "task-t1"}};
  for (auto& [k, v] : members.items()) {
    if (v.is_null()) r.erase(k);
    else r[k] = v;
  }
  return r;
}

TEST(Notification, ShowsAndAClickReachesThePageOnceThenTheChannelEnds) {
  BridgeHost host;
  host.send(kNotify, request({{"onAction", "__CHANNEL__:77"}}));
  const Delivery answer = host.answer();
  EXPECT_EQ(answer.callback, BridgeHost::kOk);
  EXPECT_EQ(answer.payload, json(true));
  ASSERT_EQ(host.services.notified.size(), 1u);
  const DesktopNotification& n = host.services.notified.front();
  EXPECT_EQ(std::vector<std::string>({n.tag, n.title, n.body}),
            std::vector<std::string>({"task-t1", "视频生成完成", "显白不挑皮肤\n点击查看"}));

  ASSERT_TRUE(host.services.click);
  host.services.click();
  host.services.click = nullptr;  // the platform lets go after the click
  // The click takes index 0. The end marker takes index 1 and comes because clearing the callback
  // let go of the channel.
  const auto got = host.sink.wait(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].callback, kChannel);
  EXPECT_EQ(got[0].payload, (json{{"message", "clicked"}, {"index", 0}}));
  EXPECT_EQ(got[1].payload, (json{{"end", true}, {"index", 1}}));
}

TEST(Notification, ADesktopWithoutANotificationServiceIsNoFailure) {
  BridgeHost host;
  host.services.notification_service = false;
  host.send(kNotify, request({{"body", nullptr}}));
  const Delivery answer = host.answer();
  EXPECT_EQ(answer.callback, BridgeHost::kOk);
  EXPECT_EQ(answer.payload, json(false));
  // The service was still asked. Its absence shows as `false` in a successful answer, and the
  // missing body arrived as an empty text.
  ASSERT_EQ(host.services.notified.size(), 1u);
  EXPECT_EQ(host.services.notified.front().body, "");
  EXPECT_FALSE(host.services.click);  // no channel, nothing to call back
}

TEST(Notification, RefusesBadArgumentsAndShowsNothing) {
  const std::string prefix = "invalid args ";
  // Lengths are one byte over their limits: 513 for 512 and 2049 for 2048. In "../x" the dots are
  // allowed and the slash is not.
  const std::vector<std::pair<json, std::string>> cases = {
      {request({{"title", nullptr}}), "`title` for command `notify`: command notify missing required key title"},
      {request({{"title", ""}}), "`title` for command `notify`: expected a text that is not empty"},
      {request({{"title", std::string(513, 'x')}}), "`title` for command `notify`: expected at most 512 bytes"},
      {request({{"body", std::string(2049, 'x')}}), "`body` for command `notify`: expected at most 2048 bytes"},
      {request({{"tag", nullptr}}), "`tag` for command `notify`: command notify missing required key tag"},
      {request({{"tag", "task 1"}}),
       "`tag` for command `notify`: expected only letters, digits, \"-\", \"_\" and \".\""},
      {request({{"tag", "../x"}}),
       "`tag` for command `notify`: expected only letters, digits, \"-\", \"_\" and \".\""},
      {request({{"onAction", "77"}}),
       "`onAction` for command `notify`: expected a string starting with __CHANNEL__:"},
  };
  for (const auto& [args, reason] : cases) {
    BridgeHost host;
    host.send(kNotify, args);
    const Delivery answer = host.answer();
    EXPECT_EQ(answer.callback, BridgeHost::kFail) << args.dump();
    EXPECT_EQ(answer.payload, json(prefix + reason)) << args.dump();
    EXPECT_TRUE(host.services.notified.empty()) << args.dump();
  }
}

TEST(Notification, GrantedOnlyToTheMainWindowOfTheContentOrigin) {
  // The last caller has the right origin but the wrong window, so both parts of the grant are
  // tested separately.
  const std::vector<Caller> refused = {
      {"https://evil.example/", "main", "main"},
      {"tavrilon://localhost.evil/", "main", "main"},
      {BridgeHost::kPage, "other", "other"},
  };
  for (const Caller& caller : refused) {
    BridgeHost host;
    host.send(kNotify, request(), caller);
    EXPECT_EQ(host.answer().payload, json("Command plugin:notification|notify not allowed by ACL")) << caller.url;
    EXPECT_TRUE(host.services.notified.empty());
  }
}

}  // namespace
}  // namespace tavrilon
