// Care commands of several features that the command table places together: similar images and thumbnails,
// system status and maintenance, privacy care. Each feature keeps its own section.
#pragma once

namespace vusk_desktop_lib::commands::care {}  // namespace vusk_desktop_lib::commands::care
