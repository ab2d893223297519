#pragma once

#include <filesystem>

// GIF to MP4 beside the ffmpeg program doing the same work on GIFs made here:
//   ffmpeg -i in.gif -vf "pad=ceil(iw/2)*2:ceil(ih/2)*2:color=white"
//          -c:v libx264 -b:v <max(600000, W × H × 5)> -pix_fmt yuv420p
// the median time of each over the repetitions (taking turns) and each
// output's size. Part of the movie conversion bench's run; its files live
// under `work`. False when a GIF could not be made or a conversion failed.
bool compareGIFToMP4(const std::filesystem::path& work, int repetitions);
