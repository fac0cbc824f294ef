// Opens the exported region of a public header. The kit is compiled with hidden visibility: of
// its symbols, libzemkit.so exports only those declared between this include and the matching
// zemkit/export_end.hpp, which every header of zemkit/ places after its own includes and at its
// end. Included once per region, so it has no include guard.
#pragma GCC visibility push(default)
