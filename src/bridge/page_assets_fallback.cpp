#include "bridge/page_assets.h"

namespace nubo {
namespace {

// Served until the real page is built into the binary.
constexpr PageAsset kIndex{
    "/index.html", "text/html; charset=utf-8",
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>云夹</title></head>"
    "<body><h1>Nubo is running</h1><p>The command bridge is at /bridge.</p></body></html>"};

}  // namespace

const PageAsset* find_page_asset(std::string_view path) {
  if (path == "/" || path == kIndex.path) return &kIndex;
  return nullptr;
}

}  // namespace nubo
