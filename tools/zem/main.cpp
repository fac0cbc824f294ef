// zem [-options] RAW-name: the stand-alone converter; the job stream goes to standard output.
#include <cstdio>

#include "zem_tool.hpp"

int main(int argc, char** argv) {
    return zem_tool(argc, argv, stdout);
}
