// Fontconfig keeps the font patterns it has loaded for the life of the process and frees them
// only in FcFini(), which Pango never calls while its font maps live. LeakSanitizer reports those
// caches of loaded fonts at exit, so this program tells it to pass over them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
