// The bridge's wire format, without a web view.
#include <gtest/gtest.h>

#include "cairn/gtk/bridge.hpp"

namespace cairn::gtk {
namespace {

TEST(BridgeDecode, JsonCalls) {
  struct Case {
    const char* text;
    const char* command;
    const char* key;
    json args;
  };
  const Case cases[] = {
      {R"({"cmd":"greet","key":"k1","args":{"name":"Ada"}})", "greet", "k1", {{"name", "Ada"}}},
      {R"({"cmd":"plugin:fs|stat","key":"k","args":[1,2]})", "plugin:fs|stat", "k", json::array({1, 2})},
      {R"({"cmd":"greet","key":"k","args":null})", "greet", "k", nullptr},
      // No key at all: the call still reaches the key check, which drops it.
      {R"({"cmd":"greet","args":{}})", "greet", "", json::object()},
      {R"({"cmd":"greet","key":"k"})", "greet", "k", json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = decode_call(c.text);
    ASSERT_TRUE(std::holds_alternative<PageCall>(decoded)) << std::get<BadCall>(decoded).message;
    const PageCall& call = std::get<PageCall>(decoded);
    EXPECT_EQ(call.command, c.command);
    EXPECT_EQ(call.key, c.key);
    ASSERT_TRUE(std::holds_alternative<json>(call.payload));
    EXPECT_EQ(std::get<json>(call.payload), c.args);
  }
}

TEST(BridgeDecode, MalformedMessagesAreRejectedWithAText) {
  for (const char* text : {"", "not json", "[]", "5", R"({"key":"k"})", R"({"cmd":5,"key":"k"})",
                           R"({"cmd":"greet","key":7})", R"({"cmd":"a","key":"k","args":{"s":"\ud800"}})"}) {
    SCOPED_TRACE(text);
    auto decoded = decode_call(text);
    ASSERT_TRUE(std::holds_alternative<BadCall>(decoded));
    EXPECT_TRUE(std::get<BadCall>(decoded).message.starts_with("invalid bridge message: "));
  }
}

TEST(BridgeDecode, RawBodyKeepsBytesAndHeaders) {
  auto decoded = decode_call(
      "R{\"cmd\":\"plugin:fs|write_file\",\"key\":\"k\",\"headers\":{\"path\":\"%2Ftmp%2Fa\",\"options\":\"{}\"}}\nAP8K");
  ASSERT_TRUE(std::holds_alternative<PageCall>(decoded)) << std::get<BadCall>(decoded).message;
  const PageCall& call = std::get<PageCall>(decoded);
  EXPECT_EQ(call.command, "plugin:fs|write_file");
  EXPECT_EQ(call.key, "k");
  ASSERT_TRUE(std::holds_alternative<RawBody>(call.payload));
  const RawBody& body = std::get<RawBody>(call.payload);
  EXPECT_EQ(body.bytes, (Bytes{0, 255, 10}));
  EXPECT_EQ(body.headers.at("path"), "%2Ftmp%2Fa");
  EXPECT_EQ(body.headers.at("options"), "{}");

  for (const char* text : {"R{\"cmd\":\"x\",\"key\":\"k\"}", "R{\"cmd\":\"x\",\"key\":\"k\",\"headers\":[]}\n",
                           "R{\"cmd\":\"x\",\"key\":\"k\",\"headers\":{\"path\":1}}\n", "R\nAAAA"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(std::holds_alternative<BadCall>(decode_call(text)));
  }
}

TEST(BridgeReply, EachKindHasItsTagAndValidText) {
  struct Case {
    Reply reply;
    std::string expected;
  };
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

TEST(BridgeScript, PlaceholdersAreFilledAsStringLiterals) {
  const std::string script = bridge_script("k\"e\\y\n</script>", "main", "main");
  for (const char* placeholder : {"__CAIRN_INVOKE_KEY__", "__CAIRN_WINDOW_LABEL__", "__CAIRN_WEBVIEW_LABEL__",
                                  "__CAIRN_SCHEME__", "__CAIRN_HANDLER__"}) {
    EXPECT_EQ(script.find(placeholder), std::string::npos) << placeholder;
  }
  // The key cannot end its literal early.
  EXPECT_NE(script.find(R"(const INVOKE_KEY = "k\"e\\y\n</script>";)"), std::string::npos);
  EXPECT_NE(script.find(R"(const WINDOW_LABEL = "main";)"), std::string::npos);
  EXPECT_NE(script.find(R"(const HANDLER = "cairn";)"), std::string::npos);
  EXPECT_NE(script.find(R"(const OWN_PROTOCOL = "cairn" + ":";)"), std::string::npos);
}

TEST(BridgeOrigin, OnlyTheShellsOwnAddressesAreLocal) {
  struct Case {
    const char* uri;
    bool local;
  };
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
