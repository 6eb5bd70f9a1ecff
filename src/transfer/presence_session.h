#pragma once
#include <memory>

#include "net/http_message.h"

namespace nubo::transfer {

class TransferService;

// Runs one page's WebSocket: the conversation's broadcasts go out to it, its identity comes in
// and puts it on the list of connected devices until it closes.
// The plan for an accepted "/ws" request: take over the connection as a page's WebSocket.
net::Plan presence_plan(TransferService& service);

}  // namespace nubo::transfer
