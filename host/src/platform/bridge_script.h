// The page side of the bridge, injected at document start in the top frame.
#pragma once

namespace falavo {

// Defines window.__HOST_BRIDGE__ over the script message handler `handler_name`.
const char* bridge_script();
inline constexpr char kBridgeHandlerName[] = "falavo";

}  // namespace falavo
