// The dialog plugin: result forms of the open dialog, the picked-path list as
// the file-system check sees it, and message and question boxes.
#include <filesystem>

#include "cairn/core/errors.hpp"
#include "cairn/plugins/dialog.hpp"
#include "cairn/plugins/fs.hpp"
#include "plugins/harness.hpp"
#include "plugins/node_script.hpp"

namespace cairn {
namespace {

using testing::Harness;
using testing::test_folders;
namespace fs = std::filesystem;

// The fs scope covers only $APPDATA and $HOME, so a path outside them, like the test folder, can
// pass a stat or read only through what a dialog pick allows.
Capability dialog_capability() {
  Capability cap;
  testing::grant(cap, "dialog", {"ask", "confirm", "message", "open"});
  testing::grant(cap, "fs", {"stat", "read_file"});
  cap.global_scopes["fs"] = testing::path_scope({"$APPDATA", "$APPDATA/**", "$HOME/**", "$HOME", "$HOME/*"});
  return cap;
}

// The fs plugin is loaded beside the dialog plugin so its stat and read_file checks can show what
// a pick allowed.
std::vector<std::unique_ptr<Plugin>> dialog_and_fs() {
  std::vector<std::unique_ptr<Plugin>> v;
  v.push_back(plugins::make_dialog_plugin());
  v.push_back(plugins::make_fs_plugin());
  return v;
}

// For example, open_options(true, false) gives {"options": {"multiple": true, "directory":
// false}}, the argument shape the open command reads.
json open_options(bool multiple, bool directory) {
  return {{"options", {{"multiple", multiple}, {"directory", directory}}}};
}

class DialogTest : public ::testing::Test {
 protected:
  // Each test gets its own harness and a freshly named folder holding top.txt and sub/deep.txt,
  // one level apart, so tests can tell a folder's direct entries from deeper ones.
  DialogTest() : h(dialog_and_fs(), dialog_capability()) {
    // Outside $HOME, so that only the picked-path list can allow it.
    out = test_folders().outside + "/" + testing::fresh_name("picked");
    fs::create_directories(out + "/sub");
    testing::write_text(out + "/top.txt", "top");
    testing::write_text(out + "/sub/deep.txt", "deep");
  }

  // A refusal must be the forbidden-path error for exactly this path. Any other failure, such as a
  // missing file, then fails the test instead of passing as a refusal.
  bool can_stat(Harness& harness, const std::string& path) {
    Reply r = harness.call("plugin:fs|stat", json{{"path", path}});
    if (r.is_error()) {
      EXPECT_EQ(r.error, errors::forbidden_path(path));
    }
    return !r.is_error();
  }

  Harness h;
  std::string out;
};

// Each case scripts the next pick before calling open. With multiple set, the result is an array
// even for one path. Without it, the result is a single string. A cancelled pick (nullopt) gives
// null whatever the options.
TEST_F(DialogTest, OpenResultForms) {
  struct Case {
    json args;
    std::optional<std::vector<std::string>> picked;
    json result;
  } cases[] = {
      {open_options(true, false), std::vector<std::string>{"/x/one.txt"}, json::array({"/x/one.txt"})},
      {open_options(true, false), std::vector<std::string>{"/x/a", "/x/b"}, json::array({"/x/a", "/x/b"})},
      {open_options(false, true), std::vector<std::string>{"/x/folder"}, "/x/folder"},
      {open_options(false, false), std::vector<std::string>{"/x/f"}, "/x/f"},
      {open_options(true, false), std::nullopt, nullptr},
      {open_options(false, true), std::nullopt, nullptr},
      {json::object(), std::vector<std::string>{"/x/f"}, "/x/f"},  // no options: one file
  };
  for (const auto& c : cases) {
    h.dialogs().script_pick(c.picked);
    EXPECT_EQ(h.value_of("plugin:dialog|open", c.args), c.result) << c.args.dump();
  }
  // One request is recorded per call, in call order, so requests[i] belongs to cases[i]. Index 6
  // is the case with no options, whose request has neither flag set.
  auto requests = h.dialogs().pick_requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_TRUE(requests[0].multiple);
  EXPECT_FALSE(requests[0].directory);
  EXPECT_TRUE(requests[2].directory);
  EXPECT_FALSE(requests[2].multiple);
  EXPECT_FALSE(requests[6].multiple || requests[6].directory);
}

TEST_F(DialogTest, OpenPassesTheOtherOptionsOn) {
  json args = {{"options",
                {{"title", "Pick"}, {"defaultPath", "/x"}, {"filters", {{{"name", "Text"}, {"extensions", {"txt"}}}}}}}};
  h.value_of("plugin:dialog|open", args);
  auto request = h.dialogs().pick_requests().at(0);
  EXPECT_EQ(request.title, "Pick");
  EXPECT_EQ(request.default_path, "/x");
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].name, "Text");
  EXPECT_EQ(request.filters[0].extensions, std::vector<std::string>{"txt"});
  // A non-boolean multiple is refused. The error names the argument "options" and the command
  // "open", and its message ends with " for `multiple`".
  EXPECT_EQ(h.error_of("plugin:dialog|open", json{{"options", {{"multiple", "yes"}}}}),
            errors::invalid_args("options", "open", type_message(json("yes"), "a boolean") + " for `multiple`"));
}

// The allowance lives only in this harness's state. A new Harness built from the same plugins and
// capability stands for the next launch and refuses the same file.
TEST_F(DialogTest, APickedFileIsAllowedForThisLaunchOnly) {
  const std::string file = out + "/top.txt";
  EXPECT_FALSE(can_stat(h, file));
  h.dialogs().script_pick(std::vector<std::string>{file});
  h.value_of("plugin:dialog|open", open_options(true, false));
  EXPECT_TRUE(can_stat(h, file));
  Reply bytes = h.call("plugin:fs|read_file", json{{"path", file}});
  EXPECT_EQ(bytes.raw, Bytes({'t', 'o', 'p'}));
  EXPECT_FALSE(can_stat(h, out + "/sub/deep.txt")) << "a picked file allows nothing beside it";

  Harness next_launch(dialog_and_fs(), dialog_capability());
  EXPECT_FALSE(can_stat(next_launch, file));
}

// A plain folder pick allows the folder and its direct entries, including the sub folder itself.
// It allows neither sub/deep.txt nor the folder's parent. Only with recursive set does the same
// pick reach deeper entries.
TEST_F(DialogTest, APickedFolderAllowsItsDirectEntries) {
  h.dialogs().script_pick(std::vector<std::string>{out});
  EXPECT_EQ(h.value_of("plugin:dialog|open", open_options(false, true)), out);
  EXPECT_TRUE(can_stat(h, out));
  EXPECT_TRUE(can_stat(h, out + "/top.txt"));
  EXPECT_TRUE(can_stat(h, out + "/sub"));
  EXPECT_FALSE(can_stat(h, out + "/sub/deep.txt"));
  EXPECT_FALSE(can_stat(h, test_folders().outside));

  h.dialogs().script_pick(std::vector<std::string>{out});
  h.value_of("plugin:dialog|open", json{{"options", {{"directory", true}, {"recursive", true}}}});
  EXPECT_TRUE(can_stat(h, out + "/sub/deep.txt"));
}

TEST_F(DialogTest, PickedNamesWithGlobCharactersAreTakenLiterally) {
  const std::string odd = out + "/[draft] *.txt";
  testing::write_text(odd, "");
  testing::write_text(out + "/d.txt", "");
  h.dialogs().script_pick(std::vector<std::string>{odd});
  h.value_of("plugin:dialog|open", open_options(true, false));
  EXPECT_TRUE(can_stat(h, odd));
  EXPECT_FALSE(can_stat(h, out + "/d.txt"));
}

// A box without a title shows "Halvorn Calendar". Its kind defaults to Info and it has no OK
// label.
TEST_F(DialogTest, MessageBoxes) {
  EXPECT_EQ(h.value_of("plugin:dialog|message", json{{"message", "End time must be after start time"}}), nullptr);
  h.value_of("plugin:dialog|message",
             json{{"message", "m"}, {"title", "T"}, {"kind", "warning"}, {"okButtonLabel", "Got it"}});
  h.value_of("plugin:dialog|message", json{{"message", "e"}, {"kind", "error"}});
  auto shown = h.dialogs().messages();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].title, "Halvorn Calendar");
  EXPECT_EQ(shown[0].text, "End time must be after start time");
  EXPECT_EQ(shown[0].kind, MessageKind::Info);
  EXPECT_EQ(shown[0].ok_label, std::nullopt);
  EXPECT_EQ(shown[1].title, "T");
  EXPECT_EQ(shown[1].kind, MessageKind::Warning);
  EXPECT_EQ(shown[1].ok_label, "Got it");
  EXPECT_EQ(shown[2].kind, MessageKind::Error);

  // An unknown kind is refused with the list of accepted variants. A missing message is refused
  // with a missing-key error. The unchanged count of three shows that refused calls record no box.
  EXPECT_EQ(h.error_of("plugin:dialog|message", json{{"message", "m"}, {"kind", "loud"}}),
            errors::invalid_args("kind", "message", "unknown variant `loud`, expected one of `info`, `warning`, `error`"));
  EXPECT_EQ(h.error_of("plugin:dialog|message", json::object()),
            errors::invalid_args("message", "message", errors::missing_key("message", "message")));
  EXPECT_EQ(h.dialogs().messages().size(), 3u) << "a refused call shows nothing";
}

// Scripted answers are used in order (true, false, true), and confirm and ask draw on the same
// queue, so ask gets the third. Questions are recorded as (title, message) pairs.
TEST_F(DialogTest, ConfirmAndAskAnswerTrueOrFalse) {
  h.dialogs().script_confirm(true);
  h.dialogs().script_confirm(false);
  h.dialogs().script_confirm(true);
  EXPECT_EQ(h.value_of("plugin:dialog|confirm", json{{"message", "Delete?"}}), true);
  EXPECT_EQ(h.value_of("plugin:dialog|confirm", json{{"message", "Delete?"}}), false);
  EXPECT_EQ(h.value_of("plugin:dialog|ask", json{{"message", "Sure?"}, {"title", "Q"}}), true);
  auto asked = h.dialogs().questions();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0], std::make_pair(std::string("Halvorn Calendar"), std::string("Delete?")));
  EXPECT_EQ(asked[2], std::make_pair(std::string("Q"), std::string("Sure?")));
}

// The dialog plugin adds exactly one startup script. That script replaces window.alert and routes
// confirm through plugin:dialog|confirm.
TEST_F(DialogTest, StartupScriptReplacesAlertAndConfirm) {
  auto scripts = h.app().plugin_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("window.alert"), std::string::npos);
  EXPECT_NE(scripts[0].find("plugin:dialog|confirm"), std::string::npos);
}

// In a stand-in page whose bridge never answers a message box: alert returns
// before the box is closed, confirm returns a promise of the answer.
TEST_F(DialogTest, AlertReturnsAtOnceAndConfirmPromisesTheAnswer) {
  std::string js = R"JS(
const calls = [];
let answer = null;
globalThis.window = { __CAIRN_INTERNALS__: { invoke(cmd, args) {
  calls.push([cmd, args]);
  return new Promise((resolve) => { if (cmd === "plugin:dialog|confirm") answer = resolve; });
} } };
SCRIPT
const alerted = [window.alert("End time must be after start time"), window.alert(42), window.alert()];
const asked = window.confirm("Delete?");
const promised = asked instanceof Promise;
answer(true);
asked.then((value) => console.log(JSON.stringify({ alerted, promised, value, calls })));
)JS";
  // The placeholder "SCRIPT" is six characters long and is replaced with the plugin's startup
  // script.
  js.replace(js.find("SCRIPT"), 6, h.app().plugin_scripts().at(0));
  auto run = testing::run_node(js);
  // A missing node binary skips the test instead of failing it.
  if (!run) GTEST_SKIP() << "node is not installed";
  ASSERT_TRUE(run->exited_ok) << run->err;
  json r = json::parse(run->out);
  // JSON.stringify writes undefined array entries as null, so three nulls mean each alert returned
  // undefined.
  EXPECT_EQ(r["alerted"], json::array({nullptr, nullptr, nullptr}));  // undefined, at once
  EXPECT_EQ(r["promised"], true);
  EXPECT_EQ(r["value"], true);
  // The argument 42 is sent as "42" and a missing argument as "", so the message is always a
  // string. Only confirm reaches the dialog's confirm command.
  EXPECT_EQ(r["calls"], json::parse(R"([
    ["plugin:dialog|message", {"message": "End time must be after start time"}],
    ["plugin:dialog|message", {"message": "42"}],
    ["plugin:dialog|message", {"message": ""}],
    ["plugin:dialog|confirm", {"message": "Delete?"}]
  ])"));
}

}  // namespace
}  // namespace cairn
