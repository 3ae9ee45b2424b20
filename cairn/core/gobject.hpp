#pragma once
// Owning pointers for GLib/GObject types, so ref counts are balanced in one
// place and never by hand across a function. GLib only: the plugins use them
// as well as the GTK backend.
#include <glib-object.h>

#include <memory>

namespace cairn {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};

template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a *_new() result).
template <class T>
GPtr<T> adopt(T* p) {
  return GPtr<T>(p);
}

// Adds a reference of our own to an object someone else owns.
template <class T>
GPtr<T> retain(T* p) {
  return GPtr<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};

// A g_malloc'ed C string.
using GChars = std::unique_ptr<char, GFreeDeleter>;

struct GBytesUnref {
  void operator()(GBytes* b) const {
    if (b) g_bytes_unref(b);
  }
};
using BytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GUriUnref {
  void operator()(GUri* u) const {
    if (u) g_uri_unref(u);
  }
};
using UriPtr = std::unique_ptr<GUri, GUriUnref>;

}  // namespace cairn
