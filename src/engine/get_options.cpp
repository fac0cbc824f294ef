/*
 * Turns the argument list into the render driver's settings. get_options walks the list with an
 * Arguments cursor and hands each word that starts with a dash to take_option, which picks a case
 * by the first letter and stores the result in kvrxr, reqpcb or the globals below. The cursor is
 * shared, so an option that takes a value moves it on and the loop resumes after that value. A
 * bare word becomes infname. Errors print through kvrxr_error and end in quit, which does not
 * return.
 */
#include "engine/get_options.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/kvrxconvert.hpp"
#include "engine/kvrxr_render.hpp"

namespace zem {

std::int32_t Reverse = 0;
std::uint8_t bidata_bk = 0;
std::uint8_t bidata_wh = 0;
const char* infname = nullptr;

namespace {

const char* program() {
    // The fallback keeps a null pointer out of the %s of the messages when no program name is set.
    return kvrxr::pname != nullptr ? kvrxr::pname : "zem";
}

[[noreturn]] void quit() {
    std::fflush(kvrxr_error_stream());
    std::exit(-1);
}

// A decimal integer as atoi reads one (leading blanks, a sign, digits), held within 32 bits.
std::int32_t decimal(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) {
        ++text;
    }
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') {
        ++text;
    }
    std::int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        // Holding the value at 2147483648 after each digit keeps value * 10 far inside 64 bits
        // however long the text is. That bound is one above the 32-bit maximum so that -2147483648
        // still comes out exactly; the positive case is cut to 2147483647 below.
        value = std::min<std::int64_t>(value * 10 + (*text - '0'),
                                       std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1);
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

bool named(const char* option, const char* name, std::size_t letters) {
    // Compares just the first letters, so -comp and -compress both match "comp" while -com does
    // not.
    return std::strncmp(option, name, letters) == 0;
}

[[noreturn]] void illegal_option(const char* option) {
    kvrxr_error("%s : illegal option -%c.\n", program(), option[0]);
    quit();
}

// Walks the argument list; an option that needs a value and has none gives the usage.
struct Arguments {
    int count;
    const char* const* list;
    int at = 1;

    const char* value() {
        // The word after the option is its value even if it starts with a dash. at is left on the
        // value, and the loop's own step then moves to the next option.
        if (at + 1 >= count || list[at + 1] == nullptr) {
            usage();
        }
        return list[++at];
    }
};

void take_option(const char* option, Arguments& args) {
    switch (option[0]) {
    case 'c':
        if (!named(option, "comp", 4)) {
            illegal_option(option);
        }
        kvrxr::compress = static_cast<std::uint32_t>(decimal(args.value())) & 0xFF;
        return;
    case 'd':
        if (!named(option, "dept", 4)) {
            illegal_option(option);
        }
        reqpcb.depth = static_cast<std::uint8_t>(decimal(args.value()));
        return;
    case 'h': {
        if (!named(option, "heig", 4)) {
            // -help has no case of its own: a word on h that does not begin with heig prints the
            // usage and ends the program.
            usage();
        }
        const std::int32_t height = decimal(args.value());
        if (height == 0) {
            kvrxr_error("%s : illegal frame height %d\n", program(), height);
            quit();
        }
        kvrxr::fheight = static_cast<std::uint32_t>(height);
        return;
    }
    case 'p':
        if (named(option, "pitc", 4)) {
            const std::int32_t pitch = decimal(args.value());
            reqpcb.vdpi = static_cast<std::uint16_t>(pitch);
            // A pitch of 150 is stored as 150 vertically and 300 horizontally; other values, such
            // as 600, go to both.
            reqpcb.hdpi = static_cast<std::uint16_t>(pitch == 150 ? 300 : pitch);
        } else if (named(option, "plan", 4)) {
            const std::int32_t planes = decimal(args.value());
            if (planes != 1 && planes != 4) {
                kvrxr_error("%s : illegal plane %d\n", program(), planes);
                quit();
            }
            kvrxr::planes = planes;
        } else if (named(option, "pape", 4)) {
            // Narrowing comes before the lookup so that the index stays within 0 to 255; a width
            // of 0 in the table marks an id that is refused.
            const auto paper = static_cast<std::uint8_t>(decimal(args.value()));
            if (PaperTable[paper].width == 0) {
                kvrxr_error("%s : illegal paper %d\n", program(), paper);
                quit();
            }
            reqpcb.paper = paper;
        } else if (named(option, "prin", 4)) {
            // Hexadecimal, unlike the other values: 10 is stored as 16.
            kvrxr::prinmode = atohex(args.value());
        } else {
            illegal_option(option);
        }
        return;
    case 'r':
        Reverse = 1;
        bidata_bk = 255;
        bidata_wh = 0;
        return;
    case 's':
        if (!named(option, "smoo", 4)) {
            illegal_option(option);
        }
        reqpcb.smooth = static_cast<std::uint8_t>(decimal(args.value()));
        return;
    case 't':
        if (!named(option, "type", 4)) {
            illegal_option(option);
        }
        reqpcb.type = static_cast<std::uint8_t>(decimal(args.value()));
        return;
    case 'v':
        // The longer name has to be tested first, since -verbose also begins with ver and would
        // otherwise print the version and quit.
        if (named(option, "verb", 4)) {
            kvrxr::Verbose = 1;
        } else if (named(option, "ver", 3)) {
            kvrxr_error("%s : version %1.1f\n", program(), 1.7);
            quit();
        } else {
            illegal_option(option);
        }
        return;
    case 'w': {
        if (!named(option, "widt", 4)) {
            illegal_option(option);
        }
        const std::int32_t width = decimal(args.value());
        if (width == 0) {
            kvrxr_error("%s : illegal frame width %d\n", program(), width);
            quit();
        }
        kvrxr::fwidth = static_cast<std::uint32_t>(width);
        return;
    }
    default:
        illegal_option(option);
    }
}

} // namespace

void get_options(int argc, const char* const* argv) {
    if (argv == nullptr) {
        return;
    }
    for (Arguments args{argc, argv}; args.at < argc && argv[args.at] != nullptr; ++args.at) {
        const char* argument = argv[args.at];
        if (argument[0] == '-') {
            if (argument[1] == '\0') {
                usage(); // a dash alone names no option
            }
            take_option(argument + 1, args);
        } else if (infname == nullptr) {
            // Keeps the pointer, not a copy, so the argument text must outlive the uses of
            // infname.
            infname = argument;
        } else {
            usage();
        }
    }
}

void usage() {
    const char* name = program();
    kvrxr_error("usage: %s [-options] RAW-name\n", name);
    kvrxr_error("   <-depth value>     change depth value (1 or 2)\n");
    kvrxr_error("   <-paper value>     paperid (0-255)\n");
    kvrxr_error("   <-pitch value>     resultion (150,300,600)\n");
    kvrxr_error("   <-plane value>     num of plane (1 or 4)\n");
    kvrxr_error("   <-reverse>         reverse output\n");
    kvrxr_error("   <-comp>            compress mode\n");
    kvrxr_error("   <-version>         show version info\n");
    kvrxr_error("   <-verbose>         verbose mode\n");
    kvrxr_error("   <-help>            show this usage\n");
    quit();
}

std::uint32_t atohex(const char* text) {
    // Null or empty text gives 0. A 0x prefix changes nothing, as its x counts as a 0 digit: 0x1F
    // gives 31. Past eight digits the earliest ones are shifted out.
    std::uint32_t value = 0;
    for (; text != nullptr && *text != '\0'; ++text) {
        const char c = *text;
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        }
        value = value * 16 + digit;
    }
    return value;
}

} // namespace zem
