// SPDX-License-Identifier: BSD-2-Clause-Patent
// liblzma's alone encoder and decoder, run over whole buffers.
#include "Lzma.h"

#include <lzma.h>

#include <stdexcept>
#include <string>

namespace target {
namespace {

constexpr size_t HeaderLength = 13;
constexpr size_t SizeField = 5;

// Runs a prepared stream over In to the end, growing Out as it goes.
std::vector<uint8_t> RunStream(lzma_stream &Stream, std::span<const uint8_t> In, size_t SizeHint) {
  std::vector<uint8_t> Out(SizeHint);
  Stream.next_in = In.data();
  Stream.avail_in = In.size();
  Stream.next_out = Out.data();
  Stream.avail_out = Out.size();
  for (;;) {
    lzma_ret Result = lzma_code(&Stream, LZMA_FINISH);
    if (Result == LZMA_STREAM_END) break;
    if (Result != LZMA_OK) {
      lzma_end(&Stream);
      throw std::runtime_error("LZMA failed (liblzma code " + std::to_string(Result) + ")");
    }
    if (Stream.avail_out == 0) {
      size_t Used = Out.size();
      Out.resize(Used * 2);
      Stream.next_out = Out.data() + Used;
      Stream.avail_out = Out.size() - Used;
    }
  }
  Out.resize(Stream.total_out);
  lzma_end(&Stream);
  return Out;
}

}  // namespace

std::vector<uint8_t> LzmaDecompress(std::span<const uint8_t> Stream) {
  if (Stream.size() < HeaderLength) throw std::runtime_error("LZMA stream shorter than its header");
  uint64_t Size = 0;
  for (unsigned I = 0; I < 8; ++I) Size |= uint64_t{Stream[SizeField + I]} << (8 * I);
  lzma_stream Decoder = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&Decoder, UINT64_MAX) != LZMA_OK) throw std::runtime_error("no LZMA decoder");
  std::vector<uint8_t> Out = RunStream(Decoder, Stream, Size == UINT64_MAX ? Stream.size() * 4 : Size + 1);
  if (Size != UINT64_MAX && Out.size() != Size) throw std::runtime_error("LZMA stream of another size than its header says");
  return Out;
}

std::vector<uint8_t> LzmaCompress(std::span<const uint8_t> Data) {
  lzma_options_lzma Options;
  if (lzma_lzma_preset(&Options, 6)) throw std::runtime_error("no LZMA preset");
  Options.dict_size = 1u << 24;
  Options.lc = 3;
  Options.lp = 0;
  Options.pb = 2;
  lzma_stream Encoder = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&Encoder, &Options) != LZMA_OK) throw std::runtime_error("no LZMA encoder");
  std::vector<uint8_t> Out = RunStream(Encoder, Data, Data.size() / 4 + 0x10000);
  for (unsigned I = 0; I < 8; ++I) Out[SizeField + I] = static_cast<uint8_t>(uint64_t{Data.size()} >> (8 * I));
  return Out;
}

}  // namespace target
