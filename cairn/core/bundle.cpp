#include <cstddef>
#include <string>
#include <string_view>

#include "cairn/core/context.hpp"

namespace cairn {

namespace {

// The packaging marker: 16 bytes in a section of their own that the packaging
// step rewrites to name the installer kind this copy was packed for.
struct BundleMarker {
  const char* text;
  std::size_t size;
};
static_assert(sizeof(BundleMarker) == 16);

__attribute__((section(".cairn_bundle"), used)) BundleMarker cairn_bundle_marker = {"NSS", 3};

}  // namespace

std::string bundle_type() {
  // Read through volatile: the constant above is not what the file may hold.
  const volatile BundleMarker& marker = cairn_bundle_marker;
  const char* text = marker.text;
  std::size_t size = marker.size;
  std::string_view code = text ? std::string_view(text, size) : std::string_view();
  if (code == "NSS") return "nsis";
  if (code == "MSI") return "msi";
  if (code == "DEB") return "deb";
  if (code == "RPM") return "rpm";
  if (code == "APP") return "appimage";
  return "unknown";
}

}  // namespace cairn
