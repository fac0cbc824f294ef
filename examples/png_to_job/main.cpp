// zem-png-to-job: converts a PNG into the printer's job stream, without a printer.
//
//   zem-png-to-job PICTURE.png JOB.prn
//
// The picture is scaled to one pass high (the head's 320 nozzle rows) and reduced to dots by
// error diffusion; JOB.prn then holds one whole printer job, the bytes a printer would be sent.
#include <zemkit/command.hpp>
#include <zemkit/dispatch.hpp>
#include <zemkit/graphics.hpp>
#include <zemkit/image.hpp>
#include <zemkit/settings.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zem-png-to-job PICTURE.png JOB.prn\n");
        return 2;
    }
    const std::filesystem::path picture = std::filesystem::absolute(argv[1]);
    const std::filesystem::path out = argv[2];

    // The kit writes its console lines to standard output; keep them for errors only.
    zem::Console::setSink([](std::string_view line) {
        std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
    });

    // Pictures are read by name from the resources folder.
    zem::Resources::setPath(picture.parent_path());
    zem::ZemImage image;
    image.loadFileWithFileName(picture.filename().string());
    if (image.width() == 0 || image.height() == 0) {
        std::fprintf(stderr, "cannot read the picture %s\n", picture.c_str());
        return 1;
    }
    const int height = 320;
    image.resizeWithWidth(image.width() * height / image.height(), height);

    // One pass that is the whole job: it opens and closes the job itself.
    const zem::Data job = zem::ZemCommand::getPrintCommandData(image, zem::ZemSettings(),
                                                               /*hasPrevious=*/false,
                                                               /*hasNext=*/false);
    if (job.empty()) {
        std::fprintf(stderr, "the picture could not be converted\n");
        return 1;
    }
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(job.data()), static_cast<std::streamsize>(job.size()));
    file.close();
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("%s: %zu bytes, a picture of %d x %d dots\n", out.c_str(), job.size(),
                image.width(), image.height());
    return 0;
}
