/*
 * Registers a small command on a test host, lets a pool worker push 500 messages through a
 * channel, and checks what the page would receive. Channel messages and the command's answer land
 * in one sink and are told apart by callback id. A second round passes malformed channel strings
 * and expects a rejection.
 */
#include "core/bridge/page.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"

namespace tavrilon {
namespace {

constexpr std::uint32_t kOk = BridgeHost::kOk, kFail = BridgeHost::kFail;

TEST(Channels, MessagesFromWorkersKeepTheirOrderAndEndLast) {
  BridgeHost host;
  CommandSet pump("pump");
  pump.commands["run"] = [](Invocation& call) {
    auto channel = channel_arg(call, "onEvent");
    if (!channel) return call.respond.reject(channel.error());
    call.pool.submit([channel = *channel, respond = call.respond] {
      for (int i = 0; i < 500; ++i) channel->send(json{{"n", i}});
      respond.resolve(nullptr);
    });
  };
  host.add_set(pump);
  host.send("plugin:pump|run", {{"onEvent", "__CHANNEL__:4294967295"}});
  // 500 messages, the end marker and one answer make 502.
  const auto got = host.sink.wait(502);
  ASSERT_EQ(got.size(), 502u);
  std::size_t answer = 0;
  std::vector<Delivery> messages;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].callback == kOk) answer = i;
    else messages.push_back(got[i]);
  }
  ASSERT_EQ(messages.size(), 501u);
  for (std::size_t i = 0; i < 500; ++i) {
    EXPECT_EQ(messages[i].callback, 4294967295u);
    EXPECT_EQ(messages[i].payload, (json{{"message", {{"n", i}}}, {"index", i}}));
  }
  EXPECT_EQ(messages.back().payload, (json{{"end", true}, {"index", 500}}));
  EXPECT_GT(answer, 0u);

  // In turn: no number, trailing letters, one more than the 32-bit maximum 4294967295, and no
  // prefix.
  for (const char* bad : {"__CHANNEL__:", "__CHANNEL__:12x", "__CHANNEL__:4294967296", "12"}) {
    BridgeHost again;
    again.add_set(pump);
    again.send("plugin:pump|run", {{"onEvent", bad}});
    const auto d = again.answer();
    EXPECT_EQ(d.callback, kFail) << bad;
    EXPECT_TRUE(d.payload.get<std::string>().starts_with("invalid args `onEvent` for command `run`: "));
  }
}

}  // namespace
}  // namespace tavrilon
