// One thing the drop shelf does with one file, as a program of its own, so
// that `/usr/bin/time -v` measures it alone (docs/hostile-files.md):
//
//   shelf_file_probe thumbnail FILE [PNG]    the shelf entry's 96 × 96 picture
//                                            (written to PNG when named)
//   shelf_file_probe auto FILE OUTPUT        the transform the shelf offers
//                                            first: compression where the file
//                                            has one, else its first conversion
//   shelf_file_probe compress FILE OUTPUT    standard compression
//   shelf_file_probe resize FILE OUTPUT      resizing to 0.5
//   shelf_file_probe convert-mp4 FILE OUTPUT (also jpeg, png, webp, gif, m4a)
//
// Prints what it ran and how it ended; exits 0 when it gave a result, 1 when
// the shelf refused the file (its error), 2 on a bad command line.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "Core/Transforms/ClipboardDropTransformService.h"
#include "Platform/ImageCodec.h"
#include "Platform/Thumbnailer.h"

namespace {

using Operation = ClipboardDropTransformOperation;
using Target = ClipboardDropConversionTarget;

std::optional<Operation> operationNamed(const std::string& name, const std::filesystem::path& file)
{
    const auto& service = ClipboardDropTransformService::shared();
    static const std::map<std::string, Target> targets{{"convert-jpeg", Target::jpeg}, {"convert-png", Target::png},
                                                       {"convert-webp", Target::webP}, {"convert-mp4", Target::mp4},
                                                       {"convert-gif", Target::gif},   {"convert-m4a", Target::m4a}};
    if (name == "compress") {
        return Operation::compress(ClipboardDropCompressionStrength::standard);
    }
    if (name == "resize") {
        return Operation::resize(0.5);
    }
    if (const auto target = targets.find(name); target != targets.end()) {
        return Operation::convert(target->second);
    }
    if (name == "auto") {
        if (service.canCompress(file)) {
            return Operation::compress(ClipboardDropCompressionStrength::standard);
        }
        if (const auto offered = service.availableConversionTargets(file); !offered.empty()) {
            return Operation::convert(offered.front());
        }
        if (service.canResize(file)) {
            return Operation::resize(0.5);
        }
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv)
{
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "thumbnail") {
        const auto picture = Platform::Thumbnailer::system().thumbnail(argv[2], Platform::PixelSize{96, 96});
        if (picture) {
            std::printf("thumbnail %d x %d\n", picture->width, picture->height);
            if (argc == 4) {
                const auto png =
                    Platform::ImageCodec::encodePNG(*picture, Platform::ImageCodec::PNGCompression::fastest);
                std::ofstream(argv[3], std::ios::binary) << png.value_or("");
            }
        } else {
            std::printf("no thumbnail (the type's icon)\n");
        }
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s thumbnail FILE | (auto|compress|resize|convert-<type>) FILE OUTPUT\n", argv[0]);
        return 2;
    }
    const std::filesystem::path file = argv[2];
    const auto operation = operationNamed(argv[1], file);
    if (!operation) {
        std::printf("%s: nothing the shelf offers for this file\n", argv[1]);
        return 1;
    }
    std::printf("%s\n", operation->progressTitle().c_str());
    const auto result = ClipboardDropTransformService::shared().process(file, *operation, argv[3], {});
    if (!result) {
        std::printf("refused: %s\n", result.error().description().c_str());
        return 1;
    }
    std::printf("done: %llu bytes\n", static_cast<unsigned long long>(std::filesystem::file_size(argv[3])));
    return 0;
}
