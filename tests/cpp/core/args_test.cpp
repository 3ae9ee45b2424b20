#include "cairn/core/args.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "cairn/core/errors.hpp"

namespace {

using cairn::Args;
using cairn::json;

std::string string_failure(const cairn::Payload& payload, const char* key = "name") {
  try {
    Args("greet", payload).string(key);
  } catch (const cairn::ArgError& e) {
    return e.what();
  }
  return "<no failure>";
}

TEST(ArgsTest, TypeMessagesNameWhatWasFound) {
  const std::pair<json, const char*> cases[] = {
      {json(5), "invalid type: integer `5`, expected a string"},
      {json(-7), "invalid type: integer `-7`, expected a string"},
      {json(nullptr), "invalid type: null, expected a string"},
      {json(true), "invalid type: boolean `true`, expected a string"},
      {json(1.5), "invalid type: floating point `1.5`, expected a string"},
      {json::array({1}), "invalid type: sequence, expected a string"},
      {json::object({{"a", 1}}), "invalid type: map, expected a string"},
  };
  for (const auto& [found, message] : cases) {
    EXPECT_EQ(cairn::type_message(found, "a string"), message);
    EXPECT_EQ(string_failure(json{{"name", found}}), std::string("invalid args `name` for command `greet`: ") + message);
  }
}

TEST(ArgsTest, MissingKeyAndBytesPayload) {
  const std::string missing = "invalid args `name` for command `greet`: command greet missing required key name";
  EXPECT_EQ(string_failure(json::object()), missing);
  EXPECT_EQ(string_failure(json::array({"Ann"})), missing);
  EXPECT_EQ(string_failure(json("Ann")), missing);
  EXPECT_EQ(string_failure(cairn::RawBody{{1, 2}, {}}),
            "invalid args `name` for command `greet`: command greet expected a value for key name but the IPC "
            "call used a bytes payload");
}

TEST(ArgsTest, OptionalValues) {
  const cairn::Payload body = json{{"s", "x"}, {"n", nullptr}, {"i", 14}, {"b", false}};
  Args args("stat", body);
  EXPECT_EQ(args.opt_string("s"), "x");
  EXPECT_EQ(args.opt_string("n"), std::nullopt);
  EXPECT_EQ(args.opt_string("absent"), std::nullopt);
  EXPECT_EQ(args.opt_integer("i"), 14);
  EXPECT_EQ(args.opt_boolean("b"), false);
  EXPECT_THROW(args.opt_string("i"), cairn::ArgError);  // present but wrong: still refused

  const cairn::Payload raw = cairn::RawBody{{1}, {{"path", "/x"}}};
  Args raw_args("write_file", raw);
  EXPECT_EQ(raw_args.opt_value("options"), std::nullopt);
  EXPECT_EQ(raw_args.raw().headers.at("path"), "/x");
}

TEST(ArgsTest, Integers) {
  const cairn::Payload body = json{{"big", std::uint64_t{1} << 63}, {"f", 14.0}, {"neg", -3}};
  Args args("resolve_directory", body);
  EXPECT_EQ(args.integer("neg"), -3);
  EXPECT_THROW(args.integer("big"), cairn::ArgError);
  try {
    args.integer("f");
    ADD_FAILURE();
  } catch (const cairn::ArgError& e) {
    EXPECT_STREQ(e.what(),
                 "invalid args `f` for command `resolve_directory`: invalid type: floating point `14.0`, expected i64");
  }
}

TEST(ErrorsTest, OsErrorCarriesMessageAndCode) {
  EXPECT_EQ(cairn::errors::os_error(ENOENT), "No such file or directory (os error 2)");
}

}  // namespace
