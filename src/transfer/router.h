#pragma once
#include "net/http_message.h"

namespace nubo::transfer {

class TransferService;

// The transfer server's route table. Every route needs the pairing key (cookie or `key` query
// parameter); without it the answer is 401. Unknown paths answer 404, known paths with another
// method 405.
net::Plan route_request(TransferService& service, net::Request& head);

// The answer to a request without a valid key.
net::Response not_paired();

}  // namespace nubo::transfer
