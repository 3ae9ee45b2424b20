/*
 * Implements the "dialog" plugin's four commands, all run as tasks. open reads its options object
 * through a small checking wrapper and asks the host's DialogHost for paths. Before answering
 * null, one path or a list, it records each pick in the App's PickedPaths. message and confirm
 * take a text and a title that defaults to the product name; ask shares confirm's handler.
 */
#include "cairn/plugins/dialog.hpp"

#include <optional>
#include <string>

#include "cairn/core/app.hpp"
#include "cairn/core/host.hpp"

namespace cairn::embedded {
// The script text that startup_script hands back.
extern const char* const dialog_js;
}

namespace cairn::plugins {

namespace {

// A field of the `options` object, with the argument texts of the bridge.
class Options {
 public:
  // When present, options must be an object, otherwise the error names "options"; without it
  // value_ stays an empty object and every field reads as absent.
  explicit Options(const Args& args) : args_(args) {
    if (auto v = args.opt_value("options")) {
      if (!v->is_object()) throw args.error("options", type_message(*v, "a map"));
      value_ = std::move(*v);
    }
  }

  // The type test is passed as a member-function pointer, so one routine serves every field type.
  // A missing or null field gives nullptr, and a wrong type throws; for example {"title":5} fails,
  // expecting a string for `title`.
  const json* find(const char* field, bool (json::*is)() const noexcept, std::string_view expected) const {
    auto it = value_.find(field);
    if (it == value_.end() || it->is_null()) return nullptr;
    if (!((*it).*is)()) throw args_.error("options", type_message(*it, expected) + " for `" + field + "`");
    return &*it;
  }
  // An absent flag reads as false.
  bool flag(const char* field) const {
    const json* v = find(field, &json::is_boolean, "a boolean");
    return v && v->get<bool>();
  }
  std::optional<std::string> text(const char* field) const {
    const json* v = find(field, &json::is_string, "a string");
    return v ? std::optional(v->get<std::string>()) : std::nullopt;
  }

 private:
  // Held by reference, so an Options must not outlive the Args it was built from.
  const Args& args_;
  json value_ = json::object();
};

// No filters option gives an empty list. Each entry must be an object with a string name and an
// array of string extensions, or the whole call fails.
std::vector<DialogFilter> filters_of(const Args& args, const Options& options) {
  std::vector<DialogFilter> filters;
  const json* list = options.find("filters", &json::is_array, "a sequence");
  if (!list) return filters;
  for (const auto& f : *list) {
    if (!f.is_object() || !f.value("name", json()).is_string() || !f.value("extensions", json()).is_array())
      throw args.error("options", "each filter needs a `name` text and an `extensions` list");
    DialogFilter filter{f["name"].get<std::string>(), {}};
    for (const auto& ext : f["extensions"]) {
      if (!ext.is_string()) throw args.error("options", type_message(ext, "a string"));
      filter.extensions.push_back(ext.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

Reply open(CommandContext& c) {
  Options options(c.args);
  OpenDialogOptions o;
  o.multiple = options.flag("multiple");
  o.directory = options.flag("directory");
  o.recursive = options.flag("recursive");
  o.title = options.text("title");
  o.default_path = options.text("defaultPath");
  o.filters = filters_of(c.args, options);

  auto picked = c.app->host().dialogs().pick(o);
  // A cancelled dialog and an empty pick both answer null.
  if (!picked || picked->empty()) return Reply::ok(nullptr);
  // Allowed before the page hears of them: its next call may read them.
  PickedPaths& allowed = c.app->picked_paths();
  for (const auto& path : *picked) {
    // Folders are allowed along with their contents when recursive is set; files are allowed one
    // by one.
    if (o.directory)
      allowed.add_folder(path, o.recursive);
    else
      allowed.add_file(path);
  }
  if (o.multiple) return Reply::ok(json(*picked));
  // Without multiple, only the first path is answered, even if the host returned several; all of
  // them were still allowed above.
  return Reply::ok(picked->front());
}

std::string title_of(const CommandContext& c) {
  return c.args.opt_string("title").value_or(c.app->context().identity.product_name);
}

// An absent kind means Info; any other unknown text throws, naming the three accepted values.
MessageKind kind_of(const Args& args) {
  auto kind = args.opt_string("kind");
  if (!kind || *kind == "info") return MessageKind::Info;
  if (*kind == "warning") return MessageKind::Warning;
  if (*kind == "error") return MessageKind::Error;
  throw args.error("kind", "unknown variant `" + *kind + "`, expected one of `info`, `warning`, `error`");
}

Reply message(CommandContext& c) {
  std::string text = c.args.string("message");
  MessageKind kind = kind_of(c.args);
  c.app->host().dialogs().message(title_of(c), text, kind, c.args.opt_string("okButtonLabel"));
  return Reply::ok(nullptr);
}

// OK/Cancel and Yes/No alike: the backend's question box answers true or false.
Reply confirm(CommandContext& c) {
  std::string text = c.args.string("message");
  return Reply::ok(c.app->host().dialogs().confirm(title_of(c), text));
}

class DialogPlugin : public Plugin {
 public:
  DialogPlugin() : Plugin("dialog") {
    add("open", Mode::Task, open);
    add("message", Mode::Task, message);
    add("confirm", Mode::Task, confirm);
    add("ask", Mode::Task, confirm);
  }

  // Returned from the embedded text on each call.
  std::string startup_script() const override { return embedded::dialog_js; }
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace cairn::plugins
