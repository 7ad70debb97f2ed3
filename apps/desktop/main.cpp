// Quindle: the desktop program.
#include "lib.hpp"

int main(int argc, char** argv) { return vusk_desktop_lib::run(argc, argv); }
