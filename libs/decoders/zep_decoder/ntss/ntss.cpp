// The stand-alone program: parses its options (-o log file, -s stack id,
// -? usage), starts the services layer and ends.
#include "ss/ns_gensvc.h"

int main(int argc, char **argv) { return ntssMain(argc, argv); }
