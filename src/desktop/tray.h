#pragma once
#include <functional>
#include <memory>

#include "platform/shell.h"

namespace nubo::desktop {

// The tray icon `main_tray` with its two items: "显示主界面" (`show`) and "退出 云夹" (`quit`).
// Created hidden; the caller makes it visible unless the user hid it.
std::unique_ptr<platform::Tray> create_tray(std::function<void()> show, std::function<void()> quit);

}  // namespace nubo::desktop
