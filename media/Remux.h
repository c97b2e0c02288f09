// Puts the tracks of one player (a file per stream, video and audio, as
// the recordings assembled them) into one file that ordinary players open,
// copying the coded packets as they are: nothing is re-encoded. The file
// plays as the page played it: the page's own shifts of its samples are
// followed, it starts at time zero, and where nothing was loaded in any
// track for more than a second (the user skipped ahead) the gap is closed.
#pragma once

#include <string>
#include <vector>

#include "media/MediaSegment.h"
#include "media/TrackRecording.h"

namespace ravo::media {

// Writes every stream of the inputs, interleaved by time, into `output` in
// the container. An empty text on success; else the reason, and no output
// is left.
[[nodiscard]] std::string MuxTracks(const std::vector<TrackFile>& inputs, const std::string& output,
                                    Container container);

// True when the file holds a picture (a video track); false for sound
// alone, and for a file that cannot be read.
bool HasPicture(const std::string& file);

// True when the made file plays: it lasts at least `shortest` seconds, and
// every track of it decodes a frame. False for a file that cannot be read.
bool Playable(const std::string& file, double shortest);

}  // namespace ravo::media
