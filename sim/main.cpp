// Program entry: the whole life of the process is in sim_main.
#include "scp.h"

int main(int argc, char* argv[]) { return sim_main(argc, argv); }
