// The window tests' probes: scripts that the test build of Quindle runs inside its real windows when
// QUINDLE_TEST_PROBE names them, each answering one JSON text that the window test reads.
#pragma once
#include <quindle_fw/gtk/host.hpp>

namespace vusk_desktop_lib {

// Adds the probes QUINDLE_TEST_PROBE asks for ("tray", "road", or any other word for the keys and calls); none
// when it is unset.
void add_window_probes(quindle_fw::gtk::GtkHost& host);

}  // namespace vusk_desktop_lib
