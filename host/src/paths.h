// The learner's home directory, as every platform finds it. Where the data
// directory lies inside it is the platform's rule (platform/system.h).
#pragma once

#include <string>

namespace falavo {

// HOME when set and not empty, else the account record; empty when neither.
std::string home_dir();

}  // namespace falavo
