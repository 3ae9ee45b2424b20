/*
 * Registers the host's plugins and built-in modules on a builder; both start-ups call it before
 * adding the command handler.
 */
#include "src/plugins.hpp"

#include "cairn/plugins/builtins.hpp"
#include "cairn/plugins/dialog.hpp"
#include "cairn/plugins/fs.hpp"
#include "cairn/plugins/opener.hpp"
#include "cairn/plugins/os.hpp"
#include "cairn/plugins/shell.hpp"
#include "cairn/plugins/sql.hpp"

namespace halvorn {

void add_plugins(cairn::Builder& builder) {
  builder.plugin(cairn::plugins::make_opener_plugin());
  builder.plugin(cairn::plugins::make_dialog_plugin());
  builder.plugin(cairn::plugins::make_fs_plugin());
  builder.plugin(cairn::plugins::make_sql_plugin());
  builder.plugin(cairn::plugins::make_shell_plugin());
  builder.plugin(cairn::plugins::make_os_plugin());
  builder.builtins(cairn::plugins::builtin_modules());
}

}  // namespace halvorn
