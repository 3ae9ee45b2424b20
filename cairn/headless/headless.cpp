/*
 * Runs an App with no UI toolkit, taking one JSON request per line from an input descriptor and
 * writing one JSON reply per line. A reader thread reads each line and passes it through dispatch
 * to a private GLib main loop, where on_line either answers a control request at once or passes a
 * command to the App. Dialog calls are answered from queues that control requests fill, and
 * message boxes are recorded; all of this sits under one mutex. The loop quits once the input has
 * closed and every call counted in in_flight_ has released its reply callback; serve then joins
 * the reader.
 */
#include "cairn/headless/headless.hpp"

#include <gio/gunixinputstream.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>

namespace cairn::headless {

namespace {

// Acts as both the App's Host and its DialogHost, so dialogs() hands back the same object.
class Backend final : public Host, public DialogHost {
 public:
  // A fresh context rather than the global default, so only sources attached through dispatch run
  // on this loop.
  explicit Backend(Options options)
      : options_(std::move(options)),
        context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)) {}

  // The loop holds its own reference to the context, so the loop is released first.
  ~Backend() override {
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Host
  void dispatch(std::function<void()> fn) override {
    // Wraps fn on the heap and attaches a one-shot idle source to context_. The reader thread also
    // calls this, and each function then runs on the loop's thread.
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          // Removing the source after one run fires the destroy notify below, which deletes the
          // wrapped function.
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context_);
    // After attaching, the context holds its own reference, so dropping ours does not cancel the
    // source.
    g_source_unref(source);
  }
  DialogHost& dialogs() override { return *this; }

  // DialogHost
  std::optional<std::vector<std::string>> pick(const OpenDialogOptions&) override {
    // Takes the oldest queued answer. An empty queue and a queued null both count as cancelled.
    // Example: after queue_pick ["/a"], the next pick returns {"/a"} and the queue is empty again.
    std::lock_guard lock(mutex_);
    if (picks_.empty()) return std::nullopt;
    json answer = std::move(picks_.front());
    picks_.pop_front();
    if (answer.is_null()) return std::nullopt;
    return answer.get<std::vector<std::string>>();
  }
  // Only the title and text are recorded for the "messages" control; the kind and button label are
  // dropped.
  void message(const std::string& title, const std::string& text, MessageKind, const std::optional<std::string>&) override {
    std::lock_guard lock(mutex_);
    messages_.push_back({{"title", title}, {"text", text}});
  }
  // An empty queue answers false, as Cancel would.
  bool confirm(const std::string&, const std::string&) override {
    std::lock_guard lock(mutex_);
    if (confirms_.empty()) return false;
    bool answer = confirms_.front();
    confirms_.pop_front();
    return answer;
  }

  // Blocks until maybe_quit stops the loop. The App pointer must be set before the reader can
  // dispatch any line to on_line. Always returns 0.
  int serve(App& app) {
    app_ = &app;
    GThread* reader = g_thread_new("headless-reader", &Backend::read_input, this);
    // Makes context_ this thread's default while the loop runs, so default-context sources created
    // here also land on it.
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
    // The reader has already sent its last dispatch by the time the loop can quit, so this join
    // waits only for its return.
    g_thread_join(reader);
    return 0;
  }

 private:
  // Counts a call from its arrival until its last responder is gone, so the
  // loop ends only after every reply.
  struct InFlight {
    Backend* backend;
    // Runs when the last copy of the shared_ptr held by a reply callback goes away, possibly on a
    // worker thread. The decrement is therefore posted to the loop, which keeps in_flight_ on one
    // thread.
    ~InFlight() {
      Backend* b = backend;
      b->dispatch([b] {
        --b->in_flight_;
        b->maybe_quit();
      });
    }
  };

  // Runs on the reader thread. A read error ends input just as end-of-file does, and the closing
  // notice is posted after every line.
  static gpointer read_input(gpointer data) {
    auto* self = static_cast<Backend*>(data);
    // FALSE leaves the descriptor open when the stream is freed.
    GInputStream* raw = g_unix_input_stream_new(self->options_.input_fd, FALSE);
    GDataInputStream* lines = g_data_input_stream_new(raw);
    for (;;) {
      GError* error = nullptr;
      gsize length = 0;
      // Returns the line without its newline, or null at end of input or on error.
      char* line = g_data_input_stream_read_line(lines, &length, nullptr, &error);
      if (!line) {
        if (error) g_error_free(error);
        break;
      }
      // Built from the reported length, so any NUL byte inside the line is kept.
      std::string text(line, length);
      g_free(line);
      self->dispatch([self, text = std::move(text)] { self->on_line(text); });
    }
    g_object_unref(lines);
    g_object_unref(raw);
    self->dispatch([self] {
      self->input_closed_ = true;
      self->maybe_quit();
    });
    return nullptr;
  }

  // Both conditions are needed: an empty input with calls still pending must wait for their
  // replies, and a zero count alone may only be a pause between lines.
  void maybe_quit() {
    if (input_closed_ && in_flight_ == 0) g_main_loop_quit(loop_);
  }

  // Compact output with UTF-8 left unescaped. Invalid UTF-8 in a value is replaced rather than
  // thrown, so a reply always goes out.
  void write_line(const json& reply) { write_text_line(reply.dump(-1, ' ', false, json::error_handler_t::replace)); }

  // Replies can come from several threads, so the whole line is written under output_mutex_ and
  // lines never interleave. Partial writes continue, EINTR retries, and any other error drops the
  // line.
  void write_text_line(std::string line) {
    line += '\n';
    std::lock_guard lock(output_mutex_);
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(options_.output_fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // the reader of our output is gone
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  static std::string base64(const Bytes& bytes) {
    gchar* text = g_base64_encode(bytes.data(), bytes.size());
    std::string out = text;
    g_free(text);
    return out;
  }

  // Lines holding only spaces, tabs or CRs get no reply. A parse failure is answered with id null;
  // every later failure echoes the request's id.
  void on_line(const std::string& line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    json request;
    try {
      request = parse_message(line);
    } catch (const std::exception& e) {  // not JSON, or nested too deep
      write_line({{"id", nullptr}, {"ok", false}, {"error", std::string("bad request: ") + e.what()}});
      return;
    }
    // Read before any check, so error replies for a well-formed object still carry its id.
    json id = request.is_object() && request.contains("id") ? request["id"] : json();
    try {
      if (!request.is_object()) throw std::invalid_argument("a request is a JSON object");
      if (request.contains("control"))
        write_line({{"id", id}, {"ok", true}, {"value", control(request)}});
      else
        call(id, request);
    } catch (const std::exception& e) {
      write_line({{"id", id}, {"ok", false}, {"error", std::string("bad request: ") + e.what()}});
    }
  }

  // Holds mutex_ for the whole request, so the queues and messages cannot change halfway. An
  // unknown name throws, and on_line turns that into an ok:false reply.
  json control(const json& request) {
    const std::string which = request.at("control").get<std::string>();
    std::lock_guard lock(mutex_);
    if (which == "os") return options_.os_values;
    if (which == "messages") return messages_;
    if (which == "queue_pick") {
      const json& paths = request.at("paths");
      // Checking the type here makes a bad list fail this request instead of a later pick's
      // conversion.
      if (!paths.is_null()) (void)paths.get<std::vector<std::string>>();  // refuse anything but texts now
      picks_.push_back(paths);
      return nullptr;
    }
    if (which == "queue_confirm") {
      confirms_.push_back(request.at("answer").get<bool>());
      return nullptr;
    }
    throw std::invalid_argument("unknown control " + which);
  }

  // A "raw" request becomes a RawBody from its base64 text plus optional string headers. Otherwise
  // "args" is passed through, defaulting to an empty object.
  void call(const json& id, const json& request) {
    CommandCall call;
    call.command = request.at("cmd").get<std::string>();
    call.invoke_key = app_->invoke_key();
    if (request.contains("raw")) {
      const std::string encoded = request.at("raw").get<std::string>();
      gsize size = 0;
      guchar* bytes = g_base64_decode(encoded.c_str(), &size);
      RawBody body{Bytes(bytes, bytes + size), {}};
      g_free(bytes);
      if (request.contains("headers"))
        body.headers = request.at("headers").get<std::map<std::string, std::string>>();
      call.payload = std::move(body);
    } else {
      call.payload = request.contains("args") ? request["args"] : json::object();
    }

    // Counted before handle, so a reply that arrives before handle returns still finds a positive
    // count to lower.
    ++in_flight_;
    std::shared_ptr<InFlight> flight(new InFlight{this});
    app_->handle(std::move(call), [this, id, flight](Reply reply) {
      switch (reply.kind) {
        case Reply::Kind::Json: write_line({{"id", id}, {"ok", true}, {"value", reply.value}}); break;
        case Reply::Kind::JsonText:
          // reply.text is spliced in as-is, so it goes out without being parsed again.
          write_text_line(R"({"id":)" + id.dump() + R"(,"ok":true,"value":)" + reply.text + "}");
          break;
        case Reply::Kind::Raw: write_line({{"id", id}, {"ok", true}, {"raw", base64(reply.raw)}}); break;
        case Reply::Kind::Error: write_line({{"id", id}, {"ok", false}, {"error", reply.error}}); break;
      }
    });
  }

  Options options_;
  GMainContext* context_;
  GMainLoop* loop_;
  App* app_ = nullptr;
  // Touched on the loop's thread only.
  bool input_closed_ = false;
  // Calls whose reply callback is still alive; maybe_quit waits for zero.
  int in_flight_ = 0;

  std::mutex mutex_;  // the dialog queues and the shown messages
  std::deque<json> picks_;  // null: cancelled; else a list of paths
  std::deque<bool> confirms_;
  json messages_ = json::array();

  // Separate from mutex_, so writing a reply never waits on the dialog queues.
  std::mutex output_mutex_;
};

}  // namespace

// backend is declared first, so it outlives the App that uses it as its host.
int run(Builder&& builder, Context context, Options options) {
  Backend backend(std::move(options));
  int code = 0;
  {
    App app(std::move(builder), std::move(context), backend);
    code = backend.serve(app);
  }  // the App waits for its tasks here
  return code;
}

}  // namespace cairn::headless
