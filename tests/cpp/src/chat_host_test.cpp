// The chat host setting as the host reads it from settings.json.
#include "src/chat_host.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "src/process.hpp"

namespace {

using halvorn::testing::TempHome;

struct Case {
  const char* file;  // nullptr: no settings file
  const char* host;
  const char* why;  // the warning's reason; nullptr: no warning, "*": GLib's own parse message
};

TEST(ChatHostTest, SettingsFileValues) {
  const Case cases[] = {
      {nullptr, "https://api.groq.com", nullptr},
      {R"({})", "https://api.groq.com", nullptr},
      {R"({"chat_host": "https://llm.example.org"})", "https://llm.example.org", nullptr},
      {R"({"chat_host": "https://llm.example.org:8443/"})", "https://llm.example.org:8443", nullptr},
      {R"({"chat_host": "http://127.0.0.1:41234"})", "http://127.0.0.1:41234", nullptr},
      {R"({"chat_host": "http://localhost:8080"})", "http://localhost:8080", nullptr},
      {R"({"chat_host": "http://[::1]:9"})", "http://[::1]:9", nullptr},
      {R"({"chat_host": "http://llm.example.org"})", "https://api.groq.com",
       "the key may only travel over HTTPS (plain HTTP only to this machine)"},
      {R"({"chat_host": "http://127.0.0.1.evil.example"})", "https://api.groq.com",
       "the key may only travel over HTTPS (plain HTTP only to this machine)"},
      {R"({"chat_host": "https://llm.example.org/openai/v1"})", "https://api.groq.com",
       "give only the scheme, the host and a port"},
      {R"({"chat_host": "https://me:pw@llm.example.org"})", "https://api.groq.com",
       "give only the scheme, the host and a port"},
      {R"({"chat_host": "https://llm.example.org?x=1"})", "https://api.groq.com", "give only the scheme, the host and a port"},
      {R"({"chat_host": "llm.example.org"})", "https://api.groq.com", "*"},
      {R"({"chat_host": 8080})", "https://api.groq.com", "chat_host is not a text"},
      {R"(["https://llm.example.org"])", "https://api.groq.com", "it is not a JSON object"},
      {R"({"chat_host": )", "https://api.groq.com", "it is not a JSON object"},
  };
  for (const auto& c : cases) {
    TempHome home;
    if (c.file) std::ofstream(home.root() + "/settings.json") << c.file;
    testing::internal::CaptureStderr();
    EXPECT_EQ(halvorn::chat_host(home.root()), c.host) << (c.file ? c.file : "(no file)");
    std::string err = testing::internal::GetCapturedStderr();
    const std::string lead = "halvorn: ignoring the chat host in " + home.root() + "/settings.json (";
    if (!c.why)
      EXPECT_EQ(err, "");
    else if (std::string(c.why) == "*")
      EXPECT_EQ(err.rfind(lead, 0), 0u) << err;
    else
      EXPECT_EQ(err, lead + c.why + "); using https://api.groq.com\n");
  }
}

}  // namespace
