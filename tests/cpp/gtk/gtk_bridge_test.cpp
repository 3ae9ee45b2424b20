// The bridge's wire format, without a web view.
#include <gtest/gtest.h>

#include "cairn/gtk/bridge.hpp"

namespace cairn::gtk {
namespace {

// What bridge_world.js posts: the key and the sender's address, then the call.
std::string posted(std::string_view call, std::string_view key = "k", std::string_view sender = "cairn://localhost/") {
  // The key, the sender's address and the call are joined by newlines.
  return std::string(key) + "\n" + std::string(sender) + "\n" + std::string(call);
}

TEST(BridgeDecode, JsonCalls) {
  struct Case {
    std::string text;
    const char* command;
    const char* key;
    json args;
  };
  // A missing "args" decodes as an empty object, while an explicit null stays null.
  const Case cases[] = {
      {posted(R"({"cmd":"greet","args":{"name":"Ada"}})", "k1"), "greet", "k1", {{"name", "Ada"}}},
      {posted(R"({"cmd":"plugin:fs|stat","args":[1,2]})"), "plugin:fs|stat", "k", json::array({1, 2})},
      {posted(R"({"cmd":"greet","args":null})"), "greet", "k", nullptr},
      // An empty key still reaches the key check, which drops the call.
      {posted(R"({"cmd":"greet","args":{}})", ""), "greet", "", json::object()},
      {posted(R"({"cmd":"greet"})"), "greet", "k", json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = decode_call(c.text);
    // On failure, the BadCall message is shown.
    ASSERT_TRUE(std::holds_alternative<PageCall>(decoded)) << std::get<BadCall>(decoded).message;
    const PageCall& call = std::get<PageCall>(decoded);
    EXPECT_EQ(call.command, c.command);
    EXPECT_EQ(call.key, c.key);
    EXPECT_EQ(call.sender, "cairn://localhost/");
    ASSERT_TRUE(std::holds_alternative<json>(call.payload));
    EXPECT_EQ(std::get<json>(call.payload), c.args);
  }
}

TEST(BridgeDecode, MalformedMessagesAreRejectedWithAText) {
  // These texts lack the key or sender lines, so they fail before any JSON is read.
  std::vector<std::string> texts = {"", R"({"cmd":"greet","args":{}})", "k\n{\"cmd\":\"greet\"}"};
  // Rejected calls are: empty, not JSON, an array, a number, no cmd, a non-string cmd, and a lone
  // surrogate escape in a string.
  for (const char* call : {"", "not json", "[]", "5", R"({"key":"k"})", R"({"cmd":5})",
                           R"({"cmd":"a","args":{"s":"\ud800"}})"})
    texts.push_back(posted(call));
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto decoded = decode_call(text);
    ASSERT_TRUE(std::holds_alternative<BadCall>(decoded));
    EXPECT_TRUE(std::get<BadCall>(decoded).message.starts_with("invalid bridge message: "));
  }
}

// `levels` lists or objects around a null, the envelope included.
std::string nested_call(int levels, bool objects) {
  // The loop runs levels−1 times, and the envelope is the last level. For levels=3 as lists, args
  // is [[null]] inside the envelope object, three levels in all.
  std::string open = objects ? R"({"a":)" : "[", close = objects ? "}" : "]";
  std::string inner;
  for (int i = 1; i < levels; ++i) inner += open;
  inner += "null";
  for (int i = 1; i < levels; ++i) inner += close;
  return posted(R"({"cmd":"plugin:os|arch","args":)" + inner + "}");
}

TEST(BridgeDecode, NestingIsRefusedJustPastTheLimit) {
  for (bool objects : {false, true}) {
    SCOPED_TRACE(objects ? "objects" : "lists");
    // Exactly kMaxMessageNesting levels pass. One more, or 60000, gives the fixed message naming
    // 128.
    auto under = decode_call(nested_call(kMaxMessageNesting, objects));
    ASSERT_TRUE(std::holds_alternative<PageCall>(under)) << std::get<BadCall>(under).message;
    for (int levels : {kMaxMessageNesting + 1, 60000}) {
      auto over = decode_call(nested_call(levels, objects));
      ASSERT_TRUE(std::holds_alternative<BadCall>(over));
      EXPECT_EQ(std::get<BadCall>(over).message, "invalid bridge message: JSON nested deeper than 128 levels");
    }
  }
  // The raw body's envelope goes through the same parser.
  std::string deep_headers = R"(R{"cmd":"plugin:fs|write_file","headers":{"path":"/x","o":)";
  for (int i = 0; i < 200; ++i) deep_headers += "[";
  EXPECT_TRUE(std::holds_alternative<BadCall>(decode_call(posted(deep_headers + "\nAAAA"))));
}

TEST(BridgeDecode, RawBodyKeepsBytesAndHeaders) {
  // Header values stay percent-encoded. "AP8K" decodes to bytes 0, 255, 10.
  auto decoded =
      decode_call(posted("R{\"cmd\":\"plugin:fs|write_file\",\"headers\":{\"path\":\"%2Ftmp%2Fa\",\"options\":\"{}\"}}\nAP8K"));
  ASSERT_TRUE(std::holds_alternative<PageCall>(decoded)) << std::get<BadCall>(decoded).message;
  const PageCall& call = std::get<PageCall>(decoded);
  EXPECT_EQ(call.command, "plugin:fs|write_file");
  EXPECT_EQ(call.key, "k");
  ASSERT_TRUE(std::holds_alternative<RawBody>(call.payload));
  const RawBody& body = std::get<RawBody>(call.payload);
  EXPECT_EQ(body.bytes, (Bytes{0, 255, 10}));
  EXPECT_EQ(body.headers.at("path"), "%2Ftmp%2Fa");
  EXPECT_EQ(body.headers.at("options"), "{}");

  // These are rejected: no newline before a body, headers that are not an object, a non-string
  // header value, and a missing envelope.
  for (const char* text : {"R{\"cmd\":\"x\"}", "R{\"cmd\":\"x\",\"headers\":[]}\n",
                           "R{\"cmd\":\"x\",\"headers\":{\"path\":1}}\n", "R\nAAAA"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(std::holds_alternative<BadCall>(decode_call(posted(text))));
  }
}

TEST(BridgeReply, EachKindHasItsTagAndValidText) {
  struct Case {
    Reply reply;
    std::string expected;
  };
  // Tags are J for JSON, R for base64 bytes and E for error text. Bytes that are not UTF-8 become
  // U+FFFD. Empty bytes give "R" alone. Keys keep their insertion order, b before a.
  const Case cases[] = {
      {Reply::ok("Hello, Ada!"), R"(J"Hello, Ada!")"},
      {Reply::ok(json{{"b", 1}, {"a", nullptr}}), R"(J{"b":1,"a":null})"},
      {Reply::ok(nullptr), "Jnull"},
      // Bytes that are not UTF-8 must not abort the reply.
      {Reply::ok(std::string("a\xff")), "J\"a\xEF\xBF\xBD\""},
      {Reply::bytes({0, 1, 2, 253, 254, 255}), "RAAEC/f7/"},
      {Reply::bytes({}), "R"},
      {Reply::fail("Command nope not found"), "ECommand nope not found"},
      {Reply::fail(std::string("forbidden path: /a\xff")), "Eforbidden path: /a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(encode_reply(c.reply), c.expected);
  }
}

TEST(BridgeScript, PlaceholdersAreFilledAsStringLiteralsAndOnlyTheShellsWorldHasTheKey) {
  // The values hold a quote, a backslash, a newline and "</script>", which test how placeholders
  // are filled.
  const std::string page = bridge_script("main\"</script>", "main");
  const std::string world = bridge_world_script("k\"e\\y\n</script>");
  for (const char* placeholder : {"__CAIRN_INVOKE_KEY__", "__CAIRN_WINDOW_LABEL__", "__CAIRN_WEBVIEW_LABEL__",
                                  "__CAIRN_SCHEME__", "__CAIRN_HOST__", "__CAIRN_HANDLER__", "__CAIRN_CALL_EVENT__",
                                  "__CAIRN_REPLY_EVENT__"}) {
    EXPECT_EQ(page.find(placeholder), std::string::npos) << placeholder;
    EXPECT_EQ(world.find(placeholder), std::string::npos) << placeholder;
  }
  // A value cannot end its literal early.
  EXPECT_NE(world.find(R"(const INVOKE_KEY = "k\"e\\y\n</script>";)"), std::string::npos);
  EXPECT_NE(page.find(R"(const WINDOW_LABEL = "main\"</script>";)"), std::string::npos);
  EXPECT_NE(world.find(R"(const HANDLER = "cairn";)"), std::string::npos);
  EXPECT_NE(world.find(R"(const OWN_PROTOCOL = "cairn" + ":";)"), std::string::npos);
  EXPECT_NE(world.find(R"(const OWN_HOST = "localhost";)"), std::string::npos);
  // Neither the key nor messageHandlers appears in the page script; only the world script has
  // them.
  EXPECT_EQ(page.find("INVOKE_KEY"), std::string::npos);
  EXPECT_EQ(page.find("messageHandlers"), std::string::npos);
}

TEST(BridgeOrigin, OnlyTheShellsOwnAddressesAreLocal) {
  struct Case {
    const char* uri;
    bool local;
  };
  // Only the cairn scheme (any case) with host exactly "localhost", no port and no user part
  // counts as local.
  const Case cases[] = {
      {"cairn://localhost/index.html", true},
      {"cairn://localhost/", true},
      {"CAIRN://localhost/assets/a.js?x=1#y", true},
      {"cairn://localhost.evil.example/index.html", false},
      {"cairn://other/index.html", false},
      {"cairn://localhost:8080/index.html", false},
      {"cairn://user@localhost/index.html", false},
      {"http://localhost/index.html", false},
      {"https://localhost/", false},
      {"file:///index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(is_own_address(c.uri), c.local);
  }
}

}  // namespace
}  // namespace cairn::gtk
