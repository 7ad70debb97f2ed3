#include "care.hpp"

namespace vusk_desktop_lib::commands::care {}  // namespace vusk_desktop_lib::commands::care
