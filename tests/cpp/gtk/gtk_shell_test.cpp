// The GTK backend end to end: a real window and web view (needs an X display,
// e.g. Xvfb), a page served from an asset table, calls through bridge.js into
// the command road, and the native dialogs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <libsoup/soup.h>

#include "cairn/core/errors.hpp"
#include "cairn/gtk/backend.hpp"
#include "gtk/gtk_testkit.hpp"

namespace cairn::gtk {
namespace {

using namespace testing;

namespace fs = std::filesystem;
// Page results compare without regard to key order.
using JsValue = nlohmann::json;

// Counts runs of the echo handler; the tests for other origins and foreign senders compare it
// before and after, so a forged call that reached the handler shows up even when the page saw no
// reply. Being atomic, the handler's increments and the test body's reads need no lock.
std::atomic<int> g_echo_calls{0};

// Registered under the name "test", so the page calls these commands as "plugin:test|<name>". Both
// Mode::AtOnce and Mode::Task handlers are mixed in, so calls go through both modes.
class TestPlugin : public Plugin {
 public:
  TestPlugin() : Plugin("test") {
    add("echo", Mode::AtOnce, [](CommandContext& c) {
      ++g_echo_calls;
      // Hands back whatever the page sent under "value", so each result can be compared with its
      // input.
      return Reply::ok(c.args.value("value"));
    });
    add("later", Mode::Task, [](CommandContext& c) { return Reply::ok(c.args.value("value")); });
    // The reason comes from a required key: without "why" the call is rejected with "invalid args
    // `why` for command `fail`: command fail missing required key why", as the rejection test
    // expects.
    add("fail", Mode::Task, [](CommandContext& c) { return Reply::fail("it failed: " + c.args.string("why")); });
    add("bytes", Mode::Task, [](CommandContext& c) {
      // The reply length comes from the page's "size". The uint8_t cast keeps i * 7 modulo 256,
      // for example i = 37 gives 259, stored as 3. The page checks each byte against (i * 7) &
      // 255.
      Bytes out(static_cast<std::size_t>(c.args.integer("size")));
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7);
      return Reply::bytes(std::move(out));
    });
    add("args", Mode::AtOnce, [](CommandContext& c) {
      // Reports how the payload arrived: a raw body as its bytes plus headers, otherwise the JSON
      // object. When args is not an object, "json" is null. A call without args yields {"json":
      // {}}, and a function or a bare list yields {"json": null}.
      if (c.args.is_raw()) {
        const RawBody& raw = c.args.raw();
        json headers = json::object();
        // Header names are copied as they arrive. The tests expect them lowercased, so a page
        // header "Path" is read here as "path".
        for (const auto& [name, value] : raw.headers) headers[name] = value;
        return Reply::ok({{"raw", raw.bytes}, {"headers", headers}});
      }
      const json* object = c.args.object();
      return Reply::ok({{"json", object ? *object : json(nullptr)}});
    });
    // The byte 0xFF after "a" is not valid UTF-8. The page is expected to receive "a" followed by
    // U+FFFD, the bytes EF BF BD, rather than a failed call.
    add("not_utf8", Mode::AtOnce, [](CommandContext&) { return Reply::ok(std::string("a\xff")); });
    add("confirm", Mode::Task, [](CommandContext& c) {
      // Runs as a Task because confirm blocks until the box is answered. The confirm test checks
      // that an echo call is still answered while the box is open.
      return Reply::ok(c.app->host().dialogs().confirm(c.args.string("title"), c.args.string("text")));
    });
    add("pick", Mode::Task, [](CommandContext& c) {
      OpenDialogOptions options;
      options.directory = c.args.boolean("directory");
      // Optional: when "defaultPath" is absent, no starting folder is set.
      options.default_path = c.args.opt_string("defaultPath");
      auto picked = c.app->host().dialogs().pick(options);
      // An empty result, such as a cancelled chooser, reaches the page as null.
      return Reply::ok(picked ? json(*picked) : json(nullptr));
    });
  }
  // The script records typeof the bridge global. The page sees "object" when this runs after the
  // bridge, and "undefined" in a document of another origin, where neither script is injected.
  std::string startup_script() const override {
    // Runs after the bridge script: the bridge is already there.
    return "window.__pluginSawBridge = typeof window.__CAIRN_INTERNALS__;";
  }
};

// Pairs a served path with its brotli-compressed bytes. The AssetEntry values built later point
// into stored, so these objects must outlive the shell.
struct Asset {
  std::string path;
  Bytes stored;
};

// Loads /app.js as a module, which sets window.__moduleRan, and holds a srcdoc iframe, so the page
// contains a child frame.
const char* const kIndex = R"(<!doctype html><html><head><meta charset="utf-8">
<script type="module" src="/app.js"></script></head>
<body><p>test page</p><iframe srcdoc="<p>frame</p>"></iframe></body></html>)";
const char* const kModule = "window.__moduleRan = true;";
const char* const kData = R"({"answer":42})";

// A function-local static that is filled once and never resized, so the data() pointers handed to
// AssetEntry stay valid for the whole process.
std::vector<Asset>& assets() {
  static std::vector<Asset> a = {{"/app.js", brotli(kModule)}, {"/data.json", brotli(kData)},
                                 {"/index.html", brotli(kIndex)}};
  return a;
}

Context test_context() {
  // Built once on first use. Later shells, such as the one in the exit test, reuse the same
  // entries and pointers.
  static std::vector<AssetEntry> entries = [] {
    std::vector<AssetEntry> e;
    for (const Asset& a : assets()) e.push_back({a.path, a.stored.data(), a.stored.size()});
    return e;
  }();
  // Zeroed bytes for a 4 by 4 icon, 4 * 4 * 4 = 64 bytes, so four bytes per pixel. It gives the
  // window an icon, so WindowFollowsItsSettings finds gtk_window_get_icon non-null.
  static const std::uint8_t pixels[4 * 4 * 4] = {};
  Context context =
      one_window_context({"Cairn Test", "1.2.3", "com.example.cairn-gtk-test", "cairn-test"}, "Cairn Test Window", entries);
  context.default_window_icon = {4, 4, pixels};
  // Each listed command gets a grant for the window "main". "plugin:test|unknown" has no entry, so
  // it is refused with "not allowed by ACL". "greet" is not a plugin command and goes to the
  // invoke handler instead.
  for (const char* command : {"echo", "later", "fail", "bytes", "args", "not_utf8", "confirm", "pick"}) {
    Grant grant;
    grant.windows = {"main"};
    context.capability.allowed[std::string("plugin:test|") + command].push_back(grant);
  }
  return context;
}

class GtkShellTest : public ::testing::Test {
 protected:
  // One shell is shared by every test in the suite. The home folder is named after the process id,
  // so concurrent runs do not share data, cache or config folders.
  static void SetUpTestSuite() {
    home_ = fs::temp_directory_path() / ("cairn-gtk-test-" + std::to_string(::getpid()));
    fs::create_directories(home_ / "picked");
    // Before anything asks GLib for these folders.
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    // The in-memory GSettings backend keeps the dialogs' settings out of any real settings store.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    unsetenv("WEBKIT_INSPECTOR_SERVER");
    // Without a display shell_ stays null, and SetUp skips every test.
    if (!gtk_init_check(nullptr, nullptr)) return;
    Builder builder;
    builder.plugin(std::make_unique<TestPlugin>());
    // Sees each command first. It returns false for anything but "greet", so other commands go on:
    // plugin commands to their handlers, and "nope" to "Command nope not found".
    builder.invoke_handler([](Invocation& call) {
      if (call.command != "greet") return false;
      call.respond(Reply::ok("Hello, " + Args("greet", call.payload).string("name") + "!"));
      return true;
    });
    // Created with new and deleted in TearDownTestSuite, so the window and web view live across
    // all tests.
    shell_ = new GtkShell(std::move(builder), test_context());
  }

  static void TearDownTestSuite() {
    delete shell_;
    shell_ = nullptr;
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  void SetUp() override {
    // Some tests navigate away or kill the web process, so each test starts by returning to the
    // shell's own page.
    if (!shell_) GTEST_SKIP() << "no display";
    show_own_page();
  }

  static WebKitWebView* view() { return shell_->view("main"); }

  static void wait_loaded() {
    ASSERT_TRUE(spin_until([] { return !webkit_web_view_is_loading(view()); }));
  }

  static void show_own_page() {
    const char* uri = webkit_web_view_get_uri(view());
    // Reloads only when the view is elsewhere or still loading, so a test that begins on a settled
    // index.html does not pay for a reload.
    if (!uri || std::string_view(uri) != "cairn://localhost/index.html" || webkit_web_view_is_loading(view())) {
      webkit_web_view_load_uri(view(), "cairn://localhost/index.html");
    }
    wait_loaded();
  }

  // Runs an async function body in the page (in the given script world; the
  // page's own by default) and returns its JSON result, or {"exception": text}.
  static JsValue page(const std::string& body, const char* world = nullptr) {
    // The finish callback writes into this stack object through the user-data pointer, and page()
    // spins until done is set.
    struct State {
      bool done = false;
      JsValue result;
    } state;
    webkit_web_view_call_async_javascript_function(
        view(), body.c_str(), -1, nullptr, world, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* state = static_cast<State*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!value) {
            state->result = {{"exception", error->message}};
            g_error_free(error);
          } else {
            // An undefined result becomes a null JsValue. Anything else is turned into JSON text
            // by JavaScriptCore and parsed back.
            char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
            state->result = text ? JsValue::parse(text) : JsValue();
            g_free(text);
            g_object_unref(value);
          }
          state->done = true;
        },
        &state);
    // Spins the GLib main loop, which delivers WebKit's async callback. The body is streamed so a
    // timeout names the script.
    EXPECT_TRUE(spin_until([&] { return state.done; })) << body;
    return state.result;
  }

  // The first toplevel window with this title, once it shows up.
  static GtkWindow* find_window(const std::string& title) {
    GtkWindow* found = nullptr;
    // Dialogs open after an asynchronous page call, so the toplevel list is rescanned until a
    // visible window with the exact title appears.
    spin_until([&] {
      GList* all = gtk_window_list_toplevels();
      for (GList* w = all; w && !found; w = w->next) {
        const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
        if (t && title == t && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WINDOW(w->data);
      }
      g_list_free(all);
      return found != nullptr;
    });
    return found;
  }

  static inline GtkShell* shell_ = nullptr;
  static inline fs::path home_;
};

// A prefix for page bodies that binds invoke from the bridge global, so cases can be written as
// invoke(...) calls.
const char* const kInvoke = "const invoke = window.__CAIRN_INTERNALS__.invoke;\n";

TEST_F(GtkShellTest, WindowFollowsItsSettings) {
  GtkWindow* window = shell_->window("main");
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(gtk_window_get_title(window), "Cairn Test Window");
  int width = 0, height = 0;
  gtk_window_get_default_size(window, &width, &height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  EXPECT_TRUE(gtk_window_get_resizable(window));
  EXPECT_TRUE(gtk_window_get_decorated(window));
  EXPECT_NE(gtk_window_get_icon(window), nullptr);
}

// An unknown path still answers 200 with text/html, the fallback the test expects, while
// /data.json gets application/json.
TEST_F(GtkShellTest, PageIsServedWithItsContentTypes) {
  JsValue r = page(R"(
    const data = await fetch("/data.json");
    const missing = await fetch("/no/such/file");
    return { moduleRan: window.__moduleRan === true, status: data.status,
             type: data.headers.get("content-type"), body: await data.json(),
             fallback: [missing.status, missing.headers.get("content-type")] };)");
  EXPECT_EQ(r["moduleRan"], true) << r.dump();
  EXPECT_EQ(r["status"], 200);
  EXPECT_EQ(r["type"], "application/json");
  EXPECT_EQ(r["body"], JsValue({{"answer", 42}}));
  EXPECT_EQ(r["fallback"], JsValue({200, "text/html"}));
}

// In strict mode each of the four attempts (assign, delete, redefine, overwrite invoke) must
// throw, and the global must remain the same object.
TEST_F(GtkShellTest, BridgeGlobalIsFrozenAndComesBeforePluginScripts) {
  JsValue r = page(R"(
    "use strict";
    const before = window.__CAIRN_INTERNALS__;
    const failures = [];
    for (const attempt of [
      () => { window.__CAIRN_INTERNALS__ = {}; },
      () => { delete window.__CAIRN_INTERNALS__; },
      () => { Object.defineProperty(window, "__CAIRN_INTERNALS__", { value: 1 }); },
      () => { before.invoke = null; },
    ]) {
      try { attempt(); failures.push(false); } catch (e) { failures.push(true); }
    }
    return { same: window.__CAIRN_INTERNALS__ === before, failures, keyShown: "invokeKey" in before,
             channel: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.cairn),
             label: before.metadata.currentWindow.label, pluginSaw: window.__pluginSawBridge };)");
  EXPECT_EQ(r["same"], true) << r.dump();
  EXPECT_EQ(r["failures"], JsValue({true, true, true, true}));
  // The key and the native channel live in the shell's own script world.
  EXPECT_EQ(r["keyShown"], false);
  EXPECT_EQ(r["channel"], "undefined");
  EXPECT_EQ(r["label"], "main");
  EXPECT_EQ(r["pluginSaw"], "object");
}

// The cases cover a plain handler result, non-ASCII keys and values round-tripping, a Task result,
// invalid UTF-8 repaired on the way, and absent or non-serialisable args.
TEST_F(GtkShellTest, CallsResolveWithTheirResults) {
  struct Case {
    const char* call;
    JsValue expected;
  };
  const Case cases[] = {
      {R"(invoke("greet", { name: "Ada" }))", "Hello, Ada!"},
      {R"(invoke("plugin:test|echo", { value: { "ü": [1, null, "ø"] } }))", {{"ü", {1, nullptr, "ø"}}}},
      {R"(invoke("plugin:test|later", { value: 7.5 }))", 7.5},
      {R"(invoke("plugin:test|not_utf8"))", "a\xEF\xBF\xBD"},
      {R"(invoke("plugin:test|args"))", {{"json", JsValue::object()}}},
      {R"(invoke("plugin:test|args", () => 1))", {{"json", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(page(std::string(kInvoke) + "return await " + c.call + ";"), c.expected);
  }
}

// Every rejection must be a bare string, not an Error, so r[0] is "string". The BigInt case is
// only required to reject with some text, because JSON.stringify throws on BigInt.
TEST_F(GtkShellTest, RejectionsArePlainStrings) {
  struct Case {
    const char* call;
    const char* expected;  // nullptr: any text
  };
  const Case cases[] = {
      {R"(invoke("plugin:test|fail", { why: "disk" }))", "it failed: disk"},
      {R"(invoke("plugin:test|fail", {}))", "invalid args `why` for command `fail`: command fail missing required key why"},
      {R"(invoke("nope"))", "Command nope not found"},
      {R"(invoke("plugin:test|unknown"))", "Command plugin:test|unknown not allowed by ACL"},
      {R"(invoke("plugin:test|args", { n: 10n }))", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    JsValue r = page(std::string(kInvoke) + "try { await " + c.call +
                  "; return 'resolved'; } catch (e) { return [typeof e, e]; }");
    // A resolved call returns the string 'resolved' rather than an array, so this assertion
    // catches calls that were wrongly accepted.
    ASSERT_TRUE(r.is_array()) << r.dump();
    EXPECT_EQ(r[0], "string");
    if (c.expected) {
      EXPECT_EQ(r[1], c.expected);
    }
  }
}

// Only the bytes in a view travel: subarray(2, 5) of [9, 9, 1, 2, 3, 9] sends [1, 2, 3]. A
// Uint16Array sends its memory bytes, here 1 then 2. A plain list becomes raw only when headers
// are given.
TEST_F(GtkShellTest, RawBodiesArriveAsBytesWithHeaders) {
  struct Case {
    const char* call;
    JsValue expected;
  };
  const Case cases[] = {
      {R"(invoke("plugin:test|args", new Uint8Array([0, 2, 255])))", {{"raw", {0, 2, 255}}, {"headers", JsValue::object()}}},
      {R"(invoke("plugin:test|args", new Uint8Array([9, 9, 1, 2, 3, 9]).subarray(2, 5)))",
       {{"raw", {1, 2, 3}}, {"headers", JsValue::object()}}},
      {R"(invoke("plugin:test|args", new Uint8Array([4, 5]).buffer, { headers: { Path: "%2Fa%20b", options: "{}" } }))",
       {{"raw", {4, 5}}, {"headers", {{"options", "{}"}, {"path", "%2Fa%20b"}}}}},
      {R"(invoke("plugin:test|args", [4, 5, 6], { headers: new Headers({ path: "/x" }) }))",
       {{"raw", {4, 5, 6}}, {"headers", {{"path", "/x"}}}}},
      {R"(invoke("plugin:test|args", new Uint16Array([0x0201])))", {{"raw", {1, 2}}, {"headers", JsValue::object()}}},
      // A list of numbers without headers stays JSON.
      {R"(invoke("plugin:test|args", [4, 5, 6]))", {{"json", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(page(std::string(kInvoke) + "return await " + c.call + ";"), c.expected);
  }
}

TEST_F(GtkShellTest, RawRepliesArriveAsArrayBuffers) {
  // The sizes cover an empty reply, one byte, 256 bytes where the pattern first wraps, and 3 MiB
  // plus one byte, 3145729 bytes.
  for (int size : {0, 1, 256, 3 * 1024 * 1024 + 1}) {
    SCOPED_TRACE(size);
    JsValue r = page(std::string(kInvoke) + "const b = await invoke('plugin:test|bytes', { size: " + std::to_string(size) +
                  " });\n"
                  "const u = new Uint8Array(b); let wrong = -1;\n"
                  "for (let i = 0; i < u.length; i++) if (u[i] !== ((i * 7) & 255)) { wrong = i; break; }\n"
                  "return { buffer: b instanceof ArrayBuffer, length: u.length, wrong };");
    // wrong stays -1 only when every byte matches the handler's pattern.
    EXPECT_EQ(r, JsValue({{"buffer", true}, {"length", size}, {"wrong", -1}}));
  }
}

// 300 calls are in flight at once. Odd indexes go to the Task command "later" and even ones to
// echo. Each result must equal its own index, so no reply may be delivered to another call.
TEST_F(GtkShellTest, ManyCallsInFlightEachGetTheirOwnReply) {
  JsValue r = page(std::string(kInvoke) + R"(
    const calls = [];
    for (let i = 0; i < 300; i++) calls.push(invoke(i % 2 ? "plugin:test|later" : "plugin:test|echo", { value: i }));
    const results = await Promise.all(calls);
    return results.every((v, i) => v === i);)");
  EXPECT_EQ(r, true);
}

TEST_F(GtkShellTest, NestingPastTheLimitIsRefusedAndTheNextCallAnswered) {
  auto nested = [](int levels) {
    return "let v = null; for (let i = 0; i < " + std::to_string(levels) + "; i++) v = [v];\n";
  };
  // The envelope is one level, `args` another: 126 lists inside it reach 128.
  JsValue r = page(std::string(kInvoke) + nested(126) + R"(
    const under = await invoke("plugin:test|echo", { value: v });
    let depth = 0; for (let x = under; Array.isArray(x); x = x[0]) depth++;
    const refused = [];
    let w = null; for (let i = 0; i < 127; i++) w = [w];
    try { await invoke("plugin:test|echo", { value: w }); refused.push("resolved"); } catch (e) { refused.push(e); }
    // Deeper than the page's own JSON.stringify goes: the call text by hand,
    // on the road bridge.js takes.
    const deep = '{"cmd":"plugin:test|echo","args":{"value":' + "[".repeat(60000) + "]".repeat(60000) + "}}";
    refused.push(await new Promise((resolve) => {
      window.addEventListener("cairn-bridge-reply", (e) => {
        if (e.detail.startsWith("999999\n")) resolve(e.detail.slice(7));
      });
      window.dispatchEvent(new CustomEvent("cairn-bridge-call", { detail: "999999\n" + deep, cancelable: true }));
    }));
    return { depth, refused, next: await invoke("plugin:test|echo", { value: "after" }) };)");
  // A call sent through invoke rejects with this plain text. The hand-made event reply carries the
  // same text prefixed by "E", after slice(7) drops the 7 characters of "999999\n". The 60000-deep
  // call is refused the same way, and the "after" call shows that the bridge still answers.
  const std::string refusal = "invalid bridge message: JSON nested deeper than 128 levels";
  EXPECT_EQ(r, JsValue({{"depth", 126}, {"refused", {refusal, "E" + refusal}}, {"next", "after"}})) << r.dump();
}

// A loopback HTTP server for documents of another origin, on the test's
// main context.
class ForeignSite {
 public:
  ForeignSite() : server_(soup_server_new(nullptr, nullptr)) {
    soup_server_add_handler(server_, nullptr, &ForeignSite::serve, this, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    // Of the listening addresses, the first is taken as the base for the frame and page addresses.
    GSList* uris = soup_server_get_uris(server_);
    char* text = g_uri_to_string(static_cast<GUri*>(uris->data));
    base_ = text;  // "http://127.0.0.1:<port>/"
    g_free(text);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  // Releasing the server stops it listening, so each test gets its own short-lived site.
  ~ForeignSite() { g_object_unref(server_); }
  const std::string& base() const { return base_; }

 private:
  // Whatever it is asked for: a document that tries every road to the shell
  // with the key in its address's fragment, and tells its parent what happened.
  static void serve(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
    // Six attempts: two handler names each posted with the real key and with an empty one, then a
    // bridge event sent to the parent, then a direct invoke through top. The test expects all six
    // to throw.
    static const char* const kPage = R"(<!doctype html><meta charset="utf-8"><script>
(async () => {
  const key = decodeURIComponent(location.hash.slice(1));
  const out = { internals: typeof window.__CAIRN_INTERNALS__, os: typeof window.__CAIRN_OS__, tried: [] };
  const call = (k) => k + "\n" + "cairn://localhost/index.html" + "\n" +
    JSON.stringify({ cmd: "plugin:test|echo", args: { value: "foreign" } });
  const handlers = (window.webkit && window.webkit.messageHandlers) || {};
  out.handler = typeof handlers.cairn;
  for (const name of ["cairn", "__CAIRN_HANDLER__"]) {
    for (const k of [key, ""]) {
      try { out.tried.push(String(await handlers[name].postMessage(call(k)))); } catch (e) { out.tried.push("threw"); }
    }
  }
  try { parent.dispatchEvent(new CustomEvent("cairn-bridge-call", { detail: "1\n" + call(key).split("\n")[2] })); out.tried.push("dispatched"); }
  catch (e) { out.tried.push("threw"); }
  try { await top.__CAIRN_INTERNALS__.invoke("plugin:test|echo", { value: 1 }); out.tried.push("invoked"); }
  catch (e) { out.tried.push("threw"); }
  parent.postMessage(JSON.stringify(out), "*");
})();
</script>)";
    // Every path gets the same page, so "frame.html" and "top.html" both serve this script.
    soup_server_message_set_status(msg, 200, nullptr);
    soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, kPage, std::strlen(kPage));
  }

  SoupServer* server_;
  std::string base_;
};

// The real invoke key is escaped into the frame's fragment, so the foreign page holds the key and
// still must fail.
TEST_F(GtkShellTest, AFrameOfAnotherOriginCannotCallEvenWithTheKey) {
  ForeignSite site;
  ASSERT_FALSE(site.base().empty());
  const int before = g_echo_calls;
  char* key = g_uri_escape_string(shell_->app().invoke_key().c_str(), nullptr, FALSE);
  const std::string src = site.base() + "frame.html#" + key;
  g_free(key);
  // The page waits for the frame's postMessage report, then parses it.
  JsValue r = page(R"(
    const report = new Promise((resolve) => window.addEventListener("message", (e) => resolve(JSON.parse(e.data))));
    const frame = document.createElement("iframe");
    frame.src = )" + json(src).dump() + R"(;
    document.body.append(frame);
    const out = await report;
    // Anything a forged call could have started has had its turn by now.
    await window.__CAIRN_INTERNALS__.invoke("plugin:test|later", { value: 0 });
    return out;)");
  // Accessing parent and top across origins throws in the browser, and neither handler name is
  // present, so every attempt records "threw".
  EXPECT_EQ(r, JsValue({{"internals", "undefined"},
                        {"os", "undefined"},
                        {"tried", {"threw", "threw", "threw", "threw", "threw", "threw"}},
                        {"handler", "undefined"}}))
      << r.dump();
  // No echo ran, so none of the six attempts reached the command road.
  EXPECT_EQ(g_echo_calls, before);
}

TEST_F(GtkShellTest, ADocumentOfAnotherOriginGetsNoBridgeKeyOrPluginScript) {
  ForeignSite site;
  ASSERT_FALSE(site.base().empty());
  // The whole view now shows the foreign site. The next test's SetUp returns it to the shell's own
  // page.
  webkit_web_view_load_uri(view(), (site.base() + "top.html").c_str());
  wait_loaded();
  const int before = g_echo_calls;
  // dispatchEvent returns false only when a listener cancels the event, so taken stays false when
  // no bridge listens. The last check looks for the key anywhere in the document's markup.
  JsValue r = page(R"(
    const taken = !window.dispatchEvent(new CustomEvent("cairn-bridge-call",
      { detail: '1\n{"cmd":"plugin:test|echo","args":{"value":1}}', cancelable: true }));
    return { internals: typeof window.__CAIRN_INTERNALS__, pluginRan: typeof window.__pluginSawBridge,
             channel: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.cairn),
             taken, page: document.documentElement.outerHTML.includes()" +
                   json(shell_->app().invoke_key()).dump() + R"() };)");
  EXPECT_EQ(r, JsValue({{"internals", "undefined"},
                        {"pluginRan", "undefined"},
                        {"channel", "undefined"},
                        {"taken", false},
                        {"page", false}}))
      << r.dump();
  EXPECT_EQ(g_echo_calls, before);
}

// Past the scripts: even a message in the shell's own world with the right key
// is judged by the document it came from and the page the window shows.
TEST_F(GtkShellTest, TheHandlerJudgesEachCallByItsSender) {
  const int before = g_echo_calls;
  // Each post builds the wire message "key\nsender\nbody" and sends it from the "cairn" script
  // world, where the handler is visible.
  auto post = [&](const std::string& sender) {
    return page("return await window.webkit.messageHandlers.cairn.postMessage(" +
                    json(shell_->app().invoke_key() + "\n" + sender + "\n" +
                         R"({"cmd":"plugin:test|echo","args":{"value":1}})")
                        .dump() +
                    ");",
                "cairn");
  };
  // Failed calls come back prefixed with "E". A successful one comes back prefixed with "J" and
  // the JSON result, so echo of 1 gives "J1".
  const JsValue refused = "E" + errors::not_own_page();
  EXPECT_EQ(post("cairn://localhost/index.html"), "J1");
  // A different scheme and host with the same path is refused.
  EXPECT_EQ(post("http://127.0.0.1/index.html"), refused);
  // A host that only begins with "localhost" is refused as well.
  EXPECT_EQ(post("cairn://localhost.evil/index.html"), refused);
  // With the window showing another address, even the shell's own sender address is refused next.
  webkit_web_view_load_html(view(), "<p>elsewhere</p>", "http://example.invalid/page.html");
  wait_loaded();
  EXPECT_EQ(post("cairn://localhost/index.html"), refused);
  // Only the first post reached echo.
  EXPECT_EQ(g_echo_calls, before + 1);
}

TEST_F(GtkShellTest, ConfirmIsAModalBoxThatBlocksOnlyItsCaller) {
  // Answering OK must resolve the call as true, and Cancel as false.
  for (auto [response, expected] : {std::pair{GTK_RESPONSE_OK, true}, std::pair{GTK_RESPONSE_CANCEL, false}}) {
    // The promise is parked on window rather than awaited, because the call cannot settle until
    // the box is answered below.
    page(std::string(kInvoke) +
         "window.__answer = invoke('plugin:test|confirm', { title: 'Cairn Confirm', text: 'Go on?' }); return 0;");
    GtkWindow* box = find_window("Cairn Confirm");
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(GTK_IS_MESSAGE_DIALOG(box));
    EXPECT_TRUE(gtk_window_get_modal(box));
    // The box belongs to the main window.
    EXPECT_EQ(gtk_window_get_transient_for(box), shell_->window("main"));
    // The UI thread is free while the box is open: other calls are answered.
    EXPECT_EQ(page(std::string(kInvoke) + "return await invoke('plugin:test|echo', { value: 3 });"), 3);
    gtk_dialog_response(GTK_DIALOG(box), response);
    EXPECT_EQ(page("return await window.__answer;"), expected);
  }
}

// The "picked" folder was created in SetUpTestSuite, so the chooser can open it.
TEST_F(GtkShellTest, FolderPickerStartsInTheGivenFolder) {
  const std::string start = (home_ / "picked").string();
  page(std::string(kInvoke) + "window.__picked = invoke('plugin:test|pick', { directory: true, defaultPath: " +
       json(start).dump() + " }); return 0;");
  // A directory pick opens a chooser titled "Select Folder".
  GtkWindow* chooser = find_window("Select Folder");
  ASSERT_NE(chooser, nullptr);
  ASSERT_TRUE(GTK_IS_FILE_CHOOSER(chooser));
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  // The chooser takes its folder over asynchronously.
  std::string folder;
  spin_until([&] {
    char* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
    folder = current ? current : "";
    g_free(current);
    return !folder.empty();
  });
  EXPECT_EQ(folder, start);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  // Cancelling resolves the parked promise with null.
  EXPECT_EQ(page("return await window.__picked;"), JsValue(nullptr));
}

TEST_F(GtkShellTest, APageWhoseProcessEndsIsBroughtBackOnceThenTheUserIsTold) {
  int finished = 0;
  // The unary + turns the captureless lambda into a plain function pointer for G_CALLBACK. The
  // counter counts finished loads from here on.
  const gulong counting = g_signal_connect(view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer n) {
                                             if (e == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(n);
                                           }),
                                           &finished);
  // Sets a marker that a restarted page will not have.
  page("window.__before = true; return 0;");

  // After the first termination, exactly one new load is expected.
  webkit_web_view_terminate_web_process(view());
  ASSERT_TRUE(spin_until([&] { return finished == 1; }));
  // A fresh page of the shell's own, with the bridge: it starts over.
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "cairn://localhost/index.html");
  EXPECT_EQ(page("return window.__before ?? null;"), JsValue(nullptr));
  EXPECT_EQ(page(std::string(kInvoke) + R"(return await invoke("greet", { name: "again" });)"), "Hello, again!");

  // Ended again at once: no loop of reloads, a box instead.
  webkit_web_view_terminate_web_process(view());
  // The second termination brings a message box titled with the program name instead of another
  // reload.
  GtkWindow* box = find_window("Cairn Test");
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(GTK_IS_MESSAGE_DIALOG(box));
  char* raw = nullptr;
  g_object_get(box, "text", &raw, nullptr);
  GChars text(raw);
  EXPECT_STREQ(text.get(), "Cairn Test's page stopped unexpectedly. Close this window and start Cairn Test again.");
  // Behind the box the window is empty, not the dead page's last picture.
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(view())));
  // The condition is never true, so this just runs the loop for 500 ms. finished must still be 1,
  // which proves no reload started.
  spin_until([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(finished, 1);

  // Restores the shared view for later tests: the box is closed, the counter removed, the view
  // shown, and index.html loaded again.
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  g_signal_handler_disconnect(view(), counting);
  gtk_widget_show(GTK_WIDGET(view()));
  webkit_web_view_load_uri(view(), "cairn://localhost/index.html");
  wait_loaded();
}

// Uses its own shell rather than the suite's. Destroying the only window on Ready must produce
// Ready, ExitRequested and Exit in that order, and run_loop must return 0.
TEST(GtkShellExit, ClosingTheLastWindowEndsTheLoopWithZero) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  GtkShell shell(Builder{}, test_context());
  std::vector<Event> events;
  EXPECT_EQ(shell.run_loop([&](Event e) {
    events.push_back(e);
    if (e == Event::Ready) gtk_widget_destroy(GTK_WIDGET(shell.window("main")));
  }),
            0);
  EXPECT_EQ(events, (std::vector<Event>{Event::Ready, Event::ExitRequested, Event::Exit}));
}

}  // namespace
}  // namespace cairn::gtk
