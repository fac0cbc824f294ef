// Closes the exported region that zemkit/export_begin.hpp opened.
#pragma GCC visibility pop
