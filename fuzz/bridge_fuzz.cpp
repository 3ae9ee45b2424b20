// The bridge's message decoding, as the GTK backend meets every script
// message: decode, then copy, encode and destroy what was decoded, which is
// where a deep tree would recurse.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cairn/gtk/bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = cairn::gtk::decode_call(std::string_view(reinterpret_cast<const char*>(data), size));
  if (auto* call = std::get_if<cairn::gtk::PageCall>(&decoded)) {
    if (auto* args = std::get_if<cairn::json>(&call->payload)) {
      cairn::json copy = *args;
      (void)cairn::gtk::encode_reply(cairn::Reply::ok(std::move(copy)));
    } else {
      (void)cairn::gtk::encode_reply(cairn::Reply::bytes(std::get<cairn::RawBody>(call->payload).bytes));
    }
  } else {
    (void)cairn::gtk::encode_reply(cairn::Reply::fail(std::get<cairn::gtk::BadCall>(decoded).message));
  }
  return 0;
}
