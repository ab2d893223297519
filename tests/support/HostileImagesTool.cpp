// Writes the hostile images of HostileImages.h into a folder, for the
// figures of docs/hostile-files.md and as fuzzing seeds:
//
//   hostile_images FOLDER            the images (a few MB in all)
//   hostile_images --sparse FOLDER   also 50 GB and 10 GB files that are one
//                                    hole (nothing on the disk where the file
//                                    system has holes; do not use elsewhere)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "HostileImages.h"

namespace {

namespace fs = std::filesystem;

bool write(const fs::path& file, const std::string& bytes)
{
    if (bytes.empty()) {
        std::fprintf(stderr, "hostile_images: %s not made\n", file.c_str());
        return true;  // an encoder this machine lacks
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

bool hole(const fs::path& file, std::uintmax_t bytes)
{
    std::error_code error;
    std::ofstream(file, std::ios::binary | std::ios::trunc).close();
    fs::resize_file(file, bytes, error);
    return !error;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool sparse = argc == 3 && std::string(argv[1]) == "--sparse";
    if (argc != 2 && !sparse) {
        std::fprintf(stderr, "usage: hostile_images [--sparse] FOLDER\n");
        return 2;
    }
    const fs::path folder = argv[argc - 1];
    std::error_code error;
    fs::create_directories(folder, error);
    using namespace TestSupport;
    bool made = write(folder / "png_strip_1e8x1.png", stripPNG(100'000'000, 1)) &&
                write(folder / "png_strip_1x1e8.png", stripPNG(1, 100'000'000)) &&
                write(folder / "png_strip_4e6x1.png", stripPNG(4'000'000, 1)) &&
                write(folder / "tiff_strip_1x1e8.tif", stripTIFF(1, 100'000'000)) &&
                write(folder / "avif_ispe_10000_over_64.avif", lyingAVIF(10'000, 10'000)) &&
                write(folder / "avif_ispe_16_over_64.avif", lyingAVIF(16, 16)) &&
                write(folder / "webp_animated_200.webp", animatedWebP(200, 96, 64, 50)) &&
                write(folder / "webp_animated_6.webp", animatedWebP(6, 16, 16, 100)) &&
                write(folder / "apng_actl.png", animatedPNG(32, 32, 8)) &&
                write(folder / "avif_sequence_brand.avif", sequenceBrandedAVIF());
    if (sparse) {
        made = made && hole(folder / "sparse_50g.png", std::uintmax_t(50) << 30) &&
               hole(folder / "sparse_50g.jpg", std::uintmax_t(50) << 30) &&
               hole(folder / "sparse_10g.jpg", std::uintmax_t(10) << 30);
    }
    return made ? 0 : 1;
}
