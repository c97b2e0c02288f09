// FFmpeg's objects owned by std::unique_ptr: each freed by its own call.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace ravo::media {

// avformat_close_input takes the pointer's address, so the deleter passes the address of its own
// copy. unique_ptr calls a deleter only for a non-null pointer.
struct InputClose {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using Input = std::unique_ptr<AVFormatContext, InputClose>;

struct CodecFree {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using Decoder = std::unique_ptr<AVCodecContext, CodecFree>;

// The frame is freed through the same pointer-to-pointer form as the other handles.
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

}  // namespace ravo::media
