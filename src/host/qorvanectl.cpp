// Entry of qorvanectl, the command-line console of the engine.
#include <string>
#include <vector>

#include "host/ctl_commands.h"

int main(int argc, char** argv) { return RunCtl(std::vector<std::string>(argv + 1, argv + argc)); }
