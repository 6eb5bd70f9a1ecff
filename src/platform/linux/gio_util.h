#pragma once
#include <gio/gio.h>

#include <memory>
#include <string>

// Owning handles and error texts for the GIO calls of this backend.
namespace nubo::platform::gio {

struct ObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using Ref = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using CharPtr = std::unique_ptr<char, GFree>;

inline std::string message(const GError* e) { return e && e->message ? e->message : "unknown error"; }

// Text of a string GLib allocated (null reads as empty), freed afterwards.
inline std::string take(char* s) {
  CharPtr owned(s);
  return s ? std::string(s) : std::string();
}

}  // namespace nubo::platform::gio
