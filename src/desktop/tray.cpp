/*
 * Builds the platform tray from the two callbacks, runs `show` when the icon itself is activated,
 * and hides the tray before handing it over.
 */
#include "desktop/tray.h"

namespace nubo::desktop {

std::unique_ptr<platform::Tray> create_tray(std::function<void()> show, std::function<void()> quit) {
  platform::Tray::Options o;
  o.id = "main_tray";
  o.title = "云夹";
  o.items = {{"show", "显示主界面", std::move(show)}, {"quit", "退出 云夹", std::move(quit)}};
  o.activate_item = "show";
  auto tray = platform::Tray::create(o);
  tray->set_visible(false);
  return tray;
}

}  // namespace nubo::desktop
