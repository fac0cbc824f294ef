// Fontconfig keeps the font patterns it has loaded for the life of the process and frees them
// only in FcFini(), which Pango never calls while its font maps live. LeakSanitizer reports those
// caches at exit; they do not grow with use (the text tests run ten times over leave the
// same bytes as run once), so this program tells it to pass over them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
