#pragma once
#include <string>

#include "net/http_message.h"

namespace nubo::transfer {

class TransferService;

// GET "/download/{token}": the registered file, whole or the requested range.
net::Response handle_download(TransferService& service, const net::Request& request,
                              std::string_view token);

// GET "/poll?last_id=N": the conversation after message N, as JSON.
net::Response handle_poll(TransferService& service, const net::Request& request);

// GET "/": the phone page, with the theme and the logo filled in.
net::Response handle_page(TransferService& service, const net::Request& request);

// The phone page for a theme name (the theme is reduced to safe characters).
std::string render_phone_page(std::string_view theme);

// "data:image/png;base64,..." of the application's logo.
const std::string& logo_data_url();

}  // namespace nubo::transfer
