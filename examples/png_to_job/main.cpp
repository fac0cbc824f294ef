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

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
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
    // Each step says why it failed: a missing folder, a full disk, no permission.
    std::FILE* file = std::fopen(out.c_str(), "wb");
    const bool written =
        file != nullptr && std::fwrite(job.data(), 1, job.size(), file) == job.size();
    const int why = errno;
    const bool closed = file != nullptr && std::fclose(file) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "cannot write %s: %s\n", out.c_str(),
                     std::strerror(written ? errno : why));
        return 1;
    }
    std::printf("%s: %zu bytes, a picture of %d x %d dots\n", out.c_str(), job.size(),
                image.width(), image.height());
    return 0;
}
