// open_url: hands a web or mail address to the desktop's default handler
// (platform/system.h: started without a shell and waited for a few seconds at
// most, since the call holds the window's event loop). Only http:, https: and
// mailto: addresses are handed over; anything else could start arbitrary
// programs through the handler's scheme table.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace falavo {

// Errors: "open: " + reason.
Status open_url(std::string_view url);

// Why `url` is not handed over, or empty when it may be.
std::string url_refusal(std::string_view url);

}  // namespace falavo
