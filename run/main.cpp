// talvern: one-dimensional heat and mass balance of a snow cover on soil.
// Run in a folder holding FILENAME, the list of the run's six files.
#include <iostream>

#include "run/talvern.h"

int main() { return talvern::run_talvern(".", std::cout); }
