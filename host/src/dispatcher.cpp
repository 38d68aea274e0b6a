// Placeholder dispatcher: refuses every name until the commands are in.
#include "commands.h"

namespace falavo {

CommandResult dispatch(std::string_view name, const nlohmann::json&, WindowControl*) {
  return Error{"Command " + std::string(name) + " not found"};
}

}  // namespace falavo
