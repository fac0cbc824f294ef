// zem [-options] RAW-name: converts a RAW bitmap (one byte per dot, rows from top to bottom,
// -width x -height bytes) into one whole printer job. The job stream owns its output; the
// engine's console lines and every message go to the engine's error stream (standard error).
// Any failure ends with status -1 before a byte of the stream is written.
#pragma once

#include <cstdio>

// Runs the converter on the program's arguments and writes the job to `out`; returns the exit
// status, 0 or -1. Bad options end the process with status -1 (the option reader exits).
int zem_tool(int argc, char** argv, std::FILE* out);
