// Puts the tracks of one player (a file per stream, video and audio, as
// the recordings assembled them) into one file that ordinary players open,
// copying the coded packets as they are: nothing is re-encoded. The file
// plays as the page played it: the page's own shifts of its samples are
// followed, it starts at time zero, and where nothing was loaded in any
// track for more than a second (the user skipped ahead) the gap is closed.
// A track the player played in several qualities is one track of the file:
// its picture size changes where the player's did.
#pragma once

#include <string>
#include <vector>

#include "media/container/MediaSegment.h"
#include "media/record/TrackRecording.h"

namespace ravo::media {

// One track of the made file as recorded: the quality it is kept in (the
// recording with the most media) first, then other qualities of it, which
// fill the times the first lacks, the one with more media first.
using TrackRuns = std::vector<TrackFile>;

// Writes every stream of the tracks, interleaved by time, into `output` in
// the container. An empty text on success; else the reason, and no output
// is left.
[[nodiscard]] std::string MuxTracks(const std::vector<TrackRuns>& tracks, const std::string& output,
                                    Container container);

// True when `other`, the same track in another quality, can go on in one
// track with `kept` without encoding anything again: streams of the same
// kinds and codecs, sound of the same settings, and a picture whose codec
// says its size in its bitstream (H.264 and H.265 once their settings are
// put in the samples; VP8, VP9, AV1).
bool ContinuesTrack(const TrackFile& kept, const TrackFile& other);

// True when the file holds a picture (a video track); false for sound
// alone, and for a file that cannot be read.
bool HasPicture(const TrackFile& file);

// True when the made file plays: it lasts at least `shortest` seconds, and
// every track of it decodes a frame. False for a file that cannot be read.
bool Playable(const std::string& file, double shortest);

}  // namespace ravo::media
