#pragma once
// The dialog plugin ("dialog"): the system's open dialog, message boxes and
// questions, shown through the backend's DialogHost. Its start-up script puts
// native boxes behind the page's alert and confirm.
#include <memory>

#include "cairn/core/plugin.hpp"

namespace cairn::plugins {

std::unique_ptr<Plugin> make_dialog_plugin();

}  // namespace cairn::plugins
